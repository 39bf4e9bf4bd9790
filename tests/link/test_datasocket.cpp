// The data channel's receive thread against the simulator and against a fake
// logger on 172.16.0.1:7000 inside the test's network namespace.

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

#include <atomic>
#include <memory>

using testsupport::DebugLogCapture;

namespace {

const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr quint16 loggerDataPort = 7000;
constexpr int streamTimeoutMs = 60000;

// What the window would see: every block and every reported end, delivered
// on the GUI thread through queued connections.
class Receiver : public QObject
{
public:
    explicit Receiver(DataSocket &socket)
    {
        connect(&socket, &DataSocket::dataReceived, this, &Receiver::take, Qt::QueuedConnection);
        connect(&socket, &DataSocket::connectionEnded, this, &Receiver::ended, Qt::QueuedConnection);
    }

    QByteArray bytes;
    int blocks = 0;
    int largestBlock = 0;
    int smallestBlock = INT_MAX;
    bool offGuiThread = false;
    QStringList ends;

private:
    void take(const QByteArray &data)
    {
        bytes += data;
        ++blocks;
        largestBlock = qMax(largestBlock, data.size());
        smallestBlock = qMin(smallestBlock, data.size());
        offGuiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    }
    void ended(const QString &reason)
    {
        ends.append(reason);
        offGuiThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
    }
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

// Lets queued blocks that were posted before now reach the receiver.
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
    Receiver receiver(socket);
    socket.startReceiving();
    QTRY_VERIFY_WITH_TIMEOUT(!receiver.ends.isEmpty(), streamTimeoutMs);
    socket.stopReceiving();
    deliverPosted();

    const QByteArray sent = readFile(sentPath);
    QVERIFY(!sent.isEmpty());
    QCOMPARE(receiver.bytes.size(), sent.size());
    QVERIFY2(receiver.bytes == sent, "the bytes differ from what the logger sent");
    QVERIFY(receiver.largestBlock <= DataSocket::maxBlockBytes);
    QVERIFY(receiver.smallestBlock > 0);
    QCOMPARE(receiver.ends, QStringList{QStringLiteral("The logger closed the data connection")});
    QVERIFY(log.contains(QStringLiteral("Data connection ended:")));
    QVERIFY(!receiver.offGuiThread);
}

void TestDataSocket::stopDeliversWhatArrivedAndNextStartConnectsAnew()
{
    KAVEL_SKIP_WITHOUT(SocketQueueCounts);
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    DebugLogCapture log;
    DataSocket socket;
    Receiver receiver(socket);

    const int firstSize = 3 * 1024 * 1024 + 17;
    const int secondSize = 70001;
    for (const int size : {firstSize, secondSize}) {
        receiver.bytes.clear();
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
        QCOMPARE(receiver.bytes.size(), stream.size());
        QVERIFY(receiver.bytes == stream);
        QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(streamTimeoutMs));
        delete peer;
    }
    QVERIFY(receiver.ends.isEmpty()); // ends made by stopReceiving are not reported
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
    Receiver receiver(socket);
    socket.startReceiving();
    QTRY_VERIFY_WITH_TIMEOUT(receiver.bytes.size() > 2 * 1024 * 1024, streamTimeoutMs);
    // The logger keeps sending as fast as it can: the stop still ends.
    socket.stopReceiving();
    deliverPosted();
    const QByteArray sent = readFile(sentPath);
    QVERIFY(sent.size() >= receiver.bytes.size());
    QVERIFY2(sent.startsWith(receiver.bytes), "the received bytes are not the start of the stream");
    QVERIFY(receiver.ends.isEmpty());
}

