// The data channel's receive thread against the simulator and against a fake
// logger on 172.16.0.1:7000 inside the test's network namespace; every block
// goes to a block sink on that thread, as the recording takes it.

#include "datasocket.h"
#include "socketpending.h"

#include "support/platformsupport.h"
#include "support/rawsocket.h"
#include "support/simulatorprocess.h"
#include "support/testsupport.h"

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>

using testsupport::DebugLogCapture;

namespace {

const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr quint16 loggerDataPort = 7000;
constexpr int streamTimeoutMs = 60000;

// Takes the stream as the recording does: a block sink on the receive
// thread. What the sink took is guarded by a mutex, since the test looks at
// it on the GUI thread while the receive thread adds to it; the sink's state
// is shared with the sink itself, so a receive thread the socket is still
// ending (a test that failed half-way) never uses a collector that is gone.
// The ends the channel reports arrive queued, on the GUI thread, and stay
// there.
//
// It stands in for a consumer slower than the network when held: the sink
// then blocks in the call that brings it to the given count, until it is let
// go, at the latest when the collector goes. Declared after its socket, it
// goes first, so the socket's stop cannot wait on a held sink forever.
class SinkCollector : public QObject
{
public:
    explicit SinkCollector(DataSocket &socket)
        : state(std::make_shared<State>())
    {
        const std::shared_ptr<State> shared = state;
        socket.setBlockSink([shared](const char *data, qint64 length) { return shared->take(data, length); });
        connect(&socket, &DataSocket::connectionEnded, this, &SinkCollector::ended, Qt::QueuedConnection);
        connect(
            &socket, &DataSocket::receivingEnded, this, [this] { ++receivingEnds; }, Qt::QueuedConnection);
    }
    ~SinkCollector() override { letGo(); }

    // While not receiving: the sink blocks once it has taken this many bytes
    // (0: never), until letGo().
    void holdAfter(qint64 bytes)
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->holdAfter = bytes;
        state->letGo = false;
    }
    // While not receiving: the sink returns false in the call that brings it
    // to this many bytes (0: never), as a recording that reached its limit.
    void takeNoMoreAfter(qint64 bytes)
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->takeAtMost = bytes;
    }
    // Any time: a held sink goes on, and holds no more.
    void letGo()
    {
        {
            const std::lock_guard<std::mutex> lock(state->mutex);
            state->letGo = true;
        }
        state->released.notify_all();
    }
    // While not receiving: forgets what the sink took.
    void clear()
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        state->bytes.clear();
        state->tookNoMore = false;
    }

    QByteArray bytes() const
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->bytes;
    }
    qint64 size() const
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->bytes.size();
    }
    // The sink blocks right now.
    bool isHeld() const
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->held;
    }
    struct Calls
    {
        int blocks = 0;
        int largestBlock = 0;
        int smallestBlock = INT_MAX;
        int onGuiThread = 0;
        int afterTakingNoMore = 0;
    };
    Calls calls() const
    {
        const std::lock_guard<std::mutex> lock(state->mutex);
        return state->calls;
    }

    // GUI thread.
    QStringList ends;
    QList<qint64> sizeAtEnds; // what the sink had taken when each end arrived
    int receivingEnds = 0;

private:
    struct State
    {
        bool take(const char *data, qint64 length)
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                ++calls.onGuiThread;
            if (tookNoMore)
                ++calls.afterTakingNoMore;
            ++calls.blocks;
            calls.largestBlock = qMax(calls.largestBlock, int(length));
            calls.smallestBlock = qMin(calls.smallestBlock, int(length));
            bytes.append(data, int(length));
            if (holdAfter > 0 && bytes.size() >= holdAfter && !letGo) {
                held = true;
                released.wait(lock, [this] { return letGo; });
                held = false;
            }
            tookNoMore = takeAtMost > 0 && bytes.size() >= takeAtMost;
            return !tookNoMore;
        }

        std::mutex mutex;
        std::condition_variable released;
        // All below guarded by mutex.
        QByteArray bytes;
        Calls calls;
        qint64 holdAfter = 0;
        bool letGo = false;
        bool held = false;
        qint64 takeAtMost = 0;
        bool tookNoMore = false;
    };

    void ended(const QString &reason)
    {
        ends.append(reason);
        sizeAtEnds.append(size());
    }

    std::shared_ptr<State> state;
};

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A pattern that shows gaps and reordering: byte i of a connection is
// (i + offset) mod 251.
QByteArray pattern(int size, int offset)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i + offset) % 251);
    return bytes;
}

