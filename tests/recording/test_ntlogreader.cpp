// The ".log" reader against what the converter writes: every packet kind
// read back field for field with its decoded values, a long stream record
// for record through small buffers and a device that hands out a few bytes
// per read, cut-off files, wrong headers, damaged heads and read errors.

#include "convertedlog.h"
#include "ntlogreader.h"

#include <QBuffer>
#include <QtTest>

#include <algorithm>
#include <array>
#include <vector>

using namespace convertedlog;
using namespace ntbuspackets;

namespace {

// fromHex skips characters that are not hex digits, so a row may space its bytes out, as in "7f 40
// 05", and still get the same array.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The constructor taking a pointer and a size copies the bytes, so the result does not depend on
// the record being left alone afterwards.
QByteArray payloadOf(const NtLogRecord &record)
{
    return QByteArray(reinterpret_cast<const char *>(record.payload), record.payloadSize());
}

// A sequential device that hands out at most `chunk` bytes per read, like a
// pipe, and fails for good once `failAt` bytes have been read (-1: never).
class TrickleDevice : public QIODevice
{
public:
    // The device opens itself, so a test hands it straight to the reader. Unbuffered keeps
    // QIODevice from reading ahead into a buffer of its own; the reader then really meets the
    // short reads made in readData.
    TrickleDevice(QByteArray bytes, int chunk, qint64 failAt = -1)
        : bytes(std::move(bytes))
        , chunk(chunk)
        , failAt(failAt)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    // Hands out the smallest of what was asked for, the chunk and what remains. Once the bytes are
    // used up the count is 0 and is returned as 0, not -1; the pipe rows of
    // longStreamRecordForRecord expect the reader to report End on that, not an error.
    qint64 readData(char *data, qint64 maxSize) override
    {
        // position does not move on a failure, so each later read fails as well.
        if (failAt >= 0 && position >= failAt) {
            setErrorString(QStringLiteral("simulated read failure"));
            return -1;
        }
        // std::min over a list needs one common type, hence the casts to qint64.
        qint64 count = std::min({maxSize, qint64(chunk), qint64(bytes.size()) - position});
        // Clipping the last read makes the failure fall exactly on failAt, whatever the chunk.
        // With chunk 64 and failAt 100 the reads give 64 bytes, then 36, then -1.
        if (failAt >= 0)
            count = qMin(count, failAt - position);
        memcpy(data, bytes.constData() + position, size_t(count));
        position += count;
        return count;
    }
    // Pure virtual in QIODevice, so it has to be there even for a device opened for reading only.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray bytes;
    int chunk;
    qint64 failAt;
    qint64 position = 0;
};

// Checks the decoded head against the raw record bytes: length at byte 1, time at 2 to 5, kind at
// 6, id at 7, command at 8, payload from there on. A failing QCOMPARE returns from this helper
// only; the test is marked as failed, but the caller's loop carries on.
void compareRecord(const NtLogRecord &record, const ConvertedRecord &expected)
{
    const QByteArray &bytes = expected.bytes;
    QCOMPARE(record.offset, expected.offset);
    // The length counts the whole record, head included, not just the payload.
    QCOMPARE(int(record.length), bytes.size());
    QCOMPARE(record.timeUs, qFromLittleEndian<quint32>(bytes.constData() + 2));
    // The step through quint8 matters where char is signed: a command byte of 0xFF would otherwise
    // become -1 and not match 255.
    QCOMPARE(int(record.kind), int(quint8(bytes.at(6))));
    QCOMPARE(int(record.id), int(quint8(bytes.at(7))));
    QCOMPARE(int(record.command), int(quint8(bytes.at(8))));
    QCOMPARE(payloadOf(record), bytes.mid(ntLogHeadSize));
}

using Id11Values = std::array<qint32, 6>;

// sk from the restored packet payload, straight from the file layout.
Id11Values id11ValuesFromPacket(const QByteArray &p)
{
    // Each value has 20 bits in two's complement: a signed 16-bit upper part from two
    // little-endian bytes, and a low nibble from p33 to p35. Values 0 to 2 take the low nibbles of
    // those three bytes, values 3 to 5 the high ones. For k = 4 that means p29, p30 and the high
    // nibble of p34. The payload needs at least 36 bytes.
    Id11Values values{};
    for (int k = 0; k < 6; ++k) {
        // Without quint8 a low byte of 0x80 or more could be sign-extended and overwrite the high
        // byte in the OR.
        const qint16 high = qint16(quint8(p.at(21 + 2 * k)) | (quint8(p.at(22 + 2 * k)) << 8));
        const quint8 nibbles = quint8(p.at(33 + k % 3));
        // The nibble is added unsigned even to a negative upper part: 0xFFFF with nibble 0xF gives
        // -1 * 16 + 15 = -1.
        values[size_t(k)] = high * 16 + (k < 3 ? nibbles & 0x0F : nibbles >> 4);
    }
    return values;
}

// The three bytes set here settle s0 completely: p21 and p22 are its upper 16 bits, the low nibble
// of p33 its last four. The high nibble of p33 ends up in s3. The other bytes keep the pattern of
// the seed.
QByteArray id11Payload36(int h0Low, int h0High, int p33, int seed)
{
    QByteArray payload = patternPayload(36, seed);
    payload[21] = byte(h0Low);
    payload[22] = byte(h0High);
    payload[33] = byte(p33);
    return payload;
}

} // namespace

