// The monitor's JSON lines: one compact object per line that parses, with
// the stream's figures (null for the logger's counts before its first status
// packet), and per packet type the keys of its kind: the values with their
// least and most for id-11, the groups for id-3, the changed bytes for a
// command; the last line marked final.

#include "busstatistics.h"
#include "monitorjson.h"
#include "monitorrecords.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace monitorrecords;

namespace {

// A parse error only warns here and yields an empty object. The failure then shows up in the
// caller's own checks, with the offending line already in the log.
QJsonObject parsed(const QByteArray &line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning() << error.errorString() << line;
    return document.object();
}

// A missing key or a value that isn't an array gives an empty list, so comparing with a filled
// list fails rather than crashes. JSON numbers arrive as doubles, which hold whole numbers exactly
// up to 2^53, so the cast to qint64 loses nothing for the values used here.
QList<qint64> numbers(const QJsonValue &value)
{
    QList<qint64> list;
    for (const QJsonValue &item : value.toArray())
        list << qint64(item.toDouble());
    return list;
}

// Finds the first row with this kind and id, or returns an empty object. The command number is not
// compared, so a test that feeds several commands under one kind and id could not tell their rows
// apart with this.
QJsonObject rowOf(const QJsonObject &line, int kind, int id)
{
    for (const QJsonValue &row : line.value(QStringLiteral("rows")).toArray()) {
        if (row[QStringLiteral("kind")].toInt() == kind && row[QStringLiteral("id")].toInt() == id)
            return row.toObject();
    }
    return {};
}

} // namespace

// Qt Test runs each private slot as a test of its own. Every slot builds its own BusStatistics
// with made-up millisecond times, so the tests share no state and do not depend on the clock or on
// their order.
class TestMonitorJson : public QObject
{
    Q_OBJECT

private slots:
    void oneObjectPerLine();
    void streamFigures();
    void rowsByKind();
};

void TestMonitorJson::oneObjectPerLine()
{
    BusStatistics statistics;
    statistics.record(10, kindEvent, 1, ntLogNoCommand, nullptr, 0);
    const QByteArray line = MonitorJson::line(statistics.snapshot(20), false);
    QVERIFY(line.endsWith('\n'));
    // Together with the check above, this puts the single newline at the very end: a reader can
    // split the stream at newlines without cutting an object in two.
    QCOMPARE(line.count('\n'), 1);
    // Must come before the check of "final": toBool() gives false for a missing key too, so an
    // empty object would pass that one.
    QVERIFY(!parsed(line).isEmpty());
    QCOMPARE(parsed(line).value(QStringLiteral("final")).toBool(), false);
    QCOMPARE(parsed(MonitorJson::line(statistics.snapshot(20), true)).value(QStringLiteral("final")).toBool(), true);
}

void TestMonitorJson::streamFigures()
{
    BusStatistics statistics;
    QJsonObject line = parsed(MonitorJson::line(statistics.snapshot(0), false));
    // isNull() is false for a key that is absent, so this demands that the key is written with an
    // explicit null.
    QVERIFY(line.value(QStringLiteral("loggerReceived")).isNull());
    QVERIFY(line.value(QStringLiteral("loggerLost")).isNull());
    QCOMPARE(line.value(QStringLiteral("rows")).toArray().size(), 0);

    // All of it within the whole second before 1200 ms.
    statistics.streamTaken(200, 0);
    statistics.streamTaken(1200, 5000);
    statistics.loggerStatus(3000000000u, 12);
    statistics.badPacket(350);
    // Seen from 1200 ms, the two records are 850 and 50 ms old and the bad packet 850 ms, so the
    // totals and the last-second figures agree.
    statistics.record(350, kindEvent, 1, ntLogNoCommand, nullptr, 0);
    statistics.record(1150, kindEvent, 1, ntLogNoCommand, nullptr, 0);
    line = parsed(MonitorJson::line(statistics.snapshot(1200), false));
    QCOMPARE(line.value(QStringLiteral("elapsedMs")).toDouble(), 1200.0);
    QCOMPARE(line.value(QStringLiteral("streamBytes")).toDouble(), 5000.0);
    QCOMPARE(line.value(QStringLiteral("streamBytesPerSecond")).toDouble(), 5000.0);
    // Beyond a signed 32-bit number, as the logger's counts can be.
    QCOMPARE(line.value(QStringLiteral("loggerReceived")).toDouble(), 3000000000.0);
    QCOMPARE(line.value(QStringLiteral("loggerLost")).toDouble(), 12.0);
    QCOMPARE(line.value(QStringLiteral("busErrors")).toDouble(), 1.0);
    QCOMPARE(line.value(QStringLiteral("busErrorsLastSecond")).toDouble(), 1.0);
    QCOMPARE(line.value(QStringLiteral("records")).toDouble(), 2.0);
    QCOMPARE(line.value(QStringLiteral("recordsLastSecond")).toDouble(), 2.0);
}

