#pragma once
// A logger stand-in for the recording tests, under the test's full control:
// it serves status packets on 5050 so the window shows the logger connected,
// and on 7000 sends exactly the bytes a test hands it, when it hands them.
// Only for use inside the test's private network namespace.

#include <QByteArray>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <vector>

class FakeLogger
{
public:
    FakeLogger();
    ~FakeLogger();
    FakeLogger(const FakeLogger &) = delete;
    FakeLogger &operator=(const FakeLogger &) = delete;

    // Listens on the status port and, unless refuseData, on the data port.
    bool start(bool refuseData = false);
    // The logger goes away: the status service closes its connections.
    void stopStatus();
    // The logger is back: the status service listens and sends again.
    bool resumeStatus();

    int dataConnectionCount() const { return dataConnections; }
    bool hasDataConnection() const;
    // Sends to the newest data connection and waits until the bytes are in
    // the receiver's hands (loopback: its socket buffer).
    bool sendData(const QByteArray &bytes);
    // The logger closes the newest data connection.
    void closeData();
    // From now on data connections are refused.
    void refuseData();
    // The logger's count of bytes received that the following status
    // packets carry (0 until set).
    void setStatusReceived(quint32 bytes) { statusReceived = bytes; }

private:
    void sendStatus();

    QTcpServer statusServer;
    QTcpServer dataServer;
    QTimer statusTimer;
    std::vector<QPointer<QTcpSocket>> statusClients;
    QPointer<QTcpSocket> dataClient;
    int dataConnections = 0;
    quint32 statusReceived = 0;
};
