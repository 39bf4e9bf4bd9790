// Reading a .log file that grows: the records of a converted log come out
// whole and with their offsets in the file however the file arrives (byte by
// byte, in pieces that cut the header and the records anywhere, at once); a
// cut record waits for its rest; a damaged record or a foreign file is a
// fault named with its offset in the file.

#include "growinglogreader.h"
#include "recording/convertedlog.h"

#include <QtTest>

using namespace convertedlog;

namespace {

// Collects over several readAll() calls, so a test can compare totals after feeding the file in
// pieces. offsets and records run in parallel: entry i of both describes the same record.
struct Read
{
    QList<qint64> offsets;
    QByteArrayList records; // head and payload
    // After readAll() this is the status that ended the loop, so it is never Record.
    GrowingLogReader::Status last = GrowingLogReader::Status::NeedMore;
};

// Takes every record there is now.
void readAll(GrowingLogReader &reader, Read &read)
{
    NtLogRecord record;
    while ((read.last = reader.next(record)) == GrowingLogReader::Status::Record) {
        read.offsets << record.offset;
        // The head is put together again from the decoded fields, so comparing it with the file's
        // bytes checks each field the reader decoded: tag, length, four little-endian time bytes
        // from index 2, then kind, id and command.
        QByteArray bytes(ntLogHeadSize, '\0');
        bytes[0] = char(ntLogRecordTag);
        bytes[1] = char(record.length);
        qToLittleEndian<quint32>(record.timeUs, bytes.data() + 2);
        bytes[6] = char(record.kind);
        bytes[7] = char(record.id);
        bytes[8] = char(record.command);
        // The payload is copied before next() is called again, so the collected bytes don't depend
        // on what the reader does with its memory.
        read.records << bytes + QByteArray(reinterpret_cast<const char *>(record.payload), record.payloadSize());
    }
}

} // namespace

// Each row builds its own reader and Read; no state passes from one test to another.
class TestGrowingLogReader : public QObject
{
    Q_OBJECT

private slots:
    void recordsWhateverThePieces_data();
    void recordsWhateverThePieces();
    void cutRecordWaits();
    void faults_data();
    void faults();
};

void TestGrowingLogReader::recordsWhateverThePieces_data()
{
    QTest::addColumn<int>("pieceBytes");
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("2") << 2;
    QTest::newRow("7") << 7;
    QTest::newRow("a head's size") << ntLogHeadSize;
    QTest::newRow("100") << 100;
    QTest::newRow("larger than the reader's buffer") << 100 * 1024;
}

void TestGrowingLogReader::recordsWhateverThePieces()
{
    QFETCH(int, pieceBytes);
    const ConvertedLog log = convert(mixedStream(400), 5, 3);
    QVERIFY(log.file.size() > 64 * 1024); // more than one batch's buffer
    GrowingLogReader reader;
    Read read;
    for (int at = 0; at < log.file.size(); at += pieceBytes) {
        reader.append(log.file.mid(at, pieceBytes));
        readAll(reader, read);
        // Running out of bytes is NeedMore even where a piece ends exactly with a record, and at
        // the end of the file too: a growing file has no end to report.
        QCOMPARE(read.last, GrowingLogReader::Status::NeedMore);
        // mid() shortens the last piece. For a file of 70000 bytes and pieces of 102400,
        // received() must be 70000.
        QCOMPARE(reader.received(), qint64(qMin(at + pieceBytes, log.file.size())));
    }
    QVERIFY(reader.headerSeen());
    // Compared first, because a failure returns here and keeps the at() calls below within range.
    QCOMPARE(read.records.size(), int(log.records.size()));
    for (size_t i = 0; i < log.records.size(); ++i) {
        QCOMPARE(read.offsets.at(int(i)), log.records[i].offset);
        QCOMPARE(read.records.at(int(i)), log.records[i].bytes);
    }
}