// Lets queued reports that were posted before now reach the collector.
void deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestDataSocket : public QObject
{
    Q_OBJECT

private slots:
    void streamArrivesCompleteAndInOrder_data();
    void streamArrivesCompleteAndInOrder();
    void stopDeliversWhatArrivedAndNextStartConnectsAnew();
    void stopDuringFloodDeliversAnUnbrokenPrefix();
    void stopWithoutStart();
    void stopWhileConnectingGivesTheAttemptUp();
    void stopJustAfterTheConnectionKeepsWhatArrived();
    void refusedConnectionIsReportedOnce();
    void destroyedWhileReceiving();
    void slowConsumerHoldsTheLoggerBack();
    void stopPassesOnWhatFlowControlHeldBack_data();
    void stopPassesOnWhatFlowControlHeldBack();
    void blockSinkTakesTheStreamOnTheReceiveThread_data();
    void blockSinkTakesTheStreamOnTheReceiveThread();
    void blockSinkHearsTheConnectionsEnd_data();
    void blockSinkHearsTheConnectionsEnd();
};

void TestDataSocket::streamArrivesCompleteAndInOrder_data()
{
    QTest::addColumn<QStringList>("options");

    // The simulator closes after the byte count; the whole stream, tail
    // included, must arrive before the end is reported.
    QTest::newRow("generated, as fast as possible")
        << QStringList{"--data-rate", "0", "--data-close-after", "6000000", "--bad-checksums", "5"};
    QTest::newRow("generated, paced") << QStringList{"--data-rate", "400000", "--data-close-after", "150001"};
    QTest::newRow("short burst") << QStringList{"--data-rate", "0", "--data-close-after", "3001"};
}

void TestDataSocket::streamArrivesCompleteAndInOrder()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sentPath = dir.filePath("sent.bin");

    SimulatorProcess simulator;
    QVERIFY2(simulator.start(options + QStringList{"--data-record", sentPath}), simulator.errorOutput().constData());
    DebugLogCapture log;
    DataSocket socket;
    SinkCollector collector(socket);
    socket.startReceiving();
    QTRY_VERIFY_WITH_TIMEOUT(!collector.ends.isEmpty(), streamTimeoutMs);
    socket.stopReceiving();
    deliverPosted();

    const QByteArray sent = readFile(sentPath);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(collector.size(), qint64(sent.size()));
    QVERIFY2(collector.bytes() == sent, "the bytes differ from what the logger sent");
    QCOMPARE(collector.sizeAtEnds, QList<qint64>{sent.size()}); // all of it before the end
    const SinkCollector::Calls calls = collector.calls();
    QVERIFY(calls.largestBlock <= DataSocket::maxBlockBytes);
    QVERIFY(calls.smallestBlock > 0);
    QCOMPARE(calls.onGuiThread, 0);
    QCOMPARE(collector.ends, QStringList{QStringLiteral("The logger closed the data connection")});
    QVERIFY(log.contains(QStringLiteral("Data connection ended:")));
}

void TestDataSocket::stopDeliversWhatArrivedAndNextStartConnectsAnew()
{
    KAVEL_SKIP_WITHOUT(SocketQueueCounts);
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    DebugLogCapture log;
    DataSocket socket;
    SinkCollector collector(socket);

    const int firstSize = 3 * 1024 * 1024 + 17;
    const int secondSize = 70001;
    for (const int size : {firstSize, secondSize}) {
        collector.clear();
        socket.startReceiving();
        QVERIFY(logger.hasPendingConnections() || logger.waitForNewConnection(streamTimeoutMs));
        QTcpSocket *peer = logger.nextPendingConnection();
        QVERIFY(peer);
        const QByteArray stream = pattern(size, size);
        peer->write(stream);
        // Stop as soon as the receiving side's system has taken every byte,
        // while much of it may still wait in the receiving socket.
        QTRY_COMPARE_WITH_TIMEOUT(peer->bytesToWrite(), qint64(0), streamTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::unacknowledgedBytes(peer->socketDescriptor()), 0, streamTimeoutMs);
        socket.stopReceiving();
        deliverPosted();
        QCOMPARE(collector.size(), qint64(stream.size()));
        QVERIFY(collector.bytes() == stream);
        QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(streamTimeoutMs));
        delete peer;
    }
    QVERIFY(collector.ends.isEmpty()); // ends made by stopReceiving are not reported
    QCOMPARE(collector.receivingEnds, 2);
    QVERIFY(log.containsInOrder(
        {"Starting receive thread", "Disconnecting data", "Starting receive thread", "Disconnecting data"}));
}

