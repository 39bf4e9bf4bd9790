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

signals:
    void progressChanged(int flashaddr, int size);
    void statusUpdated(bool success, QString status);

protected:
    void run() override;

private:
    struct Outcome
    {
        bool success;
        QString status;
    };
    enum class Wait { Received, TimedOut, Interrupted };

    Outcome transfer();
    Outcome sendImage(QUdpSocket &socket, const QByteArray &image, quint16 crc);
    Outcome awaitResult(QUdpSocket &socket, quint16 crc);
    // Next datagram from the logger before the deadline; datagrams from any
    // other sender are read and dropped while the wait goes on.
    Wait receiveFromLogger(QUdpSocket &socket, const QDeadlineTimer &deadline, QByteArray *datagram);

    QString fileName;
};
