// The NT bus stream converter on its own, with a sink that collects what it
// writes: framing, checksums, high-bit restoration, record time stamps, bus
// error counting, the reset between recordings, and the block feed that reads
// the clock only for the bytes whose stamps reach a record.

#include "ntbuspackets.h"
#include "ntbusconverter.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <climits>
#include <vector>

using namespace ntbuspackets;

namespace {

// Collects every sink call; refuses the call with index failAt (0-based).
struct CollectingSink
{
    QByteArray bytes;
    std::vector<int> callLengths;
    int failAt = -1;

    NtBusConverter::Sink sink()
    {
        return [this](const quint8 *data, quint8 length) {
            const int index = static_cast<int>(callLengths.size());
            callLengths.push_back(length);
            if (index == failAt)
                return false;
            bytes.append(reinterpret_cast<const char *>(data), length);
            return true;
        };
    }
};

void feed(NtBusConverter &converter, const QByteArray &stream, quint32 time0 = 0, quint32 step = 0)
{
    for (int i = 0; i < stream.size(); ++i)
        converter.feedByte(time0 + static_cast<quint32>(i) * step, static_cast<quint8>(stream.at(i)));
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// The worked example: command 37, id 1, first payload byte 0x85.
const char workedExample[] = "81 25 05 000000000000000000 01 00 04";

// A clock the test sets between blocks; counts how often it is read.
struct SteppedClock
{
    quint32 value = 0;
    int reads = 0;

    quint32 operator()()
    {
        ++reads;
        return value;
    }
};

// Every kind of packet the converter writes, each command of the table and
// some outside it, bad checksums, ignored kinds, packets cut short by a start
// byte, and noise between packets.
QByteArray everyKindOfPacket()
{
    QByteArray stream = hex("05 7f 00"); // noise before the first start byte
    for (int command : {0, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 0x7F})
        stream += commandPacket(command & 0x0F, command, patternPayload(commandPayloadLength(command), command));
    for (int start = 0x90; start <= 0xBF; start += 5)
        stream += byte(start) + hex("25 05 00"); // events of kinds 0x10 and 0x30 (and ignored 0x20)
    stream += id3Packet(hex("01 7f 7f 7f 00 00 00 00 00 00")) + id11Packet(patternPayload(36, 11));
    QByteArray badCommand = commandPacket(4, 36, patternPayload(22, 2));
    badCommand[badCommand.size() - 1] = byte(badCommand.back() ^ 0x10);
    QByteArray badId3 = id3Packet(hex("01 02 03 04 05 06 07 08 09 0a"));
    badId3[badId3.size() - 1] = byte(badId3.back() ^ 0x01);
    QByteArray badId11 = id11Packet(patternPayload(36, 3));
    badId11[badId11.size() - 1] = byte(badId11.back() ^ 0x40);
    stream += badCommand + hex("00 01") + badId3 + badId11 + hex("81 27 01");
    for (int start : {0xA1, 0xD1, 0xE1, 0xF1, 0xC0, 0xC5})
        stream += byte(start) + hex("25 05 000000000000000000 01 00 04");
    const QByteArray id11 = id11Packet(patternPayload(36, 7));
    stream += id11.left(30) + hex(workedExample).left(7) + id3Packet(QByteArray(10, 3)).left(5) + hex("90");
    stream += commandPacket(15, 44, patternPayload(13, 5)) + hex(workedExample) + id11;
    return stream;
}

// Piece sizes taken in turn until the stream is used up.
QList<int> randomPieceSizes(quint32 seed, int largest)
{
    QRandomGenerator random(seed);
    QList<int> sizes;
    for (int i = 0; i < 200; ++i)
        sizes.append(1 + static_cast<int>(random.bounded(largest)));
    return sizes;
}

} // namespace

class TestNtBusConverter : public QObject
{
    Q_OBJECT

private slots:
    void convert_data();
    void convert();
    void everyCommandOfTheTable_data();
    void everyCommandOfTheTable();
    void restoreHighBits_data();
    void restoreHighBits();
    void headAndPayloadAreSeparateWrites();
    void busErrorsAccumulate();
    void resetDropsPacketCutOffByStop_data();
    void resetDropsPacketCutOffByStop();
    void refusedWriteStopsOutput_data();
    void refusedWriteStopsOutput();
    void blockFeedMatchesPerByteClock_data();
    void blockFeedMatchesPerByteClock();
    void clockIsReadOnlyForStampedBytes_data();
    void clockIsReadOnlyForStampedBytes();
};

void TestNtBusConverter::convert_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<quint32>("time0");
    QTest::addColumn<quint32>("step"); // byte i is stamped time0 + i * step
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<quint32>("busErrors");