// addColumn and QFETCH carry these enums through QVariant, which needs them declared as meta
// types. The macro has to stand at global scope, so it comes after the unnamed namespace.
Q_DECLARE_METATYPE(NtLogRecordType)
Q_DECLARE_METATYPE(NtLogReader::Error)

class TestNtLogReader : public QObject
{
    Q_OBJECT

private slots:
    // QtTest pairs these slots by name: one ending in _data is not run as a test but called first
    // to fill the rows of its partner. Rename both together, or the partner runs without its rows.
    void eachPacketKind_data();
    void eachPacketKind();
    void id3Groups_data();
    void id3Groups();
    void id11Values_data();
    void id11Values();
    void longStreamRecordForRecord_data();
    void longStreamRecordForRecord();
    void cutOffFile_data();
    void cutOffFile();
    void wrongHeader_data();
    void wrongHeader();
    void damagedHead_data();
    void damagedHead();
    void readError();
    void typeFromHead_data();
    void typeFromHead();
};

void TestNtLogReader::eachPacketKind_data()
{
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<NtLogRecordType>("type");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("payload");

    // The id is derived from the command so that the two differ in each row, for example 35 with
    // id 3 and 44 with id 12. A reader that swapped the two bytes would fail.
    for (int command = 35; command <= 44; ++command) {
        const QByteArray payload = patternPayload(commandPayloadLength(command), command);
        QTest::addRow("command %d", command) << commandPacket(command % 16, command, payload)
                                             << NtLogRecordType::Command << 0x00 << command % 16 << command << payload;
    }
    // A command number without a known payload length still has to come out as a Command record,
    // here made of the head alone.
    QTest::newRow("command outside the table")
        << commandPacket(7, 50, {}) << NtLogRecordType::Command << 0x00 << 7 << 50 << QByteArray();
    // An event is a single packet byte. Without bit 7, its upper bits are the kind and its low
    // nibble the id: 0xBF gives 0x3F, so kind 0x30 and id 15. The command byte of such a record is
    // 0xFF.
    QTest::newRow("event kind 0x10") << hex("90") << NtLogRecordType::Event << 0x10 << 0 << 0xFF << QByteArray();
    QTest::newRow("event kind 0x30 id 15") << hex("bf") << NtLogRecordType::Event << 0x30 << 15 << 0xFF << QByteArray();
    // The record keeps the first byte and turns each group of three into one doubled byte and one
    // little-endian 16-bit value: 7f 7f 7f becomes fe (2 * 127) and ff 3f (127 + 127 * 128 =
    // 16383).
    QTest::newRow("id 3") << id3Packet(hex("017f7f7f000000000000")) << NtLogRecordType::Id3 << 0x40 << 3 << 0xFF
                          << hex("01feff3f000000000000");
    // The expected payload is p0 to p20 followed by six little-endian 32-bit values, 21 + 24 = 45
    // bytes. The values come from the helper above, not from the reader's own decoding.
    const QByteArray id11 = id11Payload36(0xFF, 0xFF, 0x0F, 3);
    QByteArray id11Record = id11.left(21);
    QByteArray values(24, '\0');
    const Id11Values expected = id11ValuesFromPacket(id11);
    for (int k = 0; k < 6; ++k)
        qToLittleEndian<qint32>(expected[size_t(k)], values.data() + 4 * k);
    QTest::newRow("id 11") << id11Packet(id11) << NtLogRecordType::Id11 << 0x40 << 11 << 0xFF << id11Record + values;
}

