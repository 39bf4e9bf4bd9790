#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

class QThread;

// TCP connection to the logger's data port, alive only while a recording
// runs. The socket lives on its own receive thread and hands every block it
// reads to the GUI thread through a queued dataReceived.
class DataSocket : public QTcpSocket
{
    Q_OBJECT

public:
    DataSocket();
    ~DataSocket() override;

    void startReceiving();
    void stopReceiving();

signals:
    void dataReceived(QByteArray data);
    // The connection could not be made, failed or was closed by the logger
    // while receiving; emitted once per such end, with a readable reason.
    void connectionEnded(QString reason);

private:
    void readBlock();

    QThread *receiveThread = nullptr;
};
