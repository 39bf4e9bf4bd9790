// The socket-free rules of the transfer: chunk headers, the "flashinit"
// answer and its target slot, acknowledgements and the result.
#include "chunkheadertext.h"
#include "fakeupdatelogger.h"

#include "bootinfo.h"
#include "chunkheader.h"
#include "firmwarefile.h"
#include "otaprotocol.h"

#include <QDir>
#include <QtTest>

using fwtest::bootRecord;

// Checks the rules of the firmware transfer that need no socket, by calling the chunk header, boot
// record, image choice and datagram readers directly on bytes built in memory. Qt Test runs a slot
// ending in _data first and then calls its partner once per row, so the columns named there must
// match the QFETCH and QTEST names here. An empty failure or status text in a row means the input
// is accepted. The rows follow a transfer: the logger's answer gives a target slot, the slot
// limits the image, and acknowledgements and a CRC come back.
class TestOtaProtocol : public QObject
{
    Q_OBJECT

private slots:
    void chunkHeaderWire();
    void chunkHeaderForChunk_data();
    void chunkHeaderForChunk();
    void flashInit_data();
    void flashInit();
    void imageLimits_data();
    void imageLimits();
    void acknowledgement_data();
    void acknowledgement();
    void result_data();
    void result();
};

void TestOtaProtocol::chunkHeaderWire()
{
    // All three arguments are chosen to show their treatment: the index keeps its low 16 bits
    // (0x12345 becomes 0x2345, sent as 45 23), and the remaining count exceeds a chunk, so the
    // length is capped at 1024, sent as 00 04 00 00.
    ChunkHeader header = ChunkHeader::forChunk(0x12345, 0xBEEF, 0x01020304);
    const QByteArray wire = header.toWire();
    QCOMPARE(wire.toHex(), QByteArray("aacceeff"
                                      "4523"
                                      "efbe"
                                      "04030201"
                                      "00040000"));
    ChunkHeader back;
    QVERIFY(ChunkHeader::fromWire(wire, &back));
    QCOMPARE(back, header);
    // The header takes 16 bytes on the wire, so 15 is the longest input that must still be
    // refused.
    QVERIFY(!ChunkHeader::fromWire(wire.left(15), &back));
}