void TestNtLogReader::eachPacketKind()
{
    QFETCH(QByteArray, packet);
    QFETCH(NtLogRecordType, type);
    QFETCH(int, kind);
    QFETCH(int, id);
    QFETCH(int, command);
    QFETCH(QByteArray, payload);

    // Every byte of the time stamp distinct, the top bit set: little-endian
    // and unsigned, or the comparison fails.
    const quint32 time = 0xF1E2D3C4;
    const ConvertedLog log = convert(packet, time);
    QCOMPARE(log.records.size(), size_t(1));

    QBuffer device;
    // QBuffer refuses setData while it is open, so the data goes in before open().
    device.setData(log.file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    NtLogReader reader(device);
    // The header has to be read first; the first record then starts directly behind it, which the
    // offset check below relies on.
    QVERIFY2(reader.readHeader(), qPrintable(reader.errorString()));
    NtLogRecord record;
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Record);
    QCOMPARE(record.type(), type);
    QCOMPARE(record.offset, qint64(ntLogHeaderSize));
    QCOMPARE(record.timeUs, time);
    QCOMPARE(int(record.kind), kind);
    QCOMPARE(int(record.id), id);
    QCOMPARE(int(record.command), command);
    QCOMPARE(int(record.length), ntLogHeadSize + payload.size());
    QCOMPARE(payloadOf(record), payload);
    // Running out of bytes at a record boundary is an ordinary end: no error is set, and the
    // position equals the file size.
    QCOMPARE(reader.readNext(record), NtLogReader::Status::End);
    QCOMPARE(reader.error(), NtLogReader::Error::None);
    QCOMPARE(reader.position(), qint64(log.file.size()));
}

void TestNtLogReader::id3Groups_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("first");
    QTest::addColumn<QList<int>>("doubled");
    QTest::addColumn<QList<int>>("wide");

    // The largest input byte is 0x7f, so 2 * 127 = 254 and 127 + 127 * 128 = 16383 are the upper
    // limits of the two fields.
    QTest::newRow("largest values in group 1")
        << hex("017f7f7f000000000000") << 1 << QList<int>{254, 0, 0} << QList<int>{16383, 0, 0};
    // b4..b6 = 0x15 0x01 0x02 -> 42 and 1 + 2*128; b7..b9 = 0x7f 0x00 0x7f -> 254 and 127*128.
    QTest::newRow("every group different") << hex("7f 40 05 03 15 01 02 7f 00 7f") << 127 << QList<int>{128, 42, 254}
                                           << QList<int>{5 + 3 * 128, 1 + 2 * 128, 16256};
}