    QTest::newRow("command 37 worked example")
        << hex(workedExample) << 1000u << 0u << hex("52 13 e8030000 00 01 25 85 000000000000000000") << 0u;
    QTest::newRow("command 37 bad checksum")
        << hex("81 25 05 000000000000000000 01 00 05") << 1000u << 0u << QByteArray() << 1u;
    QTest::newRow("event 0x90, following bytes dropped")
        << hex("90 25 05 00 01 04") << 7u << 0u << hex("52 09 07000000 10 00 ff") << 0u;
    QTest::newRow("event kind 0x30 id 5") << hex("b5") << 0x01020304u << 0u << eventRecord(0x01020304u, 0xB5) << 0u;
    QTest::newRow("command 39 with zero checksum")
        << hex("81 27 00") << 5u << 0u << hex("52 09 05000000 00 01 27") << 0u;
    QTest::newRow("command 39 with nonzero checksum") << hex("81 27 01") << 5u << 0u << QByteArray() << 1u;
    QTest::newRow("command outside the table has an empty body")
        << hex("8e 50 00 90") << 20u << 1u << recordHead(9, 21, 0x00, 14, 0x50) + eventRecord(23, 0x90) << 0u;
    QTest::newRow("command record stamped at its command byte")
        << hex(workedExample) << 100u << 10u << commandRecord(110, 1, 37, hex("85 000000000000000000")) << 0u;
    QTest::newRow("start byte inside a body abandons the packet silently")
        << hex("81 25 05 00 00") + hex(workedExample) << 1000u << 0u
        << commandRecord(1000, 1, 37, hex("85 000000000000000000")) << 0u;
    QTest::newRow("start byte as the checksum position abandons the packet")
        << hex("81 27 90") << 3u << 0u << eventRecord(3, 0x90) << 0u;
    QTest::newRow("stream starting inside a packet") << hex("05 00 00 01 00 04 27 00") + hex(workedExample) << 1u << 0u
                                                     << commandRecord(1, 1, 37, hex("85 000000000000000000")) << 0u;
    QTest::newRow("bytes after a finished packet are dropped")
        << hex(workedExample) + hex("25 05 00 00 00 00 00 00 00 00 00 01 00 04") << 1u << 0u
        << commandRecord(1, 1, 37, hex("85 000000000000000000")) << 0u;

    // Ignored kinds and ids: the start byte ends the packet in progress and
    // what follows, however well formed, is dropped up to the next start byte.
    const QByteArray wouldBeBody = hex("25 05 000000000000000000 01 00 04");
    for (int start : {0xA1, 0xD1, 0xE1, 0xF1, 0xC0, 0xC5, 0xCC, 0xCF}) {
        QTest::addRow("ignored start byte 0x%02x", start)
            << hex("81 25 05 00") + byte(start) + wouldBeBody << 1u << 0u << QByteArray() << 0u;
    }