void TestOtaProtocol::chunkHeaderForChunk_data()
{
    QTest::addColumn<quint32>("remaining");
    QTest::addColumn<quint32>("length");
    // The length is the smaller of the remaining count and 1024; the rows sit on both sides of
    // that cap.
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
    QTest::addColumn<quint64>("slotSize");

    // Starts from a valid record and changes just the fields a row names, so a refusal can be
    // traced to that change.
    auto record = [](auto change) {
        BootRecord fields = bootRecord();
        change(fields);
        return fields.encode();
    };
    const QString badRoms = QStringLiteral("Bootloader rom configuration invalid");
    const QString small = QStringLiteral("OTA on Flash Chips < 8Mbit is not supported");
    const QString unknown = QStringLiteral("Unknown flash info packet");
    // The default record: slots at 0x002000, 0x102000, 0x202000, 0x302000
    // in a 4 MiB flash.
    const quint64 mib = 1024 * 1024;

    // The target is the slot after the running one. Slot 1 is the last of the two configured, so
    // it reaches to the end of the flash: 0x400000 - 0x102000 = 0x2FE000 bytes.
    QTest::newRow("2 slots, running 0") << record([](BootRecord &) {}) << QString() << 1u << 0x102000u
                                        << 4 * mib - 0x102000;
    // After the last slot the choice wraps to slot 0, which ends where slot 1 begins: 0x102000 -
    // 0x002000 = 0x100000.
    QTest::newRow("2 slots, running 1") << record([](BootRecord &s) { s.currentRom = 1; }) << QString() << 0u
                                        << 0x002000u << quint64(0x100000);
    QTest::newRow("3 slots, running 2") << record([](BootRecord &s) {
        s.romCount = 3;
        s.currentRom = 2;
    }) << QString() << 0u << 0x002000u << quint64(0x100000);
    QTest::newRow("4 slots, running 2") << record([](BootRecord &s) {
        s.romCount = 4;
        s.currentRom = 2;
    }) << QString() << 3u << 0x302000u << 4 * mib - 0x302000;
    // Slots beyond the count do not bound the target slot.
    QTest::newRow("slot 2 not configured") << record([](BootRecord &s) {
        s.currentRom = 1;
        // This address lies inside slot 0. If it counted, the slot would shrink to 0x4000 - 0x2000
        // = 0x2000 bytes.
        s.romAddress[2] = 0x4000;
    }) << QString() << 0u << 0x002000u << quint64(0x100000);
    QTest::newRow("slots listed high to low") << record([](BootRecord &s) {
        // The end of a slot is the next higher address, not the next index: slot 1 at 0x002000 is
        // bounded by slot 0 at 0x102000.
        s.romAddress = {{0x102000, 0x002000, 0, 0}};
    }) << QString() << 1u << 0x002000u << quint64(0x100000);
    QTest::newRow("old 28-byte form: flash ends at 16 MiB at most")
        << record([](BootRecord &s) { s.oldForm = true; }) << QString() << 1u << 0x102000u << 16 * mib - 0x102000;
    // Capacity 0x14 is 20, and 2^20 bytes is 1 MiB, which ends below 0x102000. The size must come
    // out as 0, not as an unsigned difference that wrapped round; the record is still accepted,
    // and the image check then finds no room.
    QTest::newRow("slot beyond the end of the flash")
        << record([](BootRecord &s) { s.flashId = 0x00144000; }) << QString() << 1u << 0x102000u << quint64(0);
    QTest::newRow("empty") << QByteArray() << unknown << 0u << 0u << quint64(0);
    // Accepted answers are 28 or 64 bytes long; this one is a byte past the short form, the next a
    // byte short of the long one.
    QTest::newRow("29 bytes") << bootRecord().encode().left(29) << unknown << 0u << 0u << quint64(0);
    QTest::newRow("63 bytes") << bootRecord().encode().left(63) << unknown << 0u << 0u << quint64(0);
    QTest::newRow("1500 bytes") << QByteArray(1500, '\xE1') << unknown << 0u << 0u << quint64(0);
    // 2^19 bytes is 512 KiB, or 4 Mbit. Capacity 20, exactly 8 Mbit, passes in the row further up.
    QTest::newRow("capacity 19") << record([](BootRecord &s) { s.flashId = 0x00134000; }) << small << 0u << 0u
                                 << quint64(0);
    QTest::newRow("capacity 27, 128 MiB") << record([](BootRecord &s) { s.flashId = 0x001B4000; }) << QString() << 1u
                                          << 0x102000u << 128 * mib - 0x102000;
    // A code no SPI flash uses names no size: the flash is taken to end at
    // 16 MiB at most, as for the old form, never at what the bits make.
    QTest::newRow("capacity 0x36: unknown")
        << record([](BootRecord &s) { s.flashId = 0x00364000; }) << QString() << 1u << 0x102000u << 16 * mib - 0x102000;
    // Taken as a power of two, 31 would give 2 GiB, and an image far too large would seem to fit.
    QTest::newRow("capacity 31: unknown")
        << record([](BootRecord &s) { s.flashId = 0x001F4000; }) << QString() << 1u << 0x102000u << 16 * mib - 0x102000;
    QTest::newRow("capacity 0x3f: unknown")
        << record([](BootRecord &s) { s.flashId = 0x003F4000; }) << QString() << 1u << 0x102000u << 16 * mib - 0x102000;
    QTest::newRow("no flash id: unknown")
        << record([](BootRecord &s) { s.flashId = 0; }) << QString() << 1u << 0x102000u << 16 * mib - 0x102000;
    QTest::newRow("magic 0") << record([](BootRecord &s) { s.magic = 0; })
                             << QStringLiteral("Invalid bootloader data received") << 0u << 0u << quint64(0);
    QTest::newRow("rom count 0") << record([](BootRecord &s) { s.romCount = 0; }) << badRoms << 0u << 0u << quint64(0);
    // With a single slot there is none to write besides the one that runs.
    QTest::newRow("rom count 1") << record([](BootRecord &s) { s.romCount = 1; }) << badRoms << 0u << 0u << quint64(0);
    // The record has room for four addresses. Running slot 3 is within them, so the count itself
    // has to be refused; slot 4, the next one, would have no address.
    QTest::newRow("rom count 5") << record([](BootRecord &s) {
        s.romCount = 5;
        s.currentRom = 3;
    }) << badRoms << 0u << 0u << quint64(0);
    // Which slot runs decides which one is safe to write.
    QTest::newRow("running slot equal to the count")
        << record([](BootRecord &s) { s.currentRom = 2; }) << badRoms << 0u << 0u << quint64(0);
    QTest::newRow("running slot beyond the count")
        << record([](BootRecord &s) { s.currentRom = 7; }) << badRoms << 0u << 0u << quint64(0);
    // Writing slot 1 would overwrite the running image, although the indexes differ.
    QTest::newRow("next slot at the running slot's address")
        << record([](BootRecord &s) { s.romAddress[1] = s.romAddress[0]; }) << badRoms << 0u << 0u << quint64(0);
}