void TestDataSocket::stopWithoutStart()
{
    DebugLogCapture log;
    DataSocket socket;
    Receiver receiver(socket);
    socket.stopReceiving();
    QCOMPARE(log.lines(), QStringList{"Disconnecting data"});
    deliverPosted();
    QVERIFY(receiver.ends.isEmpty());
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
    Receiver receiver(socket);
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
    QTRY_COMPARE(receiver.bytes, QByteArray("after the abandoned attempt"));
    socket.stopReceiving();
    deliverPosted();
    QVERIFY(receiver.ends.isEmpty());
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
    Receiver receiver(socket);
    const QByteArray first = pattern(4096, 11);
    for (int attempt = 1; attempt <= 40; ++attempt) {
        receiver.bytes.clear();
        socket.startReceiving();
        QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
        const std::unique_ptr<QTcpSocket> peer(logger.nextPendingConnection());
        QCOMPARE(testsupport::sendWithoutWaiting(peer->socketDescriptor(), first), qint64(first.size()));
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::unacknowledgedBytes(peer->socketDescriptor()), 0, streamTimeoutMs);
        socket.stopReceiving();
        deliverPosted();
        QVERIFY2(receiver.bytes == first, qPrintable(QStringLiteral("attempt %1: %2 of %3 bytes passed on")
                                                         .arg(attempt)
                                                         .arg(receiver.bytes.size())
                                                         .arg(first.size())));
    }
    QVERIFY(receiver.ends.isEmpty());
}

void TestDataSocket::refusedConnectionIsReportedOnce()
{
    SimulatorProcess simulator;
    QVERIFY2(simulator.start({"--data-refuse"}), simulator.errorOutput().constData());
    DataSocket socket;
    Receiver receiver(socket);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        socket.startReceiving();
        QTRY_COMPARE(receiver.ends.size(), attempt);
        QCOMPARE(receiver.ends.last(), QStringLiteral("The logger refused the data connection"));
        socket.stopReceiving();
        deliverPosted();
        QCOMPARE(receiver.ends.size(), attempt); // the stop adds no report
    }
    QVERIFY(receiver.bytes.isEmpty());
    QVERIFY(!receiver.offGuiThread);
}

void TestDataSocket::destroyedWhileReceiving()
{
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    auto *socket = new DataSocket;
    Receiver receiver(*socket);
    socket->startReceiving();
    QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
    QPointer<QTcpSocket> peer = logger.nextPendingConnection();
    peer->write(pattern(100000, 0));
    QTRY_VERIFY(!receiver.bytes.isEmpty());
    // As when the window closes during a recording: the thread must be
    // stopped and released by the channel itself.
    delete socket;
    QVERIFY(peer->state() == QAbstractSocket::UnconnectedState || peer->waitForDisconnected(streamTimeoutMs));
    deliverPosted();
    QVERIFY(receiver.ends.isEmpty());
}

void TestDataSocket::slowConsumerHoldsTheLoggerBack()
{
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    constexpr qint64 limit = 64 * 1024;
    DataSocket socket;
    socket.setUnconsumedLimit(limit);
    Receiver receiver(socket); // takes blocks but reports none consumed yet
    socket.startReceiving();
    QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
    QTcpSocket *peer = logger.nextPendingConnection();
    // More than the socket buffers on both sides can hold.
    const QByteArray stream = pattern(32 * 1024 * 1024, 7);
    peer->write(stream);

    QTRY_VERIFY_WITH_TIMEOUT(receiver.bytes.size() >= limit, streamTimeoutMs);
    // Nothing more is read while the consumer is behind: the rest stays with
    // TCP, and the logger has to wait. Looked at once bytes wait unread on
    // the channel's side and, where the system tells, unsent on the logger's:
    // a held-back stream gets there whatever size the system gives the
    // receive window, which a loaded machine's tuning can keep small.
    const qintptr channelSide = socket.socketDescriptor();
    const qintptr loggerSide = peer->socketDescriptor();
    const bool queueCounts = testsupport::missingFeature(testsupport::PlatformFeature::SocketQueueCounts).isEmpty();
    QTRY_VERIFY_WITH_TIMEOUT(socketBytesPending(channelSide) > 0
                                 && (!queueCounts || testsupport::unacknowledgedBytes(loggerSide) > 0),
                             streamTimeoutMs);
    QVERIFY(receiver.bytes.size() < limit + DataSocket::maxBlockBytes);
    QVERIFY(peer->bytesToWrite() > 0);
    if (queueCounts) {
        // What the channel has taken from the system: what the logger handed
        // over, less what its system has not delivered and what waits unread
        // on the channel's side. Read in this order, a byte on its way counts
        // at most too little, never too much. A channel that stopped reading
        // took the blocks it handed on and its capped read buffer; one that
        // went on reading into its own memory took far more.
        const qint64 handedOver = stream.size() - peer->bytesToWrite();
        const qint64 notDelivered = testsupport::unacknowledgedBytes(loggerSide);
        const qint64 taken = handedOver - notDelivered - socketBytesPending(channelSide);
        const qint64 mayTake = limit + DataSocket::maxBlockBytes + socket.readBufferSize();
        QVERIFY2(taken <= mayTake,
                 qPrintable(QStringLiteral("the channel took %1 bytes, at most %2 were due").arg(taken).arg(mayTake)));
    }

    // Reporting the blocks as handled lets the stream flow again, in order
    // and complete, as long as the consumer keeps reporting.
    connect(
        &socket, &DataSocket::dataReceived, &receiver,
        [&socket](const QByteArray &data) { socket.blockConsumed(data.size()); }, Qt::QueuedConnection);
    socket.blockConsumed(receiver.bytes.size());
    QTRY_COMPARE_WITH_TIMEOUT(receiver.bytes.size(), stream.size(), streamTimeoutMs);
    QVERIFY(receiver.bytes == stream);
    socket.stopReceiving();
    deliverPosted();
    delete peer;
}

