#include "datasocket.h"

#include "linklogging.h"
#include "loggerendpoint.h"
#include "socketpending.h"
#include "socketreceive.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>
#include <QThread>

namespace {
// How long pumpToSink waits on a silent socket before it looks whether a
// stop was asked for: the longest a stop waits for it.
constexpr int pumpWaitMs = 50;
// How long a stop looks whether the system has completed a connection the
// socket has not heard of yet: no round trip, only a look at the socket.
constexpr int connectionCompletionMs = 50;
} // namespace

// One connection, from its request to its close. Made, used and destroyed on
// the receive thread (ReceiveThread::run), so the socket and everything here
// belong to that thread alone; of its DataSocket it reads the sink and the
// stop request, and emits the signals.
class DataSocket::Connection
{
public:
    explicit Connection(DataSocket &channel);
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // The connect request, as the thread starts.
    void open();
    // The drain and close, once the thread's event loop has stopped.
    void close();

private:
    // Hands everything in the socket's buffer to the sink.
    void readAvailable();
    // Once connected: waits on the socket itself and hands each block to the
    // sink until a stop is asked for or the connection ends, then returns to
    // the thread's event loop.
    void pumpToSink();
    // Hands one block to the sink; a sink that takes no more ends the
    // receiving.
    void passToSink(const char *block, qint64 length);
    void reportEnd();

    DataSocket &channel;
    bool stopping = false;
    bool endReported = false;
    bool sinkFull = false; // the sink took no more
    qint64 deliveredBytes = 0;
    // Last, so it goes first: its handlers use the members above.
    QTcpSocket socket;
};

class DataSocket::ReceiveThread : public QThread
{
public:
    explicit ReceiveThread(DataSocket &channel)
        : channel(channel)
    {}

private:
    void run() override
    {
        // The socket is made here, so it belongs to this thread, and is
        // destroyed as run() returns, while the thread's event dispatcher,
        // which serves its notifiers, still exists. A stop asked for before
        // the event loop starts makes exec() return at once.
        {
            Connection connection(channel);
            connection.open();
            exec();
            connection.close();
        }
        channel.receiveThreadDone.store(true, std::memory_order_release);
    }

    DataSocket &channel;
};

DataSocket::DataSocket()
    : receiveThread(std::make_unique<ReceiveThread>(*this))
{}

DataSocket::~DataSocket()
{
    endReceiveThread();
}

void DataSocket::setBlockSink(BlockSink blockSink)
{
    Q_ASSERT(!receiveThread->isRunning());
    sink = std::move(blockSink);
}

void DataSocket::startReceiving()
{
    Q_ASSERT(sink);
    stopAsked.store(false);
    receiveThreadDone.store(false, std::memory_order_relaxed); // the start hands it over
    qCDebug(lcLinkData) << "Starting receive thread" << QThread::currentThread();
    receiveThread->start(QThread::InheritPriority);
}

void DataSocket::requestStop()
{
    stopAsked.store(true);
    receiveThread->quit();
}

bool DataSocket::waitForReceivingEnded(int msecs)
{
    if (!(msecs < 0 ? receiveThread->wait() : receiveThread->wait(QDeadlineTimer(msecs))))
        return false;
    takeOverFromReceiveThread();
    return true;
}

void DataSocket::stopReceiving()
{
    endReceiveThread();
    qCDebug(lcLinkData) << "Disconnecting data";
}

void DataSocket::endReceiveThread()
{
    // Both: the receive loop hears only stopAsked, the event loop only quit().
    stopAsked.store(true);
    receiveThread->quit();
    receiveThread->wait();
    takeOverFromReceiveThread();
}

void DataSocket::takeOverFromReceiveThread()
{
    // QThread::wait() has ordered all the thread did before its return, but
    // inside the Qt library, where a ThreadSanitizer build does not see it;
    // acquiring the flag run() releases last states the same order in this
    // code. A thread never started leaves the flag as it was.
    (void)receiveThreadDone.load(std::memory_order_acquire);
}

