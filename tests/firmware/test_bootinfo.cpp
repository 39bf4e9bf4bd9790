// The boot and flash information record: field decoding, the version text
// rule and its escaped form, and the flash size.

#include "bootrecord.h"

#include "bootinfo.h"

#include <QtTest>

namespace {

// A record with a value of its own in every field, encoded by the logger's
// side (the simulator's BootRecord). Its checksum byte is then set to one
// that the boot loader would not compute: the decoder passes it on as it is.
QByteArray record(const QByteArray &version, quint32 flashId = 0x001640EF)
{
    BootRecord fields;
    fields.magic = 0xE1;
    fields.configVersion = 1;
    fields.bootMode = 2;
    fields.currentRom = 1;
    fields.gpioRom = 3;
    fields.romCount = 2;
    fields.romAddress = {{0x00002000, 0x00102000, 0xFFFFFFFF, 0x80000001}};
    fields.flashId = flashId;
    fields.version = version;
    QByteArray bytes = fields.encode();
    // Has to follow encode(), which writes the whole record; decodesEveryField() expects this very
    // value.
    bytes[24] = char(0x5A);
    return bytes;
}

} // namespace

// Each test encodes a record, cuts or extends it where the case needs that, decodes it with
// BootInfo::fromWire() and compares the fields. QtTest runs a slot once for each row that the slot
// of the same name plus "_data" adds, so the two names must change together.
class TestBootInfo : public QObject
{
    Q_OBJECT

private slots:
    void decodesEveryField();
    void shortAnswersReadAsZeros_data();
    void shortAnswersReadAsZeros();
    void versionText_data();
    void versionText();
    void flashSize_data();
    void flashSize();
};

void TestBootInfo::decodesEveryField()
{
    const BootInfo info = BootInfo::fromWire(record("v2.1"));
    QCOMPARE(info.magic, quint8(0xE1));
    QCOMPARE(info.configVersion, quint8(1));
    QCOMPARE(info.bootMode, quint8(2));
    QCOMPARE(info.currentRom, quint8(1));
    QCOMPARE(info.gpioRom, quint8(3));
    QCOMPARE(info.romCount, quint8(2));
    // Four different values show a swapped index or byte order, and the last two have the top bit
    // set, which a signed conversion would spoil.
    QCOMPARE(info.romAddress[0], 0x00002000u);
    QCOMPARE(info.romAddress[1], 0x00102000u);
    QCOMPARE(info.romAddress[2], 0xFFFFFFFFu);
    QCOMPARE(info.romAddress[3], 0x80000001u);
    QCOMPARE(info.checksum, quint8(0x5A));
    QCOMPARE(info.flashId, 0x001640EFu);
    // The raw field keeps its full 32 bytes, padding included; only firmwareVersion() cuts it at
    // the first zero.
    QCOMPARE(info.fwVersion.size(), 32);
    QCOMPARE(info.firmwareVersion(), QStringLiteral("v2.1"));
}

void TestBootInfo::shortAnswersReadAsZeros_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("flashId");
    QTest::addColumn<QString>("version");

    // The lengths follow the layout: the flash id takes bytes 28 to 31 and the version starts at
    // 32, so 34 bytes leave just the "v2" of "v2.1".
    QTest::newRow("empty answer") << 0 << 0u << QString();
    QTest::newRow("older 28-byte form") << 28 << 0u << QString();
    QTest::newRow("flash id only") << 32 << 0x001640EFu << QString();
    QTest::newRow("version cut short") << 34 << 0x001640EFu << QStringLiteral("v2");
}

void TestBootInfo::shortAnswersReadAsZeros()
{
    QFETCH(int, length);
    QFETCH(quint32, flashId);
    QFETCH(QString, version);

    const BootInfo info = BootInfo::fromWire(record("v2.1").left(length));
    QCOMPARE(info.flashId, flashId);
    QCOMPARE(info.firmwareVersion(), version);
    // The magic is byte 0, so every answer that is not empty still carries it.
    QCOMPARE(info.magic, quint8(length > 0 ? 0xE1 : 0));
    if (length < 28)
        QCOMPARE(info.romAddress[0], 0u);
    if (flashId == 0)
        QVERIFY(!info.flashSize()); // no flash id, no size
}

