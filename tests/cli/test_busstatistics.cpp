// The monitor's statistics: the one-second rate window across its slots,
// a row per packet type with its count and rate, a type marked quiet after
// a second without a packet, the latest payload decoded (id-11 values with
// their least and most, id-3 groups, a command's changed bytes), the bus
// errors and the stream's bytes, and snapshots that stay consistent while
// another thread feeds records.

#include "busstatistics.h"
#include "monitorrecords.h"
#include "ratewindow.h"

#include <QtTest>

#include <atomic>
#include <thread>

using namespace monitorrecords;

// QTest keeps the values of a data column as QVariant, which needs the list's type declared.
Q_DECLARE_METATYPE(QList<qint64>)

namespace {

// Finds a row by its whole key: std::nullopt is the command of telemetry and events, and it
// matches only rows without one. Null means no such row. The pointer leads into the snapshot, so
// the snapshot must outlive it.
const BusRow *findRow(const BusSnapshot &snapshot, quint8 kind, quint8 id, std::optional<quint8> command)
{
    for (const BusRow &row : snapshot.rows) {
        if (row.kind == kind && row.id == id && row.command == command)
            return &row;
    }
    return nullptr;
}

// The time is handed in and not read from a clock, so the tests can place packets hours apart
// without sleeping.
void addCommand(BusStatistics &statistics, qint64 nowMs, quint8 id, quint8 command, const QByteArray &payload)
{
    statistics.record(nowMs, kindCommand, id, command, bytes(payload), payload.size());
}

} // namespace

class TestBusStatistics : public QObject
{
    Q_OBJECT

private slots:
    void rateWindow_data();
    void rateWindow();
    void rowPerType();
    void quietAfterASecond_data();
    void quietAfterASecond();
    void id11ValuesWithRange();
    void id3Groups();
    void changedBytes_data();
    void changedBytes();
    void streamFigures();
    void snapshotsConsistentWhileFed();
};

void TestBusStatistics::rateWindow_data()
{
    QTest::addColumn<QList<qint64>>("events");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<quint64>("lastSecond");

    // The window is the ten whole slots of 100 ms before the slot that `now` lies in. At 1099
    // these run from 0 to 999 and hold all ten events; at 1100 they run from 100 to 1099, and the
    // event at 0 drops out.
    const QList<qint64> tenInASecond{0, 100, 200, 300, 400, 500, 600, 700, 800, 900};
    QTest::newRow("a whole second") << tenInASecond << qint64(1000) << quint64(10);
    QTest::newRow("within the slot after it") << tenInASecond << qint64(1099) << quint64(10);
    QTest::newRow("the first slot has left") << tenInASecond << qint64(1100) << quint64(9);
    QTest::newRow("all gone") << tenInASecond << qint64(2000) << quint64(0);
    // Both events lie in the slot from 1000 to 1099, which is still open at 1099 and whole at
    // 1100.
    QTest::newRow("the slot being filled is not counted") << QList<qint64>{1000, 1050} << qint64(1099) << quint64(0);
    QTest::newRow("until it is whole") << QList<qint64>{1000, 1050} << qint64(1100) << quint64(2);
    // Slot 11 takes the place of slot 0: its old count must not come back.
    QTest::newRow("a reused slot starts again") << QList<qint64>{0, 0, 0, 1150} << qint64(1200) << quint64(1);
    // Nothing is added in the hour between, so the old counts must be dropped on account of the
    // time asked for alone.
    QTest::newRow("long silence") << QList<qint64>{5, 6} << qint64(3600000) << quint64(0);
}

void TestBusStatistics::rateWindow()
{
    QFETCH(QList<qint64>, events);
    QFETCH(qint64, now);
    QFETCH(quint64, lastSecond);
    RateWindow window;
    for (qint64 at : events)
        window.add(at);
    QCOMPARE(window.lastSecond(now), lastSecond);
}

