/*
 * Supplies the recording tests with file helpers, a ".log" splitter, reference records and a disk
 * whose flushes fail on cue. The reference path feeds a stream to a fresh converter, puts the log
 * header before its output and splits the result like a file read back. The failing disk parks
 * flushing threads on a condition variable until the test lets them go.
 */
#include "recordingfixture.h"

#include "ntbusconverter.h"
#include "ntlogrecord.h"
#include "support/platformsupport.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QTest>
#include <QWaitCondition>
#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace recordingtest {

RecordingFixture::RecordingFixture()
    : fakeLogger(std::make_unique<FakeLogger>())
{
    // The logger is started only if the working folder could be made.
    valid = workDir.isValid() && fakeLogger->start();
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    // A file that can't be opened reads the same as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &name, const QByteArray &bytes)
{
    QFile file(name);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray counterBytes(int n, int offset)
{
    QByteArray bytes(n, '\0');
    // Multiples of 7 alone would repeat every 256 bytes; the quotient shifts each block, so
    // position 0 gives 0 but position 256 gives 1.
    for (int i = 0; i < n; ++i)
        bytes[i] = static_cast<char>(((offset + i) * 7 + (offset + i) / 256) & 0xFF);
    return bytes;
}

QByteArray logHeader()
{
    return QByteArray(ntLogHeader, ntLogHeaderSize);
}

bool splitLog(const QByteArray &file, QByteArrayList *records, QString *error)
{
    if (!file.startsWith(logHeader())) {
        *error = QStringLiteral("no log header");
        return false;
    }
    int at = ntLogHeaderSize;
    while (at < file.size()) {
        // The length counts the whole record, head included. A lone last byte gets length 0 and is
        // refused below, and the minimum also keeps the loop moving forward.
        const int length = at + 1 < file.size() ? static_cast<quint8>(file.at(at + 1)) : 0;
        if (file.at(at) != 'R' || length < ntLogHeadSize || at + length > file.size()) {
            *error = QStringLiteral("broken record at offset %1").arg(at);
            return false;
        }
        records->append(file.mid(at, length));
        at += length;
    }
    return true;
}

quint32 recordTime(const QByteArray &record)
{
    // The stamp follows the 'R' and the length byte, so the record needs at least 6 bytes: 52 13
    // e8 03 00 00 gives 1000.
    return qFromLittleEndian<quint32>(record.constData() + 2);
}

QByteArray withoutTime(QByteArray record)
{
    return record.replace(2, 4, QByteArray(4, '\0'));
}

QByteArrayList withoutTimes(const QByteArrayList &records)
{
    QByteArrayList out;
    for (const QByteArray &record : records)
        out.append(withoutTime(record));
    return out;
}

QByteArrayList referenceRecords(const QByteArray &stream, quint32 *busErrors)
{
    QByteArray out;
    // Head and payload arrive in separate calls; appending them in order makes the record
    // contiguous again.
    NtBusConverter converter([&out](const quint8 *data, quint8 length) {
        out.append(reinterpret_cast<const char *>(data), length);
        return true;
    });
    for (char c : stream)
        converter.feedByte(0, static_cast<quint8>(c));
    *busErrors = converter.busErrorCount;
    QByteArrayList records;
    QString error;
    splitLog(logHeader() + out, &records, &error);
    return records;
}

bool waitFor(const std::function<bool()> &condition)
{
    return QTest::qWaitFor(condition, waitTimeoutMs);
}

// Shared with every flush function handed out, so a flush can still use it after the FailingDisk
// is gone.
struct FailingDisk::State
{
    QMutex mutex;
    QWaitCondition changed;
    QString failingFile; // canonical; empty: every file
    bool released = false;
    int held = 0;
    QHash<QString, int> flushes; // by canonical file name
};

FailingDisk::FailingDisk(const QString &failingFile)
    : state(std::make_shared<State>())
{
    // A chosen file must already exist: the canonical path of a missing one is empty, which stands
    // for every file.
    state->failingFile = failingFile.isEmpty() ? QString() : QFileInfo(failingFile).canonicalFilePath();
}

FailingDisk::~FailingDisk()
{
    letGo();
}

DiskSync::FlushFunction FailingDisk::flushFunction() const
{
    return [state = state](int handle) {
        const QString file = testsupport::fileOfHandle(handle);
        QMutexLocker lock(&state->mutex);
        ++state->flushes[file];
        if (!state->failingFile.isEmpty() && file != state->failingFile)
            return QString();
        // Never counted down, so waitUntilHeld() also succeeds after the flush was let go.
        ++state->held;
        state->changed.wakeAll();
        // Waiting frees the mutex for letGo() and other flushes; the loop is needed because the
        // same condition also signals a newly held flush.
        while (!state->released)
            state->changed.wait(&state->mutex);
        return reason();
    };
}

bool FailingDisk::waitUntilHeld()
{
    QMutexLocker lock(&state->mutex);
    // One deadline covers all the waits, so repeated wake-ups don't extend it.
    QDeadlineTimer deadline(waitTimeoutMs);
    while (state->held == 0) {
        if (!state->changed.wait(&state->mutex, deadline))
            return false;
    }
    return true;
}

void FailingDisk::letGo()
{
    QMutexLocker lock(&state->mutex);
    state->released = true;
    state->changed.wakeAll();
}

int FailingDisk::flushCount(const QString &file) const
{
    QMutexLocker lock(&state->mutex);
    return state->flushes.value(QFileInfo(file).canonicalFilePath());
}

QString FailingDisk::reason()
{
    return QString::fromLocal8Bit(std::strerror(EIO));
}

} // namespace recordingtest
