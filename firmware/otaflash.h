#pragma once

#include "firmware/bootinfo.h"

#include <QByteArray>
#include <QString>
#include <QThread>

class QDeadlineTimer;
class QUdpSocket;

// One over-the-air firmware update, run in a thread of its own. Reports
// progress and exactly one final result through its signals.
//
// The object lives in the thread that created it; only run() executes in the
// transfer thread. fileName is written before start() and only read after it.
class OTAFlash : public QThread
{
    Q_OBJECT

public:
    OTAFlash();
    // Asks a running transfer to stop and waits for its thread: an OTAFlash
    // may be destroyed at any time without leaving a thread behind.
    ~OTAFlash() override;

    void startFlash(const QString &path);

    // Asks the logger's boot service for its BootInfo; blocks at most ~100 ms.
    static bool queryBootInfo(BootInfo *info);

    // The outcome statusUpdated carries, and for a failure what exactly went
    // wrong (which check, which file) for a warning box.
    struct Result
    {
        bool success = false;
        QString status;
        QString detail;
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
    enum class Wait { Received, TimedOut, Interrupted };

    Result transfer();
    // Sends every chunk. False with *failure set when the transfer ends here;
    // a result that the logger sent in place of the last chunk's
    // acknowledgement is handed back in *earlyResult.
    bool sendImage(QUdpSocket &socket, const QByteArray &image, quint16 crc, Result *failure,
                   bool *resultReceived, quint16 *earlyResult);
    Result awaitResult(QUdpSocket &socket, quint16 crc);
    static Result compareResult(quint16 local, quint16 remote);
    // Next datagram from the logger before the deadline; datagrams from any
    // other sender are read and dropped while the wait goes on. The deadline
    // and an interruption request end the wait however many datagrams come.
    Wait receiveFromLogger(QUdpSocket &socket, const QDeadlineTimer &deadline, QByteArray *datagram);

    QString fileName;
    Result outcome;
};
