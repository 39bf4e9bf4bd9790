// Following a .log file in both ways of learning of its changes (the
// system's notification and the slow look): what the file holds at the
// start, then each record appended, each once; the end when the file is
// removed, with the records before it handed over.

#include "logfollower.h"
#include "recording/convertedlog.h"
#include "support/platformsupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace convertedlog;

Q_DECLARE_METATYPE(LogFollower::Watch)

namespace {

bool appendFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::Append) && file.write(bytes) == bytes.size();
}

constexpr int waitMs = 30000;

} // namespace

class TestLogFollower : public QObject
{
    Q_OBJECT

private slots:
    void followsTheFile_data();
    void followsTheFile();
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

QTEST_GUILESS_MAIN(TestLogFollower)
#include "test_logfollower.moc"