void TestMonitorJson::rowsByKind()
{
    BusStatistics statistics;
    const QByteArray id11 = id11Payload({-1, 2, -3, 4, -5, 6});
    statistics.record(10, kindTelemetry, 11, ntLogNoCommand, bytes(id11), id11.size());
    const QByteArray id3 = id3Payload(79, {67, 75, 63}, {9415, 4930, 10120});
    statistics.record(10, kindTelemetry, 3, ntLogNoCommand, bytes(id3), id3.size());
    statistics.record(600, kindCommand, 9, 38, bytes(QByteArray::fromHex("0102")), 2);
    // Same kind, id and command as the packet before, so both count in one row; only the second
    // byte differs, 02 becoming 03.
    statistics.record(700, kindCommand, 9, 38, bytes(QByteArray::fromHex("0103")), 2);
    // Shares id 9 with the command but has another kind, which makes it the fourth row.
    statistics.record(700, 0x30, 9, ntLogNoCommand, nullptr, 0);
    const QJsonObject line = parsed(MonitorJson::line(statistics.snapshot(1500), false));
    QCOMPARE(line.value(QStringLiteral("rows")).toArray().size(), 4);

    const QJsonObject telemetry11 = rowOf(line, kindTelemetry, 11);
    QCOMPARE(telemetry11.value(QStringLiteral("type")).toString(), QStringLiteral("id11"));
    QVERIFY(telemetry11.value(QStringLiteral("command")).isNull());
    // After a single packet the least and the most equal the current values; the mixed signs show
    // that negative values survive decoding and output.
    QCOMPARE(numbers(telemetry11.value(QStringLiteral("values"))), (QList<qint64>{-1, 2, -3, 4, -5, 6}));
    QCOMPARE(numbers(telemetry11.value(QStringLiteral("min"))), (QList<qint64>{-1, 2, -3, 4, -5, 6}));
    QCOMPARE(numbers(telemetry11.value(QStringLiteral("max"))), (QList<qint64>{-1, 2, -3, 4, -5, 6}));
    QCOMPARE(telemetry11.value(QStringLiteral("payload")).toString(), QString::fromLatin1(id11.toHex()));
    QCOMPARE(telemetry11.value(QStringLiteral("quiet")).toBool(), true);
    // Snapshot at 1500 ms less the packet at 10 ms.
    QCOMPARE(telemetry11.value(QStringLiteral("sinceLastMs")).toInt(), 1490);

    const QJsonObject telemetry3 = rowOf(line, kindTelemetry, 3);
    QCOMPARE(telemetry3.value(QStringLiteral("type")).toString(), QStringLiteral("id3"));
    QCOMPARE(telemetry3.value(QStringLiteral("first")).toInt(), 79);
    QCOMPARE(numbers(telemetry3.value(QStringLiteral("narrow"))), (QList<qint64>{67, 75, 63}));
    QCOMPARE(numbers(telemetry3.value(QStringLiteral("wide"))), (QList<qint64>{9415, 4930, 10120}));

    const QJsonObject command = rowOf(line, kindCommand, 9);
    QCOMPARE(command.value(QStringLiteral("type")).toString(), QStringLiteral("command"));
    QCOMPARE(command.value(QStringLiteral("command")).toInt(), 38);
    QCOMPARE(command.value(QStringLiteral("count")).toInt(), 2);
    // The packets at 600 and 700 ms are 900 and 800 ms old at the snapshot, so both still count.
    QCOMPARE(command.value(QStringLiteral("lastSecond")).toInt(), 2);
    QCOMPARE(command.value(QStringLiteral("payload")).toString(), QStringLiteral("0103"));
    // Positions count from zero: index 1 is the byte that went from 02 to 03.
    QCOMPARE(numbers(command.value(QStringLiteral("changed"))), (QList<qint64>{1}));
    // Checks that the key is left out altogether, unlike "command" in the id-11 row, which is
    // present but null.
    QVERIFY(!command.contains(QStringLiteral("values")));

    const QJsonObject event = rowOf(line, 0x30, 9);
    QCOMPARE(event.value(QStringLiteral("type")).toString(), QStringLiteral("event"));
    QCOMPARE(event.value(QStringLiteral("payload")).toString(), QString());
    QVERIFY(!event.contains(QStringLiteral("changed")));
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestMonitorJson)
#include "test_monitorjson.moc"
