// Naming rules of a recording's file: the numbered free name, the generated
// name that never opens anything that exists (file or link), and a chosen
// name that is overwritten only when the caller says so; names shown in
// messages as the system writes them (backslashes on Windows).

#include "recordingfixture.h"

#include "defaultfilename.h"
#include "ntbuspackets.h"
#include "ntlogrecord.h"
#include "recorder.h"
#include "shownfilename.h"
#include "support/platformsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>

using namespace recordingtest;

// Checks which file a recording ends up in, mostly by starting a real Recorder against the
// fixture's logger and reading back what is on the disk. Each data slot supplies rows; its test
// slot lays out files or links in the fixture's work folder, asks about the name or starts a
// recording under one of the name rules, then compares the name, the error and the contents. The
// fixture is the only state the tests share. It is rebuilt around each row, because rows reuse the
// same file names and count on an empty folder.
class TestRecordingNames : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before and cleanup after each data row, not just once per test function.
    void init();
    void cleanup();

    // QtTest finds a test's rows by name: the slot with the _data suffix runs first and fills the
    // table that the slot without it fetches from. Renaming one without the other leaves the test
    // without its rows.
    void unusedRecordingName_data();
    void unusedRecordingName();
    void generatedNameOpensNothingThatExists_data();
    void generatedNameOpensNothingThatExists();
    void chosenName_data();
    void chosenName();
    void chosenLinkIsNeverFollowed_data();
    void chosenLinkIsNeverFollowed();
    void shownFileNames_data();
    void shownFileNames();
    void messageShowsTheNameAsTheSystemWritesIt();
    void recordingToldFromOtherData_data();
    void recordingToldFromOtherData();

private:
    std::unique_ptr<RecordingFixture> fixture;
};

void TestRecordingNames::init()
{
    fixture = std::make_unique<RecordingFixture>();
    // A failure here makes QtTest pass over the test function, so no test body runs on a broken
    // fixture.
    QVERIFY(fixture->isValid());
}

void TestRecordingNames::cleanup()
{
    // Runs after a failed or skipped row too. A test's Recorder is a local of the test function,
    // so it is already destroyed when the logger and the folder go.
    fixture.reset();
}

void TestRecordingNames::unusedRecordingName_data()
{
    // The values of each row below must follow the columns in this order and with these types; the
    // file names are relative to the work folder.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QStringList>("links");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << QStringList{} << QStringList{} << "NTLog-26-12-16_01-02-03.log"
                          << "NTLog-26-12-16_01-02-03.log";
    QTest::newRow("taken") << QStringList{"a.log"} << QStringList{} << "a.log"
                           << "a-1.log";
    // The count goes on until a name is free: a.ntbin is taken, a-1.ntbin is taken, so a-2.ntbin
    // is the answer.
    QTest::newRow("taken twice") << QStringList{"a.ntbin", "a-1.ntbin"} << QStringList{} << "a.ntbin"
                                 << "a-2.ntbin";
    // Names are compared with their extension, so a.log does not push a.ntbin to a number.
    QTest::newRow("other extension does not count") << QStringList{"a.log"} << QStringList{} << "a.ntbin"
                                                    << "a.ntbin";
    // Without an extension to stay in front of, the number simply ends the name.
    QTest::newRow("no extension") << QStringList{"a"} << QStringList{} << "a"
                                  << "a-1";
    // A plain existence check follows the link and reports nothing there, yet opening the name
    // would create the link's target. The link itself therefore has to count as an occupant.
    QTest::newRow("a link to nowhere takes its name") << QStringList{} << QStringList{"a.log"} << "a.log"
                                                      << "a-1.log";
}

void TestRecordingNames::unusedRecordingName()
{
    QFETCH(QStringList, existing);
    QFETCH(QStringList, links);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    // Asked only for rows that have links, so the other rows still run where links cannot be made.
    if (!links.isEmpty())
        KAVEL_SKIP_WITHOUT(SymbolicLinks);
    for (const QString &file : existing)
        QVERIFY(writeFile(fixture->workDir.filePath(file), "x"));
    // The target is never created, which is what makes these links dangle.
    for (const QString &link : links)
        QVERIFY(QFile::link(fixture->workDir.filePath(QStringLiteral("nowhere")), fixture->workDir.filePath(link)));
    // The leading :: is needed: inside the class the slot of the same name hides the free
    // function.
    QCOMPARE(::unusedRecordingName(fixture->workDir.filePath(name)), fixture->workDir.filePath(expected));
}

