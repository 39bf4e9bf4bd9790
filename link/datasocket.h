#pragma once

#include <QString>
#include <QTcpSocket>

#include <atomic>
#include <functional>

class QThread;

// TCP connection to the logger's data port, alive only while a recording
// runs. The socket lives on its own receive thread and hands every block it
// reads, on that thread, to its block sink: the recording's path, the
// stream's only way out (a block never visits the GUI thread, so a slow disk
// cannot stall the window, and the tail that has arrived by a stop is passed
// on, not dropped with the thread's queue).
//
// Threads: the public functions below belong to the GUI (owner's) thread;
// after construction the owner calls none of the socket's own functions.
// The sink runs on the receive thread, which the owner starts and ends
// (startReceiving, requestStop, stopReceiving); the owner sets the sink only
// while that thread does not run, and hears the ends through queued signals.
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
    // held by then has gone to the sink.
    void startReceiving();
    void stopReceiving();
    // Asks the receive thread to end as stopReceiving() does, and returns at
    // once: receivingEnded() follows once every byte the socket held by now
    // has been passed on (a sink that blocks holds it up). Call
    // stopReceiving() after that to release the ended thread.
    void requestStop();
    // Waits up to msecs (-1: without limit) for the receive thread to end;
    // true when it has ended or was not running.
    bool waitForReceivingEnded(int msecs);

    // Takes each block on the receive thread, in order: 1 to maxBlockBytes
    // bytes, consecutive pieces of the stream. It may block (a slow disk, a
    // full pipe): the socket is not read meanwhile, so its capped read
    // buffer fills and TCP holds the logger back. Returning false it takes no
    // more: the socket stops reading and the receive thread ends as after
    // requestStop(), without passing on what it still holds. Set it while
    // not receiving.
    using BlockSink = std::function<bool(const char *data, qint64 length)>;
    void setBlockSink(BlockSink sink);

    static constexpr int maxBlockBytes = 1500;
    // The most the socket reads ahead of the sink into its own buffer: more
    // waits in the system's receive buffer, and TCP holds the logger back.
    static constexpr qint64 readBufferBytes = 65535;

signals:
    // Emitted on the receive thread: connect with Qt::QueuedConnection.
    // The connection could not be made, failed or was closed by the logger
    // while receiving; emitted once per such end, with a readable reason,
    // after every block before it went to the sink. Never emitted for the
    // end that a stop makes, nor for one the receive thread hears only after
    // a stop was asked for.
    void connectionEnded(QString reason);
    // Emitted on the receive thread as it ends, however it was asked to,
    // after the last block was passed on: connect with Qt::QueuedConnection.
    void receivingEnded();

private:
    void readBlock();
    // Passes everything the socket's buffer holds to the sink, in order.
    void readAvailable();
    // Receive thread, with a sink, once connected: waits on the socket itself
    // and hands each block to the sink until a stop is asked for or the
    // connection ends, then returns to the thread's event loop.
    void pumpToSink();
    // Hands one block to the sink; a sink that takes no more ends the
    // receiving.
    void passToSink(const char *block, qint64 length);
    // Receive thread: the connect request as the thread starts, and the
    // drain and close as it finishes.
    void openConnection();
    void closeConnection();
    void reportEnd();

    QThread *receiveThread = nullptr;
    // Receive thread only, reset for every connection.
    bool stopping = false;
    bool endReported = false;
    bool sinkFull = false; // the sink took no more
    qint64 deliveredBytes = 0;
    BlockSink sink;
    // Set by the owner's thread to end pumpToSink's loop, which does not
    // run the thread's event loop and so would not hear quit().
    std::atomic<bool> stopAsked{false};
};
