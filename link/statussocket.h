#pragma once

#include "statuspkt.h"

#include <QTcpSocket>
#include <QTimer>

// Standing TCP connection to the logger's status port. A silence watchdog
// drops and re-opens the connection, so a logger that went away silently
// shows up as a state change and comes back by itself.
class StatusSocket : public QTcpSocket
{
    Q_OBJECT

public:
    StatusSocket();
    ~StatusSocket() override;

    void reconnect();

signals:
    void statusUpdate(StatusPkt packet);

private:
    void readPacket();
    void logState(QAbstractSocket::SocketState state);
    void watchdogExpired();

    QTimer watchdog;
};
