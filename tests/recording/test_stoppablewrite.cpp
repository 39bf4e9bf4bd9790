// stoppablewrite in the test's own process, into a FIFO whose reader the
// test is: without a stop request a write waits for a reader that does not
// read, as a plain write does, and then gets everything through; after one
// it is given up once the output has had its half second, saying how much
// went out, while an output that takes its bytes is still written to; a
// reader gone is a failed output, except after a stop request; a regular
// file is never given up.

#include "support/namedpipe.h"
#include "support/platformsupport.h"

#include "stoppablewrite.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>

namespace {

// More than a FIFO holds (64 KiB): the write must wait for its reader.
constexpr int largeWriteBytes = 256 * 1024;
// A stop ends a stalled write within about a second; the rest is margin
// for a loaded machine.
constexpr qint64 givenUpWithinMs = 10000;

QByteArray pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7);
    return bytes;
}

} // namespace

class TestStoppableWrite : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void waitsForTheReaderWithoutAStop();
    void givenUpAfterTheStopWhenNothingIsTaken();
    void writtenAfterTheStopWhenTaken();
    void readerGone_data();
    void readerGone();
    void regularFileNeverGivenUp();

private:
    QTemporaryDir dir;
};

void TestStoppableWrite::initTestCase()
{
    QVERIFY(dir.isValid());
#ifdef SIGPIPE
    // A write to a FIFO whose reader is gone fails (EPIPE), as in the tool.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void TestStoppableWrite::init()
{
    // No stop requested yet.
    stoppablewrite::prepare();
}

void TestStoppableWrite::waitsForTheReaderWithoutAStop()
{
    KAVEL_SKIP_WITHOUT(NamedPipes);
    testsupport::NamedPipe fifo(dir.filePath(QStringLiteral("wait.fifo")));
    QVERIFY(fifo.isOpen());
    QFile writer(dir.filePath(QStringLiteral("wait.fifo")));
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray sent = pattern(largeWriteBytes);

    stoppablewrite::Result result;
    std::thread writing([&] { result = stoppablewrite::write(writer.handle(), sent.constData(), sent.size()); });
    // The FIFO full, the write waiting: then the reader reads it all.
    QTRY_VERIFY(fifo.bytesWaiting() >= 48 * 1024);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += fifo.read(1 << 16)).size() == sent.size(), 30000);
    writing.join();
    QCOMPARE(int(result.outcome), int(stoppablewrite::Outcome::Written));
    QCOMPARE(result.written, qint64(sent.size()));
    QVERIFY(received == sent);
}

void TestStoppableWrite::givenUpAfterTheStopWhenNothingIsTaken()
{
    KAVEL_SKIP_WITHOUT(NamedPipes);
    testsupport::NamedPipe fifo(dir.filePath(QStringLiteral("stalled.fifo")));
    QVERIFY(fifo.isOpen());
    QFile writer(dir.filePath(QStringLiteral("stalled.fifo")));
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray sent = pattern(largeWriteBytes);

    stoppablewrite::Result result;
    std::thread writing([&] { result = stoppablewrite::write(writer.handle(), sent.constData(), sent.size()); });
    QTRY_VERIFY(fifo.bytesWaiting() >= 48 * 1024);
    QElapsedTimer sinceStop;
    sinceStop.start();
    stoppablewrite::requestStop();
    writing.join();
    const qint64 endedAfterMs = sinceStop.elapsed();
    QCOMPARE(int(result.outcome), int(stoppablewrite::Outcome::GivenUp));
    // The output had its time to take the rest, and no more than that.
    QVERIFY2(endedAfterMs >= stoppablewrite::giveUpAfterMs, qPrintable(QString::number(endedAfterMs)));
    QVERIFY2(endedAfterMs < givenUpWithinMs, qPrintable(QString::number(endedAfterMs)));
    // What went out is what the FIFO holds: the start of what was given.
    QCOMPARE(qint64(fifo.bytesWaiting()), result.written);
    QVERIFY(fifo.read(largeWriteBytes) == sent.left(int(result.written)));
}

// After the stop (and after its half second) an output with room takes
// what it is given: the tail into a reader that keeps up is not cut.
void TestStoppableWrite::writtenAfterTheStopWhenTaken()
{
    KAVEL_SKIP_WITHOUT(NamedPipes);
    testsupport::NamedPipe fifo(dir.filePath(QStringLiteral("taking.fifo")));
    QVERIFY(fifo.isOpen());
    QFile writer(dir.filePath(QStringLiteral("taking.fifo")));
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    stoppablewrite::requestStop();
    QElapsedTimer sinceStop;
    sinceStop.start();
    const QByteArray sent = pattern(4000);
    stoppablewrite::Result result;
    // Before and after the time the outputs have is up.
    for (int round = 0; round < 2; ++round) {
        if (round == 1)
            QTRY_VERIFY(sinceStop.elapsed() > stoppablewrite::giveUpAfterMs);
        result = stoppablewrite::write(writer.handle(), sent.constData(), sent.size());
        QCOMPARE(int(result.outcome), int(stoppablewrite::Outcome::Written));
        QCOMPARE(result.written, qint64(sent.size()));
        QVERIFY(fifo.read(largeWriteBytes) == sent);
    }
}

void TestStoppableWrite::readerGone_data()
{
    QTest::addColumn<bool>("stopRequested");
    QTest::newRow("without a stop: a failed output") << false;
    QTest::newRow("after a stop: its end") << true;
}

void TestStoppableWrite::readerGone()
{
    QFETCH(bool, stopRequested);
    KAVEL_SKIP_WITHOUT(NamedPipes);
    const QString name = dir.filePath(QStringLiteral("gone-%1.fifo").arg(stopRequested));
    testsupport::NamedPipe fifo(name);
    QVERIFY(fifo.isOpen());
    QFile writer(name);
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    fifo.closeReader();
    if (stopRequested)
        stoppablewrite::requestStop();
    const QByteArray sent = pattern(100);
    const stoppablewrite::Result result = stoppablewrite::write(writer.handle(), sent.constData(), sent.size());
    QCOMPARE(result.written, qint64(0));
    if (stopRequested) {
        QCOMPARE(int(result.outcome), int(stoppablewrite::Outcome::GivenUp));
    } else {
        QCOMPARE(int(result.outcome), int(stoppablewrite::Outcome::Failed));
        QVERIFY2(!result.error.isEmpty(), "a failed write says why");
    }
}

// A file on the disk takes a write without waiting for anyone: the tail of
// a recording into a file is written whole after any stop request.
void TestStoppableWrite::regularFileNeverGivenUp()
{
    QFile file(dir.filePath(QStringLiteral("file.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    stoppablewrite::requestStop();
    QElapsedTimer sinceStop;
    sinceStop.start();
    QTRY_VERIFY(sinceStop.elapsed() > stoppablewrite::giveUpAfterMs);
    const QByteArray sent = pattern(largeWriteBytes);
    const stoppablewrite::Result result = stoppablewrite::write(file.handle(), sent.constData(), sent.size());
    QCOMPARE(int(result.outcome), int(stoppablewrite::Outcome::Written));
    QCOMPARE(result.written, qint64(sent.size()));
    file.close();
    QFile written(file.fileName());
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll() == sent);
}

QTEST_GUILESS_MAIN(TestStoppableWrite)
#include "test_stoppablewrite.moc"
