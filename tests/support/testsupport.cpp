#include "support/testsupport.h"

#include <QDir>
#include <QLoggingCategory>

#include <mutex>

namespace testsupport {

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

// Messages may come from any thread (the data channel logs from its own).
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
