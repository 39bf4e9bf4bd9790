// The ".log" record layouts: the head, the id-3 payload arithmetic and the
// id-11 20-bit values, byte for byte.

#include "ntbuspackets.h"
#include "ntlogrecord.h"

#include <QtTest>

namespace {

// Copies the array into a QByteArray, so the result does not depend on the array's lifetime and a
// mismatch can be printed as hex.
template <std::size_t N>
QByteArray bytesOf(const std::array<quint8, N> &array)
{
    return QByteArray(reinterpret_cast<const char *>(array.data()), static_cast<int>(N));
}

// fromHex skips characters that are not hex digits, so the rows below can use spaces to group
// bytes by field.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Each data-driven test pairs a _data() slot, which fills the table, with a slot of the same name
// that Qt Test runs once per row. Inputs and expected bytes are spelled out as hex, so a change in
// byte order, sign handling or field position shows up as a differing byte.
class TestNtLogRecord : public QObject
{
    Q_OBJECT

private slots:
    void header();
    void head_data();
    void head();
    void id3Payload_data();
    void id3Payload();
    void id11Payload_data();
    void id11Payload();
};

void TestNtLogRecord::header()
{
    // The explicit size makes this check the length too: a counted terminating null would fail.
    QCOMPARE(QByteArray(ntLogHeader, ntLogHeaderSize), QByteArray("H*STORM32 NT LOG KAVEL WIFI LOGGER fw v0.1"));
}

void TestNtLogRecord::head_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("time");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("expected");

    // The time is stored low byte first: 1000 is 0x3E8, hence e8 03 00 00. The second byte is the
    // record's length, 19 = 0x13.
    QTest::newRow("command record") << 19 << 1000u << 0x00 << 1 << 0x25 << hex("52 13 e8030000 00 01 25");
    // Length 9 is the head alone, with no payload behind it.
    QTest::newRow("event record") << 9 << 0x12345678u << 0x30 << 15 << 0xFF << hex("52 09 78563412 30 0f ff");
    QTest::newRow("time at the wrap") << 54 << 0xFFFFFFFFu << 0x40 << 11 << 0xFF << hex("52 36 ffffffff 40 0b ff");
}

void TestNtLogRecord::head()
{
    QFETCH(int, length);
    QFETCH(quint32, time);
    QFETCH(int, kind);
    QFETCH(int, id);
    QFETCH(int, command);
    QFETCH(QByteArray, expected);

    const NtLogHead head = ntLogHead(quint8(length), time, quint8(kind), quint8(id), quint8(command));
    QCOMPARE(bytesOf(head).toHex(' '), expected.toHex(' '));
    // Ties the helper that the recorder tests build their expected records with to the layout
    // checked above.
    QCOMPARE(bytesOf(head), ntbuspackets::recordHead(length, time, kind, id, command));
}

void TestNtLogRecord::id3Payload_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // The first byte is copied. Each following group of three gives a doubled byte (7f to fe) and
    // a 16-bit value from two 7-bit halves: 127 + 128 * 127 = 16383, stored as ff 3f.
    QTest::newRow("worked example") << hex("01 7f 7f 7f 00 00 00 00 00 00") << hex("01 fe ff3f 00 0000 00 0000");
    QTest::newRow("all zero") << QByteArray(10, 0) << QByteArray(10, 0);
    QTest::newRow("all largest") << QByteArray(10, 0x7F) << hex("7f fe ff3f fe ff3f fe ff3f");
    QTest::newRow("low half first") << hex("00 01 01 00 02 00 01 03 7f 00") << hex("00 02 0100 04 8000 06 7f00");
    // A high half of 0x40 gives 64 * 128 = 8192 = 0x2000, stored as 00 20.
    QTest::newRow("high half weighs 128") << hex("00 00 00 01 00 00 02 00 00 40") << hex("00 00 8000 00 0001 00 0020");
}

