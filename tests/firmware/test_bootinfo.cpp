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
    bytes[24] = char(0x5A);
    return bytes;
}

} // namespace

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
    QCOMPARE(info.romAddress[0], 0x00002000u);
    QCOMPARE(info.romAddress[1], 0x00102000u);
    QCOMPARE(info.romAddress[2], 0xFFFFFFFFu);
    QCOMPARE(info.romAddress[3], 0x80000001u);
    QCOMPARE(info.checksum, quint8(0x5A));
    QCOMPARE(info.flashId, 0x001640EFu);
    QCOMPARE(info.fwVersion.size(), 32);
    QCOMPARE(info.firmwareVersion(), QStringLiteral("v2.1"));
}

void TestBootInfo::shortAnswersReadAsZeros_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<quint32>("flashId");
    QTest::addColumn<QString>("version");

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
    QCOMPARE(info.magic, quint8(length > 0 ? 0xE1 : 0));
    if (length < 28)
        QCOMPARE(info.romAddress[0], 0u);
    if (flashId == 0)
        QCOMPARE(info.flashSize(), 1u);
}

void TestBootInfo::versionText_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    const QByteArray full32 = "0123456789abcdefghijklmnopqrstuv";
    QTest::newRow("plain") << QByteArray("v1.0.0") << "v1.0.0" << "v1.0.0";
    QTest::newRow("32 bytes, no terminator") << full32 << QString::fromLatin1(full32)
                                             << QString::fromLatin1(full32);
    QTest::newRow("zero inside") << QByteArray("v1\0hidden", 9) << "v1" << "v1";
    QTest::newRow("starts with zero") << QByteArray("\0v1", 3) << "" << "";
    QTest::newRow("markup") << QByteArray("<b>x</b> & \"y\"") << "<b>x</b> & \"y\""
                            << "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot;";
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
    QCOMPARE(info.firmwareVersion(), text);
    QCOMPARE(info.firmwareVersionHtml(), html);
}

void TestBootInfo::flashSize_data()
{
    QTest::addColumn<quint32>("flashId");
    QTest::addColumn<quint32>("size");

    QTest::newRow("4 MiB") << 0x001640EFu << 4194304u;
    QTest::newRow("1 MiB") << 0x001440C8u << 1048576u;
    QTest::newRow("16 MiB, byte 31 ignored") << 0xAB1840EFu << 16777216u;
    QTest::newRow("zero id") << 0u << 1u;
    QTest::newRow("only low five bits of the code") << 0x003640EFu << 4194304u;
    QTest::newRow("largest") << 0x001F0000u << 0x80000000u;
}

void TestBootInfo::flashSize()
{
    QFETCH(quint32, flashId);
    QFETCH(quint32, size);
    QCOMPARE(BootInfo::fromWire(record("v", flashId)).flashSize(), size);
}

QTEST_GUILESS_MAIN(TestBootInfo)
#include "test_bootinfo.moc"
