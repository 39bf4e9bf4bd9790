#include "console.h"

#include <cstdio>
#include <unistd.h>

Console::Console()
{
    outFile.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    errFile.open(STDERR_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered);
    outStream.setDevice(&outFile);
    errStream.setDevice(&errFile);
    // Whatever the locale: the logger's texts are UTF-8, and so is our output.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    outStream.setCodec("UTF-8");
    errStream.setCodec("UTF-8");
#else
    outStream.setEncoding(QStringConverter::Utf8);
    errStream.setEncoding(QStringConverter::Utf8);
#endif
    stdinTerminal = ::isatty(STDIN_FILENO) == 1;
    stdoutTerminal = ::isatty(STDOUT_FILENO) == 1;
    stderrTerminal = ::isatty(STDERR_FILENO) == 1;
}

Console::~Console()
{
    clearProgress();
    outStream.flush();
    errStream.flush();
}

bool Console::flushOut()
{
    outStream.flush();
    return outStream.status() == QTextStream::Ok;
}

bool Console::writeOut(const char *data, qint64 size)
{
    if (!flushOut())
        return false;
    while (size > 0) {
        const qint64 written = outFile.write(data, size);
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

void Console::error(const QString &message)
{
    clearProgress();
    // Results already printed come before the message that ends them.
    outStream.flush();
    errStream << "kavel-ntlog" << (command.isEmpty() ? QString() : QLatin1Char(' ') + command) << ": " << message
              << '\n';
    errStream.flush();
}

void Console::progress(const QString &line)
{
    if (!stderrTerminal)
        return;
    // Back to the line start, then erase to its end: a shorter line leaves
    // nothing of the longer one before it.
    errStream << '\r' << line << "\x1b[K";
    errStream.flush();
    progressShown = true;
}

void Console::clearProgress()
{
    if (!progressShown)
        return;
    errStream << "\r\x1b[K";
    errStream.flush();
    progressShown = false;
}