void TestRecordingNames::generatedNameOpensNothingThatExists_data()
{
    QTest::addColumn<QString>("occupant");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free") << ""
                          << "rec.ntbin";
    QTest::newRow("a file") << "file"
                            << "rec-1.ntbin";
    QTest::newRow("a link to a file") << "link"
                                      << "rec-1.ntbin";
    QTest::newRow("a link to nowhere") << "dangling"
                                       << "rec-1.ntbin";
    // Here rec.ntbin and rec-1.ntbin both exist, so the start has to step past two occupants, to
    // rec-2.ntbin.
    QTest::newRow("a file, and its first number") << "file+1"
                                                  << "rec-2.ntbin";
}

// The name was free when it was generated and is taken by the time the
// recording starts: the recording takes the next number, and what took the
// name (and whatever a link leads to) stays exactly as it was.
void TestRecordingNames::generatedNameOpensNothingThatExists()
{
    QFETCH(QString, occupant);
    QFETCH(QString, expected);
    if (occupant == QLatin1String("link") || occupant == QLatin1String("dangling"))
        KAVEL_SKIP_WITHOUT(SymbolicLinks);

    const QString name = fixture->workDir.filePath(QStringLiteral("rec.ntbin"));
    const QString victim = fixture->workDir.filePath(QStringLiteral("victim"));
    const QByteArray precious("precious");
    // The prefix matches both "file" and "file+1"; the second also gets its numbered file below.
    if (occupant.startsWith(QLatin1String("file")))
        QVERIFY(writeFile(name, precious));
    if (occupant == QLatin1String("file+1"))
        QVERIFY(writeFile(fixture->workDir.filePath(QStringLiteral("rec-1.ntbin")), precious));
    // The victim gets its contents before the link is made, so a recording opened through the link
    // would visibly destroy them.
    if (occupant == QLatin1String("link")) {
        QVERIFY(writeFile(victim, precious));
        QVERIFY(QFile::link(victim, name));
    }
    // The victim stays missing here: if it exists at the end, the recorder wrote through the link.
    if (occupant == QLatin1String("dangling"))
        QVERIFY(QFile::link(victim, name));

    Recorder recorder;
    QVERIFY2(recorder.start(name, Recorder::Mode::Raw, Recorder::NameRule::Generated),
             qPrintable(recorder.errorString()));
    // The name asked for may differ from the one used; fileName() gives the one used, and the file
    // is read back under it below.
    QCOMPARE(recorder.fileName(), fixture->workDir.filePath(expected));
    // The logger can send only once the recorder's data connection has reached it.
    QTRY_VERIFY_WITH_TIMEOUT(fixture->logger().hasDataConnection(), waitTimeoutMs);
    QVERIFY(fixture->logger().sendData("new"));
    // Three is the length of "new". Waiting for it before the stop keeps the contents check from
    // depending on how fast the bytes arrive; qint64 matches the type QCOMPARE needs on both
    // sides.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.bytesWritten(), qint64(3), waitTimeoutMs);
    recorder.stop();

    // Raw mode stores the stream as it came, so the file is exactly what was sent, with no header.
    QCOMPARE(readFile(recorder.fileName()), QByteArray("new"));
    if (occupant.startsWith(QLatin1String("file")))
        QCOMPARE(readFile(name), precious);
    if (occupant == QLatin1String("link"))
        QCOMPARE(readFile(victim), precious);
    if (occupant == QLatin1String("dangling"))
        QVERIFY(!QFileInfo::exists(victim));
}

void TestRecordingNames::chosenName_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Recorder::NameRule>("rule");
    QTest::addColumn<bool>("started");
    // A null array stands for no file at all, while the empty but non-null one in the next row
    // stands for a file of zero bytes. An empty file holds nothing to lose, so KeepRecording
    // accepts it.
    QTest::newRow("missing, kept") << QByteArray() << Recorder::NameRule::KeepRecording << true;
    QTest::newRow("empty, kept") << QByteArray("") << Recorder::NameRule::KeepRecording << true;
    QTest::newRow("holds data, kept: refused") << QByteArray("precious") << Recorder::NameRule::KeepRecording << false;
    QTest::newRow("holds data, overwritten") << QByteArray("precious") << Recorder::NameRule::Overwrite << true;
}