void TestOtaProtocol::flashInit()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, failure);

    // The answer to "flashinit" read as the transfer reads it.
    Ota::Target target;
    Ota::Refusal refusal;
    const bool accepted = Ota::evaluateBootRecord(BootInfo::fromWire(answer), &target, &refusal, true);
    // Compared before the flag, so that a mismatch prints the refusal text. For an accepted record
    // it also requires that the status stayed empty.
    QCOMPARE(refusal.status, failure);
    QCOMPARE(accepted, failure.isEmpty());
    // A boot record that cannot be used is the logger's fault.
    if (!accepted)
        QCOMPARE(refusal.kind, Ota::Refusal::Kind::Logger);
    if (accepted) {
        QTEST(target.slot, "slot");
        QTEST(target.address, "address");
        QTEST(target.slotSize, "slotSize");
    }
}

void TestOtaProtocol::imageLimits_data()
{
    QTest::addColumn<quint64>("slotSize");
    QTest::addColumn<int>("imageSize");
    QTest::addColumn<QString>("status"); // empty: accepted

    // 65536 * 1024 is 67108864, which still fits an int, as does the one byte more used below.
    const int chunkLimit = 65536 * 1024;
    QTest::newRow("exactly the slot") << quint64(5000) << 5000 << QString();
    QTest::newRow("one byte more") << quint64(5000) << 5001
                                   << "Firmware image of 5001 bytes does not fit its ROM slot of 5000 bytes";
    // The counterpart of the slot that starts beyond the end of the flash: with size 0 even a
    // single byte is refused.
    QTest::newRow("no room at all") << quint64(0) << 1
                                    << "Firmware image of 1 bytes does not fit its ROM slot of 0 bytes";
    // It would fit by size, so emptiness needs its own refusal.
    QTest::newRow("empty image") << quint64(5000) << 0 << "Invalid firmware file";
    // The chunk index has 16 bits: 65536 chunks of 1024 bytes.
    QTest::newRow("65536 chunks") << (quint64(1) << 31) << chunkLimit << QString();
    QTest::newRow("one byte more than 65536 chunks")
        << (quint64(1) << 31) << chunkLimit + 1 << "Firmware image of 67108865 bytes needs more than 65536 chunks";
}

void TestOtaProtocol::imageLimits()
{
    QFETCH(quint64, slotSize);
    QFETCH(int, imageSize);
    QFETCH(QString, status);

    FirmwareFile file;
    file.roms[0].header.offset = 0x2000;
    file.roms[1].header.offset = 0x102000;
    // Kept equal to the size of the data below, so that the two agree in every row.
    file.roms[1].header.length = quint32(imageSize);
    file.roms[1].data = QByteArray(imageSize, '\x5A');
    Ota::Target target;
    target.slot = 1;
    // Equals the offset of the second image, which is how that one is expected to be picked over
    // the first.
    target.address = 0x102000;
    target.slotSize = slotSize;
    Ota::Refusal refusal;
    const FirmwareImage *image = Ota::imageForTarget(file, QStringLiteral("/tmp/some.fw"), target, &refusal);
    QCOMPARE(refusal.status, status);
    // Compares addresses: the result points into file and is no copy, so it is valid only as long
    // as file lives.
    QCOMPARE(image == &file.roms[1], status.isEmpty());
    if (!status.isEmpty())
        QVERIFY2(refusal.detail.startsWith(QDir::toNativeSeparators(QStringLiteral("/tmp/some.fw: "))),
                 qPrintable(refusal.detail));
}

void TestOtaProtocol::acknowledgement_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<quint32>("index");
    // The explicit length matters in these rows: without it, QByteArray would end the literal at
    // its first zero byte.
    QTest::newRow("0") << QByteArray("\0\0\0\0", 4) << true << 0u;
    QTest::newRow("258") << QByteArray("\x02\x01\0\0", 4) << true << 258u;
    // 1 + 1 * 65536 = 65537: all four bytes count here, unlike the 16-bit index in a chunk header.
    QTest::newRow("32-bit") << QByteArray("\x01\0\x01\0", 4) << true << 65537u;
    QTest::newRow("longer: first four bytes") << QByteArray("\x05\0\0\0\x09", 5) << true << 5u;
    QTest::newRow("3 bytes") << QByteArray("\x05\0\0", 3) << false << 0u;
    QTest::newRow("empty") << QByteArray() << false << 0u;
}

void TestOtaProtocol::acknowledgement()
{
    QFETCH(QByteArray, datagram);
    // Refused rows expect 0 as well, so a datagram that is too short must not leave a partly read
    // index behind.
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
    // The length must be exactly two. Read by its first bytes, as an acknowledgement is, this
    // datagram would pass for the CRC 0xBEEF.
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

// Runs the slots with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestOtaProtocol)
#include "test_otaprotocol.moc"
