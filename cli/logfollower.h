#pragma once

#include "fileidentity.h"
#include "growinglogreader.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

// Follows a ".log" file that a recording is writing: hands every record it
// holds to the caller, then each new one as the file grows, waiting for the
// rest of a record cut at the current end. It looks again when the system
// says the file changed (a file-change notification where Qt offers one),
// else every half second. It ends, with finished(), when the file is
// removed, replaced by another one or cut short (also when it was written
// anew since, past the length read), when a record is damaged, or when the
// caller cannot take more.
//
// A file cut short and written anew in place is still the same file (its
// identity does not tell), and may have grown past what was read by the
// next look. So every read takes the last bytes read once more, before the
// new ones: the new bytes are handed on only when those are still the same,
// never bytes of two contents joined into a record.
class LogFollower : public QObject
{
    Q_OBJECT

public:
    enum class End {
        None,
        Removed,     // the name leads to no file any more
        Replaced,    // the name leads to another file
        CutShort,    // shorter than what was read, or what was read is no longer there (written anew)
        Damaged,     // not a .log file, or a damaged record
        ReadFailed,  // the file could not be read
        OutputFailed // the caller's handler could not take a record
    };
    Q_ENUM(End)

    enum class Watch { Notified, Polled };

    // Gets each record; false when it could not be taken (its output failed).
    using RecordHandler = std::function<bool(const NtLogRecord &record)>;
    // After the records of each look at the file (to write them out);
    // false when that failed.
    using BatchHandler = std::function<bool()>;

    LogFollower(const QString &path, RecordHandler onRecord, BatchHandler onBatch);

    // Opens the file and reads what it holds; false (with errorString())
    // when it cannot be opened. Then it goes on by itself.
    bool start(Watch watch = Watch::Notified);
    QString errorString() const { return openError; }
    // How it learns of changes: Polled when the system offers no notification.
    Watch watch() const { return watchMode; }

    // Takes what has arrived since the last look, as a change would.
    void look();

    // The file's header has come and is that of a .log file.
    bool headerSeen() const { return reader.headerSeen(); }

    End end() const { return endReason; }
    // Why it ended, as a sentence naming the file.
    QString endText() const { return endMessage; }

    static constexpr int pollIntervalMs = 500;

signals:
    // Once, when following has ended by itself (never by stop()).
    void finished();

private:
    // Hands on the records the reader has whole; false when following ended.
    bool handleRecords();
    // Ends following after what was read changed under it: how the name
    // stands now (one look) tells removed, replaced or cut short.
    void endChanged(const FileIdentity &now);
    void finish(End reason, const QString &text);

    const QString path;
    RecordHandler onRecord;
    BatchHandler onBatch;

    QFile file;
    FileIdentity identity;
    // Bytes of the file read so far, and the last of them, read again with
    // the next ones to see that they are still there.
    qint64 position = 0;
    QByteArray lastRead;
    QFileSystemWatcher watcher;
    QTimer pollTimer;
    Watch watchMode = Watch::Notified;
    GrowingLogReader reader;

    QString openError;
    End endReason = End::None;
    QString endMessage;
};
