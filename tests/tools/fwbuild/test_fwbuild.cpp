// The firmware file builder (kavel-fwbuild) and the check value it shares
// with the simulated logger; what its output does to what has the name: a
// file replaced as a whole (also through a link, and never in part on a full
// disk), a FIFO and a device written into and never replaced, a folder, a
// disk, a read-only folder and a terminal refused, "-" for stdout.
#include "cli/pseudoterminal.h"
#include "cli/toolprocess.h"
#include "support/filesizelimit.h"
#include "support/namedpipe.h"
#include "support/platformsupport.h"
#include "common/crc16.h"
#include "firmwarefile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::nodeKind;
using toolprocess::readFile;

namespace {

constexpr int builderWaitMs = 30000;

// What the builder's child gets between fork and exec, set by BuilderProcess.
qint64 childFileSizeLimit = 0; // none
bool childWithoutRoot = false;
void setUpChild()
{
    if (childFileSizeLimit > 0)
        testsupport::FileSizeLimit::limitThisProcess(childFileSizeLimit, testsupport::FileSizeLimit::Signal::Ignored);
    if (childWithoutRoot)
        testsupport::withoutRootPrivileges();
}

// kavel-fwbuild as a child, optionally with writes beyond a size failing as
// on a full disk, or (when the test runs as root) as the user nobody, whom
// a read-only folder keeps out.
class BuilderProcess : public QProcess
{
public:
    explicit BuilderProcess(qint64 fileSizeLimit = 0, bool withoutRoot = false)
    {
        childFileSizeLimit = fileSizeLimit;
        childWithoutRoot = withoutRoot;
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        setChildProcessModifier(setUpChild);
#endif
    }

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
protected:
    // Qt 5 runs code in the child only in a subclass.
    void setupChildProcess() override
    {
        setUpChild();
    }
#endif
};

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
    void replacesFiles_data();
    void replacesFiles();
    void writesIntoDevices_data();
    void writesIntoDevices();
    void writesIntoFifo();
    void refusesTargets_data();
    void refusesTargets();
    void fullDiskKeepsOldFile();
    void standardOutput();
    void standardOutputTerminal();

private:
    int runBuilder(const QStringList &arguments, QByteArray *errors = nullptr, QByteArray *output = nullptr);
    // The builder with the test's two images, written to `out`; run by the
    // command `wrapper` when one is given.
    int build(BuilderProcess &builder, const QString &out, QByteArray *errors, QByteArray *output = nullptr,
              const QStringList &wrapper = {});
    QString writeImage(const QString &name, const QByteArray &bytes);

    QTemporaryDir dir;
    // What the builder writes for the test's images, to a new regular file.
    QByteArray reference;
};

void TestFwBuild::initTestCase()
{
    QVERIFY(dir.isValid());
    QVERIFY(!writeImage("target-rom", QByteArray(3000, '\x5a')).isEmpty());
    BuilderProcess builder;
    QByteArray errors;
    QCOMPARE(build(builder, dir.filePath("reference.fw"), &errors), 0);
    reference = readFile(dir.filePath("reference.fw"));
    QCOMPARE(reference.size(), 3000 * 2 + 25);
}

