// Reading ".fw" files and choosing the image for a slot address.
#include "fakeupdatelogger.h"

#include "firmwarefile.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

using fwtest::RomFields;

// Feeds byte sequences packed in memory, and one real file, to FirmwareFile::read and compares the
// parsed headers, images and refusal reasons with what was packed. The layout exercised is the
// 5-byte magic, then for rom0 and rom1 in turn a 10-byte header followed by its image. Most tests
// go through readBytes(); rejects() calls the reader directly because it also needs the reason
// text. The choosing test parses a packed file first, then asks imageFor() for a target address.
class TestFirmwareFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds tests through the private slots, and runs a test once for each row that the
    // slot with the same name plus "_data" adds. Renaming one of a pair without the other breaks
    // that link.
    void readsBothImages_data();
    void readsBothImages();
    void rejects_data();
    void rejects();
    void ignoresBytesAfterRom1();
    void readsFromAFile();
    void chooses_data();
    void chooses();
};

namespace {

// The position is taken after the read whether or not it succeeded, so a caller can see how far
// the reader consumed the buffer.
bool readBytes(const QByteArray &bytes, FirmwareFile *file, qint64 *position = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    const bool ok = FirmwareFile::read(buffer, file);
    if (position)
        *position = buffer.pos();
    return ok;
}

QByteArray header(quint32 address, quint32 length, quint16 crc)
{
    // The array starts uninitialized, which is fine because the writes below cover it fully:
    // address in bytes 0 to 3, length in 4 to 7, CRC in 8 and 9, each little-endian.
    QByteArray bytes(10, Qt::Uninitialized);
    qToLittleEndian<quint32>(address, bytes.data());
    qToLittleEndian<quint32>(length, bytes.data() + 4);
    qToLittleEndian<quint16>(crc, bytes.data() + 8);
    return bytes;
}

} // namespace

void TestFirmwareFile::readsBothImages_data()
{
    QTest::addColumn<int>("length0");
    QTest::addColumn<int>("length1");
    QTest::newRow("both empty") << 0 << 0;
    QTest::newRow("1 and 1024") << 1 << 1024;
    QTest::newRow("1025 and 0") << 1025 << 0;
    QTest::newRow("large") << 600000 << 700001;
}

void TestFirmwareFile::readsBothImages()
{
    QFETCH(int, length0);
    QFETCH(int, length1);
    // Different pattern seeds let swapped images show up. The CRCs stay the same while the lengths
    // change from row to row, so the reader is expected to hand back the stored value, not to
    // check it against the image.
    const RomFields rom0{0x002000, fwtest::patternImage(length0, 1), 0xA1B2};
    // The highest values the address and CRC fields can hold, which would expose a narrowed or
    // sign-extended field.
    const RomFields rom1{0xFFFFFFFF, fwtest::patternImage(length1, 2), 0xFFFF};

    FirmwareFile file;
    QVERIFY(readBytes(fwtest::packWithCrcs(rom0, rom1), &file));
    QCOMPARE(file.roms[0].header.offset, rom0.address);
    QCOMPARE(file.roms[0].header.length, quint32(length0));
    QCOMPARE(file.roms[0].header.crc, rom0.crc);
    QCOMPARE(file.roms[0].data, rom0.image);
    QCOMPARE(file.roms[1].header.offset, rom1.address);
    QCOMPARE(file.roms[1].header.length, quint32(length1));
    QCOMPARE(file.roms[1].header.crc, rom1.crc);
    QCOMPARE(file.roms[1].data, rom1.image);
}

void TestFirmwareFile::rejects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason"); // which check failed, for the warning box

    const QString magic = QStringLiteral("the file does not begin with \"KAVEL\"");
    // 32 bytes in total: magic 5, header 10, "abc" 3, header 10, "defg" 4. The rows below cut this
    // at chosen offsets; left(5 + 10 + 2), for instance, keeps 2 of the 3 bytes of image 0.
    const QByteArray good = fwtest::packWithCrcs({0x2000, "abc", 1}, {0x102000, "defg", 2});
    QTest::newRow("empty file") << QByteArray() << magic;
    QTest::newRow("4 bytes of magic") << QByteArray("KAVE") << magic;
    QTest::newRow("magic in lower case") << QByteArray("kavel") + good.mid(5) << magic;
    QTest::newRow("other magic") << QByteArray("KAVEX") + good.mid(5) << magic;
    QTest::newRow("only the magic") << QByteArray("KAVEL") << "the file ends inside the header of rom0";
    QTest::newRow("ends inside rom0 header") << good.left(5 + 9) << "the file ends inside the header of rom0";
    QTest::newRow("ends inside image 0") << good.left(5 + 10 + 2)
                                         << "the header of rom0 gives a length of 3 bytes, but only 2 bytes follow";
    // The cut falls exactly after image 0, so rom0 is complete and the missing header must be
    // blamed on rom1.
    QTest::newRow("ends before rom1 header") << good.left(5 + 10 + 3) << "the file ends inside the header of rom1";
    QTest::newRow("ends inside rom1 header") << good.left(5 + 10 + 3 + 9) << "the file ends inside the header of rom1";
    QTest::newRow("ends inside image 1") << good.left(good.size() - 1)
                                         << "the header of rom1 gives a length of 4 bytes, but only 3 bytes follow";
    // Lengths that no slot can hold are refused, with the length named,
    // before any buffer of that size is allocated and whatever follows.
    const QString noSlot = QStringLiteral("the header of %1 gives a length of %2 bytes; no ROM slot holds more than "
                                          "16777216 bytes");
    // 2^31 is the first length that turns negative in a signed 32-bit integer; the reason must
    // still print it as 2147483648.
    QTest::newRow("rom0 length 2^31") << QByteArray("KAVEL") + header(0, 0x80000000u, 0) + QByteArray(100, 'x')
                                      << noSlot.arg("rom0").arg(2147483648u);
    // Nothing follows this header, yet the expected reason is the slot limit and not the missing
    // bytes, so the limit has to be tested first.
    QTest::newRow("rom0 length 2^32-1") << QByteArray("KAVEL") + header(0, 0xFFFFFFFFu, 0)
                                        << noSlot.arg("rom0").arg(4294967295u);
    // rom0 is valid with its single byte "x", so that the reader gets as far as the header of
    // rom1.
    QTest::newRow("rom1 length 2^31-1") << QByteArray("KAVEL") + header(0, 1, 0) + "x" + header(1, 0x7FFFFFFF, 0)
                                        << noSlot.arg("rom1").arg(2147483647u);
    // Present in full, an image one byte longer than 16 MiB is refused all
    // the same: it cannot fit any slot.
    const quint32 overCap = 16 * 1024 * 1024 + 1;
    QTest::newRow("rom0 of 16 MiB + 1 bytes, all there")
        << QByteArray("KAVEL") + header(0x2000, overCap, 0) + QByteArray(int(overCap), 'x') + header(0x102000, 1, 0)
               + "y"
        << noSlot.arg("rom0").arg(overCap);
    // Within the cap, a length that promises more than the file holds.
    QTest::newRow("rom0 of 16 MiB, 100 bytes there")
        << QByteArray("KAVEL") + header(0, 16 * 1024 * 1024, 0) + QByteArray(100, 'x')
        << "the header of rom0 gives a length of 16777216 bytes, but "
           "only 100 bytes follow";
}

