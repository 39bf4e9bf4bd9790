#include "firmware/otaflash.h"

#include "link/loggerendpoint.h"

#include <QDebug>
#include <QDeadlineTimer>
#include <QUdpSocket>

namespace {
// The logger answers "flashinfo" within this time; the caller (the GUI
// thread) is blocked for no longer.
constexpr int answerTimeoutMs = 100;
// A datagram longer than this is cut here; anything beyond the 64-byte
// record is refused anyway.
constexpr int answerBufferBytes = 100;
const QByteArray flashInfoRequest = QByteArrayLiteral("flashinfo");
} // namespace

bool OTAFlash::queryBootInfo(BootInfo *info)
{
    QUdpSocket socket;
    // Sending binds the socket to an ephemeral port, where the answer arrives.
    socket.writeDatagram(flashInfoRequest, loggerAddress, bootPort);

    const QDeadlineTimer deadline(answerTimeoutMs);
    for (;;) {
        // Looked at before every datagram: a flood from other senders must
        // not hold the GUI thread beyond the deadline.
        const qint64 remainingMs = deadline.remainingTime();
        if (remainingMs <= 0) {
            qDebug() << "Failed to get flash info";
            return false;
        }
        if (!socket.hasPendingDatagrams()) {
            socket.waitForReadyRead(int(remainingMs));
            continue;
        }
        char buffer[answerBufferBytes];
        QHostAddress sender;
        const qint64 count = socket.readDatagram(buffer, sizeof buffer, &sender);
        if (!sender.isEqual(loggerAddress, QHostAddress::TolerantConversion)) {
            qDebug() << "Ignoring datagram from" << sender;
            continue;
        }
        if (count < 0 || count > BootInfo::wireSize) {
            qDebug() << "BootInfo packet size too large";
            return false;
        }
        *info = BootInfo::fromWire(QByteArray(buffer, int(count)));
        return true;
    }
}