void TestNtLogReader::id3Groups()
{
    QFETCH(QByteArray, body);
    QFETCH(int, first);
    QFETCH(QList<int>, doubled);
    QFETCH(QList<int>, wide);

    QBuffer device;
    device.setData(convert(id3Packet(body), 1).file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    NtLogReader reader(device);
    QVERIFY(reader.readHeader());
    NtLogRecord record;
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Record);
    // Checking the type before decoding makes a misjudged record fail here instead of as puzzling
    // field values.
    QCOMPARE(record.type(), NtLogRecordType::Id3);
    const NtLogId3Fields fields = ntLogId3Fields(record);
    QCOMPARE(int(fields.first), first);
    for (int group = 0; group < 3; ++group) {
        QCOMPARE(int(fields.doubled[size_t(group)]), doubled.at(group));
        QCOMPARE(int(fields.wide[size_t(group)]), wide.at(group));
    }
}

void TestNtLogReader::id11Values_data()
{
    QTest::addColumn<QByteArray>("payload36");
    QTest::addColumn<int>("s0");

    // The rows state s0 as plain numbers, which guards against the helper and the reader sharing
    // the same mistake. Here the upper part is -1 and the nibble 15: -16 + 15 = -1.
    QTest::newRow("minus one") << id11Payload36(0xFF, 0xFF, 0x0F, 1) << -1;
    // 0x8000 is -32768 as a signed value, times 16 gives -524288, the lower limit of 20 bits.
    QTest::newRow("most negative") << id11Payload36(0x00, 0x80, 0x00, 2) << -(1 << 19);
    // 0x7FFF * 16 + 15 = 524287, the upper limit. It shows that the nibble is added and not lost.
    QTest::newRow("most positive") << id11Payload36(0xFF, 0x7F, 0xFF, 3) << (1 << 19) - 1;
    // p33 is 0xF5: the 5 belongs to s0, giving 37, and the F to s3. Taking the wrong nibble would
    // give 47.
    QTest::newRow("high nibbles for s3 to s5") << id11Payload36(0x02, 0x00, 0xF5, 4) << 2 * 16 + 5;
}

void TestNtLogReader::id11Values()
{
    QFETCH(QByteArray, payload36);
    QFETCH(int, s0);

    QBuffer device;
    device.setData(convert(id11Packet(payload36), 1).file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    NtLogReader reader(device);
    QVERIFY(reader.readHeader());
    NtLogRecord record;
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Record);
    QCOMPARE(record.type(), NtLogRecordType::Id11);
    const std::array<qint32, 6> values = ntLogId11Values(record);
    QCOMPARE(values[0], s0);
    // s0 was checked against a literal; the remaining values are compared with the second decoding
    // written in this file.
    const Id11Values expected = id11ValuesFromPacket(payload36);
    for (int k = 0; k < 6; ++k)
        QCOMPARE(values[size_t(k)], expected[size_t(k)]);
    // p0..p20 travel unchanged, bit 7 restored.
    QCOMPARE(payloadOf(record).left(21), payload36.left(21));
}

void TestNtLogReader::longStreamRecordForRecord_data()
{
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("chunk"); // bytes per read of a pipe-like device; 0: a QBuffer

    // The smallest buffers make records straddle every refill position.
    QTest::newRow("smallest buffer") << NtLogReader::minimumBufferSize << 0;
    QTest::newRow("odd buffer") << 301 << 0;
    QTest::newRow("default buffer") << NtLogReader::defaultBufferSize << 0;
    QTest::newRow("pipe, 7 bytes per read") << 1000 << 7;
    QTest::newRow("pipe, 1 byte per read") << NtLogReader::minimumBufferSize << 1;
}