int TestFwBuild::build(BuilderProcess &builder, const QString &out, QByteArray *errors, QByteArray *output,
                       const QStringList &wrapper)
{
    const QStringList arguments{"--rom0",
                                dir.filePath("target-rom"),
                                "--rom0-address",
                                "0x2000",
                                "--rom1",
                                dir.filePath("target-rom"),
                                "--rom1-address",
                                "0x102000",
                                "-o",
                                out};
    if (wrapper.isEmpty())
        builder.start(QStringLiteral(KAVEL_FWBUILD), arguments);
    else
        builder.start(wrapper.first(), wrapper.mid(1) + QStringList{QStringLiteral(KAVEL_FWBUILD)} + arguments);
    if (!builder.waitForFinished(builderWaitMs))
        return -1;
    *errors = builder.readAllStandardError();
    if (output)
        *output = builder.readAllStandardOutput();
    return builder.exitStatus() == QProcess::NormalExit ? builder.exitCode() : -1;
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

void TestFwBuild::replacesFiles_data()
{
    QTest::addColumn<QString>("before");  // what has the name "out"
    QTest::addColumn<QString>("written"); // the file that gets the bytes

    QTest::newRow("new file") << "nothing"
                              << "out";
    QTest::newRow("file") << "file"
                          << "out";
    QTest::newRow("link to a file") << "link to a file"
                                    << "target";
    QTest::newRow("link to nowhere") << "link to nowhere"
                                     << "target";
    QTest::newRow("link to a link") << "link to a link"
                                    << "target";
}

// A file is replaced as a whole, its permissions kept; a link stays a link
// and what it leads to gets the bytes (created if missing).
void TestFwBuild::replacesFiles()
{
    QFETCH(QString, before);
    QFETCH(QString, written);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString out = work.filePath("out");
    const QString target = work.filePath("target");
    if (before.startsWith("link"))
        KAVEL_SKIP_WITHOUT(SymbolicLinks);
    if (before == "file" || before == "link to a file") {
        QFile old(before == "file" ? out : target);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write(QByteArray(50000, 'o')) == 50000);
        old.close();
        QVERIFY(old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    }
    if (before == "link to a link") {
        QVERIFY(QFile::link("target", work.filePath("middle")));
        QVERIFY(QFile::link("middle", out));
    } else if (before.startsWith("link")) {
        // Relative, as a user makes one: it leads from the link's folder.
        QVERIFY(QFile::link("target", out));
    }
    const QString kindBefore = nodeKind(out);

    BuilderProcess builder;
    QByteArray errors;
    QByteArray output;
    QCOMPARE(build(builder, out, &errors, &output), 0);
    QVERIFY2(output.contains(QStringLiteral("wrote %1 (%2 bytes)").arg(out).arg(reference.size()).toUtf8()),
             output.constData());
    QCOMPARE(readFile(work.filePath(written)), reference);
    QCOMPARE(nodeKind(out), kindBefore == "missing" ? QStringLiteral("file") : kindBefore);
    if (before == "file" || before == "link to a file") {
        const QFile::Permissions kept = QFile::permissions(work.filePath(written));
        QVERIFY(kept & QFile::WriteOwner);
        // Where a file has bits for its group and others, all of them kept.
        if (testsupport::missingFeature(testsupport::PlatformFeature::FilePermissionBits).isEmpty())
            QCOMPARE(kept & QFile::Permissions(0x7077), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    }
    // Nothing else is left in the folder (no temporary file).
    QStringList expected{"out", "target", "middle"};
    QStringList entries =
        QDir(work.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        QVERIFY2(expected.contains(entry), qPrintable(entry));
}

void TestFwBuild::writesIntoDevices_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("null device") << "/dev/null" << 0 << "wrote %1 (6025 bytes)";
    QTest::newRow("full device") << "/dev/full" << 4 << "cannot write %1: No space left on device";
}

// A character device is written into and stays what it was: /dev/null for
// a check that writes nothing, /dev/full as a disk that takes nothing. The
// system's own devices only where a wrong builder could not replace them:
// root gets a node of the same kind in the test's folder, or, where it
// cannot make one (in a user namespace, as under ctest), the device bound
// onto a file of the test's in a mount namespace of the builder's own (a
// mount point is never renamed over); a user whom /dev keeps out, the
// system's device itself.
void TestFwBuild::writesIntoDevices()
{
    QFETCH(QString, device);
    QFETCH(int, status);
    QFETCH(QString, message);
    KAVEL_SKIP_WITHOUT(FullDevice);
    if (!QFileInfo::exists(device))
        QSKIP("this system has no such device");
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QString out = work.filePath("device");
    QStringList wrapper;
    QString kind = QStringLiteral("character device");
    if (testsupport::makeCharacterDeviceLike(out, device)) {
        // A node of the test's own.
    } else if (!testsupport::runsAsRoot()) {
        out = device;
        if (QFileInfo(QFileInfo(device).absolutePath()).isWritable())
            QSKIP("this user could replace the system's device, and cannot make one of its own");
    } else {
        KAVEL_SKIP_WITHOUT(LinuxPrograms);
        QVERIFY(QFile(out).open(QIODevice::WriteOnly));
        wrapper = QStringList{"unshare", "--mount", "sh", "-ec", "mount --bind \"$0\" \"$1\"; shift; exec \"$@\"",
                              device,    out};
        // Outside the builder's namespace the file under the device.
        kind = QStringLiteral("file");
    }
    QCOMPARE(nodeKind(out), kind);

    BuilderProcess builder;
    QByteArray errors;
    QByteArray output;
    const int exitCode = build(builder, out, &errors, &output, wrapper);
    if (out == device && nodeKind(out) != kind)
        qFatal("kavel-fwbuild replaced the system's %s: it is a %s now; make it again with mknod", qPrintable(device),
               qPrintable(nodeKind(device)));
    QCOMPARE(nodeKind(out), kind);
    QCOMPARE(QFileInfo(out).size(), qint64(0));
    QVERIFY2(exitCode == status, errors.constData());
    QVERIFY2((output + errors).contains(testsupport::nativeLineEnds(message.arg(out)).toUtf8()),
             (output + errors).constData());
}

// A FIFO is written into, never replaced: its reader gets the file.
void TestFwBuild::writesIntoFifo()
{
    KAVEL_SKIP_WITHOUT(NamedPipes);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString out = work.filePath("fifo");
    // Its reading end is open, so the builder's open does not wait, and the
    // file fits into the pipe's buffer, so the builder ends before the read.
    testsupport::NamedPipe fifo(out);
    QVERIFY(fifo.isOpen());

    BuilderProcess builder;
    QByteArray errors;
    QCOMPARE(build(builder, out, &errors), 0);
    QCOMPARE(nodeKind(out), QStringLiteral("FIFO"));
    QCOMPARE(fifo.read(1 << 20), reference);
}

void TestFwBuild::refusesTargets_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");

    QTest::newRow("folder") << "folder"
                            << "cannot write %1: it is a folder";
    QTest::newRow("block device") << "block device"
                                  << "cannot write %1: it is a block device (a disk or a partition), which is never "
                                     "written to";
    QTest::newRow("read-only file") << "read-only file"
                                    << "cannot write %1: Permission denied";
    QTest::newRow("new file in a read-only folder") << "read-only folder"
                                                    << "cannot write %1: Permission denied";
    QTest::newRow("file in a read-only folder")
        << "file in a read-only folder"
        << "cannot write %1: cannot make a new file beside it in %2: Permission denied";
    // The same for root, whom no permission bits keep out: the folder
    // mounted read-only in a mount namespace of the builder's own.
    QTest::newRow("file on a read-only mount")
        << "file on a read-only mount"
        << "cannot write %1: cannot make a new file beside it in %2: Read-only file system";
}

// What cannot take the file is refused with the reason (status 4), and
// stays as it was: a writable file in a folder that takes no new file is
// not written in place (a failure half way would leave it broken).
void TestFwBuild::refusesTargets()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QString out = work.filePath("out");
    bool withoutRoot = false;
    QStringList wrapper;
    if (kind == "folder") {
        QVERIFY(QDir(work.path()).mkdir("out"));
        QVERIFY(QFile(QDir(out).filePath("inside")).open(QIODevice::WriteOnly));
    } else if (kind == "block device") {
        if (!testsupport::makeBlockDeviceWithoutDriver(out))
            QSKIP("only root makes a device node");
    } else if (kind == "file on a read-only mount") {
        KAVEL_SKIP_WITHOUT(LinuxPrograms);
        if (!testsupport::runsAsRoot())
            QSKIP("only root makes a mount namespace of its own here");
        QVERIFY(QDir(work.path()).mkdir("read-only"));
        out = work.filePath("read-only/out");
        QFile old(out);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old contents") == 12);
        wrapper = QStringList{"unshare",
                              "--mount",
                              "sh",
                              "-ec",
                              "mount --bind \"$0\" \"$0\"; mount -o remount,bind,ro \"$0\"; exec \"$@\"",
                              work.filePath("read-only")};
    } else {
        KAVEL_SKIP_WITHOUT(FolderWriteBits);
        // As root the builder runs as nobody, who needs a way in.
        withoutRoot = testsupport::runsAsRoot();
        if (withoutRoot && !testsupport::childCanRunAsNobody())
            QSKIP("permission bits keep root out of nothing, and no other user can be had here (a user namespace "
                  "of root alone)");
        const QFile::Permissions everyone = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                            | QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(dir.path(), everyone | QFile::WriteOwner));
        QVERIFY(
            QFile::setPermissions(dir.filePath("target-rom"), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        QVERIFY(QFile::setPermissions(work.path(), everyone | QFile::WriteOwner));
        QVERIFY(QDir(work.path()).mkdir("read-only"));
        out = work.filePath("read-only/out");
        if (kind != "read-only folder") {
            QFile old(out);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old contents") == 12);
            old.close();
            // Writable by everyone, or by no one in a folder that is.
            QVERIFY(old.setPermissions(kind == "read-only file" ? everyone : QFile::Permissions(0x6666)));
        }
        QVERIFY(QFile::setPermissions(work.filePath("read-only"),
                                      kind == "read-only file" ? QFile::Permissions(0x7777) : everyone));
    }
    const QString kindBefore = nodeKind(out);
    const QByteArray bytesBefore = kindBefore == "file" ? readFile(out) : QByteArray();

    BuilderProcess builder(0, withoutRoot);
    QByteArray errors;
    QByteArray output;
    const int exitCode = build(builder, out, &errors, &output, wrapper);
    QFile::setPermissions(work.filePath("read-only"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(exitCode == 4, errors.constData());
    const QString expected = QString(message).replace(QLatin1String("%2"), QFileInfo(out).absolutePath()).arg(out);
    QVERIFY2(errors.contains(testsupport::nativeLineEnds(expected).toUtf8()), errors.constData());
    QVERIFY2(output.isEmpty(), output.constData());
    QCOMPARE(nodeKind(out), kindBefore);
    QCOMPARE(kindBefore == "file" ? readFile(out) : QByteArray(), bytesBefore);
    const QDir folder(QFileInfo(out).absolutePath());
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot).size(),
             kindBefore == "missing" ? 0 : 1);
}

// A disk that fills up half way leaves the old file as it was and no
// partial file behind, and says why, in the system's words.
void TestFwBuild::fullDiskKeepsOldFile()
{
    KAVEL_SKIP_WITHOUT(FileSizeLimits);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString out = work.filePath("out.fw");
    QFile old(out);
    QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old contents") == 12);
    old.close();

    // Room for a part of the file only: the write fails with EFBIG.
    BuilderProcess builder(4000);
    QByteArray errors;
    QByteArray output;
    QCOMPARE(build(builder, out, &errors, &output), 4);
    QVERIFY2(errors.contains(QStringLiteral("cannot write %1: File too large").arg(out).toUtf8()), errors.constData());
    QVERIFY2(output.isEmpty(), output.constData());
    QCOMPARE(readFile(out), QByteArray("old contents"));
    QCOMPARE(QDir(work.path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"out.fw"});
}

// "-" writes the file to stdout, and what the builder tells to stderr.
void TestFwBuild::standardOutput()
{
    BuilderProcess builder;
    builder.setWorkingDirectory(dir.path());
    QByteArray errors;
    QByteArray output;
    QCOMPARE(build(builder, "-", &errors, &output), 0);
    QCOMPARE(output, reference);
    QVERIFY2(
        errors.contains(
            testsupport::nativeLineEnds(
                QStringLiteral("rom1: 0x102000 to 0x102bb7 (3000 bytes), crc 0x%1\nwrote standard output (%2 bytes)\n")
                    .arg(Crc16::compute(QByteArray(3000, '\x5a')), 4, 16, QLatin1Char('0'))
                    .arg(reference.size()))
                .toUtf8()),
        errors.constData());
    QVERIFY(!QFile::exists(dir.filePath("-")));
}

// Binary bytes never go onto a terminal.
void TestFwBuild::standardOutputTerminal()
{
    KAVEL_SKIP_WITHOUT(PseudoTerminals);
    toolprocess::PseudoTerminal terminal;
    QVERIFY(terminal.isOpen());
    BuilderProcess builder;
    builder.setStandardOutputFile(terminal.path());
    builder.start(QStringLiteral(KAVEL_FWBUILD),
                  {"--rom0", dir.filePath("target-rom"), "--rom0-address", "0x2000", "--rom1",
                   dir.filePath("target-rom"), "--rom1-address", "0x102000", "-o", "-"});
    QVERIFY(terminal.waitForFinished(builder, QDeadlineTimer(builderWaitMs)));
    QCOMPARE(builder.exitCode(), 4);
    const QByteArray errors = builder.readAllStandardError();
    QVERIFY2(errors.contains("kavel-fwbuild: cannot write standard output: the standard output is a terminal; "
                             "redirect it to a file or a pipe"),
             errors.constData());
    QCOMPARE(terminal.shown(), QByteArray());
}

QTEST_GUILESS_MAIN(TestFwBuild)
#include "test_fwbuild.moc"
