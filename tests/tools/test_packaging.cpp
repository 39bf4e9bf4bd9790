// The Debian package is never made without its manual pages: configuring
// stops when help2man is missing (unless a build without pages is asked for),
// and the check cpack runs on the staged files refuses a program without
// its page. The Windows build's package installer adds deb-src entries for
// exactly the Debian archives apt uses.
#include <QDir>
#include <QFile>
#include <QMap>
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

using SourceFiles = QMap<QString, QByteArray>; // file name -> content

} // namespace

class TestPackaging : public QObject
{
    Q_OBJECT

private slots:
    void configuringWithoutHelp2manStops();
    void stagedPackageNeedsEveryManualPage_data();
    void stagedPackageNeedsEveryManualPage();
    void debSrcEntriesForTheArchivesInUse_data();
    void debSrcEntriesForTheArchivesInUse();
};

void TestPackaging::configuringWithoutHelp2manStops()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A help2man that is not there, as on a machine without it.
    const QStringList configure{"-S",
                                KAVEL_SOURCE_DIR,
                                "-B",
                                dir.filePath("build"),
                                "-DCMAKE_CXX_COMPILER=" KAVEL_CXX_COMPILER,
                                "-DKAVEL_QT_VERSION=" KAVEL_QT_VERSION,
                                "-DKAVEL_BUILD_TESTS=OFF",
                                "-DKAVEL_HELP2MAN=" + dir.filePath("no/help2man")};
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
    QTest::newRow("page of another name")
        << QStringList{"kavel-ntlog"} << QStringList{"kavel-ntlog-old"} << "no manual page for kavel-ntlog.";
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

void TestPackaging::debSrcEntriesForTheArchivesInUse_data()
{
    QTest::addColumn<SourceFiles>("sources");
    QTest::addColumn<QByteArray>("expected"); // what the deb-src file would hold

    // Archives are named by placeholders that the test turns into local
    // folders (file: URIs): no archive's address is written here.
    // As a Debian 12 image ships it: each stanza once more as deb-src, with
    // its comment lines, in the same order.
    const QByteArray shipped = "Types: deb\n"
                               "# the archive's snapshot\n"
                               "URIs: @ARCHIVE@/debian\n"
                               "Suites: bookworm bookworm-updates\n"
                               "Components: main\n"
                               "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n"
                               "\n"
                               "Types: deb\n"
                               "URIs: @ARCHIVE@/debian-security\n"
                               "Suites: bookworm-security\n"
                               "Components: main\n"
                               "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg\n";
    QByteArray shippedSources = shipped;
    shippedSources.replace("Types: deb\n", "Types: deb-src\n");
    QTest::newRow("deb822 as shipped") << SourceFiles{{"debian.sources", shipped}} << shippedSources;

    QTest::newRow("one-line entries")
        << SourceFiles{{"sources.list", "# the installer's list\n"
                                        "deb @ARCHIVE@/debian bookworm main contrib\n"
                                        "deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] "
                                        "@ARCHIVE@/debian-security bookworm-security main # security\n"}}
        << QByteArray("Types: deb-src\nURIs: @ARCHIVE@/debian\nSuites: bookworm\n"
                      "Components: main contrib\n"
                      "\n"
                      "Types: deb-src\nURIs: @ARCHIVE@/debian-security\nSuites: bookworm-security\n"
                      "Components: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n");

    // Nothing to add: sources there already (in another file or format),
    // disabled or commented entries, archives signed by another key.
    QTest::newRow("deb-src there already")
        << SourceFiles{{"sources.list", "deb @ARCHIVE@/debian bookworm main\n"},
                       {"own.sources", "Types: deb deb-src\nURIs: @OTHER@/debian\nSuites: bookworm\n"
                                       "Components: main\n"},
                       {"src.sources", "Types: deb-src\nURIs: @ARCHIVE@/debian\nSuites: bookworm\n"
                                       "Components: main\n"}}
        << QByteArray();
    QTest::newRow("disabled or commented")
        << SourceFiles{{"sources.list", "#deb @ARCHIVE@/debian bookworm main\n"},
                       {"off.sources", "Types: deb\nURIs: @ARCHIVE@/debian\nSuites: bookworm\n"
                                       "Components: main\nEnabled: no\n"}}
        << QByteArray();
    QTest::newRow("another archive's key")
        << SourceFiles{{"tool.list", "deb [signed-by=/usr/share/keyrings/tool.gpg] @OTHER@/apt stable main\n"},
                       {"tool.sources", "Types: deb\nURIs: @OTHER@/node\nSuites: nodistro\nComponents: main\n"
                                        "Signed-By: /usr/share/keyrings/tool.gpg\n"}}
        << QByteArray();

    // One suite of a stanza lacks its sources: the stanza is added whole.
    QTest::newRow("one suite lacks sources")
        << SourceFiles{{"debian.sources", "Types: deb\nURIs: @ARCHIVE@/debian\nSuites: bookworm bookworm-updates\n"
                                          "Components: main\n"},
                       {"sources.list", "deb-src @ARCHIVE@/debian bookworm main\n"}}
        << QByteArray("Types: deb-src\nURIs: @ARCHIVE@/debian\n"
                      "Suites: bookworm bookworm-updates\nComponents: main\n");
}

void TestPackaging::debSrcEntriesForTheArchivesInUse()
{
    QFETCH(SourceFiles, sources);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const auto withArchives = [&dir](QByteArray text) {
        return text.replace("@ARCHIVE@", "file:" + QFile::encodeName(dir.filePath(QStringLiteral("archive"))))
            .replace("@OTHER@", "file:" + QFile::encodeName(dir.filePath(QStringLiteral("other"))));
    };
    expected = withArchives(expected);
    QStringList arguments{QStringLiteral(KAVEL_SOURCE_DIR "/tools/windows/install-packages.sh"),
                          QStringLiteral("--print-deb-src")};
    for (auto file = sources.cbegin(); file != sources.cend(); ++file) {
        QFile out(dir.filePath(file.key()));
        QVERIFY(out.open(QIODevice::WriteOnly));
        const QByteArray text = withArchives(file.value());
        QCOMPARE(out.write(text), qint64(text.size()));
        arguments << out.fileName();
    }
    QProcess script;
    script.start(QStringLiteral("sh"), arguments);
    QVERIFY2(script.waitForFinished(cmakeWaitMs), "install-packages.sh --print-deb-src did not end");
    QCOMPARE(script.readAllStandardError(), QByteArray());
    QCOMPARE(script.exitCode(), 0);
    QCOMPARE(script.readAllStandardOutput(), expected);
}

QTEST_GUILESS_MAIN(TestPackaging)
#include "test_packaging.moc"