void TestBusStatistics::rowPerType()
{
    BusStatistics statistics;
    const QByteArray none;
    const QByteArray twelve(12, '\x05');
    // Commands by id and command; an event's command field holds 0xFF.
    addCommand(statistics, 10, 4, 35, twelve);
    addCommand(statistics, 20, 4, 35, twelve);
    // The same id with another command makes a row of its own.
    addCommand(statistics, 30, 4, 36, QByteArray(22, '\x01'));
    addCommand(statistics, 40, 5, 35, twelve);
    // A command without a payload still counts and gets its row.
    addCommand(statistics, 45, 5, 39, none);
    statistics.record(50, kindEvent, 4, ntLogNoCommand, nullptr, 0);
    // Another kind than kindEvent, yet expected to be typed as an event; the kind is part of the
    // key, so it does not join the row of id 4 above.
    statistics.record(60, 0x30, 4, ntLogNoCommand, nullptr, 0);
    const QByteArray id3 = id3Payload(1, {2, 3, 4}, {5, 6, 7});
    statistics.record(70, kindTelemetry, 3, ntLogNoCommand, bytes(id3), id3.size());
    const QByteArray id11 = id11Payload({1, 2, 3, 4, 5, 6});
    statistics.record(80, kindTelemetry, 11, ntLogNoCommand, bytes(id11), id11.size());
    statistics.record(90, kindTelemetry, 11, ntLogNoCommand, bytes(id11), id11.size());

    const BusSnapshot snapshot = statistics.snapshot(500);
    QCOMPARE(snapshot.records, quint64(10));
    struct Expected
    {
        quint8 kind;
        quint8 id;
        // Empty for telemetry and events: the ntLogNoCommand given to record() must not come out
        // as a command.
        std::optional<quint8> command;
        NtLogRecordType type;
        quint64 count;
    };
    // The table's order: telemetry, commands, events.
    const Expected expected[] = {
        {kindTelemetry, 3, std::nullopt, NtLogRecordType::Id3, 1},
        {kindTelemetry, 11, std::nullopt, NtLogRecordType::Id11, 2},
        {kindCommand, 4, 35, NtLogRecordType::Command, 2},
        {kindCommand, 4, 36, NtLogRecordType::Command, 1},
        {kindCommand, 5, 35, NtLogRecordType::Command, 1},
        {kindCommand, 5, 39, NtLogRecordType::Command, 1},
        {kindEvent, 4, std::nullopt, NtLogRecordType::Event, 1},
        {0x30, 4, std::nullopt, NtLogRecordType::Event, 1},
    };
    // Checked before the loop, which indexes the snapshot's rows by the expected count; a failed
    // QCOMPARE leaves the test here.
    QCOMPARE(snapshot.rows.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const BusRow &row = snapshot.rows[i];
        QCOMPARE(row.kind, expected[i].kind);
        QCOMPARE(row.id, expected[i].id);
        QCOMPARE(row.command, expected[i].command);
        QCOMPARE(row.type, expected[i].type);
        QCOMPARE(row.count, expected[i].count);
        // Everything came within the second before 500 ms... of which the
        // slots before 500 are whole.
        QCOMPARE(row.lastSecond, expected[i].count);
    }
}

// The type was last seen at 2000. At 2999 it has been silent for 999 ms and is not quiet yet; at
// 3000 the full 1000 ms are reached, and the limit itself already counts as quiet.
void TestBusStatistics::quietAfterASecond_data()
{
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("quiet");
    QTest::newRow("just seen") << qint64(2000) << false;
    QTest::newRow("almost a second") << qint64(2999) << false;
    QTest::newRow("a second") << qint64(3000) << true;
    QTest::newRow("an hour") << qint64(3602000) << true;
}

void TestBusStatistics::quietAfterASecond()
{
    QFETCH(qint64, now);
    QFETCH(bool, quiet);
    BusStatistics statistics;
    // An older packet, so that silence is seen to count from the latest one: counted from 100, the
    // type would be 1900 ms old at 2000 and wrongly quiet.
    statistics.record(100, kindEvent, 1, ntLogNoCommand, nullptr, 0);
    statistics.record(2000, kindEvent, 1, ntLogNoCommand, nullptr, 0);
    // Another type that keeps talking is not affected.
    statistics.record(now, kindEvent, 2, ntLogNoCommand, nullptr, 0);
    const BusSnapshot snapshot = statistics.snapshot(now);
    const BusRow *row = findRow(snapshot, kindEvent, 1, std::nullopt);
    QVERIFY(row);
    QCOMPARE(row->sinceLastMs, now - 2000);
    QCOMPARE(row->quiet, quiet);
    QCOMPARE(findRow(snapshot, kindEvent, 2, std::nullopt)->quiet, false);
}