void TestNtLogRecord::id3Payload()
{
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    // The pointer carries no length, so every row's body has to be the full ten bytes.
    const NtLogId3Payload payload = ntLogId3Payload(reinterpret_cast<const quint8 *>(body.constData()));
    QCOMPARE(bytesOf(payload).toHex(' '), expected.toHex(' '));
}

void TestNtLogRecord::id11Payload_data()
{
    QTest::addColumn<QByteArray>("upperHalves");    // h0..h5, 12 bytes
    QTest::addColumn<QByteArray>("nibbles");        // p33..p35
    QTest::addColumn<QByteArray>("expectedValues"); // s0..s5, 24 bytes

    // A value is its signed upper half times 16 plus an unsigned nibble: -1 * 16 + 15 = -1.
    QTest::newRow("s0 = -1") << hex("ffff 0000 0000 0000 0000 0000") << hex("0f 00 00")
                             << hex("ffffffff 00000000 00000000 00000000 00000000 00000000");
    // The lower bound: -32768 * 16 + 0 = -524288.
    QTest::newRow("s0 = -2^19") << hex("0080 0000 0000 0000 0000 0000") << hex("00 00 00")
                                << hex("0000f8ff 00000000 00000000 00000000 00000000 00000000");
    QTest::newRow("largest value in each")
        << hex("ff7f ff7f ff7f ff7f ff7f ff7f") << hex("ff ff ff") << hex("ffff0700").repeated(6);
    // Each nibble belongs to exactly one value.
    QTest::newRow("nibble of s0") << QByteArray(12, 0) << hex("01 00 00") << hex("01000000") + QByteArray(20, 0);
    QTest::newRow("nibble of s1") << QByteArray(12, 0) << hex("00 02 00")
                                  << QByteArray(4, 0) + hex("02000000") + QByteArray(16, 0);
    QTest::newRow("nibble of s2") << QByteArray(12, 0) << hex("00 00 03")
                                  << QByteArray(8, 0) + hex("03000000") + QByteArray(12, 0);
    // The low nibbles of the three bytes go to s0..s2, the high ones to s3..s5, so 0x40 in the
    // first byte adds 4 to s3.
    QTest::newRow("nibble of s3") << QByteArray(12, 0) << hex("40 00 00")
                                  << QByteArray(12, 0) + hex("04000000") + QByteArray(8, 0);
    QTest::newRow("nibble of s4") << QByteArray(12, 0) << hex("00 50 00")
                                  << QByteArray(16, 0) + hex("05000000") + QByteArray(4, 0);
    QTest::newRow("nibble of s5") << QByteArray(12, 0) << hex("00 00 60") << QByteArray(20, 0) + hex("06000000");
    QTest::newRow("negative upper half with a nibble") << hex("0000 0000 0000 0000 0000 00ff") << hex("00 00 70")
                                                       << QByteArray(20, 0) + hex("07f0ffff"); // -256 * 16 + 7
}

void TestNtLogRecord::id11Payload()
{
    QFETCH(QByteArray, upperHalves);
    QFETCH(QByteArray, nibbles);
    QFETCH(QByteArray, expectedValues);

    QByteArray payload36;
    // 21 distinct filler bytes, a0 to b4, which must come through unchanged and in order; equal
    // ones would hide a shifted copy.
    for (int i = 0; i < 21; ++i)
        payload36.append(ntbuspackets::byte(0xA0 + i));
    payload36 += upperHalves + nibbles;
    // 21 + 12 + 3 = 36 bytes, checked before the conversion reads them through a bare pointer.
    QCOMPARE(payload36.size(), ntLogId11SourceSize);

    const NtLogId11Payload payload = ntLogId11Payload(reinterpret_cast<const quint8 *>(payload36.constData()));
    QCOMPARE(bytesOf(payload).toHex(' '), (payload36.left(21) + expectedValues).toHex(' '));
}

QTEST_APPLESS_MAIN(TestNtLogRecord)
#include "test_ntlogrecord.moc"