void TestFirmwareFile::rejects()
{
    QFETCH(QByteArray, bytes);
    QBuffer buffer(&bytes);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    FirmwareFile file;
    // A marker that must survive the failed read. In the rows where rom1 is at fault, rom0 has
    // already been parsed, so the reader may fill the caller's object only once the whole file is
    // accepted.
    file.roms[0].data = "untouched";
    QString reason;
    QVERIFY(!FirmwareFile::read(buffer, &file, &reason));
    QCOMPARE(file.roms[0].data, QByteArray("untouched"));
    QTEST(reason, "reason");
}

void TestFirmwareFile::ignoresBytesAfterRom1()
{
    const QByteArray bytes = fwtest::packWithCrcs({0x2000, "abc", 1}, {0x102000, "defg", 2});
    FirmwareFile file;
    qint64 position = 0;
    QVERIFY(readBytes(bytes + QByteArray(5000, '\xEE'), &file, &position));
    // The reader must stop right behind image 1, at byte 32 here, leaving the 5000 extra bytes
    // unread.
    QCOMPARE(position, qint64(bytes.size()));
    QCOMPARE(file.roms[1].data, QByteArray("defg"));
}

void TestFirmwareFile::readsFromAFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const RomFields rom0{0x2000, fwtest::patternImage(5000, 3), 7};
    const RomFields rom1{0x102000, fwtest::patternImage(4096, 4), 8};
    QFile out(dir.filePath("a.fw"));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(fwtest::packWithCrcs(rom0, rom1));
    // Closing flushes QFile's write buffer; without it the second QFile below could see a
    // shortened file.
    out.close();

    QFile in(out.fileName());
    QVERIFY(in.open(QIODevice::ReadOnly));
    FirmwareFile file;
    QVERIFY(FirmwareFile::read(in, &file));
    QCOMPARE(file.roms[0].data, rom0.image);
    QCOMPARE(file.roms[1].data, rom1.image);
}

void TestFirmwareFile::chooses_data()
{
    QTest::addColumn<quint32>("address0");
    QTest::addColumn<quint32>("address1");
    QTest::addColumn<quint32>("target");
    QTest::addColumn<int>("chosen"); // -1: none

    QTest::newRow("rom0") << 0x2000u << 0x102000u << 0x2000u << 0;
    QTest::newRow("rom1") << 0x2000u << 0x102000u << 0x102000u << 1;
    QTest::newRow("both match: rom0") << 0x102000u << 0x102000u << 0x102000u << 0;
    QTest::newRow("none") << 0x2000u << 0x102000u << 0x202000u << -1;
    // Zero is an ordinary address here, not a mark for "no image", so rom1 must be found.
    QTest::newRow("address 0") << 0x2000u << 0u << 0u << 1;
}

void TestFirmwareFile::chooses()
{
    QFETCH(quint32, address0);
    QFETCH(quint32, address1);
    QFETCH(quint32, target);
    QFETCH(int, chosen);

    FirmwareFile file;
    // The CRCs 10 and 11 identify the images, which is why 10 + chosen is expected below.
    QVERIFY(readBytes(fwtest::packWithCrcs({address0, "zero", 10}, {address1, "one", 11}), &file));
    const FirmwareImage *image = file.imageFor(target);
    if (chosen < 0) {
        QVERIFY(!image);
        return;
    }
    QVERIFY(image);
    // Compares pointers, not contents: the result must point into file.roms itself, so it is valid
    // no longer than the file object.
    QCOMPARE(image, &file.roms[size_t(chosen)]);
    QCOMPARE(image->header.crc, quint16(10 + chosen));
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestFirmwareFile)
#include "test_firmwarefile.moc"
