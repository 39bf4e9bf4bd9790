#pragma once
// Shared helpers for the tests: answering modal dialogs from a timer, a
// private working folder and a capture of the debug log. (The logger
// simulator as a child process: support/simulatorprocess.h.)

#include <QDialog>
#include <QMessageBox>

class QFileDialog;
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace testsupport {

// What the test learns about a dialog that one of the answer helpers handled.
struct DialogSeen
{
    bool answered = false;
    QString className; // e.g. "QFileDialog", "QMessageBox"
    QString windowTitle;
    QString text; // a message box's text; empty for other dialogs
};

// Waits (from a polling timer, so it works while the code under test sits in
// a blocking exec()) for the next visible application-modal QDialog and calls
// `answer` with it once. The returned record is filled in when that happens;
// QTRY_VERIFY(seen->answered) waits for it. Gives up after timeoutMs.
std::shared_ptr<DialogSeen> answerNextDialog(std::function<void(QDialog *)> answer, int timeoutMs = 10000);

// Shortcuts for the usual answers.
std::shared_ptr<DialogSeen> rejectNextDialog(int timeoutMs = 10000);
std::shared_ptr<DialogSeen> clickNextMessageBox(QMessageBox::StandardButton button, int timeoutMs = 10000);
// Types `fileName` into the next QFileDialog and accepts it. For a save
// dialog, pick a name that does not exist yet, or answer the overwrite
// question with a second helper.
std::shared_ptr<DialogSeen> acceptNextFileDialog(const QString &fileName, int timeoutMs = 10000);

// Enters a file name (absolute, or relative to the dialog's folder) into
// Qt's own file dialog the way a user would, ready for accept().
void enterFileName(QFileDialog *dialog, const QString &fileName);

// Makes QFileDialog and friends use Qt's own widgets, which the helpers above
// can drive, instead of a platform dialog.
void useQtDialogs();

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