DataSocket::Connection::Connection(DataSocket &channel)
    : channel(channel)
{
    // Every handler runs on the receive thread, where the socket lives.
    QObject::connect(
        &socket, &QTcpSocket::readyRead, &socket, [this] { readAvailable(); }, Qt::DirectConnection);
    QObject::connect(
        &socket, &QAbstractSocket::errorOccurred, &socket, [this] { reportEnd(); }, Qt::DirectConnection);
    QObject::connect(
        &socket, &QAbstractSocket::disconnected, &socket, [this] { reportEnd(); }, Qt::DirectConnection);
    QObject::connect(
        &socket, &QAbstractSocket::stateChanged, &socket,
        [](QAbstractSocket::SocketState state) { qCDebug(lcLinkData) << "Data connection" << state; },
        Qt::DirectConnection);
    // Queued: the loop starts once the socket has finished its own handling
    // of the connection.
    QObject::connect(
        &socket, &QAbstractSocket::connected, &socket, [this] { pumpToSink(); }, Qt::QueuedConnection);

    // The operating system's receive buffer is left to its own tuning: a
    // fixed small buffer would only slow the stream down.
    socket.setReadBufferSize(readBufferBytes);
}

void DataSocket::Connection::open()
{
    socket.connectToHost(QString::fromLatin1(loggerAddressText), dataPort, QIODevice::ReadWrite,
                         QAbstractSocket::AnyIPProtocol);
}

void DataSocket::Connection::close()
{
    stopping = true;
    // A stop just after the start: the system may have completed the
    // connection, and taken the logger's first bytes, before the socket has
    // heard of it. It hears of it now, so those bytes are passed on too; an
    // attempt still under way is given up below.
    if (socket.state() == QAbstractSocket::ConnectingState)
        socket.waitForConnected(connectionCompletionMs);
    // Pass on everything that has arrived by now, so the tail of a recording
    // is not lost: what the socket has buffered, whatever its state (after
    // the logger closed the connection it may still hold what flow control
    // kept back), and, while connected, all the operating system holds,
    // which can be megabytes when the sink has fallen behind. What arrives
    // meanwhile need not be passed on, so a logger that keeps sending cannot
    // hold the stop up.
    const qint64 arrived = socket.bytesAvailable() + socketBytesPending(socket.socketDescriptor());
    const qint64 deliveredBefore = deliveredBytes;
    readAvailable();
    while (!sinkFull && socket.state() == QAbstractSocket::ConnectedState && deliveredBytes - deliveredBefore < arrived
           && socket.waitForReadyRead(0))
        readAvailable();
    readAvailable(); // what the last wait read, should it have stopped at EOF
    // abort, not disconnectFromHost: a connection attempt still in progress
    // must be given up now, or the next start would find the socket busy.
    // Nothing is ever written on this channel, and everything read has been
    // passed on, so nothing is discarded.
    socket.abort();
    emit channel.receivingEnded();
}

void DataSocket::Connection::readAvailable()
{
    // Read everything there is, in order, straight from the socket's buffer
    // into the sink (no block is allocated or queued): a backlog left in the
    // buffer would only drain when more data arrives.
    char block[maxBlockBytes];
    while (!sinkFull && socket.bytesAvailable() > 0) {
        const qint64 length = socket.read(block, maxBlockBytes);
        if (length <= 0)
            break;
        passToSink(block, length);
    }
}

void DataSocket::Connection::pumpToSink()
{
    // The recording's path: one wait on the socket and one read per block,
    // as a plain blocking reader has, instead of a pass through the event
    // loop and the socket's own buffer for each (most of the cost per block
    // at the logger's rate). A sink that blocks holds the reading, and TCP
    // holds the logger back.
    readAvailable(); // what the socket's buffer holds already
    const qintptr descriptor = socket.socketDescriptor();
    char block[maxBlockBytes];
    while (!channel.stopAsked.load() && !sinkFull && socket.state() == QAbstractSocket::ConnectedState) {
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

void DataSocket::Connection::passToSink(const char *block, qint64 length)
{
    deliveredBytes += length;
    // Without a sink nothing is taken (startReceiving asserts one).
    if (!channel.sink || !channel.sink(block, length)) {
        sinkFull = true;
        // Ends the receive thread's loop once the handler running returns.
        QThread::currentThread()->quit();
    }
}

void DataSocket::Connection::reportEnd()
{
    // An end heard after the stop was asked for belongs to the stop: the
    // owner has given the connection up already.
    if (stopping || endReported || channel.stopAsked.load())
        return;
    endReported = true;
    QString reason;
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        reason = QStringLiteral("The logger refused the data connection");
        break;
    case QAbstractSocket::RemoteHostClosedError:
        reason = QStringLiteral("The logger closed the data connection");
        break;
    default: reason = QStringLiteral("The data connection to the logger failed: %1").arg(socket.errorString()); break;
    }
    qCDebug(lcLinkData) << "Data connection ended:" << reason;
    emit channel.connectionEnded(reason);
}
