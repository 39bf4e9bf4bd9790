// The firmware file builder (kavel-fwbuild) and the check value it shares
// with the simulated logger.
#include "support/platformsupport.h"
#include "common/crc16.h"
#include "firmwarefile.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A whole command line: the image "@rom0" at both addresses, written to "@out".
QStringList packBoth(const QString &rom0Address, const QString &rom1Address)
{
    return {"--rom0", "@rom0",          "--rom0-address", rom0Address, "--rom1",
            "@rom0",  "--rom1-address", rom1Address,      "-o",        "@out"};
}

} // namespace

class TestFwBuild : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void crcCheckValues_data();
    void crcCheckValues();
    void crcRunsOnInParts();
    void buildsReadableFile();
    void acceptsAdjacentImages();
    void helpAndVersion();
    void helpExampleRuns();
    void refuses_data();
    void refuses();

private:
    int runBuilder(const QStringList &arguments, QByteArray *errors = nullptr, QByteArray *output = nullptr);
    QString writeImage(const QString &name, const QByteArray &bytes);

    QTemporaryDir dir;
};

void TestFwBuild::initTestCase()
{
    QVERIFY(dir.isValid());
}

int TestFwBuild::runBuilder(const QStringList &arguments, QByteArray *errors, QByteArray *output)
{
    QProcess builder;
    builder.start(QStringLiteral(KAVEL_FWBUILD), arguments);
    if (!builder.waitForFinished(30000))
        return -1;
    if (errors)
        *errors = builder.readAllStandardError();
    if (output)
        *output = builder.readAllStandardOutput();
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
    QByteArray output;
    QCOMPARE(runBuilder({"--rom0", writeImage("rom0.bin", image0), "--rom0-address", "0x002000", "--rom1",
                         writeImage("rom1.bin", image1), "--rom1-address", "1056768", "-o", out},
                        &errors, &output),
             0);
    // It says where each image goes, whichever way the address was written.
    QVERIFY2(output.contains("rom0: 0x002000 to 0x002bb7 (3000 bytes)"), output.constData());
    QVERIFY2(output.contains("rom1: 0x102000 to 0x102400 (1025 bytes)"), output.constData());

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

void TestFwBuild::acceptsAdjacentImages()
{
    // rom1 begins right after rom0's last byte: no overlap.
    const QString image = writeImage("ten.bin", "0123456789");
    const QString out = dir.filePath("adjacent.fw");
    QByteArray errors;
    QCOMPARE(runBuilder({"--rom0", image, "--rom0-address", "0x2000", "--rom1", image, "--rom1-address", "0x200a", "-o",
                         out},
                        &errors),
             0);
    QVERIFY2(errors.isEmpty(), errors.constData());
    QVERIFY(QFile::exists(out));
}

void TestFwBuild::helpAndVersion()
{
    QByteArray errors;
    QByteArray help;
    QCOMPARE(runBuilder({"--help"}, &errors, &help), 0);
    // The bare name, not the path it was started with.
    QVERIFY2(help.startsWith(testsupport::nativeLineEnds(QStringLiteral("Usage: kavel-fwbuild [options]\n")).toUtf8()),
             help.constData());
    for (const char *line : {"--rom0-address", "Exit status:", "  2  usage error", "  4  an image cannot be read",
                             "  5  an image is empty"})
        QVERIFY2(help.contains(line), line);

    // Windows' way and its dash form ask for the same help.
    for (const char *windowsHelp : {"/?", "-?"}) {
        QByteArray asked;
        QCOMPARE(runBuilder({QString::fromLatin1(windowsHelp)}, &errors, &asked), 0);
        QCOMPARE(asked, help);
    }

    QByteArray version;
    QCOMPARE(runBuilder({"--version"}, &errors, &version), 0);
    QCOMPARE(version, testsupport::nativeLineEnds(QStringLiteral("kavel-fwbuild " KAVEL_VERSION "\n")).toUtf8());
    QVERIFY(errors.isEmpty());
}

// The help's example is one command line that works as it stands, in a
// POSIX shell and in the Command Prompt alike (no line continued with "\\"):
// run with two images of the names it uses, it writes the file it names.
void TestFwBuild::helpExampleRuns()
{
    QByteArray help;
    QCOMPARE(runBuilder({"--help"}, nullptr, &help), 0);
    const QStringList lines = QString::fromUtf8(help).remove(QLatin1Char('\r')).split(QLatin1Char('\n'));
    const int example = lines.indexOf(QRegularExpression(QStringLiteral("^Example.*:$")));
    QVERIFY2(example >= 0 && example + 1 < lines.size(), help.constData());
    const QString commandLine = lines.at(example + 1).trimmed();
    QVERIFY2(!commandLine.endsWith(QLatin1Char('\\')), qPrintable(commandLine));
    QStringList words = commandLine.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(words.value(0), QStringLiteral("kavel-fwbuild"));
    words.removeFirst();

    QTemporaryDir work;
    QVERIFY(work.isValid());
    const int output = words.indexOf(QStringLiteral("-o")) + 1;
    QVERIFY(output > 0 && output < words.size());
    for (const char *image : {"--rom0", "--rom1"}) {
        const int at = words.indexOf(QString::fromLatin1(image)) + 1;
        QVERIFY(at > 0 && at < words.size());
        QFile file(work.filePath(words.at(at)));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, '\x5a')) == 4096);
    }
    QProcess builder;
    builder.setWorkingDirectory(work.path());
    builder.start(QStringLiteral(KAVEL_FWBUILD), words);
    QVERIFY(builder.waitForFinished(30000));
    QVERIFY2(builder.exitCode() == 0, builder.readAllStandardError().constData());
    QVERIFY(QFileInfo(work.filePath(words.at(output))).size() > 0);
}

