// The status channel against a fake logger on 172.16.0.1:5050 inside the
// test's network namespace, and against the simulator for a cross-check of
// the packet layout.

#include "link/statussocket.h"

#include "support/simulatorprocess.h"
#include "support/testsupport.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <vector>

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

private:
    // Listens as the logger and returns the channel's connection.
    QTcpSocket *acceptChannel(QTcpServer &server);
};

QTcpSocket *TestStatusSocket::acceptChannel(QTcpServer &server)
{
    // Waits with the event loop running, so the channel's watchdog can act.
    QSignalSpy connected(&server, &QTcpServer::newConnection);
    if (!server.hasPendingConnections() && !connected.wait(watchdogWaitMs))
        return nullptr;
    return server.nextPendingConnection();
}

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

    QTcpServer server;
    QVERIFY(server.listen(loggerHost, loggerStatusPort));
    ObservedStatusSocket channel;
    QPointer<QTcpSocket> peer = acceptChannel(server);
    QVERIFY(peer);
    QTRY_COMPARE(channel.socket.state(), QAbstractSocket::ConnectedState);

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

    QTcpServer server;
    QVERIFY(server.listen(loggerHost, loggerStatusPort));
    DebugLogCapture log;
    ObservedStatusSocket channel;
    QPointer<QTcpSocket> peer = acceptChannel(server);
    QVERIFY(peer);
    QTRY_COMPARE(channel.socket.state(), QAbstractSocket::ConnectedState);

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
    QTcpServer server;
    QVERIFY(server.listen(loggerHost, loggerStatusPort));
    DebugLogCapture log;
    ObservedStatusSocket channel;
    QPointer<QTcpSocket> peer = acceptChannel(server);
    QVERIFY(peer);
    QTRY_COMPARE(channel.socket.state(), QAbstractSocket::ConnectedState);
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
    QVERIFY(log.containsInOrder({QStringLiteral("timeout"), QStringLiteral("QAbstractSocket::ConnectedState"),
                                 QStringLiteral("QAbstractSocket::UnconnectedState"),
                                 QStringLiteral("QAbstractSocket::HostLookupState"),
                                 QStringLiteral("QAbstractSocket::ConnectingState"),
                                 QStringLiteral("QAbstractSocket::ConnectedState")}));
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

QTEST_GUILESS_MAIN(TestStatusSocket)
#include "test_statussocket.moc"
