#include "support/testsupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>
#include <mutex>

namespace testsupport {

namespace {

constexpr int dialogPollIntervalMs = 10;

// The pending answers, handled strictly in the order they were asked for,
// one dialog each. An answer need not close its dialog (a file dialog may
// open a nested overwrite question first); lastAnswered keeps the next answer
// from taking the same dialog again while it is still open.
class DialogAnswerQueue : public QObject
{
public:
    struct Pending
    {
        std::function<void(QDialog *)> answer;
        std::shared_ptr<DialogSeen> seen;
        QDeadlineTimer deadline;
    };

    static DialogAnswerQueue &instance()
    {
        static QPointer<DialogAnswerQueue> queue;
        if (!queue)
            queue = new DialogAnswerQueue(qApp); // goes with the application object
        return *queue;
    }

    void add(Pending pending)
    {
        queue.push_back(std::move(pending));
        if (!timer.isActive())
            timer.start();
    }

private:
    explicit DialogAnswerQueue(QObject *parent)
        : QObject(parent)
    {
        timer.setInterval(dialogPollIntervalMs);
        connect(&timer, &QTimer::timeout, this, &DialogAnswerQueue::poll);
    }

    void poll()
    {
        while (!queue.empty() && queue.front().deadline.hasExpired())
            queue.pop_front(); // its record stays unanswered
        if (queue.empty()) {
            timer.stop();
            return;
        }
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible() || dialog == lastAnswered)
            return;

        Pending head = std::move(queue.front());
        queue.pop_front();
        // Until it finishes; a dialog object shown again later is new work.
        lastAnswered = dialog;
        disconnect(lastAnsweredFinished);
        lastAnsweredFinished = connect(dialog, &QDialog::finished, this, [this] { lastAnswered = nullptr; });
        head.seen->className = QString::fromLatin1(dialog->metaObject()->className());
        head.seen->windowTitle = dialog->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(dialog))
            head.seen->text = box->text();
        head.seen->answered = true;
        head.answer(dialog);
    }

    QTimer timer;
    std::deque<Pending> queue;
    QPointer<QDialog> lastAnswered;
    QMetaObject::Connection lastAnsweredFinished;
};

} // namespace

std::shared_ptr<DialogSeen> answerNextDialog(std::function<void(QDialog *)> answer, int timeoutMs)
{
    auto seen = std::make_shared<DialogSeen>();
    DialogAnswerQueue::instance().add({std::move(answer), seen, QDeadlineTimer(timeoutMs)});
    return seen;
}

std::shared_ptr<DialogSeen> rejectNextDialog(int timeoutMs)
{
    return answerNextDialog([](QDialog *dialog) { dialog->reject(); }, timeoutMs);
}

std::shared_ptr<DialogSeen> clickNextMessageBox(QMessageBox::StandardButton button, int timeoutMs)
{
    return answerNextDialog(
        [button](QDialog *dialog) {
            auto *box = qobject_cast<QMessageBox *>(dialog);
            QAbstractButton *target = box ? box->button(button) : nullptr;
            // Anything else is closed so that the test fails instead of hanging.
            if (target)
                target->click();
            else
                dialog->reject();
        },
        timeoutMs);
}

void enterFileName(QFileDialog *dialog, const QString &fileName)
{
    // selectFile() moves to the file's folder but leaves the name field
    // alone while it has the keyboard focus, which it gets, or not yet, as
    // the dialog is activated; so the name is typed into the field as well.
    dialog->selectFile(fileName);
    if (auto *nameField = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"))) {
        const QFileInfo info(fileName);
        nameField->setText(info.isAbsolute() ? info.fileName() : fileName);
    }
}

std::shared_ptr<DialogSeen> acceptNextFileDialog(const QString &fileName, int timeoutMs)
{
    return answerNextDialog(
        [fileName](QDialog *dialog) {
            auto *fileDialog = qobject_cast<QFileDialog *>(dialog);
            if (!fileDialog) {
                dialog->reject();
                return;
            }
            enterFileName(fileDialog, fileName);
            dialog->accept(); // QFileDialog::accept() checks and takes the name
        },
        timeoutMs);
}

