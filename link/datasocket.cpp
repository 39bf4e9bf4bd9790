#include "datasocket.h"

#include "linklogging.h"
#include "loggerendpoint.h"
#include "socketpending.h"
#include "socketreceive.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QThread>

namespace {
// How long pumpToSink waits on a silent socket before it looks whether a
// stop was asked for: the longest a stop waits for it.
constexpr int pumpWaitMs = 50;
// How long a stop looks whether the system has completed a connection the
// socket has not heard of yet: no round trip, only a look at the socket.
constexpr int connectionCompletionMs = 50;
} // namespace

DataSocket::DataSocket()
    : QTcpSocket(nullptr)
{
    connect(this, &QTcpSocket::readyRead, this, &DataSocket::readBlock, Qt::DirectConnection);
    connect(this, &QAbstractSocket::errorOccurred, this, &DataSocket::reportEnd, Qt::DirectConnection);
    connect(this, &QAbstractSocket::disconnected, this, &DataSocket::reportEnd, Qt::DirectConnection);
    connect(
        this, &QAbstractSocket::stateChanged, this,
        [](QAbstractSocket::SocketState state) { qCDebug(lcLinkData) << "Data connection" << state; },
        Qt::DirectConnection);
    // Queued: the loop starts once the socket has finished its own handling
    // of the connection.
    connect(this, &QAbstractSocket::connected, this, &DataSocket::pumpToSink, Qt::QueuedConnection);

    receiveThread = new QThread;
    // Both run on the receive thread itself: the connect request before its
    // event loop starts, the close after the loop has stopped and while the
    // thread's event dispatcher, which serves the socket, still exists.
    connect(
        receiveThread, &QThread::started, receiveThread, [this] { openConnection(); }, Qt::DirectConnection);
    connect(
        receiveThread, &QThread::finished, receiveThread, [this] { closeConnection(); }, Qt::DirectConnection);

    // The operating system's receive buffer is left to its own tuning: a
    // fixed small buffer would only slow the stream down.
    setReadBufferSize(readBufferBytes);
    moveToThread(receiveThread);
}

DataSocket::~DataSocket()
{
    if (receiveThread->isRunning()) {
        // The receive loop waits on the socket, not in the event loop, and
        // hears only this: without it a logger that stays connected, silent
        // or not, would hold the destruction for ever.
        stopAsked.store(true);
        receiveThread->quit();
        receiveThread->wait();
    }
    delete receiveThread;
    receiveThread = nullptr;
    // The connection was closed on the receive thread as it finished, so the
    // socket holds no notifier or running timer of that thread any more and
    // the base classes can be destroyed here.
}

void DataSocket::startReceiving()
{
    stopAsked.store(false);
    qCDebug(lcLinkData) << "Starting receive thread" << QThread::currentThread();
    receiveThread->start(QThread::InheritPriority);
}

void DataSocket::requestStop()
{
    // Thread-safe; also heard by a thread that has not entered its loop yet.
    stopAsked.store(true);
    receiveThread->quit();
}

bool DataSocket::waitForReceivingEnded(int msecs)
{
    return msecs < 0 ? receiveThread->wait() : receiveThread->wait(QDeadlineTimer(msecs));
}

void DataSocket::setBlockSink(BlockSink blockSink)
{
    sink = std::move(blockSink);
}

void DataSocket::stopReceiving()
{
    if (receiveThread) {
        stopAsked.store(true);
        receiveThread->quit();
        receiveThread->wait();
    }
    qCDebug(lcLinkData) << "Disconnecting data";
}

void DataSocket::openConnection()
{
    stopping = false;
    endReported = false;
    sinkFull = false;
    connectToHost(QString::fromLatin1(loggerAddressText), dataPort, QIODevice::ReadWrite,
                  QAbstractSocket::AnyIPProtocol);
}