    // id 3: 10 body bytes without high-bit bytes, stamped at the checksum.
    QTest::newRow("id 3 example, stamped at its checksum byte")
        << id3Packet(hex("01 7f 7f 7f 00 00 00 00 00 00")) << 100u << 10u
        << recordHead(19, 210, 0x40, 3, 0xFF) + hex("01 fe ff3f 00 0000 00 0000") << 0u;
    QTest::newRow("id 3 all groups") << id3Packet(hex("7f 40 01 02 3f 7f 00 01 00 7f")) << 9u << 0u
                                     << recordHead(19, 9, 0x40, 3, 0xFF) + hex("7f 80 0101 7e 7f00 02 803f") << 0u;
    QTest::newRow("id 3 bad checksum") << hex("c3 01 7f 7f 7f 00 00 00 00 00 00 7f") << 0u << 0u << QByteArray() << 1u;

    // id 11: 36 payload bytes restored, then six 20-bit values.
    QByteArray p;
    for (int i = 0; i < 21; ++i)
        p.append(byte(0x80 + 5 * i));          // bit 7 set: must come back from the high-bit bytes
    p += hex("ffff 0080 ff7f 0100 feff 3412"); // h0..h5
    p += byte(0x3F);                           // m0 = 0xF, m3 = 3
    p += byte(0xA0);                           // m1 = 0,   m4 = 0xA
    p += byte(0x0F);                           // m2 = 0xF, m5 = 0
    const QByteArray id11Expected = recordHead(54, 500, 0x40, 11, 0xFF) + p.left(21)
                                    + hex("ffffffff")  // -1 * 16 + 15 = -1
                                    + hex("0000f8ff")  // -32768 * 16 + 0 = -2^19
                                    + hex("ffff0700")  // 32767 * 16 + 15 = 2^19 - 1
                                    + hex("13000000")  // 1 * 16 + 3 = 19
                                    + hex("eaffffff")  // -2 * 16 + 10 = -22
                                    + hex("40230100"); // 0x1234 * 16 + 0
    QTest::newRow("id 11 values, stamped at its start byte") << id11Packet(p) << 500u << 3u << id11Expected << 0u;
    QByteArray id11Bad = id11Packet(p);
    id11Bad[id11Bad.size() - 1] = byte(id11Bad.back() ^ 0x01);
    QTest::newRow("id 11 bad checksum") << id11Bad << 0u << 0u << QByteArray() << 1u;

    QTest::newRow("records in the order their packets ended")
        << commandPacket(2, 36, patternPayload(22, 1)) + hex("b3") + id3Packet(hex("01 02 03 04 05 06 07 08 09 0a"))
        << 0u << 1u
        << commandRecord(1, 2, 36, patternPayload(22, 1)) + eventRecord(29, 0xB3) + recordHead(19, 41, 0x40, 3, 0xFF)
               + hex("01 04 0302 0a 8603 10 0905")
        << 0u;
    QTest::newRow("good, bad, good") << hex(workedExample) + hex("81 27 01") + hex(workedExample) << 0u << 0u
                                     << commandRecord(0, 1, 37, hex("85 000000000000000000")).repeated(2) << 1u;
}

void TestNtBusConverter::convert()
{
    QFETCH(QByteArray, stream);
    QFETCH(quint32, time0);
    QFETCH(quint32, step);
    QFETCH(QByteArray, expected);
    QFETCH(quint32, busErrors);

    CollectingSink out;
    NtBusConverter converter(out.sink());
    feed(converter, stream, time0, step);

    QCOMPARE(out.bytes.toHex(' '), expected.toHex(' '));
    QCOMPARE(converter.busErrorCount, busErrors);
    QVERIFY(!converter.sinkFailed());
}

void TestNtBusConverter::everyCommandOfTheTable_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<int>("payloadLength");
    for (int command = 0; command < 0x80; ++command) {
        if ((command >= 33 && command <= 46) || command == 0 || command == 0x7F)
            QTest::addRow("command %d", command) << command << commandPayloadLength(command);
    }
}

