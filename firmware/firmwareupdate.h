#pragma once

#include "firmware/bootinfo.h"

#include <QObject>
#include <QString>

#include <memory>

class OTAFlash;

// One firmware update of the logger, for the window and the command line
// alike: asks the logger for its boot information, reads and checks a ".fw"
// file against it before anything else is sent, runs the transfer, and
// reports its progress and exactly one result. Knows nothing of widgets.
//
// Use: queryBootInfo() (optional, for what a caller shows before asking),
// checkFile(), then start() once the user agreed. Everything runs in the
// creating thread except the transfer itself.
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

    explicit FirmwareUpdate(QObject *parent = nullptr);
    // Interrupts a running transfer and waits for it (see interrupt()).
    ~FirmwareUpdate() override;

    // Asks the logger's boot service ("flashinfo"); blocks at most about
    // 100 ms. False when it did not answer; the check then has no layout.
    bool queryBootInfo();
    bool hasBootInfo() const { return bootInfoKnown; }
    const BootInfo &bootInfo() const { return info; }

    // Reads the whole file and checks both headers, both lengths and, with
    // the boot information, the boot record, that there is an image for the
    // slot the update will go to and that it fits that slot. Sends nothing.
    // On false, refusalStatus() is the short text and refusalDetail() names
    // the file and the check.
    bool checkFile(const QString &path);
    QString refusalStatus() const { return refusal.status; }
    QString refusalDetail() const { return refusal.detail; }
    // Valid after a passed check.
    const Plan &plan() const { return checked; }

    // Starts the transfer of the file that passed checkFile(); the transfer
    // checks the image against the logger's "flashinit" answer again before
    // it sends a chunk. False (nothing started) without a passed check or
    // when this object already ran an update.
    bool start();
    // Between start() and the result.
    bool isRunning() const { return state == State::Running; }

    // Stops a running transfer and waits for its thread (at most about
    // 50 ms of a wait, whatever arrives meanwhile), for teardown. The result
    // ("Firmware update interrupted", or the one the transfer reached just
    // before) is reported before this returns.
    void interrupt();

signals:
    // Emitted before each chunk: image bytes already sent, image length.
    void progressChanged(int flashaddr, int size);
    // Exactly once per started update. detail says more for a warning box
    // (empty when status says it all).
    void finished(bool success, const QString &status, const QString &detail);

private:
    enum class State { Idle, Checked, Running, Finished };

    bool refuse(const QString &status, const QString &detail);
    void finish();

    BootInfo info;
    bool bootInfoKnown = false;
    Plan checked;
    struct
    {
        QString status;
        QString detail;
    } refusal;
    State state = State::Idle;
    std::unique_ptr<OTAFlash> flash;
};