void TestDataSocket::stopDuringFloodDeliversAnUnbrokenPrefix()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sentPath = dir.filePath("sent.bin");
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "0", "--data-record", sentPath}), simulator.errorOutput().constData());
    DataSocket socket;
    SinkCollector collector(socket);
    socket.startReceiving();
    QTRY_VERIFY_WITH_TIMEOUT(collector.size() > 2 * 1024 * 1024, streamTimeoutMs);
    // The logger keeps sending as fast as it can: the stop still ends.
    socket.stopReceiving();
    deliverPosted();
    const QByteArray sent = readFile(sentPath);
    const QByteArray received = collector.bytes();
    QVERIFY(sent.size() >= received.size());
    QVERIFY2(sent.startsWith(received), "the received bytes are not the start of the stream");
    QVERIFY(collector.ends.isEmpty());
}

void TestDataSocket::stopWithoutStart()
{
    DebugLogCapture log;
    DataSocket socket;
    SinkCollector collector(socket);
    socket.stopReceiving();
    QCOMPARE(log.lines(), QStringList{"Disconnecting data"});
    deliverPosted();
    QVERIFY(collector.ends.isEmpty());
    QCOMPARE(collector.receivingEnds, 0);
}

void TestDataSocket::stopWhileConnectingGivesTheAttemptUp()
{
    // A listener whose accept queue is full drops further connection
    // requests without an answer, so a connect attempt stays pending.
    auto listener = std::make_unique<testsupport::RawTcpSocket>();
    QVERIFY(listener->listen(loggerHost, loggerDataPort, 0));
    QList<QTcpSocket *> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.append(new QTcpSocket);
        fillers.last()->connectToHost(loggerHost, loggerDataPort);
        fillers.last()->waitForConnected(200);
    }

    DebugLogCapture log;
    DataSocket socket;
    SinkCollector collector(socket);
    socket.startReceiving();
    QTRY_VERIFY(log.contains("Data connection QAbstractSocket::ConnectingState"));
    socket.stopReceiving();
    QVERIFY(!log.contains("Data connection QAbstractSocket::ConnectedState"));
    QVERIFY(log.containsInOrder({"Data connection QAbstractSocket::ConnectingState",
                                 "Data connection QAbstractSocket::UnconnectedState", "Disconnecting data"}));
    qDeleteAll(fillers);
    listener.reset();

    // The next start connects afresh to a logger that now accepts.
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    socket.startReceiving();
    QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
    QTcpSocket *peer = logger.nextPendingConnection();
    peer->write("after the abandoned attempt");
    QTRY_COMPARE(collector.bytes(), QByteArray("after the abandoned attempt"));
    socket.stopReceiving();
    deliverPosted();
    QVERIFY(collector.ends.isEmpty());
}

void TestDataSocket::stopJustAfterTheConnectionKeepsWhatArrived()
{
    KAVEL_SKIP_WITHOUT(SocketQueueCounts);
    // The stop can come before the receive thread has heard that the system
    // completed the connection; the logger's first bytes, taken by the system
    // by then, are passed on all the same. Which side wins the race varies,
    // so it is run many times.
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    DataSocket socket;
    SinkCollector collector(socket);
    const QByteArray first = pattern(4096, 11);
    for (int attempt = 1; attempt <= 40; ++attempt) {
        collector.clear();
        socket.startReceiving();
        QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
        const std::unique_ptr<QTcpSocket> peer(logger.nextPendingConnection());
        QCOMPARE(testsupport::sendWithoutWaiting(peer->socketDescriptor(), first), qint64(first.size()));
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::unacknowledgedBytes(peer->socketDescriptor()), 0, streamTimeoutMs);
        socket.stopReceiving();
        const QByteArray received = collector.bytes();
        QVERIFY2(received == first, qPrintable(QStringLiteral("attempt %1: %2 of %3 bytes passed on")
                                                   .arg(attempt)
                                                   .arg(received.size())
                                                   .arg(first.size())));
    }
    deliverPosted();
    QVERIFY(collector.ends.isEmpty());
}

