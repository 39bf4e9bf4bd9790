#include "bootservicesocket.h"

#include "firmwarelogging.h"
#include "loggerendpoint.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QNetworkDatagram>
#include <QThread>

namespace {
// Longest stretch a wait blocks without looking for an interruption request,
// so that whoever stops the thread never waits long for it.
constexpr int waitSliceMs = 50;
} // namespace

bool BootServiceSocket::send(const QByteArray &datagram)
{
    // The first send binds the socket to an ephemeral port, where the
    // answers arrive.
    if (socket.writeDatagram(datagram, loggerAddress, bootPort) >= 0)
        return true;
    qCDebug(lcFirmware) << "send of" << datagram.size() << "bytes failed:" << socket.errorString();
    return false;
}

BootServiceSocket::Wait BootServiceSocket::receive(const QDeadlineTimer &deadline, QByteArray *datagram)
{
    // Both ends of the wait are looked at before every datagram: a flood of
    // datagrams, wrong answers or strangers', must neither stretch the wait
    // nor hold off an interruption.
    for (;;) {
        if (QThread::currentThread()->isInterruptionRequested())
            return Wait::Interrupted;
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return Wait::TimedOut;
        if (!socket.hasPendingDatagrams()) {
            // remainingTime() is -1 for a deadline that never expires.
            socket.waitForReadyRead(left < 0 ? waitSliceMs : int(qMin<qint64>(left, waitSliceMs)));
            continue;
        }
        const QNetworkDatagram received = socket.receiveDatagram();
        if (!received.senderAddress().isEqual(loggerAddress, QHostAddress::TolerantConversion)) {
            qCDebug(lcFirmware) << "Ignoring datagram from" << received.senderAddress();
            continue;
        }
        *datagram = received.data();
        return Wait::Received;
    }
}
