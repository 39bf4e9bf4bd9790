#include "terminal.h"

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <mutex>

#include <windows.h>

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace {

HANDLE handleOf(terminal::Stream stream)
{
    switch (stream) {
    case terminal::Stream::Input: return ::GetStdHandle(STD_INPUT_HANDLE);
    case terminal::Stream::Output: return ::GetStdHandle(STD_OUTPUT_HANDLE);
    case terminal::Stream::Error: return ::GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

bool isConsole(HANDLE handle, DWORD *mode)
{
    return handle && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, mode);
}

// A console output stream as prepareStreams() found it.
struct ConsoleOutput
{
    bool saved = false;
    DWORD mode = 0;
    bool understandsEscapes = false;
};

struct FoundState
{
    bool prepared = false;
    bool restored = false;
    UINT outputCodePage = 0; // 0: there was no console
    UINT inputCodePage = 0;
    ConsoleOutput output;
    ConsoleOutput error;
};
FoundState found;
// The screen a full-screen view covers, to give back on the way out; under
// the lock, as the console's handler thread reads it.
terminal::Stream screenStream = terminal::Stream::Output;
const char *screenLeaveText = nullptr;
// restoreStreams() also runs on the console's handler thread (a second
// Ctrl-C): preparing and restoring take turns. What isTerminal() reads is
// written only while preparing, before any other thread exists.
std::mutex foundLock;

// Under the lock.
void writeScreenLeaveText()
{
    if (!screenLeaveText)
        return;
    DWORD written = 0;
    ::WriteFile(handleOf(screenStream), screenLeaveText, DWORD(std::strlen(screenLeaveText)), &written, nullptr);
    screenLeaveText = nullptr;
}

ConsoleOutput prepareOutput(terminal::Stream stream)
{
    ConsoleOutput console;
    const HANDLE handle = handleOf(stream);
    if (!isConsole(handle, &console.mode))
        return console;
    console.saved = true;
    console.understandsEscapes = (console.mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
                                 || ::SetConsoleMode(handle, console.mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return console;
}

} // namespace

namespace terminal {

void prepareStreams()
{
    const std::lock_guard<std::mutex> guard(foundLock);
    if (found.prepared && !found.restored)
        return;
    found = FoundState();
    found.prepared = true;
    for (int descriptor : {0, 1, 2})
        ::_setmode(descriptor, _O_BINARY);
    found.outputCodePage = ::GetConsoleOutputCP();
    found.inputCodePage = ::GetConsoleCP();
    if (found.outputCodePage != 0)
        ::SetConsoleOutputCP(CP_UTF8);
    if (found.inputCodePage != 0)
        ::SetConsoleCP(CP_UTF8);
    found.output = prepareOutput(Stream::Output);
    found.error = prepareOutput(Stream::Error);
}

void restoreStreams()
{
    const std::lock_guard<std::mutex> guard(foundLock);
    // While the console still understands the escape sequences.
    writeScreenLeaveText();
    if (!found.prepared || found.restored)
        return;
    // In the reverse order: stdout and stderr are often the same console,
    // whose mode stderr's saved copy already holds changed.
    if (found.error.saved)
        ::SetConsoleMode(handleOf(Stream::Error), found.error.mode);
    if (found.output.saved)
        ::SetConsoleMode(handleOf(Stream::Output), found.output.mode);
    if (found.inputCodePage != 0)
        ::SetConsoleCP(found.inputCodePage);
    if (found.outputCodePage != 0)
        ::SetConsoleOutputCP(found.outputCodePage);
    found.restored = true;
}

void setScreenToRestore(Stream stream, const char *leaveText)
{
    const std::lock_guard<std::mutex> guard(foundLock);
    screenStream = stream;
    screenLeaveText = leaveText;
}

void clearScreenToRestore()
{
    const std::lock_guard<std::mutex> guard(foundLock);
    screenLeaveText = nullptr;
}

void restoreScreen()
{
    const std::lock_guard<std::mutex> guard(foundLock);
    writeScreenLeaveText();
}

bool isTerminal(Stream stream)
{
    DWORD mode = 0;
    if (!isConsole(handleOf(stream), &mode))
        return false;
    // A console that cannot take the escape sequences (before Windows 10)
    // gets no progress lines: they would show as garbage there.
    if (!found.prepared || stream == Stream::Input)
        return true;
    return stream == Stream::Output ? found.output.understandsEscapes : found.error.understandsEscapes;
}

int columns(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int rows(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(handleOf(stream), &info))
        return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

} // namespace terminal