void TestBusStatistics::id11ValuesWithRange()
{
    BusStatistics statistics;
    const std::array<qint32, 6> first{100, -5, 0, 524287, -524288, 7};
    const std::array<qint32, 6> second{-100, 5, 1, 0, 0, 7};
    const std::array<qint32, 6> third{50, 0, -1, 1, 1, 8};
    for (const auto &values : {first, second, third}) {
        const QByteArray payload = id11Payload(values);
        statistics.record(10, kindTelemetry, 11, ntLogNoCommand, bytes(payload), payload.size());
    }
    const BusSnapshot snapshot = statistics.snapshot(20);
    const BusRow *row = findRow(snapshot, kindTelemetry, 11, std::nullopt);
    QVERIFY(row);
    QCOMPARE(row->type, NtLogRecordType::Id11);
    QCOMPARE(row->id11Values, third);
    // The range is kept for each value on its own, across packets: the first goes 100, -100, 50
    // and so spans -100 to 100 while the latest is 50. The last goes 7, 7, 8 and must span 7 to 8;
    // a range that started from zero would reach down to 0.
    QCOMPARE(row->id11Min, (std::array<qint32, 6>{-100, -5, -1, 0, -524288, 7}));
    QCOMPARE(row->id11Max, (std::array<qint32, 6>{100, 5, 1, 524287, 1, 8}));
}

void TestBusStatistics::id3Groups()
{
    BusStatistics statistics;
    // The narrow values 127 and 64 are stored as 254 and 128, so a decoder that does not halve
    // them is found out. The wide 9415 is 0x24C7, whose two bytes differ, so a swapped byte order
    // would show as well.
    const QByteArray payload = id3Payload(79, {127, 0, 64}, {16383, 0, 9415});
    statistics.record(10, kindTelemetry, 3, ntLogNoCommand, bytes(payload), payload.size());
    const BusSnapshot snapshot = statistics.snapshot(20);
    const BusRow *row = findRow(snapshot, kindTelemetry, 3, std::nullopt);
    QVERIFY(row);
    QCOMPARE(row->type, NtLogRecordType::Id3);
    QCOMPARE(row->id3First, quint8(79));
    QCOMPARE(row->id3Narrow, (std::array<quint8, 3>{127, 0, 64}));
    QCOMPARE(row->id3Wide, (std::array<quint16, 3>{16383, 0, 9415}));
    QCOMPARE(row->payload, payload);
}

void TestBusStatistics::changedBytes_data()
{
    QTest::addColumn<QByteArrayList>("payloads");
    QTest::addColumn<QList<int>>("changed");
    QTest::newRow("the first packet: all") << QByteArrayList{"\x01\x02\x03"} << QList<int>{0, 1, 2};
    QTest::newRow("the same again: none") << QByteArrayList{"\x01\x02\x03", "\x01\x02\x03"} << QList<int>{};
    // 01 became 09 and 03 became 08, while the 02 between them stayed: places 0 and 2.
    QTest::newRow("two of three") << QByteArrayList{"\x01\x02\x03", "\x09\x02\x08"} << QList<int>{0, 2};
    // The third packet differs from the first but equals the second, so nothing is marked.
    QTest::newRow("against the one before only")
        << QByteArrayList{"\x01\x02\x03", "\x09\x02\x03", "\x09\x02\x03"} << QList<int>{};
    // The two bytes left are the same as before, yet both are marked: payloads of different
    // lengths are not compared place by place.
    QTest::newRow("another length: all") << QByteArrayList{"\x01\x02\x03", "\x01\x02"} << QList<int>{0, 1};
}