void TestFwBuild::refuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("no rom1") << QStringList{"--rom0", "@rom0", "--rom0-address", "0x2000", "-o", "@out"} << 2
                             << "--rom1 and --rom1-address are both required";
    QTest::newRow("no address") << QStringList{"--rom0",         "@rom0", "--rom1", "@rom0",
                                               "--rom1-address", "0",     "-o",     "@out"}
                                << 2 << "--rom0 and --rom0-address are both required";
    QTest::newRow("bad address") << packBoth("0x2000", "0xZZ") << 2 << "is not a flash address";
    QTest::newRow("missing image") << QStringList{"--rom0",   "@rom0",          "--rom0-address", "0x2000", "--rom1",
                                                  "@nothing", "--rom1-address", "0x102000",       "-o",     "@out"}
                                   << 4 << "cannot read";
    QTest::newRow("empty image") << QStringList{"--rom0", "@empty",         "--rom0-address", "0x2000", "--rom1",
                                                "@rom0",  "--rom1-address", "0x102000",       "-o",     "@out"}
                                 << 5 << "is empty";
    QTest::newRow("no output") << QStringList{"--rom0", "@rom0", "--rom0-address", "0x2000",
                                              "--rom1", "@rom0", "--rom1-address", "0x102000"}
                               << 2 << "-o/--output is required";
    // "some image" is 10 bytes long.
    QTest::newRow("same address") << packBoth("0x2000", "8192") << 2
                                  << "the images overlap in the flash: rom0 takes 0x002000 to 0x002009 (10 bytes), "
                                     "rom1 takes 0x002000 to 0x002009 (10 bytes)";
    QTest::newRow("rom1 inside rom0") << packBoth("0x2000", "0x2009") << 2
                                      << "rom1 takes 0x002009 to 0x002012 (10 bytes)";
    QTest::newRow("rom0 ends in rom1") << packBoth("0x1ff7", "0x2000") << 2
                                       << "rom0 takes 0x001ff7 to 0x002000 (10 bytes)";
    QTest::newRow("past the address space")
        << packBoth("0x2000", "0xfffffffa") << 2 << "runs past the end of the 32-bit flash address space";
    // Read as octal (or as decimal) it would land somewhere else than meant.
    QTest::newRow("leading zero") << packBoth("002000", "0x102000") << 2 << "\"002000\" has a leading zero";
    QTest::newRow("signed address") << packBoth("-8192", "0x102000") << 2 << "is not a flash address";
    QTest::newRow("unknown option") << QStringList{"--rom0", "@rom0", "--rom2", "x"} << 2
                                    << "kavel-fwbuild: Unknown option 'rom2'.\nTry 'kavel-fwbuild --help'.";
    QTest::newRow("extra argument") << packBoth("0x2000", "0x102000") + QStringList{"rom2.bin"} << 2
                                    << "unexpected argument \"rom2.bin\"";
    QTest::newRow("unwritable output") << QStringList{"--rom0", "@rom0",       "--rom0-address", "0x2000",
                                                      "--rom1", "@rom0",       "--rom1-address", "0x102000",
                                                      "-o",     "@missing/out"}
                                       << 4 << "cannot write";
}

void TestFwBuild::refuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    writeImage("rom0", "some image");
    writeImage("empty", QByteArray());
    for (QString &argument : arguments) {
        if (argument.startsWith('@'))
            argument = dir.filePath(argument.mid(1));
    }
    QByteArray errors;
    QCOMPARE(runBuilder(arguments, &errors), status);
    QVERIFY2(errors.contains(testsupport::nativeLineEnds(message).toUtf8()), errors.constData());
    QVERIFY(!QFile::exists(dir.filePath("out")));
}

QTEST_GUILESS_MAIN(TestFwBuild)
#include "test_fwbuild.moc"