void TestDataSocket::stopPassesOnWhatFlowControlHeldBack_data()
{
    QTest::addColumn<int>("streamSize");
    QTest::addColumn<bool>("loggerCloses");
    QTest::addColumn<bool>("consumerKeepsUp");

    // A flow-control limit below the socket's read buffer: the socket keeps
    // taking bytes from the network (the logger's close included) while the
    // receive thread holds them back from the consumer.
    QTest::newRow("logger closes, all of it held in the socket") << 48 * 1024 << true << false;
    QTest::newRow("logger closes at full speed, consumer behind at the end") << 8 * 1024 * 1024 << true << true;
    QTest::newRow("logger still connected") << 48 * 1024 << false << false;
}

void TestDataSocket::stopPassesOnWhatFlowControlHeldBack()
{
    QFETCH(int, streamSize);
    QFETCH(bool, loggerCloses);
    QFETCH(bool, consumerKeepsUp);
    if (!loggerCloses)
        KAVEL_SKIP_WITHOUT(SocketQueueCounts);

    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    constexpr qint64 limit = 16 * 1024;
    DataSocket socket;
    socket.setUnconsumedLimit(limit);
    Receiver receiver(socket);
    // A consumer that handles blocks until it hears of the logger's close,
    // and is then still behind when the recording is stopped.
    connect(
        &socket, &DataSocket::dataReceived, &receiver,
        [&](const QByteArray &data) {
            if (consumerKeepsUp && receiver.ends.isEmpty())
                socket.blockConsumed(data.size());
        },
        Qt::QueuedConnection);
    socket.startReceiving();
    QVERIFY(logger.waitForNewConnection(streamTimeoutMs));
    QPointer<QTcpSocket> peer = logger.nextPendingConnection();
    const QByteArray stream = pattern(streamSize, 3);
    peer->write(stream);
    if (loggerCloses) {
        peer->disconnectFromHost(); // once the last byte has been handed to the system
        // The socket has read the close, so it holds the whole rest.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.ends, QStringList{QStringLiteral("The logger closed the data connection")},
                                  streamTimeoutMs);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(peer->bytesToWrite(), qint64(0), streamTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::unacknowledgedBytes(peer->socketDescriptor()), 0, streamTimeoutMs);
    }
    if (!consumerKeepsUp)
        QVERIFY2(receiver.bytes.size() < stream.size(), "nothing was held back: the case shows nothing");

    socket.stopReceiving();
    deliverPosted();
    QCOMPARE(receiver.bytes.size(), stream.size());
    QVERIFY2(receiver.bytes == stream, "the bytes differ from what the logger sent");
    QCOMPARE(receiver.ends.size(), loggerCloses ? 1 : 0);
    delete peer;
}

void TestDataSocket::blockSinkTakesTheStreamOnTheReceiveThread_data()
{
    QTest::addColumn<int>("takeAtMost"); // the sink takes no more from then on; 0: all

    QTest::newRow("the whole stream, tail included") << 0;
    QTest::newRow("a sink that takes no more after 100000 bytes") << 100000;
}

