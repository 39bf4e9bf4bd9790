#pragma once
// A FIFO (named pipe in the file system) with its reading end open, for
// tests that record into one: a reader behind a file name, which no file
// position shows. Linux only (namedpipe_posix.cpp); on Windows
// (namedpipe_win.cpp) it never opens, and the tests skip there first
// (testsupport::PlatformFeature::NamedPipes).

#include <QByteArray>
#include <QString>

namespace testsupport {

class NamedPipe
{
public:
    enum class ReadingEnd { Open, Later };

    // Makes the FIFO `name` and opens its reading end without waiting for a
    // writer, so that a writer's open does not wait either; with
    // ReadingEnd::Later the FIFO has no reader until openReader().
    explicit NamedPipe(const QString &name, ReadingEnd readingEnd = ReadingEnd::Open);
    ~NamedPipe();
    NamedPipe(const NamedPipe &) = delete;
    NamedPipe &operator=(const NamedPipe &) = delete;

    bool isOpen() const { return reader >= 0; }
    // Whether the FIFO was made (for ReadingEnd::Later).
    bool exists() const { return made; }
    bool openReader();
    // The reader goes away (a writer's next write fails: EPIPE).
    void closeReader();
    // One read of at most maxBytes of what the writer has put in so far.
    QByteArray read(int maxBytes);
    // The bytes the writer has put in that nobody has read yet (a full
    // pipe: a writer waits), -1 when that cannot be seen.
    int bytesWaiting() const;

private:
    QString path;
    bool made = false;
    int reader = -1;
};

} // namespace testsupport
