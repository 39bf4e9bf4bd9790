#pragma once

#include <QByteArray>
#include <QString>
#include <QTcpSocket>

#include <atomic>

class QThread;

// TCP connection to the logger's data port, alive only while a recording
// runs. The socket lives on its own receive thread and hands every block it
// reads to the GUI thread through a queued dataReceived.
class DataSocket : public QTcpSocket
{
    Q_OBJECT

public:
    DataSocket();
    // Stops and releases the receive thread first: the socket must never be
    // destroyed while its thread still runs it.
    ~DataSocket() override;

    // GUI thread only. startReceiving connects anew on the receive thread;
    // stopReceiving ends the connection (or gives up an attempt still in
    // progress) and returns once the thread has ended. Every byte the socket
    // held by then has been emitted in dataReceived.
    void startReceiving();
    void stopReceiving();

    static constexpr int maxBlockBytes = 1500;

    // Flow control towards a consumer slower than the network. With a limit
    // set, the receive thread stops reading once that many delivered bytes
    // have not been reported back through blockConsumed; the socket's capped
    // read buffer then fills and TCP holds the logger back, so no backlog
    // piles up in the consumer's event queue. 0 (the default) means no limit.
    // Set it while not receiving.
    void setUnconsumedLimit(qint64 bytes);
    // Any thread: the consumer has handled a block of this many bytes.
    void blockConsumed(qint64 bytes);

signals:
    // Emitted on the receive thread: connect with Qt::QueuedConnection.
    // Blocks of 1 to maxBlockBytes bytes, consecutive pieces of the stream.
    void dataReceived(QByteArray data);
    // The connection could not be made, failed or was closed by the logger
    // while receiving; emitted once per such end, with a readable reason.
    // Never emitted for the end that stopReceiving makes.
    void connectionEnded(QString reason);

private:
    void readBlock();
    // Reads everything there is, ignoring the flow-control limit when told.
    void readAvailable(bool ignoreLimit);
    bool consumerBusy() const;
    // Receive thread: the connect request as the thread starts, and the
    // drain and close as it finishes.
    void openConnection();
    void closeConnection();
    void reportEnd();

    QThread *receiveThread = nullptr;
    // Receive thread only, reset for every connection.
    bool stopping = false;
    bool endReported = false;
    qint64 deliveredBytes = 0;

    qint64 unconsumedLimit = 0;
    std::atomic<qint64> unconsumedBytes{0};
};