void TestDataSocket::refusedConnectionIsReportedOnce()
{
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-refuse"}), simulator.errorOutput().constData());
    DataSocket socket;
    SinkCollector collector(socket);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        socket.startReceiving();
        QTRY_COMPARE(collector.ends.size(), attempt);
        QCOMPARE(collector.ends.last(), QStringLiteral("The logger refused the data connection"));
        socket.stopReceiving();
        deliverPosted();
        QCOMPARE(collector.ends.size(), attempt); // the stop adds no report
        QCOMPARE(collector.receivingEnds, attempt);
    }
    QCOMPARE(collector.calls().blocks, 0);
}

void TestDataSocket::destroyedWhileReceiving()
{
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    auto *socket = new DataSocket;
    SinkCollector collector(*socket);
    socket->startReceiving();
    QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
    QPointer<QTcpSocket> peer = logger.nextPendingConnection();
    const QByteArray stream = pattern(100000, 0);
    peer->write(stream);
    QTRY_VERIFY(collector.size() > 0);
    // As when the window closes during a recording: the thread must be
    // stopped and released by the channel itself, also while it waits on a
    // logger that sends nothing more but stays connected.
    delete socket;
    QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(streamTimeoutMs));
    deliverPosted();
    QVERIFY(stream.startsWith(collector.bytes()));
    QVERIFY(collector.ends.isEmpty());
}

void TestDataSocket::slowConsumerHoldsTheLoggerBack()
{
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    constexpr qint64 holdAfter = 64 * 1024;
    DataSocket socket;
    SinkCollector collector(socket);
    // A sink that blocks once it has taken this much, as a slow disk or a
    // full pipe does, until it is let go.
    collector.holdAfter(holdAfter);
    socket.startReceiving();
    QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
    const std::unique_ptr<QTcpSocket> peer(logger.nextPendingConnection());
    // More than the socket buffers on both sides can hold.
    const QByteArray stream = pattern(32 * 1024 * 1024, 7);
    peer->write(stream);

    QTRY_VERIFY_WITH_TIMEOUT(collector.isHeld(), streamTimeoutMs);
    // Nothing more is read while the sink blocks: the rest stays with TCP,
    // and the logger has to wait. Looked at once bytes wait unread on the
    // channel's side and, where the system tells, unsent on the logger's: a
    // held-back stream gets there whatever size the system gives the receive
    // window, which a loaded machine's tuning can keep small. The channel's
    // socket is its own; found by its ports, it stays open while the sink
    // blocks.
    const qintptr channelSide = testsupport::connectedSocket(peer->peerPort(), loggerDataPort);
    QVERIFY(channelSide >= 0);
    const qintptr loggerSide = peer->socketDescriptor();
    const bool queueCounts = testsupport::missingFeature(testsupport::PlatformFeature::SocketQueueCounts).isEmpty();
    QTRY_VERIFY_WITH_TIMEOUT(socketBytesPending(channelSide) > 0
                                 && (!queueCounts || testsupport::unacknowledgedBytes(loggerSide) > 0),
                             streamTimeoutMs);
    const qint64 sinkTook = collector.size();
    QVERIFY(sinkTook < holdAfter + DataSocket::maxBlockBytes);
    QVERIFY(peer->bytesToWrite() > 0);
    if (queueCounts) {
        // What the channel has taken from the system: what the logger handed
        // over, less what its system has not delivered and what waits unread
        // on the channel's side. Read in this order, a byte on its way counts
        // at most too little, never too much. A channel that stopped reading
        // took the blocks it handed to the sink and at most its capped read
        // buffer; one that went on reading into its own memory took far more.
        const qint64 handedOver = stream.size() - peer->bytesToWrite();
        const qint64 notDelivered = testsupport::unacknowledgedBytes(loggerSide);
        const qint64 taken = handedOver - notDelivered - socketBytesPending(channelSide);
        const qint64 mayTake = sinkTook + DataSocket::readBufferBytes;
        QVERIFY2(taken <= mayTake,
                 qPrintable(QStringLiteral("the channel took %1 bytes, at most %2 were due").arg(taken).arg(mayTake)));
    }

    // Once the sink goes on, the stream flows again, in order and complete.
    collector.letGo();
    QTRY_COMPARE_WITH_TIMEOUT(collector.size(), qint64(stream.size()), streamTimeoutMs);
    QVERIFY(collector.bytes() == stream);
    socket.stopReceiving();
    deliverPosted();
    QVERIFY(collector.ends.isEmpty());
}