void TestBusStatistics::changedBytes()
{
    QFETCH(QByteArrayList, payloads);
    QFETCH(QList<int>, changed);
    BusStatistics statistics;
    // A snapshot between the packets shares the bytes; the next packet must
    // not change what that snapshot holds.
    BusSnapshot earlier;
    for (const QByteArray &payload : payloads) {
        // Taken before each packet, so after the loop it shows the state just before the last one.
        // Before the first packet there is no row at all, which is why the check at the end asks
        // for more than one payload.
        earlier = statistics.snapshot(5);
        addCommand(statistics, 10, 2, 40, payload);
    }
    const BusSnapshot snapshot = statistics.snapshot(20);
    const BusRow *row = findRow(snapshot, kindCommand, 2, quint8(40));
    QVERIFY(row);
    QCOMPARE(row->payload, payloads.last());
    QList<int> marked;
    for (size_t i = 0; i < row->changed.size(); ++i) {
        if (row->changed[i])
            marked << int(i);
    }
    QCOMPARE(marked, changed);
    if (payloads.size() > 1)
        QCOMPARE(findRow(earlier, kindCommand, 2, quint8(40))->payload, payloads.at(payloads.size() - 2));
}

void TestBusStatistics::streamFigures()
{
    BusStatistics statistics;
    // Until the logger has reported its figures they are empty, not zero, so that unknown can be
    // told from none lost.
    BusSnapshot snapshot = statistics.snapshot(0);
    QVERIFY(!snapshot.loggerReceived);
    QVERIFY(!snapshot.loggerLost);
    // Looked at a few times a second: the rate over about the last second,
    // from the latest look a second or more before the newest one.
    statistics.streamTaken(100, 1000);
    statistics.streamTaken(400, 1200);
    statistics.streamTaken(600, 1500);
    // Seen from 1600, the looks at 100, 400 and 600 are all a second or more old, and the latest
    // of them must be the base. From 100 the rate would come out as 3000 bytes in 1500 ms, which
    // is 2000 a second.
    statistics.streamTaken(1600, 4000);
    // At 1600 the last second reaches back to 600, so this error is in the total only, while the
    // two after it are in both figures.
    statistics.badPacket(200);
    statistics.badPacket(1400);
    statistics.badPacket(1450);
    statistics.loggerStatus(123456, 78);
    snapshot = statistics.snapshot(1600);
    QCOMPARE(snapshot.streamBytes, qint64(4000));
    // From the look at 600 on: 2500 bytes in a second.
    QCOMPARE(snapshot.streamPerSecond, quint64(2500));
    QCOMPARE(snapshot.busErrors, quint64(3));
    QCOMPARE(snapshot.busErrorsLastSecond, quint64(2));
    QCOMPARE(snapshot.loggerReceived, std::optional<quint32>(123456));
    QCOMPARE(snapshot.loggerLost, std::optional<quint32>(78));
    QCOMPARE(snapshot.elapsedMs, qint64(1600));
}

void TestBusStatistics::snapshotsConsistentWhileFed()
{
    BusStatistics statistics;
    constexpr int recordCount = 200000;
    std::atomic<bool> done{false};
    std::thread feeder([&] {
        const QByteArray payload(10, '\x01');
        // A hundred records share each millisecond, so the times run from 0 to 1999 and never pass
        // the 2000 that the snapshots are taken at. As 16 and 3 have no common factor, every pair
        // of id and command comes up, 48 in all.
        for (int i = 0; i < recordCount; ++i)
            addCommand(statistics, i / 100, quint8(i % 16), quint8(35 + i % 3), payload);
        done = true;
    });
    int snapshots = 0;
    bool consistent = true;
    // The second condition makes sure of one look even if the feeder is done before the loop
    // starts; otherwise the test could pass without having compared anything.
    while (!done || snapshots == 0) {
        const BusSnapshot snapshot = statistics.snapshot(recordCount / 100);
        quint64 sum = 0;
        for (const BusRow &row : snapshot.rows)
            sum += row.count;
        // A snapshot taken halfway through a record would have rows that do not add up to its
        // total. The result is only gathered here: a failing QVERIFY would return with the thread
        // still joinable, and its destructor would then end the whole program.
        consistent = consistent && sum == snapshot.records;
        ++snapshots;
    }
    feeder.join();
    QVERIFY(consistent);
    // With the feeder joined no record can still be on its way, so the total must be exact.
    const BusSnapshot last = statistics.snapshot(recordCount / 100);
    QCOMPARE(last.records, quint64(recordCount));
    QCOMPARE(last.rows.size(), size_t(16 * 3));
}

QTEST_GUILESS_MAIN(TestBusStatistics)
#include "test_busstatistics.moc"