void DataSocket::closeConnection()
{
    stopping = true;
    // A stop just after the start: the system may have completed the
    // connection, and taken the logger's first bytes, before the socket has
    // heard of it. It hears of it now, so those bytes are passed on too; an
    // attempt still under way is given up below.
    if (state() == QAbstractSocket::ConnectingState)
        waitForConnected(connectionCompletionMs);
    // Pass on everything that has arrived by now, so the tail of a recording
    // is not lost: what the socket has buffered, whatever its state (after
    // the logger closed the connection it may still hold what flow control
    // kept back), and, while connected, all the operating system holds,
    // which can be megabytes when the receive thread has fallen behind. What
    // arrives meanwhile need not be passed on, so a logger that keeps sending
    // cannot hold the stop up.
    const qint64 arrived = bytesAvailable() + socketBytesPending(socketDescriptor());
    const qint64 deliveredBefore = deliveredBytes;
    readAvailable();
    while (!sinkFull && state() == QAbstractSocket::ConnectedState && deliveredBytes - deliveredBefore < arrived
           && waitForReadyRead(0))
        readAvailable();
    readAvailable(); // what the last wait read, should it have stopped at EOF
    // abort, not disconnectFromHost: a connection attempt still in progress
    // must be given up now, or the next start would find the socket busy.
    // Nothing is ever written on this channel, and everything read has been
    // passed on, so nothing is discarded.
    abort();
    emit receivingEnded();
}

void DataSocket::readBlock()
{
    readAvailable();
}

void DataSocket::readAvailable()
{
    // Everything there is, in order: a backlog left in the buffer would only
    // drain when more data arrives. Straight from the socket's buffer into
    // the sink: no block is allocated or queued. Without a sink nothing is
    // read, and TCP holds the logger back.
    if (!sink)
        return;
    char block[maxBlockBytes];
    while (!sinkFull && bytesAvailable() > 0) {
        const qint64 length = read(block, maxBlockBytes);
        if (length <= 0)
            break;
        passToSink(block, length);
    }
}

void DataSocket::pumpToSink()
{
    if (!sink)
        return;
    // The recording's path: one wait on the socket and one read per block,
    // as a plain blocking reader has, instead of a pass through the event
    // loop and the socket's own buffer for each (most of the cost per block
    // at the logger's rate). A sink that blocks holds the reading, and TCP
    // holds the logger back.
    readAvailable(); // what the socket's buffer holds already
    const qintptr descriptor = socketDescriptor();
    char block[maxBlockBytes];
    while (!stopAsked.load() && !sinkFull && state() == QAbstractSocket::ConnectedState) {
        if (waitUntilReadable(descriptor, pumpWaitMs) == SocketWait::TimedOut)
            continue;
        const qint64 length = receiveAvailable(descriptor, block, maxBlockBytes);
        // The connection's end or an error: back in the event loop the
        // socket reads it itself and reports it as ever.
        if (length < 0)
            break;
        if (length == 0)
            continue;
        passToSink(block, length);
    }
}

void DataSocket::passToSink(const char *block, qint64 length)
{
    deliveredBytes += length;
    if (!sink(block, length)) {
        sinkFull = true;
        // Ends the receive thread's loop once the handler running returns.
        QThread::currentThread()->quit();
    }
}

void DataSocket::reportEnd()
{
    // An end heard after a stop was asked for is the stop's own.
    if (stopping || endReported || stopAsked.load())
        return;
    endReported = true;
    QString reason;
    switch (error()) {
    case QAbstractSocket::ConnectionRefusedError:
        reason = QStringLiteral("The logger refused the data connection");
        break;
    case QAbstractSocket::RemoteHostClosedError:
        reason = QStringLiteral("The logger closed the data connection");
        break;
    default: reason = QStringLiteral("The data connection to the logger failed: %1").arg(errorString()); break;
    }
    qCDebug(lcLinkData) << "Data connection ended:" << reason;
    emit connectionEnded(reason);
}
