#include "helpoutput.h"

#include <QCoreApplication>

#include <cstdio>

#include <windows.h>

namespace {

// As Qt decides for its own messages: a console, or standard handles given
// by the starting process (a pipe, a file), take the text.
bool hasConsoleOutput()
{
    if (::GetConsoleWindow())
        return true;
    STARTUPINFOW startup;
    startup.cb = sizeof(startup);
    ::GetStartupInfoW(&startup);
    return startup.dwFlags & STARTF_USESTDHANDLES;
}

} // namespace

void showHelp(const QString &consoleText, const QString &boxText)
{
    if (hasConsoleOutput()) {
        // Text mode: the C runtime ends the lines in CR LF.
        std::fputs(consoleText.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        return;
    }
    const QString title = QStringLiteral("KAVEL NT Logger");
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(boxText.utf16()),
                  reinterpret_cast<const wchar_t *>(title.utf16()), MB_OK | MB_ICONINFORMATION);
}
