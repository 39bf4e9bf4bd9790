#pragma once

#include "firmwarefile.h"
#include "otaprotocol.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <optional>

class BootServiceSocket;

// One over-the-air firmware update, run in a thread of its own. Reports
// progress and exactly one final result through its signals.
//
// The object lives in the thread that created it; only run() executes in the
// transfer thread. fileName and the firmware are written before start() and
// only read after it.
class OTAFlash : public QThread
{
    Q_OBJECT

public:
    OTAFlash();
    // Asks a running transfer to stop and waits for its thread: an OTAFlash
    // may be destroyed at any time without leaving a thread behind.
    ~OTAFlash() override;

    // Reads the file at `path` itself, then transfers.
    void startFlash(const QString &path);
    // Transfers a file already read and checked: what is sent is exactly
    // what was checked, and the file is not opened again. `path` names it
    // in messages.
    void startFlash(const FirmwareFile &firmware, const QString &path);

    // The outcome statusUpdated carries, and for a failure what exactly went
    // wrong (which check, which file) for a warning box.
    struct Result
    {
        Result() = default;
        Result(bool success, const QString &status, const QString &detail)
            : success(success)
            , status(status)
            , detail(detail)
        {}

        bool success = false;
        QString status;
        QString detail;
        // How far it got: image bytes acknowledged (all of them once the
        // last chunk was), -1 when no chunk went out; and the image's length.
        int sentBytes = -1;
        int imageBytes = 0;
        // The slot the logger named in its "flashinit" answer, once it did.
        bool targetKnown = false;
        Ota::Target target;
        quint32 runningSlot = 0;
    };
    // Written by run() before it emits statusUpdated: read it only once the
    // thread has finished (after wait()), never while it runs.
    Result result() const { return outcome; }

signals:
    void progressChanged(int flashaddr, int size);
    void statusUpdated(bool success, QString status);

protected:
    void run() override;

private:
    void begin(const QString &path);
    Result transfer();
    // Sends every chunk. False with *failure set when the transfer ends here;
    // a result that the logger sent in place of the last chunk's
    // acknowledgement is handed back in *earlyResult.
    bool sendImage(BootServiceSocket &socket, const QByteArray &image, quint16 crc, Result *failure,
                   bool *resultReceived, quint16 *earlyResult);
    Result awaitResult(BootServiceSocket &socket, quint16 crc);
    static Result compareResult(quint16 local, quint16 remote);

    QString fileName;
    // Set by the second startFlash(); without it run() reads fileName.
    std::optional<FirmwareFile> checkedFirmware;
    Result outcome;
};
