// RecordingStatusLine: the byte counts in their units, the fields of the
// line ("-" for what is not known), and a line that keeps within a narrow
// terminal's width by leaving out its last fields first.

#include "recordingstatusline.h"

#include <QRegularExpression>
#include <QtTest>

#include <optional>

class TestRecordingStatusLine : public QObject
{
    Q_OBJECT

private slots:
    void byteText_data();
    void byteText();
    void fields();
    void fitsWidth_data();
    void fitsWidth();
};

void TestRecordingStatusLine::byteText_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("0") << 0.0 << "0 B";
    QTest::newRow("1023") << 1023.0 << "1023 B";
    QTest::newRow("1 KiB") << 1024.0 << "1.00 KiB";
    QTest::newRow("12.3 KiB") << 12.3 * 1024 << "12.3 KiB";
    QTest::newRow("1.5 MiB") << 1.5 * 1024 * 1024 << "1.50 MiB";
    QTest::newRow("3 GiB") << 3.0 * 1024 * 1024 * 1024 << "3.00 GiB";
    QTest::newRow("beyond TiB stays TiB") << 2000.0 * 1024 * 1024 * 1024 * 1024 << "2000.0 TiB";
}

void TestRecordingStatusLine::byteText()
{
    QFETCH(double, bytes);
    QFETCH(QString, text);

    QCOMPARE(RecordingStatusLine::byteText(bytes), text);
}

void TestRecordingStatusLine::fields()
{
    RecordingStatusLine status;
    status.start();
    QRegularExpression unknown(QStringLiteral("^00:00:\\d\\d  1.50 KiB  \\S+ \\S+/s  lost by logger -  bus errors -$"));
    QString line = status.line(1536, std::nullopt);
    QVERIFY2(unknown.match(line).hasMatch(), qPrintable(line));

    status.setLoggerLost(987);
    line = status.line(1536, 4000000000u);
    QVERIFY2(
        QRegularExpression(QStringLiteral("  lost by logger 987 B  bus errors 4000000000$")).match(line).hasMatch(),
        qPrintable(line));
}

void TestRecordingStatusLine::fitsWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QStringList>("fields");

    // With nothing taken the fields have fixed widths: 8, 3, 5, 23 and 13
    // characters, two blanks between them.
    const QStringList all{"00:00:00", "0 B", "0 B/s", "lost by logger 5.00 MiB", "bus errors 12"};
    QTest::newRow("no width known") << 0 << all;
    QTest::newRow("wider than the line") << 200 << all;
    QTest::newRow("exactly the line") << 60 << all;
    QTest::newRow("one short of the line") << 59 << QStringList(all.mid(0, 4));
    QTest::newRow("without the bus errors") << 45 << QStringList(all.mid(0, 4));
    QTest::newRow("one short of that") << 44 << QStringList(all.mid(0, 3));
    QTest::newRow("time, bytes and rate") << 20 << QStringList(all.mid(0, 3));
    QTest::newRow("time and bytes") << 19 << QStringList(all.mid(0, 2));
    QTest::newRow("time alone") << 12 << QStringList(all.mid(0, 1));
    QTest::newRow("narrower than the time") << 5 << QStringList(all.mid(0, 1));
}

void TestRecordingStatusLine::fitsWidth()
{
    QFETCH(int, columns);
    QFETCH(QStringList, fields);

    RecordingStatusLine status;
    status.start();
    status.setLoggerLost(5 * 1024 * 1024);
    const QString line = status.line(0, 12u, columns);
    // The time (whatever it is by now) is the one field the line always
    // keeps; the console cuts what is still too long.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d")).match(line).hasMatch(), qPrintable(line));
    QCOMPARE(line.mid(8), fields.join(QStringLiteral("  ")).mid(8));
}

QTEST_GUILESS_MAIN(TestRecordingStatusLine)
#include "test_recordingstatusline.moc"
