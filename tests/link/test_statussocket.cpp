// The status channel against a fake logger on 172.16.0.1:5050 inside the
// test's network namespace, and against the simulator for a cross-check of
// the packet layout.

#include "statussocket.h"

#include "support/platformsupport.h"
#include "support/rawsocket.h"
#include "support/simulatorprocess.h"
#include "support/testsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define KAVEL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVEL_ASAN 1
#endif
#endif
#ifdef KAVEL_ASAN
// From the sanitizer runtime (GCC ships no header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using testsupport::DebugLogCapture;

namespace {

const QHostAddress loggerHost(QStringLiteral("172.16.0.1"));
constexpr quint16 loggerStatusPort = 5050;
// The watchdog's period plus room for a loaded machine.
constexpr int watchdogWaitMs = 8000;

QByteArray statusBytes(quint32 received, quint32 lost, quint8 firstByte = 0x10)
{
    QByteArray bytes(18, '\0');
    for (int i = 0; i < 10; ++i)
        bytes[i] = char(firstByte + i);
    qToLittleEndian<quint32>(received, bytes.data() + 10);
    qToLittleEndian<quint32>(lost, bytes.data() + 14);
    return bytes;
}

// The sizes of the reads the channel made, from its "read" debug lines.
QList<int> readSizes(const DebugLogCapture &log)
{
    static const QRegularExpression readLine(QStringLiteral("^read\\s+(-?\\d+)$"));
    QList<int> sizes;
    for (const QString &line : log.lines()) {
        const QRegularExpressionMatch match = readLine.match(line);
        if (match.hasMatch())
            sizes.append(match.captured(1).toInt());
    }
    return sizes;
}

int countLines(const DebugLogCapture &log, const QString &text)
{
    int count = 0;
    for (const QString &line : log.lines())
        count += line == text ? 1 : 0;
    return count;
}

// The memory the process holds: its resident set, or, under AddressSanitizer
// (whose quarantine keeps freed memory resident for a while), the bytes
// allocated and not yet freed.
qint64 memoryInUse()
{
#ifdef KAVEL_ASAN
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024; // "VmRSS:  1234 kB"
    }
    return -1;
#endif
}

// While it exists, the channel's "read" lines are counted instead of written:
// a flood makes hundreds of thousands of them.
class ReadLinesMuted
{
public:
    ReadLinesMuted() { previous = qInstallMessageHandler(&ReadLinesMuted::handle); }
    ~ReadLinesMuted() { qInstallMessageHandler(previous); }
    ReadLinesMuted(const ReadLinesMuted &) = delete;
    ReadLinesMuted &operator=(const ReadLinesMuted &) = delete;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (!message.startsWith(QLatin1String("read")) && previous)
            previous(type, context, message);
    }
    static inline QtMessageHandler previous = nullptr;
};

// A StatusSocket whose packets and state changes the test records.
struct ObservedStatusSocket
{
    std::vector<StatusPkt> packets;
    QList<QAbstractSocket::SocketState> states;
    StatusSocket socket; // last: its destruction still reports to the lists

    ObservedStatusSocket()
    {
        QObject::connect(&socket, &StatusSocket::statusUpdate, &socket,
                         [this](StatusPkt packet) { packets.push_back(packet); });
        QObject::connect(&socket, &QAbstractSocket::stateChanged, &socket,
                         [this](QAbstractSocket::SocketState state) { states.append(state); });
    }
};

// Listens as the logger and returns the channel's connection. Waits with
// the event loop running, so the channel's watchdog can act.
QTcpSocket *acceptChannel(QTcpServer &server)
{
    QSignalSpy connected(&server, &QTcpServer::newConnection);
    if (!server.hasPendingConnections() && !connected.wait(watchdogWaitMs))
        return nullptr;
    return server.nextPendingConnection();
}

// A fake logger's status service on the logger's address, and a channel
// connected to it: the set-up of every test that talks to the channel
// through a connection of its own.
struct ConnectedChannel
{
    QTcpServer server;
    std::unique_ptr<ObservedStatusSocket> observed;
    // The logger's end of the channel's connection.
    QPointer<QTcpSocket> peer;

    // Listens, starts the channel and waits until both ends are connected.
    bool connect()
    {
        if (!server.listen(loggerHost, loggerStatusPort))
            return false;
        observed = std::make_unique<ObservedStatusSocket>();
        peer = acceptChannel(server);
        return peer && QTest::qWaitFor([this] { return observed->socket.state() == QAbstractSocket::ConnectedState; });
    }
    ObservedStatusSocket &channel() { return *observed; }
};

} // namespace

