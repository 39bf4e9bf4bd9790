// DumpFormatter on records made in the test: each record type's text line
// and CSV row to the character (columns, padding, "-" or an empty column for
// a record without a command, the decoded id-3 groups and id-11 values),
// and both header lines; CSV lines end as text files do on the platform.

#include "dumpformatter.h"
#include "outputbuffer.h"
#include "support/platformsupport.h"

#include <QtEndian>
#include <QtTest>

namespace {

struct TestRecord
{
    qint64 offset;
    quint32 timeUs;
    quint8 kind;
    quint8 id;
    quint8 command;
    QByteArray payload;
};

// The formatter's output for one record (or, with no record, the header).
QByteArray formatted(DumpFormatter::Style style, const TestRecord *source)
{
    QByteArray output;
    {
        OutputBuffer out([&output](const char *data, qint64 size) {
            output.append(data, int(size));
            return true;
        });
        const DumpFormatter formatter(style);
        if (!source) {
            formatter.writeHeader(out);
        } else {
            NtLogRecord record;
            record.offset = source->offset;
            record.length = quint8(ntLogHeadSize + source->payload.size());
            record.timeUs = source->timeUs;
            record.kind = source->kind;
            record.id = source->id;
            record.command = source->command;
            record.payload = reinterpret_cast<const quint8 *>(source->payload.constData());
            formatter.writeRecord(record, out);
        }
    }
    return output;
}

// A CSV line as the table below writes it (ending in LF) with the
// platform's line end.
QByteArray csvLine(QByteArray line)
{
    line.chop(1);
    return line + testsupport::nativeLineEnds(QStringLiteral("\n")).toLatin1();
}

// An id-11 payload: 21 bytes carried as they are, then s0..s5.
QByteArray id11Payload(const std::array<qint32, 6> &values)
{
    QByteArray payload(21, '\x5a');
    for (qint32 value : values) {
        char bytes[4];
        qToLittleEndian(value, bytes);
        payload.append(bytes, 4);
    }
    return payload;
}

} // namespace

Q_DECLARE_METATYPE(TestRecord)

class TestDumpFormatter : public QObject
{
    Q_OBJECT

private slots:
    void headers();
    void records_data();
    void records();
    void csvLinesEndAsTextFilesDoOnThePlatform();
};

void TestDumpFormatter::headers()
{
    QCOMPARE(formatted(DumpFormatter::Style::Text, nullptr),
             QByteArray("   time_us  type     kind  id  cmd  len  payload\n"));
    // record_length: the whole record's, its 9-byte head included.
    QCOMPARE(formatted(DumpFormatter::Style::Csv, nullptr),
             csvLine("offset,time_us,type,kind,id,command,record_length,payload,b0,g1_byte,g1_word,g2_byte,g2_word,"
                     "g3_byte,g3_word,s0,s1,s2,s3,s4,s5\n"));
}

void TestDumpFormatter::records_data()
{
    QTest::addColumn<TestRecord>("record");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("csv");

    QTest::newRow("command") << TestRecord{42, 460, 0x00, 15, 44, QByteArray::fromHex("1afe7f")}
                             << QByteArray("       460  command  0x00  15   44   12  1a fe 7f\n")
                             << QByteArray("42,460,command,0,15,44,12,1afe7f,,,,,,,,,,,,,\n");
    QTest::newRow("command 255 of a command record")
        << TestRecord{54, 0, 0x00, 1, 255, QByteArray()} << QByteArray("         0  command  0x00   1  255    9\n")
        << QByteArray("54,0,command,0,1,255,9,,,,,,,,,,,,,,\n");
    QTest::newRow("event, no command") << TestRecord{96, 790, 0x10, 7, 0xFF, QByteArray()}
                                       << QByteArray("       790  event    0x10   7    -    9\n")
                                       << QByteArray("96,790,event,16,7,,9,,,,,,,,,,,,,,\n");
    QTest::newRow("id3, decoded")
        << TestRecord{105, 1540, 0x40, 3, 0xFF, QByteArray::fromHex("4f86c7249642137e8827")}
        << QByteArray("      1540  id3      0x40   3    -   19  4f 86 c7 24 96 42 13 7e 88 27"
                      "  [b0=79 g1=134/9415 g2=150/4930 g3=126/10120]\n")
        << QByteArray("105,1540,id3,64,3,,19,4f86c7249642137e8827,79,134,9415,150,4930,126,10120,,,,,,\n");
    const QByteArray id11 = id11Payload({441675, -95720, 0, 1, -1, 2147483647});
    QTest::newRow("id11, decoded") << TestRecord{200, 4294967295u, 0x40, 11, 0xFF, id11}
                                   << QByteArray("4294967295  id11     0x40  11    -   54  ") + id11.toHex(' ')
                                          + QByteArray("  [s0=441675 s1=-95720 s2=0 s3=1 s4=-1 s5=2147483647]\n")
                                   << QByteArray("200,4294967295,id11,64,11,,54,") + id11.toHex()
                                          + QByteArray(",,,,,,,,441675,-95720,0,1,-1,2147483647\n");
    QTest::newRow("id3 kind with the wrong length: other")
        << TestRecord{300, 5, 0x40, 3, 0xFF, QByteArray::fromHex("0102")}
        << QByteArray("         5  other    0x40   3    -   11  01 02\n")
        << QByteArray("300,5,other,64,3,,11,0102,,,,,,,,,,,,,\n");
}

void TestDumpFormatter::records()
{
    QFETCH(TestRecord, record);
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, csv);

    QCOMPARE(formatted(DumpFormatter::Style::Text, &record), text);
    QCOMPARE(formatted(DumpFormatter::Style::Csv, &record), csvLine(csv));
}

void TestDumpFormatter::csvLinesEndAsTextFilesDoOnThePlatform()
{
    // The header and a record of each form, as a spreadsheet gets them.
    QByteArray csv = formatted(DumpFormatter::Style::Csv, nullptr);
    const TestRecord records[] = {{0, 1, 0x00, 15, 44, QByteArray("\x1a", 1)},
                                  {10, 2, 0x10, 7, 255, QByteArray()},
                                  {19, 3, 0x40, 11, 255, id11Payload({1, -2, 3, -4, 5, -6})}};
    for (const TestRecord &record : records)
        csv += formatted(DumpFormatter::Style::Csv, &record);

    const QByteArray lineEnd = testsupport::nativeLineEnds(QStringLiteral("\n")).toLatin1();
    QVERIFY(csv.endsWith(lineEnd));
    QCOMPARE(csv.count(lineEnd), 1 + int(std::size(records)));
    // Every LF and CR belongs to a line end: no mixed endings.
    QCOMPARE(csv.count('\n'), 1 + int(std::size(records)));
    QCOMPARE(csv.count('\r'), lineEnd.count('\r') * (1 + int(std::size(records))));
}

QTEST_GUILESS_MAIN(TestDumpFormatter)
#include "test_dumpformatter.moc"
