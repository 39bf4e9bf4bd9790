// The firmware file builder (kavel-fwbuild) and the check value it shares
// with the simulated logger.
#include "common/crc16.h"
#include "firmware/firmwarefile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestFwBuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void crcCheckValues_data();
    void crcCheckValues();
    void crcRunsOnInParts();
    void buildsReadableFile();
    void refuses_data();
    void refuses();

private:
    int runBuilder(const QStringList &arguments, QByteArray *errors = nullptr);
    QString writeImage(const QString &name, const QByteArray &bytes);

    QTemporaryDir dir;
};

void TestFwBuild::initTestCase()
{
    QVERIFY(dir.isValid());
}

int TestFwBuild::runBuilder(const QStringList &arguments, QByteArray *errors)
{
    QProcess builder;
    builder.start(QStringLiteral(KAVEL_FWBUILD), arguments);
    if (!builder.waitForFinished(30000))
        return -1;
    if (errors)
        *errors = builder.readAllStandardError();
    return builder.exitStatus() == QProcess::NormalExit ? builder.exitCode() : -1;
}

QString TestFwBuild::writeImage(const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

void TestFwBuild::crcCheckValues_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<quint16>("crc");
    // The published check value of CRC-16/CCITT-FALSE, and edge inputs.
    QTest::newRow("123456789") << QByteArray("123456789") << quint16(0x29B1);
    QTest::newRow("empty") << QByteArray() << quint16(0xFFFF);
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << quint16(0xE1F0);
    QTest::newRow("A") << QByteArray("A") << quint16(0xB915);
}

void TestFwBuild::crcCheckValues()
{
    QFETCH(QByteArray, data);
    QTEST(Crc16::compute(data), "crc");
}

void TestFwBuild::crcRunsOnInParts()
{
    const QByteArray data("The quick brown fox jumps over the lazy dog");
    quint16 crc = Crc16::initialValue;
    crc = Crc16::update(crc, data.constData(), 10);
    crc = Crc16::update(crc, data.constData() + 10, data.size() - 10);
    QCOMPARE(crc, Crc16::compute(data));
}

void TestFwBuild::buildsReadableFile()
{
    QByteArray image0(3000, Qt::Uninitialized);
    QByteArray image1(1025, Qt::Uninitialized);
    for (int i = 0; i < image0.size(); ++i)
        image0[i] = char(i * 31);
    for (int i = 0; i < image1.size(); ++i)
        image1[i] = char(i * 17 + 5);
    const QString out = dir.filePath("built.fw");
    QByteArray errors;
    QCOMPARE(runBuilder({"--rom0", writeImage("rom0.bin", image0), "--rom0-address", "0x002000", "--rom1",
                         writeImage("rom1.bin", image1), "--rom1-address", "1056768", "-o", out},
                        &errors),
             0);

    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    FirmwareFile firmware;
    QVERIFY(FirmwareFile::read(file, &firmware));
    QVERIFY(file.atEnd());
    QCOMPARE(firmware.roms[0].header.offset, 0x002000u);
    QCOMPARE(firmware.roms[0].data, image0);
    QCOMPARE(firmware.roms[0].header.crc, Crc16::compute(image0));
    QCOMPARE(firmware.roms[1].header.offset, 0x102000u);
    QCOMPARE(firmware.roms[1].data, image1);
    QCOMPARE(firmware.roms[1].header.crc, Crc16::compute(image1));
}

void TestFwBuild::refuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no rom1") << QStringList{"--rom0", "@rom0", "--rom0-address", "0x2000", "-o", "@out"}
                             << "--rom1 and --rom1-address are both required";
    QTest::newRow("no address") << QStringList{"--rom0", "@rom0", "--rom1", "@rom0", "--rom1-address", "0", "-o",
                                               "@out"}
                                << "--rom0 and --rom0-address are both required";
    QTest::newRow("bad address") << QStringList{"--rom0", "@rom0", "--rom0-address", "0x2000", "--rom1", "@rom0",
                                                "--rom1-address", "0xZZ", "-o", "@out"}
                                 << "is not a flash address";
    QTest::newRow("missing image") << QStringList{"--rom0", "@rom0", "--rom0-address", "0x2000", "--rom1",
                                                  "@nothing", "--rom1-address", "0x102000", "-o", "@out"}
                                   << "cannot read";
    QTest::newRow("empty image") << QStringList{"--rom0", "@empty", "--rom0-address", "0x2000", "--rom1", "@rom0",
                                                "--rom1-address", "0x102000", "-o", "@out"}
                                 << "is empty";
    QTest::newRow("no output") << QStringList{"--rom0", "@rom0", "--rom0-address", "0x2000", "--rom1", "@rom0",
                                              "--rom1-address", "0x102000"}
                               << "-o/--output is required";
}

void TestFwBuild::refuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    writeImage("rom0", "some image");
    writeImage("empty", QByteArray());
    for (QString &argument : arguments) {
        if (argument.startsWith('@'))
            argument = dir.filePath(argument.mid(1));
    }
    QByteArray errors;
    QCOMPARE(runBuilder(arguments, &errors), 2);
    QVERIFY2(errors.contains(message.toUtf8()), errors.constData());
    QVERIFY(!QFile::exists(dir.filePath("out")));
}

QTEST_GUILESS_MAIN(TestFwBuild)
#include "test_fwbuild.moc"
