#pragma once
// Answering the window's modal dialogs from a timer, for the window's tests
// (QtWidgets; the other tests do without it).

#include <QDialog>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QFileDialog;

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

} // namespace testsupport