void TestRecordingNames::chosenName()
{
    QFETCH(QByteArray, content);
    QFETCH(Recorder::NameRule, rule);
    QFETCH(bool, started);

    const QString name = fixture->workDir.filePath(QStringLiteral("chosen.log"));
    // isNull, not isEmpty: the latter is true for both cases and would leave the empty file
    // uncreated.
    if (!content.isNull())
        QVERIFY(writeFile(name, content));
    // The conflict depends on the file alone, not on the rule: the row that may overwrite reports
    // it as well and still starts.
    QCOMPARE(Recorder::nameConflict(name) == Recorder::NameConflict::HoldsRecording, !content.isEmpty());

    Recorder recorder;
    QCOMPARE(recorder.start(name, Recorder::Mode::Log, rule), started);
    if (!started) {
        QCOMPARE(recorder.startError(), Recorder::StartError::FileHoldsRecording);
        QVERIFY2(recorder.errorString().contains(QDir::toNativeSeparators(name)), qPrintable(recorder.errorString()));
        QVERIFY(!recorder.isRecording());
        QCOMPARE(readFile(name), content);
        // Lets a connection that was already on its way be noticed; without this the count of zero
        // could pass merely because no event had been handled.
        QCoreApplication::processEvents();
        QCOMPARE(fixture->logger().dataConnectionCount(), 0);
        return;
    }
    QCOMPARE(recorder.fileName(), name); // a chosen name is never numbered
    recorder.stop();
    // No data was sent, so a log consists of its header alone. In the overwritten row this also
    // shows that nothing of "precious" is left.
    QCOMPARE(readFile(name), logHeader());
}

void TestRecordingNames::chosenLinkIsNeverFollowed_data()
{
    // The rows cross both kinds of link with both rules; the outcome follows from the rule alone.
    QTest::addColumn<bool>("dangling");
    QTest::addColumn<Recorder::NameRule>("rule");
    QTest::newRow("link to a file, kept: refused") << false << Recorder::NameRule::KeepRecording;
    QTest::newRow("link to nowhere, kept: refused") << true << Recorder::NameRule::KeepRecording;
    QTest::newRow("link to a file, overwritten: replaced") << false << Recorder::NameRule::Overwrite;
    QTest::newRow("link to nowhere, overwritten: replaced") << true << Recorder::NameRule::Overwrite;
}

// What a link leads to is never opened, created or truncated: without
// leave to overwrite the link is refused, with it the link is replaced by
// the recording's own file.
void TestRecordingNames::chosenLinkIsNeverFollowed()
{
    QFETCH(bool, dangling);
    QFETCH(Recorder::NameRule, rule);
    KAVEL_SKIP_WITHOUT(SymbolicLinks);
    const bool replaced = rule == Recorder::NameRule::Overwrite;

    const QString target = fixture->workDir.filePath(QStringLiteral("target.log"));
    const QString name = fixture->workDir.filePath(QStringLiteral("link.log"));
    if (!dangling)
        QVERIFY(writeFile(target, QByteArray())); // empty: no recording to protect but the link
    QVERIFY(QFile::link(target, name));
    // An empty plain file would be no conflict, as the chosenName rows show, so this answer comes
    // from the link and not from what it leads to.
    QCOMPARE(Recorder::nameConflict(name), Recorder::NameConflict::IsLink);

    Recorder recorder;
    QCOMPARE(recorder.start(name, Recorder::Mode::Log, rule), replaced);
    if (replaced) {
        QCOMPARE(recorder.fileName(), name);
        recorder.stop();
        // Has to be checked separately, since reading the name would follow a surviving link and
        // could find the header in the target.
        QVERIFY(!QFileInfo(name).isSymLink());
        QCOMPARE(readFile(name), logHeader());
    } else {
        QCOMPARE(recorder.startError(), Recorder::StartError::FileIsLink);
        QCOMPARE(recorder.errorString(), QStringLiteral("%1 exists and is a link").arg(QDir::toNativeSeparators(name)));
        QVERIFY(QFileInfo(name).isSymLink());
        QCoreApplication::processEvents();
        QCOMPARE(fixture->logger().dataConnectionCount(), 0);
    }
    // Holds for both rules: the target exists exactly when the test made it, so a dangling link
    // did not get its target created.
    QCOMPARE(QFileInfo::exists(target), !dangling);
    if (!dangling)
        QCOMPARE(readFile(target), QByteArray());
}

namespace {
// The name as a user of the platform writes it, worked out here on its own.
QString systemForm(QString name)
{
#ifdef Q_OS_WIN
    // Changes the function's own copy, as the name is passed by value. Elsewhere a backslash is an
    // ordinary character in a name, so the name is returned as it came.
    name.replace(QLatin1Char('/'), QLatin1Char('\\'));
#endif
    return name;
}
} // namespace

