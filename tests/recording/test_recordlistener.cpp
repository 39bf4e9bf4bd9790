// One more listener of the recorder, against a fake logger inside the test's
// private network namespace: in a log recording, a raw one and one without a
// file, it is given every record the converter makes of the stream (the
// same as a fresh converter makes of it) and each bad packet, while the file
// holds what it would without a listener; without a file nothing is
// written and the end says how much of the stream was taken.

#include "fakelogger.h"
#include "ntbuspackets.h"
#include "recordingfixture.h"

#include "convertedlog.h"
#include "recorder.h"
#include "recordlistener.h"

#include <QDir>
#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

using namespace recordingtest;

namespace {

// What the listener heard, from the thread that converts.
class HeardRecords : public RecordListener
{
public:
    void recordConverted(quint32, quint8 kind, quint8 id, quint8 command, const quint8 *payload,
                         int payloadSize) override
    {
        // The head as the file has it, time zeroed, then the payload.
        QByteArray record(ntLogHeadSize, '\0');
        record[0] = char(ntLogRecordTag);
        record[1] = char(ntLogHeadSize + payloadSize);
        record[6] = char(kind);
        record[7] = char(id);
        record[8] = char(command);
        record += QByteArray(reinterpret_cast<const char *>(payload), payloadSize);
        QMutexLocker locker(&mutex);
        heard << record;
    }
    void badPacket() override
    {
        QMutexLocker locker(&mutex);
        ++bad;
    }
    QByteArrayList records() const
    {
        QMutexLocker locker(&mutex);
        return heard;
    }
    quint32 badPackets() const
    {
        QMutexLocker locker(&mutex);
        return bad;
    }

private:
    mutable QMutex mutex;
    QByteArrayList heard;
    quint32 bad = 0;
};

enum class Into { LogFile, RawFile, NoFile };

} // namespace

Q_DECLARE_METATYPE(Into)

class TestRecordListener : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void everyRecordAndBadPacket_data();
    void everyRecordAndBadPacket();

private:
    std::unique_ptr<RecordingFixture> fixture;
};

void TestRecordListener::init()
{
    fixture = std::make_unique<RecordingFixture>();
    QVERIFY(fixture->isValid());
}

void TestRecordListener::cleanup()
{
    fixture.reset();
}

void TestRecordListener::everyRecordAndBadPacket_data()
{
    QTest::addColumn<Into>("into");
    QTest::newRow("log file") << Into::LogFile;
    QTest::newRow("raw file") << Into::RawFile;
    QTest::newRow("no file") << Into::NoFile;
}

void TestRecordListener::everyRecordAndBadPacket()
{
    QFETCH(Into, into);
    // Every kind of packet, with a bad checksum in each round.
    const QByteArray stream = convertedlog::mixedStream(50);
    quint32 badExpected = 0;
    const QByteArrayList expected = referenceRecords(stream, &badExpected);
    QVERIFY(badExpected >= 50);

    Recorder recorder;
    HeardRecords listener;
    recorder.setRecordListener(&listener);
    QSignalSpy ended(&recorder, &Recorder::ended);
    const Recorder::Mode mode = into == Into::RawFile ? Recorder::Mode::Raw : Recorder::Mode::Log;
    const bool started = into == Into::NoFile
                             ? recorder.startWithoutFile()
                             : recorder.start(Recorder::generatedName(mode, fixture->workDir.path()), mode,
                                              Recorder::NameRule::Generated);
    QVERIFY2(started, qPrintable(recorder.errorString()));
    QVERIFY(waitFor([&] { return fixture->logger().hasDataConnection(); }));
    // In pieces that cut packets anywhere.
    for (int at = 0; at < stream.size(); at += 777)
        QVERIFY(fixture->logger().sendData(stream.mid(at, 777)));
    QVERIFY(waitFor([&] { return recorder.streamBytes() == stream.size(); }));
    recorder.stop();
    QCOMPARE(ended.count(), 1);

    QCOMPARE(listener.records(), expected);
    QCOMPARE(listener.badPackets(), badExpected);
    const QStringList files = QDir(fixture->workDir.path()).entryList(QDir::Files);
    if (into == Into::NoFile) {
        QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char(' '))));
        QCOMPARE(recorder.bytesWritten(), qint64(0));
        const QString message = ended.at(0).at(1).toString();
        QVERIFY2(message.contains(QStringLiteral("Stopped after %1 bytes of the logger's stream; nothing was "
                                                 "recorded.")
                                      .arg(stream.size())),
                 qPrintable(message));
        QVERIFY(recorder.waitForDiskSync(waitTimeoutMs));
        return;
    }
    // The file as without a listener.
    QVERIFY(recorder.waitForDiskSync(waitTimeoutMs));
    QCOMPARE(files.size(), 1);
    const QByteArray file = readFile(recorder.fileName());
    if (into == Into::RawFile) {
        QCOMPARE(file, stream);
        return;
    }
    QByteArrayList records;
    QString error;
    QVERIFY2(splitLog(file, &records, &error), qPrintable(error));
    QCOMPARE(withoutTimes(records), expected);
}

QTEST_GUILESS_MAIN(TestRecordListener)
#include "test_recordlistener.moc"
