#include "statussocket.h"

#include "linklogging.h"
#include "loggerendpoint.h"

#include <QDebug>

namespace {
// Silence on the status port for this long counts as a lost logger; while
// the logger is away, a new attempt is made at the same pace.
constexpr int watchdogIntervalMs = 5000;
// One read per notification; a status packet is 18 bytes.
constexpr int readBufferBytes = 512;
// What the socket may hold unread. A logger sends one 18-byte packet at a
// time, so this is only ever reached by a flood (a logger gone wrong, or
// anyone on its Wi-Fi): the socket then stops taking bytes from the network
// and TCP holds the sender back, instead of the application's memory growing
// without limit. Well above the 512 bytes of one read, so ordinary traffic
// is read exactly as without a limit.
constexpr qint64 unreadLimitBytes = 16 * 1024;
} // namespace

StatusSocket::StatusSocket()
    : QTcpSocket(nullptr)
{
    connect(this, &QTcpSocket::readyRead, this, &StatusSocket::readPacket);
    connect(this, &QAbstractSocket::stateChanged, this, &StatusSocket::logState);
    setReadBufferSize(unreadLimitBytes);
    reconnect();
    connect(&watchdog, &QTimer::timeout, this, &StatusSocket::watchdogExpired);
    watchdog.start(watchdogIntervalMs);
}

StatusSocket::~StatusSocket()
{
    // End the connection while this is still a StatusSocket: left to the base
    // class destructor, the abort would deliver the last state change to
    // handlers of an object that is no longer one.
    // After this the socket is unconnected, so the base classes' destructors
    // have nothing left to abort or report.
    watchdog.stop();
    abort();
}

void StatusSocket::reconnect()
{
    qCDebug(lcLinkStatus) << state();
    // A socket that is looking up, connecting, connected or closing refuses
    // a new connect request.
    if (state() != QAbstractSocket::UnconnectedState)
        abort();
    connectToHost(QString::fromLatin1(loggerAddressText), statusPort, QIODevice::ReadWrite,
                  QAbstractSocket::AnyIPProtocol);
}

void StatusSocket::readPacket()
{
    char buffer[readBufferBytes];
    const qint64 count = read(buffer, sizeof buffer);
    qCDebug(lcLinkStatus) << "read " << count;
    // No framing on this channel: a packet is a read of exactly 18 bytes.
    // Merged or split packets are dropped, but still count as signs of life.
    if (count == StatusPkt::wireSize)
        emit statusUpdate(StatusPkt::fromWire(buffer));
    watchdog.start(watchdogIntervalMs);
}

void StatusSocket::logState(QAbstractSocket::SocketState state)
{
    qCDebug(lcLinkStatus) << state;
}

void StatusSocket::watchdogExpired()
{
    qCDebug(lcLinkStatus) << "timeout";
    reconnect();
}