void TestDataSocket::stopPassesOnWhatFlowControlHeldBack_data()
{
    QTest::addColumn<int>("streamSize");
    QTest::addColumn<bool>("loggerCloses");
    QTest::addColumn<int>("holdAfter");

    // A sink that blocks once it has taken holdAfter bytes: the rest of the
    // stream (and the logger's close) waits in the channel's system and its
    // socket's buffer when the stop is asked for.
    QTest::newRow("logger closes, the sink behind from the start") << 24 * 1024 << true << 16 * 1024;
    QTest::newRow("logger closes at full speed, the sink behind at the end")
        << 8 * 1024 * 1024 << true << 8 * 1024 * 1024 - 8 * 1024;
    QTest::newRow("logger still connected") << 24 * 1024 << false << 16 * 1024;
}

void TestDataSocket::stopPassesOnWhatFlowControlHeldBack()
{
    QFETCH(int, streamSize);
    QFETCH(bool, loggerCloses);
    QFETCH(int, holdAfter);
    // The logger's system tells what the channel's has taken.
    KAVEL_SKIP_WITHOUT(SocketQueueCounts);

    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    DataSocket socket;
    SinkCollector collector(socket);
    collector.holdAfter(holdAfter);
    socket.startReceiving();
    QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
    const std::unique_ptr<QTcpSocket> peer(logger.nextPendingConnection());
    const QByteArray stream = pattern(streamSize, 3);
    peer->write(stream);
    QTRY_COMPARE_WITH_TIMEOUT(peer->bytesToWrite(), qint64(0), streamTimeoutMs);
    const qintptr loggerSide = peer->socketDescriptor();
    if (loggerCloses) // after its last byte; the socket stays open for the count below
        QVERIFY(testsupport::shutdownSending(loggerSide));
    // What the channel's system has taken: every byte handed over less what
    // it has not acknowledged (the close counts as one until then).
    const auto arrived = [&] { return qint64(stream.size()) - testsupport::unacknowledgedBytes(loggerSide); };
    // Usually the whole rest, close included, gets there while nothing
    // reads, the rest being small. A system short of buffer space clamps the
    // receive window to two segments, though (seen on a loaded machine), and
    // the rest then waits with the logger until the sink reads again: not
    // waited for beyond a few seconds, and what the stop must pass on is
    // what had arrived.
    if (!QTest::qWaitFor([&] { return arrived() == stream.size(); }, 5000))
        qInfo("%lld bytes wait with the logger: the receive window was clamped",
              static_cast<long long>(stream.size() - arrived()));
    QTRY_VERIFY_WITH_TIMEOUT(collector.isHeld() && arrived() > collector.size(), streamTimeoutMs);
    const qint64 arrivedBeforeStop = arrived();

    // The stop is asked for while the sink is behind; then the sink goes on.
    socket.requestStop();
    collector.letGo();
    QTRY_COMPARE_WITH_TIMEOUT(collector.receivingEnds, 1, streamTimeoutMs);
    socket.stopReceiving();
    deliverPosted();
    QVERIFY2(collector.size() >= arrivedBeforeStop,
             qPrintable(QStringLiteral("%1 bytes passed on, %2 had arrived by the stop")
                            .arg(collector.size())
                            .arg(arrivedBeforeStop)));
    QVERIFY2(collector.bytes() == stream.left(int(collector.size())), "the bytes differ from what the logger sent");
    // The logger's close, heard only after the stop was asked for, ends a
    // receiving that was ending anyway: not reported.
    QVERIFY(collector.ends.isEmpty());
}