class TestStatusSocket : public QObject
{
    Q_OBJECT

private slots:
    void packetFields_data();
    void packetFields();
    void readsOfOtherSizesAreDropped_data();
    void readsOfOtherSizesAreDropped();
    void droppedReadsKeepConnectionAliveAndSilenceReconnects();
    void absentLoggerIsRetriedUntilItAppears();
    void destructionEndsConnectionWhileStillAStatusSocket();
    void simulatorPackets_data();
    void simulatorPackets();
    void floodKeepsMemoryFlat_data();
    void floodKeepsMemoryFlat();
};

void TestStatusSocket::packetFields_data()
{
    QTest::addColumn<quint32>("received");
    QTest::addColumn<quint32>("lost");
    QTest::addColumn<quint8>("firstByte");

    QTest::newRow("zero counts") << 0u << 0u << quint8(0);
    QTest::newRow("little-endian counts") << 0x12345678u << 0x0A0B0C0Du << quint8(0x41);
    QTest::newRow("all bits set is unsigned") << 0xFFFFFFFFu << 0xFFFFFFFFu << quint8(0xF0);
    QTest::newRow("high bit only") << 0x80000000u << 1u << quint8(0x80);
}

void TestStatusSocket::packetFields()
{
    QFETCH(quint32, received);
    QFETCH(quint32, lost);
    QFETCH(quint8, firstByte);

    ConnectedChannel link;
    QVERIFY(link.connect());
    ObservedStatusSocket &channel = link.channel();
    QPointer<QTcpSocket> &peer = link.peer;

    const QByteArray wire = statusBytes(received, lost, firstByte);
    peer->write(wire);
    QTRY_COMPARE(channel.packets.size(), size_t(1));
    const StatusPkt &packet = channel.packets.front();
    QCOMPARE(packet.received, received);
    QCOMPARE(packet.lost, lost);
    QCOMPARE(packet.toWire(), wire); // every byte carried along, in order
}

void TestStatusSocket::readsOfOtherSizesAreDropped_data()
{
    QTest::addColumn<QList<int>>("chunks");
    QTest::addColumn<int>("expectedPackets");

    QTest::newRow("one packet") << QList<int>{18} << 1;
    QTest::newRow("two packets merged") << QList<int>{36} << 0;
    QTest::newRow("packet split 10 + 8") << QList<int>{10, 8} << 0;
    QTest::newRow("one byte short") << QList<int>{17} << 0;
    // 512 bytes are read and dropped; the other 88 join the next packet.
    QTest::newRow("600 bytes, then packets") << QList<int>{600, 18, 18} << 1;
}

void TestStatusSocket::readsOfOtherSizesAreDropped()
{
    QFETCH(QList<int>, chunks);
    QFETCH(int, expectedPackets);

    DebugLogCapture log;
    ConnectedChannel link;
    QVERIFY(link.connect());
    ObservedStatusSocket &channel = link.channel();
    QPointer<QTcpSocket> &peer = link.peer;

    QSignalSpy notifications(&channel.socket, &QIODevice::readyRead);
    const QByteArray stream = statusBytes(1000, 2).repeated(40);
    int offset = 0;
    for (const int chunk : qAsConst(chunks)) {
        const int before = notifications.count();
        peer->write(stream.mid(offset, chunk));
        offset += chunk;
        // One read per notification; wait for it before the next chunk.
        QTRY_VERIFY(notifications.count() > before);
    }
    QCOMPARE(int(channel.packets.size()), expectedPackets);
    QCOMPARE(readSizes(log).size(), notifications.count());
    QVERIFY(readSizes(log).first() == qMin(chunks.first(), 512));
    QCOMPARE(channel.socket.state(), QAbstractSocket::ConnectedState);
}

void TestStatusSocket::droppedReadsKeepConnectionAliveAndSilenceReconnects()
{
    DebugLogCapture log;
    ConnectedChannel link;
    QVERIFY(link.connect());
    ObservedStatusSocket &channel = link.channel();
    QPointer<QTcpSocket> &peer = link.peer;
    QTcpServer &server = link.server;
    channel.states.clear();

    // Merged packets only, every 1.5 s for 7 s: longer than the watchdog,
    // but each read restarts it, so the connection is left alone.
    int sent = 0;
    QTimer sender;
    connect(&sender, &QTimer::timeout, peer, [&] {
        peer->write(statusBytes(1, 2).repeated(2));
        ++sent;
    });
    sender.start(1500);
    QTRY_VERIFY_WITH_TIMEOUT(sent >= 5, 4 * watchdogWaitMs);
    sender.stop();
    QTRY_COMPARE(readSizes(log).size(), sent);
    QVERIFY2(channel.states.isEmpty(), "the watchdog dropped a connection that was sending");
    QVERIFY(!server.hasPendingConnections());
    QVERIFY(channel.packets.empty());
    QVERIFY(countLines(log, QStringLiteral("timeout")) == 0);

    // Now silence: the watchdog aborts and connects anew.
    log.clear();
    QTcpSocket *second = acceptChannel(server);
    QVERIFY2(second, "no new connection after 5 s of silence");
    QTRY_COMPARE(channel.socket.state(), QAbstractSocket::ConnectedState);
    QVERIFY(log.containsInOrder(
        {QStringLiteral("timeout"), QStringLiteral("QAbstractSocket::ConnectedState"),
         QStringLiteral("QAbstractSocket::UnconnectedState"), QStringLiteral("QAbstractSocket::HostLookupState"),
         QStringLiteral("QAbstractSocket::ConnectingState"), QStringLiteral("QAbstractSocket::ConnectedState")}));
    QCOMPARE(channel.states.first(), QAbstractSocket::UnconnectedState);
    QCOMPARE(channel.states.last(), QAbstractSocket::ConnectedState);
    QTRY_COMPARE(peer.isNull() || peer->state() == QAbstractSocket::UnconnectedState, true);
}

