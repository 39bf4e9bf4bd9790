#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

// TCP connection to the logger's data port, alive only while a recording
// runs. Its socket lives on a receive thread of its own, which reads every
// block and hands it, on that thread, to the block sink (the recording's
// path: the block never visits the GUI thread).
//
// Threads: the public functions belong to the owner's (GUI) thread. The
// receive thread makes the socket for each connection, uses it and destroys
// it again, so nothing else ever touches it; the sink runs on that thread
// too. The owner starts and ends the thread (startReceiving, requestStop,
// stopReceiving): the sink it set before the start is the thread's to read
// until the join, the stop request is an atomic flag, and the thread's last
// act releases another that the owner acquires after the join.
class DataSocket : public QObject
{
    Q_OBJECT

public:
    // Takes each block on the receive thread, in order: 1 to maxBlockBytes
    // bytes, consecutive pieces of the stream. It may block (a slow disk, a
    // full pipe): the socket is not read meanwhile, so the system's receive
    // buffer fills and TCP holds the logger back.
    // Returning false it takes no more: the socket stops reading and the
    // receive thread ends as after requestStop(), without passing on what it
    // still holds.
    using BlockSink = std::function<bool(const char *data, qint64 length)>;

    static constexpr int maxBlockBytes = 1500;
    // The most the socket reads ahead of the sink into its own buffer: more
    // waits in the system's receive buffer, and TCP holds the logger back.
    static constexpr qint64 readBufferBytes = 65535;

    DataSocket();
    // Stops and joins the receive thread first, as stopReceiving() does: the
    // thread uses this object's sink and signals.
    ~DataSocket() override;

    // Set it while not receiving, before the first startReceiving().
    void setBlockSink(BlockSink sink);

    // startReceiving connects anew on the receive thread; stopReceiving ends
    // the connection (or gives up an attempt still in progress) and returns
    // once the thread has ended. Every byte the socket held by then has gone
    // to the sink.
    void startReceiving();
    void stopReceiving();
    // Asks the receive thread to end as stopReceiving() does, and returns at
    // once: receivingEnded() follows once every byte the socket held by now
    // has been passed on (a sink that blocks holds it up). Call
    // stopReceiving() after that to join the ended thread.
    void requestStop();
    // Waits up to msecs (-1: without limit) for the receive thread to end;
    // true when it has ended or was not running.
    bool waitForReceivingEnded(int msecs);

signals:
    // Both emitted on the receive thread: connect with Qt::QueuedConnection.
    //
    // The connection could not be made, failed or was closed by the logger
    // while receiving; emitted once per such end, with a readable reason,
    // after every block before it went to the sink. Never emitted for the
    // end that a stop makes, nor for one the receive thread hears only after
    // a stop was asked for.
    void connectionEnded(QString reason);
    // The receive thread ends, however it was asked to, after the last block
    // went to the sink.
    void receivingEnded();

private:
    class ReceiveThread;
    class Connection;

    // Stops and joins the receive thread if it runs.
    void endReceiveThread();
    // After a join: what the receive thread did is the owner's now.
    void takeOverFromReceiveThread();

    // Written by the owner only while the receive thread is not running; read
    // by that thread while it runs.
    BlockSink sink;
    // Set by the owner to end the receiving, reset as it starts one: heard by
    // the receive loop, which waits on the socket and not in the thread's
    // event loop and so would not hear quit(), and by a thread that has not
    // entered its event loop yet.
    std::atomic<bool> stopAsked{false};
    // Released by the receive thread as the last thing it does with this
    // object's members, acquired by the owner once the thread has ended.
    std::atomic<bool> receiveThreadDone{false};
    // Last, so it goes first: it refers to the members above.
    std::unique_ptr<ReceiveThread> receiveThread;
};
