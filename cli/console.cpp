#include "console.h"

#include "terminal.h"

namespace {
// The same numbers on every platform (POSIX and the C runtime alike).
constexpr int stdoutDescriptor = 1;
constexpr int stderrDescriptor = 2;

// An output that takes nothing and says why.
class ClosedOutput : public QIODevice
{
public:
    ClosedOutput()
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        setErrorString(QStringLiteral("stdout is closed"));
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64) override { return -1; }
};
} // namespace

Console::Console(bool stdoutClosed)
{
    terminal::prepareStreams();
    outFile.open(stdoutDescriptor, QIODevice::WriteOnly | QIODevice::Unbuffered);
    errFile.open(stderrDescriptor, QIODevice::WriteOnly | QIODevice::Unbuffered);
    if (stdoutClosed) {
        closedOutput = std::make_unique<ClosedOutput>();
        outDevice = closedOutput.get();
    }
    outStream.setDevice(outDevice);
    errStream.setDevice(&errFile);
    // Whatever the locale: the logger's texts are UTF-8, and so is our output.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    outStream.setCodec("UTF-8");
    errStream.setCodec("UTF-8");
#else
    outStream.setEncoding(QStringConverter::Utf8);
    errStream.setEncoding(QStringConverter::Utf8);
#endif
    stdinTerminal = terminal::isTerminal(terminal::Stream::Input);
    stdoutTerminal = terminal::isTerminal(terminal::Stream::Output);
    stderrTerminal = terminal::isTerminal(terminal::Stream::Error);
}

Console::~Console()
{
    clearProgress();
    outStream.flush();
    errStream.flush();
    terminal::restoreStreams();
}

bool Console::flushOut()
{
    outStream.flush();
    return !outWriteFailed && outStream.status() == QTextStream::Ok;
}

bool Console::writeOut(const char *data, qint64 size)
{
    if (!flushOut())
        return false;
    while (size > 0) {
        const qint64 written = outDevice->write(data, size);
        if (written <= 0) {
            outWriteFailed = true;
            return false;
        }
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
    // A line as wide as the terminal or wider would wrap, and the next
    // rewrite would only replace its last part.
    const int columns = progressColumns();
    errStream << terminal::replacingLine(columns > 0 && line.size() > columns ? line.left(columns) : line);
    errStream.flush();
    progressShown = true;
}

void Console::clearProgress()
{
    if (!progressShown)
        return;
    errStream << terminal::clearingLine();
    errStream.flush();
    progressShown = false;
}

int Console::progressColumns() const
{
    // One column short of the width: a line that fills the last column
    // moves some terminals' cursor to the next line.
    const int columns = terminal::columns(terminal::Stream::Error);
    return columns > 1 ? columns - 1 : 0;
}
