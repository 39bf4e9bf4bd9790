#pragma once

#include "outputdevice.h"

#include <QBuffer>
#include <QTextStream>

#include <memory>

// The tool's two output streams: results (machine-readable on request) on
// stdout, messages and progress on stderr. Progress appears only when stderr
// is a terminal, so logs and pipes never get carriage returns. A stop
// request gives up a stream that takes no more (OutputDevice): the command
// ends, and outNotTaken() says what stdout did not get.
class Console
{
public:
    // stdoutClosed: stdout was closed when the tool started (now it is on
    // the null device, see standardstreams.h); whatever the command writes
    // there cannot reach anyone, so every write to it fails.
    explicit Console(bool stdoutClosed = false);
    // finish().
    ~Console();
    Console(const Console &) = delete;
    Console &operator=(const Console &) = delete;

    QTextStream &out() { return outStream; }
    QTextStream &err() { return errStream; }

    // Bytes straight to stdout (fast paths that format their own output);
    // whatever out() holds goes first. False when the write failed.
    bool writeOut(const char *data, qint64 size);
    // Writes out what out() holds. False when this or any earlier write to
    // stdout failed (a full disk, a closed pipe): the results are incomplete.
    bool flushOut();
    QString outErrorString() const { return outDevice->errorString(); }
    // The tool started with stdout closed.
    bool stdoutWasClosed() const { return closedOutput != nullptr; }
    // Bytes of the results that stdout did not take: a stop request gave
    // it up (a reader that does not read), and the rest was dropped.
    qint64 outNotTaken() const { return outFile.bytesNotTaken(); }

    // The messages held back written out, the progress line removed,
    // everything flushed and the terminal given back: on the way out, also
    // one that does not wait for the destructors.
    void finish();

    // "kavel-ntlog[ COMMAND]: message" on stderr, ending a progress line first.
    void error(const QString &message);
    // The same form for news that is no error ("no answer yet ...").
    void notice(const QString &message) { error(message); }
    void setCommandName(const QString &name) { command = name; }

    // Replaces the progress line on a terminal, cut to its width; does
    // nothing otherwise.
    void progress(const QString &line);
    // The most characters a progress line shows on the terminal just now;
    // 0 when its width is unknown.
    int progressColumns() const;
    // Removes the progress line, if one is shown.
    void clearProgress();

    // While a full-screen view covers the terminal stderr writes to, the
    // messages are held back instead (and no progress line is drawn), to be
    // written out in order when released; lastHeldLine() is the latest of
    // them, for the view to show meanwhile.
    void holdMessages();
    void releaseMessages();
    QString lastHeldLine() const;

    bool stdinIsTerminal() const { return stdinTerminal; }
    bool stdoutIsTerminal() const { return stdoutTerminal; }
    bool stderrIsTerminal() const { return stderrTerminal; }

private:
    OutputDevice outFile;
    // Takes stdout's place when stdout was closed at the start.
    std::unique_ptr<QIODevice> closedOutput;
    QIODevice *outDevice = &outFile;
    OutputDevice errFile;
    QBuffer heldMessages;
    QTextStream outStream;
    QTextStream errStream;
    QString command;
    bool stdinTerminal = false;
    bool stdoutTerminal = false;
    bool stderrTerminal = false;
    bool progressShown = false;
    bool outWriteFailed = false;
};
