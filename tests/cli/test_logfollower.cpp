// Following a .log file in both ways of learning of its changes (the
// system's notification and the slow look): what the file holds at the
// start, then each record appended, each once; the end when the file is
// removed, with the records before it handed over; a file cut short and
// written anew in place, also past the length read, ends it without a
// record of the new contents (nor one made of both); a file removed while
// the follower looks is told as removed every time.

#include "logfollower.h"
#include "recording/convertedlog.h"
#include "support/platformsupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <thread>

using namespace convertedlog;

Q_DECLARE_METATYPE(LogFollower::Watch)

namespace {

bool appendFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

// Cuts the file short and writes it anew, the same file (as a recording
// with --force does), not a new one under the name.
bool rewriteInPlace(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

constexpr int waitMs = 30000;

} // namespace

class TestLogFollower : public QObject
{
    Q_OBJECT

private slots:
    void followsTheFile_data();
    void followsTheFile();
    void endsWhenCutShort_data();
    void endsWhenCutShort();
    void removedWhileLooking();
};

void TestLogFollower::followsTheFile_data()
{
    QTest::addColumn<LogFollower::Watch>("watch");
    QTest::newRow("notified") << LogFollower::Watch::Notified;
    QTest::newRow("looked at") << LogFollower::Watch::Polled;
}

void TestLogFollower::followsTheFile()
{
    QFETCH(LogFollower::Watch, watch);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("followed.log"));
    const ConvertedLog log = convert(mixedStream(5), 0, 1);
    const int firstPart = int(log.records[10].offset);
    QVERIFY(appendFile(path, log.file.left(firstPart)));

    QList<qint64> offsets;
    int batches = 0;
    LogFollower follower(
        path,
        [&offsets](const NtLogRecord &record) {
            offsets << record.offset;
            return true;
        },
        [&batches] {
            ++batches;
            return true;
        });
    QSignalSpy finished(&follower, &LogFollower::finished);
    QVERIFY(follower.start(watch));
    // Asked to look, it looks; a system without notification makes it look.
    if (watch == LogFollower::Watch::Polled)
        QCOMPARE(follower.watch(), LogFollower::Watch::Polled);
    QCOMPARE(offsets.size(), 10); // at once, without waiting for a change
    QVERIFY(follower.headerSeen());

    QVERIFY(appendFile(path, log.file.mid(firstPart)));
    QTRY_COMPARE_WITH_TIMEOUT(offsets.size(), int(log.records.size()), waitMs);
    for (size_t i = 0; i < log.records.size(); ++i)
        QCOMPARE(offsets.at(int(i)), log.records[i].offset);
    QVERIFY(batches >= 2);

    if (!testsupport::missingFeature(testsupport::PlatformFeature::ReplacingOpenFiles).isEmpty())
        return;
    QVERIFY(QFile::remove(path));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, waitMs);
    QCOMPARE(follower.end(), LogFollower::End::Removed);
    QVERIFY2(follower.endText().endsWith(QLatin1String("followed.log was removed")), qPrintable(follower.endText()));
    QCOMPARE(offsets.size(), int(log.records.size())); // nothing twice
}

void TestLogFollower::endsWhenCutShort_data()
{
    QTest::addColumn<int>("rounds");     // of the mixed stream: the file's length
    QTest::addColumn<int>("extraBytes"); // of the record after the 20th, read before the change
    QTest::addColumn<QString>("anew");   // what the file holds afterwards
    QTest::addColumn<QString>("message");

    // The new recording is of the same bus, so its records lie at the same
    // offsets as the old one's; only their time stamps differ.
    const QString anew = QStringLiteral("was cut short and written anew (the bytes read up to offset %1 are no longer "
                                        "there); a new recording may have begun in it");
    QTest::newRow("written anew, longer") << 5 << 0 << "longer" << anew;
    QTest::newRow("written anew, a record cut at the old end") << 5 << 8 << "longer" << anew;
    QTest::newRow("written anew, as long as before") << 5 << 3 << "as long" << anew;
    // More read than the bytes read again with the next ones.
    QTest::newRow("written anew, a long file") << 200 << 8 << "longer" << anew;
    QTest::newRow("cut to its header") << 5 << 8 << "header"
                                       << "was cut short (to 42 bytes, %1 were read); a new recording may have "
                                          "begun in it";
}

// A file cut short and written anew in place (the same file, so its
// identity does not tell) between two looks, whatever its length then:
// following ends as cut short, and no byte of the new contents is handed on,
// neither in a record of its own nor joined to the old record cut at the end.
void TestLogFollower::endsWhenCutShort()
{
    QFETCH(int, rounds);
    QFETCH(int, extraBytes);
    QFETCH(QString, anew);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rewritten.log"));
    const ConvertedLog old = convert(mixedStream(rounds), 0, 1);
    const ConvertedLog fresh = convert(mixedStream(rounds), 5, 1);
    const size_t oldRecords = old.records.size() - 20;
    const QByteArray oldBytes = old.file.left(int(old.records[oldRecords].offset) + extraBytes);
    QVERIFY(appendFile(path, oldBytes));

    QList<qint64> offsets;
    LogFollower follower(
        path,
        [&offsets](const NtLogRecord &record) {
            offsets << record.offset;
            return true;
        },
        [] { return true; });
    QSignalSpy finished(&follower, &LogFollower::finished);
    QVERIFY(follower.start(LogFollower::Watch::Polled));
    QCOMPARE(offsets.size(), int(oldRecords));

    const QByteArray newBytes = anew == "longer"    ? fresh.file
                                : anew == "as long" ? fresh.file.left(oldBytes.size())
                                                    : fresh.file.left(ntLogHeaderSize);
    QVERIFY(rewriteInPlace(path, newBytes));
    follower.look();
    QCOMPARE(finished.size(), 1);
    QCOMPARE(follower.end(), LogFollower::End::CutShort);
    QVERIFY2(follower.endText().endsWith(message.arg(oldBytes.size())), qPrintable(follower.endText()));
    QCOMPARE(offsets.size(), int(oldRecords));
    for (size_t i = 0; i < oldRecords; ++i)
        QCOMPARE(offsets.at(int(i)), old.records[i].offset);
}

// The file removed while the follower looks at it, at any moment of a look,
// round after round: it is told as removed every time, never as a file cut
// short to nothing (the name looked at a second time for its length).
void TestLogFollower::removedWhileLooking()
{
    if (!testsupport::missingFeature(testsupport::PlatformFeature::ReplacingOpenFiles).isEmpty())
        QSKIP(qPrintable(testsupport::missingFeature(testsupport::PlatformFeature::ReplacingOpenFiles)));
    QTemporaryDir dir;
    const ConvertedLog log = convert(mixedStream(1), 0, 1);
    for (int round = 0; round < 300; ++round) {
        const QString path = dir.filePath(QStringLiteral("removed-%1.log").arg(round));
        QVERIFY(appendFile(path, log.file));
        LogFollower follower(
            path, [](const NtLogRecord &) { return true; }, [] { return true; });
        QVERIFY(follower.start(LogFollower::Watch::Polled));
        std::thread remover([&path] { std::remove(QFile::encodeName(path).constData()); });
        const QDeadlineTimer deadline(waitMs);
        while (follower.end() == LogFollower::End::None && !deadline.hasExpired())
            follower.look();
        remover.join();
        QVERIFY2(follower.end() == LogFollower::End::Removed, qPrintable(follower.endText()));
    }
}

QTEST_GUILESS_MAIN(TestLogFollower)
#include "test_logfollower.moc"