void TestNtBusConverter::everyCommandOfTheTable()
{
    QFETCH(int, command);
    QFETCH(int, payloadLength);

    const QByteArray payload = patternPayload(payloadLength, command);
    CollectingSink out;
    NtBusConverter converter(out.sink());
    feed(converter, commandPacket(9, command, payload), 77, 0);

    QCOMPARE(out.bytes.toHex(' '), commandRecord(77, 9, command, payload).toHex(' '));
    QCOMPARE(out.bytes.size(), 9 + payloadLength);
    QCOMPARE(converter.busErrorCount, 0u);
}

void TestNtBusConverter::restoreHighBits_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("no payload") << hex("7f 05") << 0 << hex("7f 05");
    QTest::newRow("worked example") << hex("05 000000000000000000 01 00 04") << 10
                                    << hex("85 000000000000000000 01 00 04");
    QTest::newRow("bit i of high byte k goes to byte 7k+i")
        << hex("00000000000000 00000000000000 00 7f 04 03") << 15 << hex("80808080808080 00008000000000 80 7f 04 03");
    QTest::newRow("bits beyond the payload are not applied") << hex("01 02 03 7f 55") << 3 << hex("81 82 83 7f 55");
    QTest::newRow("set bits stay set") << hex("ff 7f 00 7e") << 3 << hex("ff ff 80 7e");
}

void TestNtBusConverter::restoreHighBits()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, payloadLength);
    QFETCH(QByteArray, expected);

    ::restoreHighBits(reinterpret_cast<quint8 *>(buffer.data()), static_cast<quint8>(payloadLength));
    QCOMPARE(buffer.toHex(' '), expected.toHex(' '));
}

void TestNtBusConverter::headAndPayloadAreSeparateWrites()
{
    CollectingSink out;
    NtBusConverter converter(out.sink());
    QByteArray id11Payload(36, '\x11');
    feed(converter, hex(workedExample) + hex("81 27 00 90") + id3Packet(QByteArray(10, 1)) + id11Packet(id11Payload));

    // Command 37: head, payload; command 39: head only; event: head;
    // id 3: head, payload; id 11: head, payload.
    const std::vector<int> expected{9, 10, 9, 9, 9, 10, 9, 45};
    QCOMPARE(out.callLengths, expected);
}

void TestNtBusConverter::busErrorsAccumulate()
{
    CollectingSink out;
    NtBusConverter converter(out.sink());
    const QByteArray bad = hex("81 27 01");
    feed(converter, bad + bad + hex(workedExample) + bad);
    QCOMPARE(converter.busErrorCount, 3u);

    // A new recording keeps the count.
    converter.resetPacketState();
    feed(converter, bad);
    QCOMPARE(converter.busErrorCount, 4u);
    QCOMPARE(out.bytes.size(), 19);
}

void TestNtBusConverter::resetDropsPacketCutOffByStop_data()
{
    QTest::addColumn<QByteArray>("firstRecording");
    QTest::addColumn<QByteArray>("secondRecording");
    // Record bytes the cut packet would make if its state were carried over.
    QTest::addColumn<int>("carriedOverBytes");

    const QByteArray worked = hex(workedExample);
    const QByteArray id11 = id11Packet(patternPayload(36, 4));
    // The second connection starts with bytes that would complete the cut
    // packet (and, for id 11, even pass its checksum).
    QTest::newRow("command packet cut off") << worked.left(6) << worked.mid(6) + worked << 19;
    QTest::newRow("waiting for the command") << worked.left(1) << worked.mid(1) + worked << 19;
    QTest::newRow("id 11 cut off") << id11.left(20) << id11.mid(20) + worked << 54;
    QTest::newRow("id 3 cut off") << hex("c3 01 02") << hex("03 04 05 06 07 08 09 0a 0b 0b") + worked << 19;
}