void TestDataSocket::blockSinkTakesTheStreamOnTheReceiveThread_data()
{
    QTest::addColumn<int>("takeAtMost"); // the sink takes no more from then on; 0: all

    QTest::newRow("the whole stream, tail included") << 0;
    QTest::newRow("a sink that takes no more after 100000 bytes") << 100000;
}

// Every block goes to the sink on the receive thread, in order; a sink that
// takes no more ends the receiving at once, without a further call.
void TestDataSocket::blockSinkTakesTheStreamOnTheReceiveThread()
{
    QFETCH(int, takeAtMost);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString sentPath = dir.filePath("sent.bin");
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-rate", "0", "--data-close-after", "2000000", "--data-record", sentPath}),
             simulator.errorOutput().constData());

    DataSocket socket;
    SinkCollector collector(socket);
    collector.takeNoMoreAfter(takeAtMost);
    socket.startReceiving();
    if (takeAtMost == 0) {
        // The logger closes after its last byte; then the owner stops.
        QTRY_COMPARE_WITH_TIMEOUT(collector.ends.size(), 1, streamTimeoutMs);
        socket.requestStop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(collector.receivingEnds, 1, streamTimeoutMs);
    socket.stopReceiving();
    simulator.stop(); // its copy is complete
    const QByteArray sent = readFile(sentPath);

    const SinkCollector::Calls calls = collector.calls();
    QCOMPARE(calls.onGuiThread, 0);
    QCOMPARE(calls.afterTakingNoMore, 0);
    const QByteArray taken = collector.bytes();
    if (takeAtMost == 0) {
        QCOMPARE(taken.size(), sent.size());
    } else {
        QVERIFY(taken.size() >= takeAtMost && taken.size() < takeAtMost + DataSocket::maxBlockBytes);
        QVERIFY(collector.ends.isEmpty());
    }
    QVERIFY(taken == sent.left(taken.size()));
}

void TestDataSocket::blockSinkHearsTheConnectionsEnd_data()
{
    QTest::addColumn<bool>("loggerCloses"); // else it falls silent and the owner stops

    QTest::newRow("the logger falls silent, the owner stops") << false;
    QTest::newRow("the logger closes the connection") << true;
}

// While the sink takes the stream, the receive thread waits on the socket
// itself: a stop asked for while the logger is silent is still heard, and
// the logger's close is reported once, after every byte went to the sink.
void TestDataSocket::blockSinkHearsTheConnectionsEnd()
{
    QFETCH(bool, loggerCloses);
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    DataSocket socket;
    SinkCollector collector(socket);
    socket.startReceiving();
    QVERIFY(logger.hasPendingConnections() || logger.waitForNewConnection(streamTimeoutMs));
    std::unique_ptr<QTcpSocket> peer(logger.nextPendingConnection());
    QVERIFY(peer);
    const QByteArray stream = pattern(200003, 7);
    peer->write(stream);
    QTRY_COMPARE_WITH_TIMEOUT(collector.size(), qint64(stream.size()), streamTimeoutMs);
    if (loggerCloses) {
        peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(collector.ends.size(), 1, streamTimeoutMs);
        QCOMPARE(collector.ends.first(), QStringLiteral("The logger closed the data connection"));
        QCOMPARE(collector.sizeAtEnds.first(), qint64(stream.size()));
    } else {
        // Silent for longer than the thread's own wait on the socket.
        QTest::qWait(300);
        QCOMPARE(collector.receivingEnds, 0);
    }
    socket.requestStop();
    QTRY_COMPARE_WITH_TIMEOUT(collector.receivingEnds, 1, streamTimeoutMs);
    socket.stopReceiving();
    deliverPosted();
    QVERIFY(collector.bytes() == stream);
    QCOMPARE(collector.ends.size(), loggerCloses ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestDataSocket)
#include "test_datasocket.moc"