void TestNtLogReader::longStreamRecordForRecord()
{
    QFETCH(int, bufferSize);
    QFETCH(int, chunk);

    const ConvertedLog log = convert(mixedStream(200), 100, 37);
    // A record has at least nine bytes, so this many records fill well over 18000 bytes and force
    // the small buffers to be refilled again and again.
    QVERIFY(log.records.size() > 2000);

    QBuffer buffer;
    buffer.setData(log.file);
    // Built for each row but used only when chunk is above 0. The lower bound of 1 avoids a device
    // that could never hand out a byte.
    TrickleDevice trickle(log.file, qMax(chunk, 1));
    QIODevice *device = &trickle;
    if (chunk == 0) {
        QVERIFY(buffer.open(QIODevice::ReadOnly));
        device = &buffer;
    }

    NtLogReader reader(*device, bufferSize);
    QVERIFY2(reader.readHeader(), qPrintable(reader.errorString()));
    NtLogRecord record;
    for (const ConvertedRecord &expected : log.records) {
        QCOMPARE(reader.readNext(record), NtLogReader::Status::Record);
        compareRecord(record, expected);
    }
    // The whole stream has to be consumed: no record left over, and no bytes either.
    QCOMPARE(reader.readNext(record), NtLogReader::Status::End);
    QCOMPARE(reader.position(), qint64(log.file.size()));
}

// A cutRecord of -1 stands for the last record, and a negative bytesLeft counts back from the end
// of the record. The head takes 9 bytes, so 5 stops inside it and 9 directly behind it.
void TestNtLogReader::cutOffFile_data()
{
    QTest::addColumn<int>("cutRecord"); // index of the record the file ends in
    QTest::addColumn<int>("bytesLeft"); // of that record, still in the file
    QTest::addColumn<bool>("isError");

    // With nothing left of record 3 the file simply ends after record 2, which cannot be told from
    // a complete file and so is no error.
    QTest::newRow("at a record boundary") << 3 << 0 << false;
    QTest::newRow("only the tag") << 3 << 1 << true;
    QTest::newRow("inside the head") << 3 << 5 << true;
    QTest::newRow("head complete, payload missing") << 3 << 9 << true;
    QTest::newRow("one byte short") << 3 << -1 << true;
    QTest::newRow("last record one byte short") << -1 << -1 << true;
}

void TestNtLogReader::cutOffFile()
{
    QFETCH(int, cutRecord);
    QFETCH(int, bytesLeft);
    QFETCH(bool, isError);

    const ConvertedLog log = convert(mixedStream(2), 5, 3);
    const int index = cutRecord >= 0 ? cutRecord : int(log.records.size()) - 1;
    const ConvertedRecord &cut = log.records[size_t(index)];
    // A record of only a head would be complete with 9 bytes, and the row that keeps exactly those
    // would expect an error in vain.
    QVERIFY(cut.bytes.size() > ntLogHeadSize); // the rows need a payload to cut
    // For a 20-byte record, -1 gives keep = 19.
    const int keep = bytesLeft >= 0 ? bytesLeft : cut.bytes.size() + bytesLeft;

    QBuffer device;
    device.setData(log.file.left(int(cut.offset) + keep));
    QVERIFY(device.open(QIODevice::ReadOnly));
    NtLogReader reader(device, NtLogReader::minimumBufferSize);
    QVERIFY(reader.readHeader());
    NtLogRecord record;
    for (int i = 0; i < index; ++i) {
        QCOMPARE(reader.readNext(record), NtLogReader::Status::Record);
        compareRecord(record, log.records[size_t(i)]);
    }
    if (!isError) {
        QCOMPARE(reader.readNext(record), NtLogReader::Status::End);
        return;
    }
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Error);
    QCOMPARE(reader.error(), NtLogReader::Error::RecordTruncated);
    // The error points to the start of the broken record, not to the place where the bytes run
    // out.
    QCOMPARE(reader.errorOffset(), cut.offset);
    QVERIFY2(reader.errorString().contains(QString::number(cut.offset)), qPrintable(reader.errorString()));
    QVERIFY2(reader.errorString().contains(QStringLiteral("%1 bytes left").arg(keep)),
             qPrintable(reader.errorString()));
    // Reading stops there for good.
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Error);
}