void TestStatusSocket::absentLoggerIsRetriedUntilItAppears()
{
    DebugLogCapture log;
    ObservedStatusSocket channel;
    // Nobody listens: every attempt is refused at once, and the watchdog
    // makes a new one every 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(countLines(log, QStringLiteral("timeout")) >= 2, 2 * watchdogWaitMs);
    QVERIFY(log.containsInOrder({QStringLiteral("QAbstractSocket::ConnectingState"), QStringLiteral("timeout"),
                                 QStringLiteral("QAbstractSocket::ConnectingState"), QStringLiteral("timeout"),
                                 QStringLiteral("QAbstractSocket::ConnectingState")}));
    QVERIFY(!channel.states.contains(QAbstractSocket::ConnectedState));

    QTcpServer server;
    QVERIFY(server.listen(loggerHost, loggerStatusPort));
    QVERIFY(acceptChannel(server));
    QTRY_COMPARE(channel.socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(channel.states.last(), QAbstractSocket::ConnectedState);
}

void TestStatusSocket::destructionEndsConnectionWhileStillAStatusSocket()
{
    QTcpServer server;
    QVERIFY(server.listen(loggerHost, loggerStatusPort));
    auto *socket = new StatusSocket;
    QPointer<QTcpSocket> peer = acceptChannel(server);
    QVERIFY(peer);
    QTRY_COMPARE(socket->state(), QAbstractSocket::ConnectedState);

    // Records, for every state change, whether the sender was still a
    // complete StatusSocket when it reported it.
    QObject observer;
    QList<QPair<QAbstractSocket::SocketState, bool>> seen;
    QObject *sender = socket;
    connect(socket, &QAbstractSocket::stateChanged, &observer, [&seen, sender](QAbstractSocket::SocketState state) {
        seen.append({state, sender->metaObject() == &StatusSocket::staticMetaObject});
    });
    QSignalSpy peerClosed(peer.data(), &QTcpSocket::disconnected);
    delete socket;

    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().first, QAbstractSocket::UnconnectedState);
    QVERIFY2(seen.first().second, "the last state change came from a half-destroyed socket");
    QVERIFY(peerClosed.count() == 1 || peerClosed.wait(watchdogWaitMs));
}

void TestStatusSocket::simulatorPackets_data()
{
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("readSize");
    QTest::addColumn<bool>("packetsExpected");

    QTest::newRow("whole packets") << QStringList{} << 18 << true;
    QTest::newRow("merged") << QStringList{"--status-merge"} << 36 << false;
    QTest::newRow("split") << QStringList{"--status-split"} << 10 << false;
}

void TestStatusSocket::simulatorPackets()
{
    QFETCH(QStringList, faults);
    QFETCH(int, readSize);
    QFETCH(bool, packetsExpected);

    SimulatorProcess simulator;
    QVERIFY2(simulator.start(QStringList{"--status-interval", "600", "--status-counts", "4294967295,1047553"} + faults),
             simulator.errorOutput().constData());
    DebugLogCapture log;
    ObservedStatusSocket channel;
    QTRY_VERIFY_WITH_TIMEOUT(readSizes(log).size() >= 4, watchdogWaitMs);
    QVERIFY(readSizes(log).contains(readSize));
    QCOMPARE(!channel.packets.empty(), packetsExpected);
    for (const StatusPkt &packet : channel.packets) {
        QCOMPARE(packet.received, 4294967295u);
        QCOMPARE(packet.lost, 1047553u);
    }
}

void TestStatusSocket::floodKeepsMemoryFlat_data()
{
    QTest::addColumn<bool>("silenceAfterFlood");

    QTest::newRow("packets follow the flood") << false;
    QTest::newRow("silence follows the flood") << true;
}