void useQtDialogs()
{
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

TemporaryWorkingDirectory::TemporaryWorkingDirectory()
    : previousPath(QDir::currentPath())
{
    valid = dir.isValid() && QDir::setCurrent(dir.path());
    currentPath = QDir::currentPath();
}

TemporaryWorkingDirectory::~TemporaryWorkingDirectory()
{
    QDir::setCurrent(previousPath); // before the folder is removed
}

namespace {

// Installed while a DebugLinesSwitchedOn exists: Qt's own filter (the rules)
// first, then the program's categories get their debug lines back. A filter
// rather than rules, so that a test's own rules neither undo it nor are
// undone by it.
QLoggingCategory::CategoryFilter filterBeforeSwitch = nullptr;
int debugLinesSwitches = 0; // switched on and off from the test's own thread only

void switchOnProgramDebugLines(QLoggingCategory *category)
{
    filterBeforeSwitch(category);
    if (qstrncmp(category->categoryName(), "kavel.", 6) == 0)
        category->setEnabled(QtDebugMsg, true);
}

} // namespace

DebugLinesSwitchedOn::DebugLinesSwitchedOn()
{
    if (debugLinesSwitches++ == 0) {
        // installFilter() runs the new filter on every category before it
        // returns the old one, which the new one needs: take the old one out
        // first (Qt's default filter stands in meanwhile).
        filterBeforeSwitch = QLoggingCategory::installFilter(nullptr);
        QLoggingCategory::installFilter(switchOnProgramDebugLines);
    }
}

DebugLinesSwitchedOn::~DebugLinesSwitchedOn()
{
    if (--debugLinesSwitches == 0)
        QLoggingCategory::installFilter(filterBeforeSwitch);
}

namespace {

// Messages may come from any thread (the data channel logs from its own). A
// standard mutex: ThreadSanitizer sees its hand-over, not QMutex's when it
// waits inside a Qt library built without the sanitizer.
std::mutex logMutex;
QStringList capturedLines;
QtMessageHandler previousHandler = nullptr;
bool capturing = false;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    QtMessageHandler passOn = nullptr;
    {
        const std::lock_guard<std::mutex> lock(logMutex);
        capturedLines.append(message);
        passOn = previousHandler;
    }
    if (passOn)
        passOn(type, context, message);
}

} // namespace

DebugLogCapture::DebugLogCapture()
{
    const std::lock_guard<std::mutex> lock(logMutex);
    Q_ASSERT_X(!capturing, "DebugLogCapture", "only one capture at a time");
    capturing = true;
    capturedLines.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

DebugLogCapture::~DebugLogCapture()
{
    qInstallMessageHandler(previousHandler);
    const std::lock_guard<std::mutex> lock(logMutex);
    capturing = false;
    capturedLines.clear();
}

QStringList DebugLogCapture::lines() const
{
    const std::lock_guard<std::mutex> lock(logMutex);
    return capturedLines;
}

bool DebugLogCapture::contains(const QString &fragment) const
{
    const std::lock_guard<std::mutex> lock(logMutex);
    for (const QString &line : qAsConst(capturedLines)) {
        if (line.contains(fragment))
            return true;
    }
    return false;
}

bool DebugLogCapture::containsInOrder(const QStringList &fragments) const
{
    const std::lock_guard<std::mutex> lock(logMutex);
    int next = 0;
    for (const QString &line : qAsConst(capturedLines)) {
        if (next < fragments.size() && line.contains(fragments.at(next)))
            ++next;
    }
    return next == fragments.size();
}

void DebugLogCapture::clear()
{
    const std::lock_guard<std::mutex> lock(logMutex);
    capturedLines.clear();
}

} // namespace testsupport
