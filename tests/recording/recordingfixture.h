#pragma once
// Set-up and checks shared by the recording tests: a private working folder
// and a fake logger per test, file and ".log" helpers, and a file size limit
// that makes writes fail like a disk that fills up (filesizelimit.h).

#include "fakelogger.h"
#include "disksync.h"
#include "support/filesizelimit.h"
#include "support/testsupport.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <array>
#include <functional>
#include <memory>

namespace recordingtest {

using testsupport::FileSizeLimit;

constexpr int waitTimeoutMs = 10000;

// What every recording test starts from: a fresh working folder (the
// process's current directory, so generated names land in it) and a fake
// logger listening in the test's namespace. Made in init(), dropped in
// cleanup().
class RecordingFixture
{
public:
    RecordingFixture();
    bool isValid() const { return valid; }

    FakeLogger &logger() { return *fakeLogger; }
    // For a test that runs the simulator on the logger's ports instead.
    void dropLogger() { fakeLogger.reset(); }

    testsupport::TemporaryWorkingDirectory workDir;

private:
    std::unique_ptr<FakeLogger> fakeLogger;
    bool valid = false;
};

QByteArray readFile(const QString &name);
bool writeFile(const QString &name, const QByteArray &bytes);
QByteArray hex(const char *text);
// n bytes of a counting pattern starting at offset: any loss, repetition or
// reordering shows.
QByteArray counterBytes(int n, int offset);

template <std::size_t N>
QByteArray bytesOf(const std::array<quint8, N> &array)
{
    return QByteArray(reinterpret_cast<const char *>(array.data()), static_cast<int>(N));
}

QByteArray logHeader();
// Splits a ".log" file into its records; fails unless the file starts with
// the header and the length fields chain from there exactly to its end.
bool splitLog(const QByteArray &file, QByteArrayList *records, QString *error);
quint32 recordTime(const QByteArray &record);
QByteArray withoutTime(QByteArray record);
QByteArrayList withoutTimes(const QByteArrayList &records);
// The records a fresh converter makes of a whole stream, time stamps zeroed,
// and the bus errors it counts on the way.
QByteArrayList referenceRecords(const QByteArray &stream, quint32 *busErrors);

bool waitFor(const std::function<bool()> &condition);

// A disk whose flushes fail (EIO): a recorder given flushFunction() has
// each flush of the chosen file (every file if none is chosen) wait until
// letGo(), then fail; other files' flushes succeed at once. Waiting shows
// what happens while a flush is under way, and the failure when it comes.
class FailingDisk
{
public:
    explicit FailingDisk(const QString &failingFile = QString());
    // Lets the held flushes go, so no worker is left waiting.
    ~FailingDisk();
    FailingDisk(const FailingDisk &) = delete;
    FailingDisk &operator=(const FailingDisk &) = delete;

    DiskSync::FlushFunction flushFunction() const;
    // True once a failing flush has started and waits.
    bool waitUntilHeld();
    // From now on the failing flushes fail without waiting.
    void letGo();
    // Flushes of the file so far, failing or not.
    int flushCount(const QString &file) const;
    // The system's text for EIO.
    static QString reason();

private:
    struct State;
    std::shared_ptr<State> state;
};

} // namespace recordingtest