void TestGrowingLogReader::cutRecordWaits()
{
    const ConvertedLog log = convert(mixedStream(2), 0, 1);
    const ConvertedRecord &third = log.records[2];
    GrowingLogReader reader;
    Read read;
    reader.append(log.file.left(ntLogHeaderSize - 1));
    readAll(reader, read);
    QCOMPARE(read.last, GrowingLogReader::Status::NeedMore);
    QVERIFY(!reader.headerSeen());
    // Two records and all of the third but its last byte.
    reader.append(log.file.mid(ntLogHeaderSize - 1, int(third.offset) + third.bytes.size() - ntLogHeaderSize));
    // The piece just appended stops one byte short of the third record's end. With a header of 100
    // bytes and a 20-byte record at 160, it starts at 99, is 80 bytes long and leaves out byte
    // 179.
    readAll(reader, read);
    QVERIFY(reader.headerSeen());
    QCOMPARE(read.records.size(), 2);
    QCOMPARE(read.last, GrowingLogReader::Status::NeedMore);
    reader.append(log.file.mid(int(third.offset) + third.bytes.size() - 1, 1));
    readAll(reader, read);
    QCOMPARE(read.records.size(), 3);
    QCOMPARE(read.records.last(), third.bytes);
    QCOMPARE(read.offsets.last(), third.offset);
}

void TestGrowingLogReader::faults_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("split"); // the file arrives in two pieces, cut here
    QTest::addColumn<int>("recordsBefore");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");

    const ConvertedLog log = convert(mixedStream(3), 1, 1);
    QByteArray badTag = log.file;
    // Index 30 is the 31st record, so 30 intact ones come out before the fault.
    const qint64 damaged = log.records[30].offset;
    badTag[int(damaged)] = 'X';
    QByteArray shortLength = log.file;
    shortLength[int(damaged) + 1] = 4;
    // Two bytes into the fourth record: the first piece holds three whole records and no damage.
    const int early = int(log.records[3].offset) + 2;
    // Three bytes into the damaged record, so its tag and length are already in the first piece.
    const int late = int(damaged) + 3;
    QTest::newRow("bad tag, in the second piece") << badTag << early << 30 << int(NtLogReader::Error::BadTag)
                                                  << QStringLiteral("record at offset %1: tag 0x58").arg(damaged);
    QTest::newRow("bad tag, where the first piece ends")
        << badTag << late << 30 << int(NtLogReader::Error::BadTag)
        << QStringLiteral("record at offset %1: tag 0x58").arg(damaged);
    QTest::newRow("length too short") << shortLength << early << 30 << int(NtLogReader::Error::LengthTooShort)
                                      << QStringLiteral("record at offset %1: length 4").arg(damaged);
    QTest::newRow("not a log file") << QByteArray("H*STORM32 NT LOG KAVEL WIFI LOGGER fw v0.2 and more") << 10 << 0
                                    << int(NtLogReader::Error::HeaderMismatch)
                                    << QStringLiteral("not a KAVEL .log file");
}

void TestGrowingLogReader::faults()
{
    QFETCH(QByteArray, file);
    QFETCH(int, split);
    QFETCH(int, recordsBefore);
    QFETCH(int, error);
    QFETCH(QString, text);
    GrowingLogReader reader;
    Read read;
    reader.append(file.left(split));
    // The status is not checked here, since the rows differ in whether the damage has arrived yet.
    readAll(reader, read);
    reader.append(file.mid(split));
    readAll(reader, read);
    QCOMPARE(read.last, GrowingLogReader::Status::Error);
    QCOMPARE(read.records.size(), recordsBefore);
    QCOMPARE(int(reader.error()), error);
    QVERIFY2(reader.errorString().startsWith(text), qPrintable(reader.errorString()));
    // It stays there: more bytes change nothing.
    reader.append(file);
    // The bytes appended again begin with intact records in the damaged rows, yet the count must
    // not grow.
    readAll(reader, read);
    QCOMPARE(read.last, GrowingLogReader::Status::Error);
    QCOMPARE(read.records.size(), recordsBefore);
}

QTEST_GUILESS_MAIN(TestGrowingLogReader)
#include "test_growinglogreader.moc"