void TestStatusSocket::floodKeepsMemoryFlat()
{
    QFETCH(bool, silenceAfterFlood);
    KAVEL_SKIP_WITHOUT(ProcessFileSystem);
    KAVEL_SKIP_WITHOUT(SocketQueueCounts);
    // Far more than any bound the channel could sensibly keep, poured in as
    // fast as the channel takes it.
    constexpr qint64 floodBytes = 64 * 1024 * 1024;
    constexpr int floodMs = 3000;
    constexpr qint64 allowedGrowthBytes = 16 * 1024 * 1024;
    // A flood smaller than this could not show growth beyond the bound: a
    // loaded machine (or the sanitizers) pours on past floodMs until it is
    // in, for at most floodDeadlineMs.
    constexpr qint64 provingBytes = 2 * allowedGrowthBytes;
    constexpr int floodDeadlineMs = 60000;
    constexpr int memorySampleMs = 5;
    constexpr int bytesPerRead = 512;

    ConnectedChannel link;
    QVERIFY(link.connect());
    ObservedStatusSocket &channel = link.channel();
    QPointer<QTcpSocket> &peer = link.peer;
    QTcpServer &server = link.server;
    peer->write(statusBytes(1, 0));
    QTRY_COMPARE(channel.packets.size(), size_t(1));

    const qintptr loggerSide = peer->socketDescriptor();
    const QByteArray junk(64 * 1024, '\x5a');
    qint64 poured = 0;
    qint64 largestUnread = 0;
    const qint64 memoryBefore = memoryInUse();
    QVERIFY(memoryBefore > 0);
    qint64 peakMemory = memoryBefore;
    {
        ReadLinesMuted muted;
        QElapsedTimer flood;
        flood.start();
        QElapsedTimer sinceSample;
        sinceSample.start();
        while (poured < floodBytes && (flood.elapsed() < floodMs || poured < provingBytes)
               && flood.elapsed() < floodDeadlineMs) {
            const qint64 sent = testsupport::sendWithoutWaiting(loggerSide, junk);
            if (sent > 0)
                poured += sent;
            QCoreApplication::processEvents();
            largestUnread = qMax(largestUnread, channel.socket.bytesAvailable());
            if (sinceSample.elapsed() >= memorySampleMs) {
                peakMemory = qMax(peakMemory, memoryInUse());
                sinceSample.restart();
            }
        }
        // The channel takes the rest of the flood from the system at one read
        // per notification; the socket then holds what is left unread.
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::unacknowledgedBytes(loggerSide), 0, 4 * watchdogWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(testsupport::unreadBytes(channel.socket.socketDescriptor()), 0, 4 * watchdogWaitMs);
        largestUnread = qMax(largestUnread, channel.socket.bytesAvailable());
        peakMemory = qMax(peakMemory, memoryInUse());
    }
    qInfo("flood: %lld bytes poured in, at most %lld held unread, memory %lld -> peak %lld bytes", poured,
          largestUnread, memoryBefore, peakMemory);
    QVERIFY2(poured >= provingBytes, "the flood was too small to show the channel's memory bound");
    QVERIFY2(channel.socket.readBufferSize() > 0 && largestUnread <= channel.socket.readBufferSize(),
             "the channel's unread bytes are not bounded");
    QVERIFY2(peakMemory - memoryBefore < allowedGrowthBytes, "memory grew with the flood");
    QCOMPARE(channel.packets.size(), size_t(1));

    if (silenceAfterFlood) {
        // No read notification for 5 s: the watchdog drops the connection,
        // and with it whatever the flood left, and connects anew.
        QPointer<QTcpSocket> second = acceptChannel(server);
        QVERIFY2(second, "no new connection after the flood went silent");
        QTRY_COMPARE(channel.socket.state(), QAbstractSocket::ConnectedState);
        QCOMPARE(channel.socket.bytesAvailable(), qint64(0));
        QTRY_VERIFY(peer.isNull() || peer->state() == QAbstractSocket::UnconnectedState);
        second->write(statusBytes(2, 0));
        QTRY_COMPARE(channel.packets.size(), size_t(2));
    } else {
        // Every packet is one read of up to 512 bytes, as always: the first
        // ones take the leftover of the flood and are dropped, and once it is
        // used up the packets decode again, on the same connection.
        const int leftoverReads = int(channel.socket.bytesAvailable() / (bytesPerRead - StatusPkt::wireSize)) + 2;
        QSignalSpy notifications(&channel.socket, &QIODevice::readyRead);
        int sent = 0;
        while (channel.packets.size() == 1 && sent <= leftoverReads) {
            peer->write(statusBytes(2, 0));
            ++sent;
            QTRY_COMPARE(notifications.count(), sent);
        }
        QVERIFY2(channel.packets.size() == 2, "packets did not decode again after the flood");
        QVERIFY(!server.hasPendingConnections());
    }
    QCOMPARE(channel.packets.back().received, 2u);
}

QTEST_GUILESS_MAIN(TestStatusSocket)
#include "test_statussocket.moc"
