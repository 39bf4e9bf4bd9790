// The monitor's screen as text: the alternate screen entered and left, a
// frame drawn from the top left over the last one, every line within the
// terminal's width and the frame within its height at every size, the rows
// that do not fit summed up in the last line with their true totals, a
// quiet type marked and dimmed, the changed bytes of a command reversed,
// id-11 in three lines (values, least, most) and the id-3 groups.

#include "busstatistics.h"
#include "monitorrecords.h"
#include "monitorscreen.h"

#include <QRegularExpression>
#include <QtTest>

using namespace monitorrecords;

namespace {

const QRegularExpression escapeSequence(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));

// The frame's lines as the terminal shows them, without the sequences.
QStringList visibleLines(const QString &frame)
{
    QString text = frame;
    text.remove(escapeSequence);
    return text.split(QStringLiteral("\r\n"));
}

// A bus with telemetry, events and `commandTypes` command types; the
// command types' counts are 1, 2, 3, ... in the table's order.
void feedTypes(BusStatistics &statistics, int commandTypes)
{
    const QByteArray id11 = id11Payload({441675, -95720, -189944, -299709, -368133, 91752});
    statistics.record(100, kindTelemetry, 11, ntLogNoCommand, bytes(id11), id11.size());
    const QByteArray id3 = id3Payload(79, {67, 75, 63}, {9415, 4930, 10120});
    statistics.record(100, kindTelemetry, 3, ntLogNoCommand, bytes(id3), id3.size());
    statistics.record(100, kindEvent, 7, ntLogNoCommand, nullptr, 0);
    const QByteArray payload = QByteArray::fromHex("1afe7fdc81d69ac4e47f8517b3");
    for (int type = 0; type < commandTypes; ++type) {
        for (int n = 0; n <= type; ++n)
            statistics.record(100, kindCommand, quint8(type / 10), quint8(35 + type % 10), bytes(payload),
                              payload.size());
    }
}

} // namespace

class TestMonitorScreen : public QObject
{
    Q_OBJECT

private slots:
    void alternateScreen();
    void fitsTheTerminal_data();
    void fitsTheTerminal();
    void quietTypeMarked();
    void noticeUnderHeader();
    void changedBytesReversed();
    void decodedValues();
};

void TestMonitorScreen::alternateScreen()
{
    QVERIFY(MonitorScreen::enterText().startsWith(QLatin1String("\x1b[?1049h")));
    QVERIFY(MonitorScreen::enterText().contains(QLatin1String("\x1b[?25l"))); // no cursor over the table
    // Left with plain attributes and the cursor back, the main screen last.
    QVERIFY(MonitorScreen::leaveText().contains(QLatin1String("\x1b[0m")));
    QVERIFY(MonitorScreen::leaveText().contains(QLatin1String("\x1b[?25h")));
    QVERIFY(MonitorScreen::leaveText().endsWith(QLatin1String("\x1b[?1049l")));

    BusStatistics statistics;
    feedTypes(statistics, 3);
    const QString frame = MonitorScreen::frame(statistics.snapshot(500), 100, 30);
    // Over the last frame from the top left, whatever it left below erased.
    QVERIFY(frame.startsWith(QLatin1String("\x1b[H")));
    QVERIFY(frame.endsWith(QLatin1String("\x1b[K\x1b[J")));
}

void TestMonitorScreen::fitsTheTerminal_data()
{
    QTest::addColumn<int>("commandTypes");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("allShown");

    // Telemetry (id-11: 3 lines, id-3: 1), the commands, then an event.
    QTest::newRow("all fit") << 5 << 120 << 30 << true;
    QTest::newRow("exactly fit") << 5 << 120 << 2 + 3 + 1 + 1 + 5 << true;
    QTest::newRow("one line short") << 5 << 120 << 2 + 3 + 1 + 1 + 4 << false;
    QTest::newRow("classic terminal") << 60 << 80 << 24 << false;
    QTest::newRow("narrow") << 60 << 40 << 24 << false;
    QTest::newRow("very narrow") << 60 << 12 << 24 << false;
    QTest::newRow("low") << 60 << 80 << 4 << false;
    QTest::newRow("only the header") << 60 << 80 << 2 << false;
    QTest::newRow("wide and high") << 60 << 250 << 100 << true;
}

void TestMonitorScreen::fitsTheTerminal()
{
    QFETCH(int, commandTypes);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QFETCH(bool, allShown);
    BusStatistics statistics;
    feedTypes(statistics, commandTypes);
    const BusSnapshot snapshot = statistics.snapshot(500);
    const QStringList lines = visibleLines(MonitorScreen::frame(snapshot, columns, rows));

    QVERIFY2(lines.size() <= rows, qPrintable(QString::number(lines.size())));
    for (const QString &line : lines)
        QVERIFY2(line.size() <= columns - 1, qPrintable(line));
    QVERIFY2(lines.first().startsWith(QStringLiteral("NT bus 00:00:00").left(columns - 1)), qPrintable(lines.first()));
    // Every figure of the header, in two lines where one is too narrow.
    if (columns >= 60 && rows >= 3) {
        const QString header = lines.at(0) + QLatin1Char(' ') + lines.at(1);
        for (const char *figure : {"B/s", "records/s", "bus errors 0 (0/s)", "logger received -, lost -"})
            QVERIFY2(header.contains(QLatin1String(figure)), qPrintable(header));
    }

    const QRegularExpression summary(QStringLiteral("^\\+ (\\d+) more types: (\\d+) packets"));
    const QRegularExpressionMatch match = summary.match(lines.last());
    if (allShown) {
        QVERIFY2(!match.hasMatch(), qPrintable(lines.last()));
        QCOMPARE(lines.size(), 2 + 3 + 1 + 1 + commandTypes);
        return;
    }
    if (rows <= 2 || columns < 30)
        return; // no room for the sum, or too narrow to read its figures
    QVERIFY2(match.hasMatch(), qPrintable(lines.last()));
    // The rows not shown are the last ones of the table: their number and
    // their packets.
    const int notShown = match.captured(1).toInt();
    QVERIFY(notShown > 0 && notShown <= int(snapshot.rows.size()));
    quint64 packets = 0;
    for (size_t i = snapshot.rows.size() - size_t(notShown); i < snapshot.rows.size(); ++i)
        packets += snapshot.rows[i].count;
    QCOMPARE(match.captured(2).toULongLong(), packets);
    // Every line above the sum is used, unless the next row is an id-11
    // row, whose three lines do not fit.
    if (snapshot.rows[snapshot.rows.size() - size_t(notShown)].type != NtLogRecordType::Id11)
        QCOMPARE(lines.size(), rows);
}

