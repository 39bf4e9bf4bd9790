#pragma once

#include "bootinfo.h"
#include "bootquery.h"
#include "firmwarefile.h"
#include "otaprotocol.h"

#include <QObject>
#include <QString>

#include <memory>

class OTAFlash;

// One firmware update of the logger, for the window and the command line
// alike, and the one place where its decisions are made: asks the logger
// for its boot information, reads the ".fw" file once and checks it (on its
// own, then against the boot information) before anything else is sent,
// hands exactly the checked image to the transfer, and reports its progress
// and exactly one result. Knows nothing of widgets.
//
// Use: startBootQuery() (optional, for what a caller shows before asking), readFile() and checkTarget() (or checkFile() for
// both), then start() once the user agreed. Everything runs in the creating
// thread except the boot query started with startBootQuery() and the
// transfer itself.
class FirmwareUpdate : public QObject
{
    Q_OBJECT

public:
    // What a checked file will write, for a caller to show before it asks.
    struct Plan
    {
        QString fileName;
        // False when the boot information is unknown: the slot is then only
        // known, and checked, once the logger answers "flashinit".
        bool targetKnown = false;
        quint32 targetSlot = 0;
        quint32 targetAddress = 0;
        quint64 slotSize = 0;  // bytes the target slot holds
        quint32 imageSize = 0; // bytes that will be sent
        quint16 imageCrc = 0;
    };
    // Whose fault a refusal is.
    using Fault = Ota::Refusal::Kind;

    explicit FirmwareUpdate(QObject *parent = nullptr);
    // Interrupts a running boot query or transfer and waits for it.
    ~FirmwareUpdate() override;

    // Asks the logger's boot service ("flashinfo") on a thread of its own,
    // the window's or the command line's way (see BootQuery);
    // bootQueryFinished() follows. Without an answer that is a boot record
    // the check has no layout.
    void startBootQuery(const BootQuery::Policy &policy);
    bool hasBootInfo() const { return bootAnswer.answered(); }
    const BootInfo &bootInfo() const { return bootAnswer.info; }
    // The last query's outcome, also why it failed.
    const BootQuery::Result &bootQueryResult() const { return bootAnswer; }

    // Reads the whole file, once, and checks what needs no logger: it opens,
    // begins with the magic, has both headers and both images whole, and
    // no image is longer than any slot. Sends nothing.
    bool readFile(const QString &path);
    // Checks the file read against the boot information, when there is
    // some: the boot record is usable, there is an image for the slot the
    // update will go to and it fits that slot. Sends nothing.
    bool checkTarget();
    // Both of the above.
    bool checkFile(const QString &path);
    // After a failed check: the short text, what exactly failed (naming the
    // file and the check) and whose fault it is.
    QString refusalStatus() const { return refusal.status; }
    QString refusalDetail() const { return refusal.detail; }
    Fault refusalFault() const { return refusal.kind; }
    // Valid after a passed check.
    const Plan &plan() const { return checked; }

    // Starts the transfer of the image that passed the checks; the transfer
    // checks it against the logger's "flashinit" answer again before it
    // sends a chunk. False (nothing started) without a passed check or when
    // this object already ran an update.
    bool start();
    // Between start() and the result.
    bool isRunning() const { return state == State::Running; }

    // Stops a running transfer and waits for its thread (at most about
    // 50 ms of a wait, whatever arrives meanwhile), for teardown. The result
    // ("Firmware update interrupted", or the one the transfer reached just
    // before) is reported before this returns.
    void interrupt();

signals:
    void bootQueryFinished();
    // Emitted before each chunk: image bytes already sent, image length.
    void progressChanged(int flashaddr, int size);
    // Exactly once per started update. detail says more: on a failure what
    // happened, how far the transfer got and which slot the logger still
    // runs; on success which slot was written.
    void finished(bool success, const QString &status, const QString &detail);

private:
    enum class State { Idle, Read, Checked, Running, Finished };

    bool refuse(const Ota::Refusal &fault);
    void finish();

    BootQuery::Result bootAnswer;
    std::unique_ptr<BootQuery> bootQuery;
    FirmwareFile firmware;
    Plan checked;
    Ota::Refusal refusal;
    State state = State::Idle;
    std::unique_ptr<OTAFlash> flash;
};