void TestNtBusConverter::resetDropsPacketCutOffByStop()
{
    QFETCH(QByteArray, firstRecording);
    QFETCH(QByteArray, secondRecording);
    QFETCH(int, carriedOverBytes);

    // Without the reset the first bytes of the second recording would
    // continue the cut packet.
    CollectingSink unreset;
    NtBusConverter carriedOver(unreset.sink());
    feed(carriedOver, firstRecording + secondRecording, 1, 0);
    QCOMPARE(unreset.bytes.size(), carriedOverBytes + 19);

    CollectingSink out;
    NtBusConverter converter(out.sink());
    feed(converter, firstRecording, 1, 1);
    QVERIFY(out.bytes.isEmpty());

    converter.resetPacketState();
    feed(converter, secondRecording, 1000, 0);

    // Only the complete packet of the second recording, nothing made up.
    QCOMPARE(out.bytes.toHex(' '), commandRecord(1000, 1, 37, hex("85 000000000000000000")).toHex(' '));
    QCOMPARE(converter.busErrorCount, 0u);
}

void TestNtBusConverter::refusedWriteStopsOutput_data()
{
    QTest::addColumn<int>("failAt");
    QTest::addColumn<int>("keptBytes");
    // Writes: head 9 + payload 10 (worked example), event head 9, head 9 + payload 10.
    QTest::newRow("first head") << 0 << 0;
    QTest::newRow("first payload") << 1 << 9;
    QTest::newRow("event head") << 2 << 19;
    QTest::newRow("last payload") << 4 << 37;
}

void TestNtBusConverter::refusedWriteStopsOutput()
{
    QFETCH(int, failAt);
    QFETCH(int, keptBytes);

    CollectingSink out;
    out.failAt = failAt;
    NtBusConverter converter(out.sink());
    const QByteArray stream = hex(workedExample) + hex("90") + hex(workedExample);
    feed(converter, stream + stream);

    QVERIFY(converter.sinkFailed());
    QCOMPARE(out.bytes.size(), keptBytes);
    // Nothing is offered to the sink after the refused write.
    QCOMPARE(static_cast<int>(out.callLengths.size()), failAt + 1);

    // The next recording writes again.
    converter.resetPacketState();
    QVERIFY(!converter.sinkFailed());
    feed(converter, hex("90"));
    QCOMPARE(out.bytes.size(), keptBytes + 9);
}

void TestNtBusConverter::blockFeedMatchesPerByteClock_data()
{
    QTest::addColumn<QList<int>>("pieceSizes");
    QTest::addColumn<quint32>("stepPerByte"); // clock advance from one byte to the next

    // In pieces of one byte the clock has a distinct reading at every byte, so
    // a stamp read at any other byte than the one the record takes it from
    // shows; the other splits check that the packet state carries over from
    // block to block wherever the stream is cut.
    QTest::newRow("one byte per block") << QList<int>{1} << 37u;
    QTest::newRow("one byte per block, clock wrapping") << QList<int>{1} << 0x01000193u;
    QTest::newRow("whole stream in one block") << QList<int>{INT_MAX} << 1000u;
    QTest::newRow("TCP segments of 1460 bytes") << QList<int>{1460} << 3u;
    QTest::newRow("blocks of 2 and 3 bytes") << QList<int>{2, 3} << 5u;
    QTest::newRow("random blocks of 1 to 8 bytes") << randomPieceSizes(1, 8) << 11u;
    QTest::newRow("random blocks of 1 to 60 bytes") << randomPieceSizes(2, 60) << 0x00FFFFFFu;
}

