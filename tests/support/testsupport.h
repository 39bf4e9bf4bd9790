#pragma once
// Shared helpers for the tests: a private working folder and a capture of
// the debug log. (Answering the window's dialogs: support/dialoganswers.h;
// the logger simulator as a child process: support/simulatorprocess.h.)

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// A fresh temporary folder made the process's current directory for the
// lifetime of the object; the previous one is restored afterwards.
class TemporaryWorkingDirectory
{
public:
    TemporaryWorkingDirectory();
    ~TemporaryWorkingDirectory();
    TemporaryWorkingDirectory(const TemporaryWorkingDirectory &) = delete;
    TemporaryWorkingDirectory &operator=(const TemporaryWorkingDirectory &) = delete;

    bool isValid() const { return valid; }
    // The folder as QDir::currentPath() reports it (symbolic links resolved).
    QString path() const { return currentPath; }
    QString filePath(const QString &name) const { return currentPath + QLatin1Char('/') + name; }

private:
    QTemporaryDir dir;
    QString previousPath;
    QString currentPath;
    bool valid = false;
};

// Switches the program's debug lines (the logging categories "kavel.*", off
// by default) on while it exists, whatever rules are set meanwhile; for tests
// that read those lines or act on them. May be nested.
class DebugLinesSwitchedOn
{
public:
    DebugLinesSwitchedOn();
    ~DebugLinesSwitchedOn();
    DebugLinesSwitchedOn(const DebugLinesSwitchedOn &) = delete;
    DebugLinesSwitchedOn &operator=(const DebugLinesSwitchedOn &) = delete;
};

// Collects every line written to Qt's message log (qDebug and friends) while
// it exists, with the program's debug lines switched on; the lines still
// reach the previous handler, so ctest shows them.
class DebugLogCapture
{
public:
    DebugLogCapture();
    ~DebugLogCapture();
    DebugLogCapture(const DebugLogCapture &) = delete;
    DebugLogCapture &operator=(const DebugLogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &fragment) const;
    // Whether lines containing these fragments came in this order (other
    // lines may come between them).
    bool containsInOrder(const QStringList &fragments) const;
    void clear();

private:
    DebugLinesSwitchedOn debugLines;
};

} // namespace testsupport