void TestMonitorScreen::quietTypeMarked()
{
    BusStatistics statistics;
    statistics.record(100, kindEvent, 1, ntLogNoCommand, nullptr, 0);
    statistics.record(2400, kindEvent, 2, ntLogNoCommand, nullptr, 0);
    const QString frame = MonitorScreen::frame(statistics.snapshot(2500), 120, 24);
    const QStringList lines = frame.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 4);
    // The silent one: dimmed, and saying since when; the other one not.
    QVERIFY2(lines.at(2).startsWith(QLatin1String("\x1b[2m")), qPrintable(lines.at(2)));
    QVERIFY2(visibleLines(lines.at(2)).first().contains(QLatin1String("quiet 2s")), qPrintable(lines.at(2)));
    QVERIFY2(!lines.at(3).contains(QLatin1String("\x1b[2m")), qPrintable(lines.at(3)));
    QVERIFY2(visibleLines(lines.at(3)).first().contains(QLatin1String(" 0.1s ")), qPrintable(lines.at(3)));
}

void TestMonitorScreen::noticeUnderHeader()
{
    BusStatistics statistics;
    feedTypes(statistics, 20);
    const QString notice = QStringLiteral("waiting for the logger to come back; Ctrl-C ends the monitor");
    const QStringList lines = visibleLines(MonitorScreen::frame(statistics.snapshot(500), 100, 12, notice));
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.at(1), notice);
    QVERIFY(lines.at(2).startsWith(QLatin1String("kind")));
    // The table gave up the line: its sum still names every row not shown.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^\\+ (\\d+) more types")).match(lines.last());
    QVERIFY2(match.hasMatch(), qPrintable(lines.last()));
    // 23 rows; 8 lines of table: id-3 (1), id-11 (3) and four commands.
    QCOMPARE(match.captured(1).toInt(), 23 - 6);
}

void TestMonitorScreen::changedBytesReversed()
{
    BusStatistics statistics;
    statistics.record(100, kindCommand, 4, 37, bytes(QByteArray::fromHex("00112233")), 4);
    statistics.record(200, kindCommand, 4, 37, bytes(QByteArray::fromHex("00ff2244")), 4);
    const QString frame = MonitorScreen::frame(statistics.snapshot(300), 120, 24);
    const QString row = frame.split(QStringLiteral("\r\n")).at(2);
    QVERIFY2(row.contains(QLatin1String("00 \x1b[7mff\x1b[27m 22 \x1b[7m44\x1b[27m")), qPrintable(row));
    QVERIFY2(visibleLines(row).first().startsWith(QLatin1String("0x00   4   37")), qPrintable(row));
}

void TestMonitorScreen::decodedValues()
{
    BusStatistics statistics;
    const QByteArray low = id11Payload({-3, 10, 0, 0, 0, 5});
    const QByteArray high = id11Payload({7, 20, 0, 0, 0, 5});
    statistics.record(100, kindTelemetry, 11, ntLogNoCommand, bytes(low), low.size());
    statistics.record(150, kindTelemetry, 11, ntLogNoCommand, bytes(high), high.size());
    statistics.record(200, kindTelemetry, 11, ntLogNoCommand, bytes(low), low.size());
    const QByteArray id3 = id3Payload(79, {67, 75, 63}, {9415, 4930, 10120});
    statistics.record(200, kindTelemetry, 3, ntLogNoCommand, bytes(id3), id3.size());
    const QStringList lines = visibleLines(MonitorScreen::frame(statistics.snapshot(300), 120, 24));
    QCOMPARE(lines.size(), 6);
    const auto simplified = [&lines](int i) { return lines.at(i).simplified(); };
    QVERIFY2(simplified(2).endsWith(QLatin1String("b0 79 7-bit 67 75 63 14-bit 9415 4930 10120")),
             qPrintable(lines.at(2)));
    QVERIFY2(simplified(3).endsWith(QLatin1String("now -3 10 0 0 0 5")), qPrintable(lines.at(3)));
    QCOMPARE(simplified(4), QStringLiteral("min -3 10 0 0 0 5"));
    QCOMPARE(simplified(5), QStringLiteral("max 7 20 0 0 0 5"));
    // The values stand in their columns below each other.
    QCOMPARE(lines.at(4).indexOf(QLatin1String("min")), lines.at(3).indexOf(QLatin1String("now")));
    QCOMPARE(lines.at(5).size(), lines.at(3).size());
}

QTEST_GUILESS_MAIN(TestMonitorScreen)
#include "test_monitorscreen.moc"