void TestBootInfo::versionText_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    // Fills the field to its last byte, so that no zero marks the end of the text.
    const QByteArray full32 = "0123456789abcdefghijklmnopqrstuv";
    QTest::newRow("plain") << QByteArray("v1.0.0") << "v1.0.0"
                           << "v1.0.0";
    QTest::newRow("32 bytes, no terminator") << full32 << QString::fromLatin1(full32) << QString::fromLatin1(full32);
    // The explicit length is needed here and in the next row: without it QByteArray would stop at
    // the embedded zero and the bytes behind it would never be tested.
    QTest::newRow("zero inside") << QByteArray("v1\0hidden", 9) << "v1"
                                 << "v1";
    QTest::newRow("starts with zero") << QByteArray("\0v1", 3) << ""
                                      << "";
    QTest::newRow("markup") << QByteArray("<b>x</b> & \"y\"") << "<b>x</b> & \"y\""
                            << "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;";
    // Eight bytes that must become six characters; read as Latin-1 they would give eight.
    QTest::newRow("UTF-8") << QByteArray("v1 \xC3\xA9t\xC3\xA9") << QString::fromUtf8("v1 \xC3\xA9t\xC3\xA9")
                           << QString::fromUtf8("v1 \xC3\xA9t\xC3\xA9");
}

void TestBootInfo::versionText()
{
    QFETCH(QByteArray, field);
    QFETCH(QString, text);
    QFETCH(QString, html);

    // Bytes after the record must never leak into the text.
    const BootInfo info = BootInfo::fromWire(record(field) + QByteArray("TRAILING"));
    // The 32-byte row is the strict one: its version runs straight into the "T" at byte 64, and
    // only the field's length can end the text.
    QCOMPARE(info.firmwareVersion(), text);
    QCOMPARE(info.firmwareVersionHtml(), html);
}

void TestBootInfo::flashSize_data()
{
    QTest::addColumn<quint32>("flashId");
    QTest::addColumn<qint64>("size"); // -1: unknown

    // The code is the id's third byte, bits 16 to 23, used as a power of two: 0x16 is 22, and 2^22
    // is 4194304.
    QTest::newRow("4 MiB") << 0x001640EFu << qint64(4194304);
    QTest::newRow("1 MiB") << 0x001440C8u << qint64(1048576);
    QTest::newRow("16 MiB, byte 31 ignored") << 0xAB1840EFu << qint64(16777216);
    QTest::newRow("smallest: 64 KiB") << 0x001030EFu << qint64(65536);
    QTest::newRow("largest as a power of two: 128 MiB") << 0x001B20C2u << qint64(134217728);
    // As a power, 0x20 would be 2^32, too large for a quint32. The codes go on after a gap
    // instead: 0x20 stands for 2^26 and 0x21 for 2^27.
    QTest::newRow("counted on from 0x20: 64 MiB") << 0x002040EFu << qint64(67108864);
    QTest::newRow("counted on from 0x20: 128 MiB") << 0x002140EFu << qint64(134217728);
    // No SPI flash chip's code: no size, whatever its bits would make.
    QTest::newRow("zero id") << 0u << qint64(-1);
    QTest::newRow("below 64 KiB") << 0x000F40EFu << qint64(-1);
    QTest::newRow("256 MiB") << 0x001C40EFu << qint64(-1);
    // 2^31 would still fit a quint32, so it takes a range check, not an overflow, to refuse this
    // code.
    QTest::newRow("0x1f, 2 GiB as a power") << 0x001F0000u << qint64(-1);
    QTest::newRow("0x22") << 0x002240EFu << qint64(-1);
    // The low five bits of 0x36 are 0x16, so a shift that wraps at 32 would report a believable 4
    // MiB.
    QTest::newRow("0x36") << 0x003640EFu << qint64(-1);
    QTest::newRow("0x3f") << 0x003F40EFu << qint64(-1);
    QTest::newRow("0xff") << 0x00FF40EFu << qint64(-1);
}

void TestBootInfo::flashSize()
{
    QFETCH(quint32, flashId);
    QFETCH(qint64, size);
    const std::optional<quint32> decoded = BootInfo::fromWire(record("v", flashId)).flashSize();
    // Compared as qint64, where -1 for "no size" cannot coincide with any quint32 value.
    QCOMPARE(decoded ? qint64(*decoded) : qint64(-1), size);
}

QTEST_GUILESS_MAIN(TestBootInfo)
#include "test_bootinfo.moc"