void TestNtBusConverter::blockFeedMatchesPerByteClock()
{
    QFETCH(QList<int>, pieceSizes);
    QFETCH(quint32, stepPerByte);

    const QByteArray stream = everyKindOfPacket().repeated(3);
    const quint32 start = 0xFFFFF000u;

    // Reference: the clock read afresh for every byte, as the recording did.
    CollectingSink perByte;
    NtBusConverter reference(perByte.sink());
    SteppedClock referenceClock;
    // Under test: one block feed per piece, same clock readings.
    CollectingSink perBlock;
    NtBusConverter converter(perBlock.sink());
    SteppedClock clock;

    int piece = 0;
    for (int at = 0; at < stream.size(); ++piece) {
        const int length = std::min(pieceSizes.at(piece % pieceSizes.size()), int(stream.size()) - at);
        referenceClock.value = clock.value = start + static_cast<quint32>(at) * stepPerByte;
        for (int i = at; i < at + length; ++i)
            reference.feedByte(referenceClock(), static_cast<quint8>(stream.at(i)));
        converter.feedBlock(stream.constData() + at, length, clock);
        at += length;
    }

    QVERIFY(perByte.bytes.size() > 1000);
    QCOMPARE(perBlock.bytes.toHex(' '), perByte.bytes.toHex(' '));
    QCOMPARE(perBlock.callLengths, perByte.callLengths);
    QCOMPARE(converter.busErrorCount, reference.busErrorCount);
    QCOMPARE(converter.busErrorCount, 12u); // four bad packets in each of three copies
    QVERIFY2(clock.reads * 10 < referenceClock.reads,
             qPrintable(QStringLiteral("%1 clock reads for %2 bytes").arg(clock.reads).arg(stream.size())));
}

void TestNtBusConverter::clockIsReadOnlyForStampedBytes_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<int>>("readAt"); // positions of the bytes whose stamp is read

    QTest::newRow("command packet: its command byte") << hex(workedExample) << QList<int>{1};
    QTest::newRow("command packet with a bad checksum: its head took the stamp")
        << hex("81 25 05 000000000000000000 01 00 05") << QList<int>{1};
    QTest::newRow("command outside the table") << hex("81 27 00 8e 50 01") << QList<int>{1, 4};
    QTest::newRow("events of kinds 0x10 and 0x30: their start bytes") << hex("90 25 05 b3 00") << QList<int>{0, 3};
    QTest::newRow("id 3: its checksum byte") << id3Packet(hex("01 7f 7f 7f 00 00 00 00 00 00")) << QList<int>{11};
    QTest::newRow("id 3 with a bad checksum: none") << hex("c3 01 7f 7f 7f 00 00 00 00 00 00 7f") << QList<int>{};
    QByteArray id11Bad = id11Packet(patternPayload(36, 1));
    id11Bad[id11Bad.size() - 1] = byte(id11Bad.back() ^ 0x01);
    QTest::newRow("id 11: its start byte, checksum good or bad")
        << id11Packet(patternPayload(36, 1)) + id11Bad << QList<int>{0, 44};
    QTest::newRow("packets cut before their stamp byte: none") << hex("81 c3 01 02 03 81") << QList<int>{};
    QTest::newRow("ignored kinds and noise: none")
        << hex("05 7f a1 25 05 00 d1 25 c5 01 cc 0b e1 f1 05 7f") << QList<int>{};
    QTest::newRow("packets back to back")
        << hex(workedExample) + hex("90") + id3Packet(QByteArray(10, 1)) << QList<int>{1, 15, 27};
}

void TestNtBusConverter::clockIsReadOnlyForStampedBytes()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<int>, readAt);

    // Byte by byte, the clock tells at which byte it was read ...
    CollectingSink out;
    NtBusConverter converter(out.sink());
    QList<int> read;
    for (int i = 0; i < stream.size(); ++i) {
        converter.feedBlock(stream.constData() + i, 1, [&read, i] {
            read.append(i);
            return static_cast<quint32>(i);
        });
    }
    QCOMPARE(read, readAt);

    // ... and in one block it is read as often.
    CollectingSink wholeOut;
    NtBusConverter whole(wholeOut.sink());
    SteppedClock clock;
    whole.feedBlock(stream.constData(), stream.size(), clock);
    QCOMPARE(clock.reads, readAt.size());
    QCOMPARE(wholeOut.callLengths, out.callLengths);
}

QTEST_APPLESS_MAIN(TestNtBusConverter)
#include "test_ntbusconverter.moc"