void TestRecordingNames::shownFileNames_data()
{
    QTest::addColumn<QString>("name");
    // On Windows this becomes C:\Users\pilot\NTLog-26-12-16_01-02-03.log; on other systems each of
    // these names must come through unchanged.
    QTest::newRow("with a drive") << "C:/Users/pilot/NTLog-26-12-16_01-02-03.log";
    QTest::newRow("absolute") << "/flights/today.ntbin";
    QTest::newRow("relative") << "flights/today.ntbin";
    QTest::newRow("bare") << "today.log";
}

// The window's file field shows a name this way, and a name typed there in
// the system's form opens the same file.
void TestRecordingNames::shownFileNames()
{
    QFETCH(QString, name);
    QCOMPARE(shownFileName(name), systemForm(name));
    QCOMPARE(fileNameFromShown(shownFileName(name)), name);
}

void TestRecordingNames::messageShowsTheNameAsTheSystemWritesIt()
{
    // A real file in a real folder (a drive letter and backslashes on
    // Windows), refused because it holds a recording.
    const QString name = fixture->workDir.filePath(QStringLiteral("kept.log"));
    // The header alone, without a single record, is enough to be told as a recording.
    QVERIFY(writeFile(name, QByteArray(ntLogHeader, ntLogHeaderSize)));
    Recorder recorder;
    QVERIFY(!recorder.start(name, Recorder::Mode::Log, Recorder::NameRule::KeepRecording));
    QCOMPARE(recorder.errorString(), QStringLiteral("%1 already holds a recording").arg(systemForm(name)));
#ifdef Q_OS_WIN
    QVERIFY2(!recorder.errorString().contains(QLatin1Char('/')), qPrintable(recorder.errorString()));
    // The four backslashes in the source are two in the pattern and match one in the message,
    // which must therefore begin like C:\.
    QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z]:\\\\")).match(recorder.errorString()).hasMatch(),
             qPrintable(recorder.errorString()));
#endif
}

void TestRecordingNames::recordingToldFromOtherData_data()
{
    using namespace ntbuspackets;
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("recording");

    const QByteArray header(ntLogHeader, ntLogHeaderSize);
    // The payload length is looked up for the same command, 37, that the packet carries, so the
    // packet is well formed.
    const QByteArray packet = commandPacket(2, 37, patternPayload(commandPayloadLength(37), 1));
    QTest::newRow("a log's header and more") << header + "records" << true;
    QTest::newRow("a log cut in its header") << header.left(10) << true;
    QTest::newRow("an NT bus stream") << packet + packet << true;
    // The packet starts only at byte 500, so looking at the start of the file is not enough to
    // find it.
    QTest::newRow("an NT bus packet after noise") << QByteArray(500, '\x11') + packet << true;
    QTest::newRow("text") << QByteArray("hello") << false;
    // Flipping the lowest bit of the last byte always changes it, while the rest of the packet
    // stays intact: only the checksum tells this row from a good packet.
    QTest::newRow("a packet with a wrong checksum")
        << packet.left(packet.size() - 1) + byte(packet.back() ^ 1) << false;
    QTest::newRow("another program's header") << QByteArray("H*STORM32 NT LOG other") << false;
}

// A file in the way of a chosen name is refused alike whatever it holds;
// the refusal says whether that is a recording (a .log's header, or an NT
// bus stream with a good packet) or other data.
void TestRecordingNames::recordingToldFromOtherData()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, recording);
    // The extension is the same for all rows, log headers included, so the contents alone decide.
    const QString name = fixture->workDir.filePath(QStringLiteral("chosen.ntbin"));
    QVERIFY(writeFile(name, content));
    // Despite its name this value covers any contents, plain text too; holdsRecording() below
    // draws the distinction.
    QCOMPARE(Recorder::nameConflict(name), Recorder::NameConflict::HoldsRecording);
    QCOMPARE(RecordingFileName::holdsRecording(name), recording);

    Recorder recorder;
    QVERIFY(!recorder.start(name, Recorder::Mode::Raw, Recorder::NameRule::KeepRecording));
    // The error code is the same for both kinds of contents; a caller can tell them apart by the
    // message or by holdsRecording().
    QCOMPARE(recorder.startError(), Recorder::StartError::FileHoldsRecording);
    QCOMPARE(recorder.errorString(),
             recording ? QStringLiteral("%1 already holds a recording").arg(systemForm(name))
                       : QStringLiteral("%1 already holds other data, not a recording").arg(systemForm(name)));
    QCOMPARE(readFile(name), content);
}

// Creates a QCoreApplication without a GUI, enough for the event handling that the waits and the
// connections need.
QTEST_GUILESS_MAIN(TestRecordingNames)
#include "test_recordingnames.moc"