void TestNtLogReader::wrongHeader_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<NtLogReader::Error>("error");
    QTest::addColumn<QString>("message");

    const QByteArray header(ntLogHeader, ntLogHeaderSize);
    // A valid header and a valid event record, with one header byte changed afterwards, so that
    // nothing but the header can cause the error.
    QByteArray changed = header + convert(hex("90"), 1).file.mid(ntLogHeaderSize);
    changed[5] = 'X';
    QTest::newRow("empty file") << QByteArray() << NtLogReader::Error::HeaderTruncated << "empty";
    // The 20 bytes agree with the header as far as they go, so the file counts as cut short rather
    // than as something else.
    QTest::newRow("header cut short") << header.left(20) << NtLogReader::Error::HeaderTruncated << "after 20 bytes";
    QTest::newRow("one header byte differs") << changed << NtLogReader::Error::HeaderMismatch << "at byte 5";
    QTest::newRow("a raw recording") << commandPacket(1, 37, patternPayload(10, 1)).repeated(4)
                                     << NtLogReader::Error::HeaderMismatch << "at byte 0";
    // Both faults at once: too short, and different from byte 1 on. The mismatch has to win, so
    // the bytes present must be compared before the length is judged.
    QTest::newRow("cut short and different")
        << QByteArray("H#STORM") << NtLogReader::Error::HeaderMismatch << "at byte 1";
}

void TestNtLogReader::wrongHeader()
{
    QFETCH(QByteArray, file);
    QFETCH(NtLogReader::Error, error);
    QFETCH(QString, message);

    QBuffer device;
    device.setData(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    NtLogReader reader(device);
    QVERIFY(!reader.readHeader());
    QCOMPARE(reader.error(), error);
    // The offset stays 0 for each header error; the position of the first differing byte appears
    // only in the message.
    QCOMPARE(reader.errorOffset(), qint64(0));
    QVERIFY2(reader.errorString().contains(message), qPrintable(reader.errorString()));
    NtLogRecord record;
    // After a failed header no record may be handed out, even when valid ones follow, as in the
    // row with one changed byte.
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Error);
}

void TestNtLogReader::damagedHead_data()
{
    QTest::addColumn<int>("headByte");
    QTest::addColumn<int>("value");
    QTest::addColumn<NtLogReader::Error>("error");

    QTest::newRow("tag is not R") << 0 << 0x53 << NtLogReader::Error::BadTag;
    QTest::newRow("length 0") << 1 << 0 << NtLogReader::Error::LengthTooShort;
    // 8 is the largest length that cannot hold the 9-byte head. Together with 0 it covers both
    // ends of the range that is too short.
    QTest::newRow("length 8") << 1 << 8 << NtLogReader::Error::LengthTooShort;
    QTest::newRow("length past the end of the file") << 1 << 255 << NtLogReader::Error::RecordTruncated;
}

void TestNtLogReader::damagedHead()
{
    QFETCH(int, headByte);
    QFETCH(int, value);
    QFETCH(NtLogReader::Error, error);

    const ConvertedLog log = convert(mixedStream(1), 1, 1);
    // Damage the last record, so that a length running on reaches the end.
    const ConvertedRecord &damaged = log.records.back();
    // Changing this copy leaves log.file as it was. Only a byte's value changes, not the size, so
    // the offsets in log.records still hold.
    QByteArray file = log.file;
    file[int(damaged.offset) + headByte] = byte(value);

    QBuffer device;
    device.setData(file);
    QVERIFY(device.open(QIODevice::ReadOnly));
    NtLogReader reader(device);
    QVERIFY(reader.readHeader());
    NtLogRecord record;
    // Written as i + 1 < size() because size() - 1 is unsigned and would wrap around for an empty
    // list. The intact records before the damage must still be readable.
    for (size_t i = 0; i + 1 < log.records.size(); ++i)
        QCOMPARE(reader.readNext(record), NtLogReader::Status::Record);
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Error);
    QCOMPARE(reader.error(), error);
    QCOMPARE(reader.errorOffset(), damaged.offset);
    QVERIFY2(reader.errorString().contains(QStringLiteral("offset %1").arg(damaged.offset)),
             qPrintable(reader.errorString()));
}

