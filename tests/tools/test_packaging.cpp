// The Debian package is never made without its manual pages: configuring
// stops when help2man is missing (unless a build without pages is asked for),
// and the check cpack runs on the staged files refuses a program without
// its page.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr int cmakeWaitMs = 120000;

struct CMakeRun
{
    int exitCode = -1;
    QByteArray output; // stdout and stderr
};

CMakeRun runCMake(const QStringList &arguments)
{
    QProcess cmake;
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral(KAVEL_CMAKE), arguments);
    CMakeRun run;
    if (!cmake.waitForFinished(cmakeWaitMs)) {
        cmake.kill();
        cmake.waitForFinished();
        run.output = "cmake did not finish in time";
        return run;
    }
    run.exitCode = cmake.exitStatus() == QProcess::NormalExit ? cmake.exitCode() : -1;
    run.output = cmake.readAll();
    return run;
}

bool makeFile(const QString &path)
{
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

} // namespace

class TestPackaging : public QObject
{
    Q_OBJECT

private slots:
    void configuringWithoutHelp2manStops();
    void stagedPackageNeedsEveryManualPage_data();
    void stagedPackageNeedsEveryManualPage();
};

void TestPackaging::configuringWithoutHelp2manStops()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A help2man that is not there, as on a machine without it.
    const QStringList configure{"-S", KAVEL_SOURCE_DIR, "-B", dir.filePath("build"),
                                "-DCMAKE_CXX_COMPILER=" KAVEL_CXX_COMPILER, "-DKAVEL_QT_VERSION=" KAVEL_QT_VERSION,
                                "-DKAVEL_BUILD_TESTS=OFF", "-DKAVEL_HELP2MAN=" + dir.filePath("no/help2man")};
    const CMakeRun stopped = runCMake(configure);
    QVERIFY2(stopped.exitCode != 0, stopped.output.constData());
    QVERIFY2(stopped.output.contains("help2man, which makes the programs' manual pages, is not installed"),
             stopped.output.constData());
    QVERIFY2(stopped.output.contains("-DKAVEL_WITH_MANUAL_PAGES=OFF"), stopped.output.constData());

    // Asked for on purpose, a build without pages configures, and says so.
    const CMakeRun withoutPages = runCMake(configure + QStringList{"-DKAVEL_WITH_MANUAL_PAGES=OFF"});
    QVERIFY2(withoutPages.exitCode == 0, withoutPages.output.constData());
    QVERIFY2(withoutPages.output.contains("No manual pages (KAVEL_WITH_MANUAL_PAGES is OFF)"),
             withoutPages.output.constData());
}

void TestPackaging::stagedPackageNeedsEveryManualPage_data()
{
    QTest::addColumn<QStringList>("programs");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QString>("refusal"); // empty: the package may be made

    QTest::newRow("every page") << QStringList{"kavel-nt-logger", "kavel-ntlog"}
                                << QStringList{"kavel-nt-logger", "kavel-ntlog"} << QString();
    QTest::newRow("no pages at all") << QStringList{"kavel-nt-logger", "kavel-ntlog"} << QStringList()
                                     << "no manual page for kavel-nt-logger, kavel-ntlog";
    QTest::newRow("one page missing") << QStringList{"kavel-fwbuild", "kavel-logger-sim", "kavel-ntlog"}
                                      << QStringList{"kavel-fwbuild", "kavel-ntlog"}
                                      << "no manual page for kavel-logger-sim.";
    // A page without its program does not stand in for another's.
    QTest::newRow("page of another name") << QStringList{"kavel-ntlog"} << QStringList{"kavel-ntlog-old"}
                                          << "no manual page for kavel-ntlog.";
}

void TestPackaging::stagedPackageNeedsEveryManualPage()
{
    QFETCH(QStringList, programs);
    QFETCH(QStringList, pages);
    QFETCH(QString, refusal);
    QTemporaryDir staging;
    QVERIFY(staging.isValid());
    for (const QString &program : programs)
        QVERIFY(makeFile(staging.filePath("usr/bin/" + program)));
    for (const QString &page : pages)
        QVERIFY(makeFile(staging.filePath("usr/share/man/man1/" + page + ".1.gz")));

    // The variables cpack sets, and those the package's settings pass on.
    const CMakeRun check = runCMake({"-DCPACK_TEMPORARY_DIRECTORY=" + staging.path(),
                                     "-DCPACK_PACKAGING_INSTALL_PREFIX=/usr", "-DCPACK_KAVEL_BINDIR=bin",
                                     "-DCPACK_KAVEL_MANDIR=share/man", "-P", KAVEL_CHECK_MANUAL_PAGES});
    if (refusal.isEmpty()) {
        QVERIFY2(check.exitCode == 0, check.output.constData());
    } else {
        QVERIFY2(check.exitCode != 0, check.output.constData());
        // CMake breaks long messages into lines: compare the words.
        const QString words = QString::fromUtf8(check.output).simplified();
        QVERIFY2(words.contains("No package made: " + refusal), qPrintable(words));
        QVERIFY2(words.contains("apt-get install help2man"), qPrintable(words));
    }
}

QTEST_GUILESS_MAIN(TestPackaging)
#include "test_packaging.moc"