// With a block sink, every block goes to it on the receive thread, in
// order, and none through dataReceived; a sink that takes no more ends the
// receiving at once, without a further call.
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
    Receiver receiver(socket); // hears dataReceived, which must stay silent
    QByteArray taken;          // receive thread only, until it has ended
    std::atomic<int> callsOnGuiThread{0};
    std::atomic<int> callsAfterFull{0};
    bool full = false;
    socket.setBlockSink([&](const char *data, qint64 length) {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++callsOnGuiThread;
        if (full)
            ++callsAfterFull;
        taken.append(data, int(length));
        full = takeAtMost > 0 && taken.size() >= takeAtMost;
        return !full;
    });
    int receivingEnds = 0;
    QObject context;
    connect(
        &socket, &DataSocket::receivingEnded, &context, [&receivingEnds] { ++receivingEnds; }, Qt::QueuedConnection);
    socket.startReceiving();
    if (takeAtMost == 0) {
        // The logger closes after its last byte; then the owner stops.
        QTRY_COMPARE_WITH_TIMEOUT(receiver.ends.size(), 1, streamTimeoutMs);
        socket.requestStop();
    }
    QTRY_COMPARE_WITH_TIMEOUT(receivingEnds, 1, streamTimeoutMs);
    socket.stopReceiving();
    simulator.stop(); // its copy is complete
    const QByteArray sent = readFile(sentPath);

    QCOMPARE(callsOnGuiThread.load(), 0);
    QCOMPARE(callsAfterFull.load(), 0);
    QCOMPARE(receiver.blocks, 0);
    if (takeAtMost == 0) {
        QCOMPARE(taken.size(), sent.size());
    } else {
        QVERIFY(taken.size() >= takeAtMost && taken.size() < takeAtMost + DataSocket::maxBlockBytes);
        QVERIFY(receiver.ends.isEmpty());
    }
    QVERIFY(taken == sent.left(taken.size()));
}

void TestDataSocket::blockSinkHearsTheConnectionsEnd_data()
{
    QTest::addColumn<bool>("loggerCloses"); // else it falls silent and the owner stops

    QTest::newRow("the logger falls silent, the owner stops") << false;
    QTest::newRow("the logger closes the connection") << true;
}

// While a sink takes the stream, the receive thread waits on the socket
// itself: a stop asked for while the logger is silent is still heard, and
// the logger's close is reported once, after every byte went to the sink.
void TestDataSocket::blockSinkHearsTheConnectionsEnd()
{
    QFETCH(bool, loggerCloses);
    QTcpServer logger;
    QVERIFY(logger.listen(loggerHost, loggerDataPort));
    DataSocket socket;
    Receiver receiver(socket);
    std::atomic<int> takenBytes{0};
    QByteArray taken; // receive thread only, until it has ended
    socket.setBlockSink([&](const char *data, qint64 length) {
        taken.append(data, int(length));
        takenBytes = taken.size();
        return true;
    });
    int receivingEnds = 0;
    QObject context;
    connect(
        &socket, &DataSocket::receivingEnded, &context, [&receivingEnds] { ++receivingEnds; }, Qt::QueuedConnection);
    socket.startReceiving();
    QVERIFY(logger.hasPendingConnections() || logger.waitForNewConnection(streamTimeoutMs));
    std::unique_ptr<QTcpSocket> peer(logger.nextPendingConnection());
    QVERIFY(peer);
    const QByteArray stream = pattern(200003, 7);
    peer->write(stream);
    QTRY_COMPARE_WITH_TIMEOUT(takenBytes.load(), stream.size(), streamTimeoutMs);
    if (loggerCloses) {
        peer->disconnectFromHost();
        QTRY_COMPARE_WITH_TIMEOUT(receiver.ends.size(), 1, streamTimeoutMs);
        QCOMPARE(receiver.ends.first(), QStringLiteral("The logger closed the data connection"));
    } else {
        // Silent for longer than the thread's own wait on the socket.
        QTest::qWait(300);
        QCOMPARE(receivingEnds, 0);
    }
    socket.requestStop();
    QTRY_COMPARE_WITH_TIMEOUT(receivingEnds, 1, streamTimeoutMs);
    socket.stopReceiving();
    deliverPosted();
    QVERIFY(taken == stream);
    QCOMPARE(receiver.blocks, 0);
    QCOMPARE(receiver.ends.size(), loggerCloses ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestDataSocket)
#include "test_datasocket.moc"
