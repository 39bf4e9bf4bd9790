// The socket-free rules of the transfer: chunk headers, the "flashinit"
// answer and its target slot, acknowledgements and the result.
#include "fakeupdatelogger.h"

#include "firmware/chunkheader.h"
#include "firmware/otaprotocol.h"

#include <QtTest>

using fwtest::BootRecordFields;

class TestOtaProtocol : public QObject
{
    Q_OBJECT

private slots:
    void chunkHeaderWire();
    void chunkHeaderForChunk_data();
    void chunkHeaderForChunk();
    void flashInit_data();
    void flashInit();
    void acknowledgement_data();
    void acknowledgement();
    void result_data();
    void result();
};

void TestOtaProtocol::chunkHeaderWire()
{
    ChunkHeader header = ChunkHeader::forChunk(0x12345, 0xBEEF, 0x01020304);
    const QByteArray wire = header.toWire();
    QCOMPARE(wire.toHex(), QByteArray("aacceeff" "4523" "efbe" "04030201" "00040000"));
    ChunkHeader back;
    QVERIFY(ChunkHeader::fromWire(wire, &back));
    QCOMPARE(back, header);
    QVERIFY(!ChunkHeader::fromWire(wire.left(15), &back));
}

void TestOtaProtocol::chunkHeaderForChunk_data()
{
    QTest::addColumn<quint32>("remaining");
    QTest::addColumn<quint32>("length");
    QTest::newRow("1") << 1u << 1u;
    QTest::newRow("1023") << 1023u << 1023u;
    QTest::newRow("1024") << 1024u << 1024u;
    QTest::newRow("1025") << 1025u << 1024u;
    QTest::newRow("2^31-1") << 0x7FFFFFFFu << 1024u;
}

void TestOtaProtocol::chunkHeaderForChunk()
{
    QFETCH(quint32, remaining);
    const ChunkHeader header = ChunkHeader::forChunk(3, 0x55AA, remaining);
    QCOMPARE(header.marker, ChunkHeader::markerValue);
    QCOMPARE(header.index, quint16(3));
    QCOMPARE(header.crc, quint16(0x55AA));
    QCOMPARE(header.remaining, remaining);
    QTEST(header.length, "length");
}

void TestOtaProtocol::flashInit_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("failure"); // empty: accepted
    QTest::addColumn<quint32>("slot");
    QTest::addColumn<quint32>("address");

    auto record = [](auto change) {
        BootRecordFields fields;
        change(fields);
        return fields.encode();
    };
    const QString badRoms = QStringLiteral("Bootloader rom configuration invalid");
    const QString small = QStringLiteral("OTA on Flash Chips < 8Mbit is not supported");
    const QString unknown = QStringLiteral("Unknown flash info packet");

    QTest::newRow("2 slots, running 0") << record([](BootRecordFields &) {}) << QString() << 1u << 0x102000u;
    QTest::newRow("2 slots, running 1") << record([](BootRecordFields &s) { s.currentRom = 1; }) << QString() << 0u
                                        << 0x002000u;
    QTest::newRow("3 slots, running 2") << record([](BootRecordFields &s) {
        s.romCount = 3;
        s.currentRom = 2;
    }) << QString() << 0u << 0x002000u;
    QTest::newRow("4 slots, running 2") << record([](BootRecordFields &s) {
        s.romCount = 4;
        s.currentRom = 2;
    }) << QString() << 3u << 0x302000u;
    QTest::newRow("current beyond count wraps") << record([](BootRecordFields &s) { s.currentRom = 7; }) << QString()
                                                << 0u << 0x002000u;
    QTest::newRow("old 28-byte form") << record([](BootRecordFields &s) { s.size = 28; }) << QString() << 1u
                                      << 0x102000u;
    QTest::newRow("empty") << QByteArray() << unknown << 0u << 0u;
    QTest::newRow("29 bytes") << record([](BootRecordFields &s) { s.size = 29; }) << unknown << 0u << 0u;
    QTest::newRow("63 bytes") << record([](BootRecordFields &s) { s.size = 63; }) << unknown << 0u << 0u;
    QTest::newRow("1500 bytes") << QByteArray(1500, '\xE1') << unknown << 0u << 0u;
    QTest::newRow("capacity 19") << record([](BootRecordFields &s) { s.flashId = 0x00134000; }) << small << 0u << 0u;
    QTest::newRow("capacity 20") << record([](BootRecordFields &s) { s.flashId = 0x00144000; }) << QString() << 1u
                                 << 0x102000u;
    QTest::newRow("capacity 0x36 is 22") << record([](BootRecordFields &s) { s.flashId = 0x00364000; })
                                         << QString() << 1u << 0x102000u;
    QTest::newRow("capacity 31") << record([](BootRecordFields &s) { s.flashId = 0x001F4000; }) << QString() << 1u
                                 << 0x102000u;
    QTest::newRow("magic 0") << record([](BootRecordFields &s) { s.magic = 0; })
                             << QStringLiteral("Invalid bootloader data received") << 0u << 0u;
    QTest::newRow("rom count 0") << record([](BootRecordFields &s) { s.romCount = 0; }) << badRoms << 0u << 0u;
    QTest::newRow("rom count 1") << record([](BootRecordFields &s) { s.romCount = 1; }) << badRoms << 0u << 0u;
    QTest::newRow("rom count 5") << record([](BootRecordFields &s) {
        s.romCount = 5;
        s.currentRom = 3;
    }) << badRoms << 0u << 0u;
}

void TestOtaProtocol::flashInit()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, failure);

    Ota::Target target;
    QString text;
    const bool accepted = Ota::evaluateFlashInit(answer, &target, &text);
    QCOMPARE(text, failure);
    QCOMPARE(accepted, failure.isEmpty());
    if (accepted) {
        QTEST(target.slot, "slot");
        QTEST(target.address, "address");
    }
}

void TestOtaProtocol::acknowledgement_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("index");
    QTest::newRow("0") << QByteArray("\0\0\0\0", 4) << true << 0u;
    QTest::newRow("258") << QByteArray("\x02\x01\0\0", 4) << true << 258u;
    QTest::newRow("32-bit") << QByteArray("\x01\0\x01\0", 4) << true << 65537u;
    QTest::newRow("longer: first four bytes") << QByteArray("\x05\0\0\0\x09", 5) << true << 5u;
    QTest::newRow("3 bytes") << QByteArray("\x05\0\0", 3) << false << 0u;
    QTest::newRow("empty") << QByteArray() << false << 0u;
}

void TestOtaProtocol::acknowledgement()
{
    QFETCH(QByteArray, datagram);
    quint32 index = 0;
    QTEST(Ota::readAcknowledgement(datagram, &index), "valid");
    QTEST(index, "index");
}

void TestOtaProtocol::result_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint16>("crc");
    QTest::newRow("2 bytes") << QByteArray("\xEF\xBE", 2) << true << quint16(0xBEEF);
    QTest::newRow("1 byte") << QByteArray("\xEF", 1) << false << quint16(0);
    QTest::newRow("an acknowledgement") << QByteArray("\xEF\xBE\0\0", 4) << false << quint16(0);
    QTest::newRow("empty") << QByteArray() << false << quint16(0);
}

void TestOtaProtocol::result()
{
    QFETCH(QByteArray, datagram);
    quint16 crc = 0;
    QTEST(Ota::readResult(datagram, &crc), "valid");
    QTEST(crc, "crc");
}

QTEST_GUILESS_MAIN(TestOtaProtocol)
#include "test_otaprotocol.moc"