void TestNtLogReader::readError()
{
    const ConvertedLog log = convert(mixedStream(3), 1, 1);
    // Four bytes into record 10, so in the middle of its 9-byte head. The ten records before it
    // lie completely ahead of the failure and must all be delivered first.
    const qint64 failAt = log.records[10].offset + 4;
    TrickleDevice device(log.file, 64, failAt);
    NtLogReader reader(device, NtLogReader::minimumBufferSize);
    QVERIFY(reader.readHeader());
    NtLogRecord record;
    for (int i = 0; i < 10; ++i) {
        QCOMPARE(reader.readNext(record), NtLogReader::Status::Record);
        compareRecord(record, log.records[size_t(i)]);
    }
    QCOMPARE(reader.readNext(record), NtLogReader::Status::Error);
    QCOMPARE(reader.error(), NtLogReader::Error::ReadFailed);
    // Unlike a truncated record, a failed read is reported at the byte where reading stopped, not
    // at the start of the record.
    QCOMPARE(reader.errorOffset(), failAt);
    QVERIFY2(reader.errorString().contains(QStringLiteral("simulated read failure")), qPrintable(reader.errorString()));
}

void TestNtLogReader::typeFromHead_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<NtLogRecordType>("type");

    // Heads the converter never writes: a known kind with the wrong length
    // must not be decoded as that kind.
    QTest::newRow("id 3 with 9 payload bytes")
        << recordHead(18, 1, 0x40, 3, 0xFF) + QByteArray(9, '\0') << NtLogRecordType::Other;
    // One byte short of the 45 that an id 11 record carries.
    QTest::newRow("id 11 with 44 payload bytes")
        << recordHead(53, 1, 0x40, 11, 0xFF) + QByteArray(44, '\0') << NtLogRecordType::Other;
    QTest::newRow("event with a payload")
        << recordHead(10, 1, 0x10, 0, 0xFF) + QByteArray(1, '\0') << NtLogRecordType::Other;
    // Only kinds 0x10 and 0x30 appear as events in these tests; 0x20 lies between them and must
    // not be taken for one.
    QTest::newRow("kind 0x20") << recordHead(9, 1, 0x20, 0, 0xFF) << NtLogRecordType::Other;
    QTest::newRow("kind 0x40 id 5") << recordHead(9, 1, 0x40, 5, 0xFF) << NtLogRecordType::Other;
    // Commands are the exception: kind 0x00 is enough, whatever the command number or payload
    // length.
    QTest::newRow("command with any length")
        << recordHead(12, 1, 0x00, 1, 99) + QByteArray(3, '\x7f') << NtLogRecordType::Command;
}

void TestNtLogReader::typeFromHead()
{
    QFETCH(QByteArray, record);
    QFETCH(NtLogRecordType, type);

    QBuffer device;
    // A well-formed event follows the odd record, to show that the reader steps over it by its
    // length and stays in step.
    device.setData(QByteArray(ntLogHeader, ntLogHeaderSize) + record + recordHead(9, 2, 0x10, 1, 0xFF));
    QVERIFY(device.open(QIODevice::ReadOnly));
    NtLogReader reader(device);
    QVERIFY(reader.readHeader());
    NtLogRecord read;
    // An unknown kind is still a Record and not an Error, and its payload is passed on unchanged.
    QCOMPARE(reader.readNext(read), NtLogReader::Status::Record);
    QCOMPARE(read.type(), type);
    QCOMPARE(payloadOf(read), record.mid(ntLogHeadSize));
    // The reader goes on behind it.
    QCOMPARE(reader.readNext(read), NtLogReader::Status::Record);
    QCOMPARE(read.type(), NtLogRecordType::Event);
    QCOMPARE(reader.readNext(read), NtLogReader::Status::End);
}

// The tests need no GUI, so a QCoreApplication is enough. The moc output is included below because
// the Q_OBJECT class is defined in this source file and has to be known by then.
QTEST_GUILESS_MAIN(TestNtLogReader)
#include "test_ntlogreader.moc"
