#include "console.h"

#include "terminal.h"

namespace {
// The same numbers on every platform (POSIX and the C runtime alike).
constexpr int stdoutDescriptor = 1;
constexpr int stderrDescriptor = 2;

// Whatever the locale: the logger's texts are UTF-8, and so is our output.
// Set again after each change of device, which resets it.
void writeUtf8(QTextStream &stream)
{
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    stream.setCodec("UTF-8");
#else
    stream.setEncoding(QStringConverter::Utf8);
#endif
}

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
    : outFile(stdoutDescriptor)
    , errFile(stderrDescriptor)
{
    terminal::prepareStreams();
    if (stdoutClosed) {
        closedOutput = std::make_unique<ClosedOutput>();
        outDevice = closedOutput.get();
    }
    outStream.setDevice(outDevice);
    errStream.setDevice(&errFile);
    writeUtf8(outStream);
    writeUtf8(errStream);
    stdinTerminal = terminal::isTerminal(terminal::Stream::Input);
    stdoutTerminal = terminal::isTerminal(terminal::Stream::Output);
    stderrTerminal = terminal::isTerminal(terminal::Stream::Error);
}

Console::~Console()
{
    finish();
}

void Console::finish()
{
    releaseMessages();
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

void Console::holdMessages()
{
    if (heldMessages.isOpen())
        return;
    clearProgress();
    errStream.flush();
    heldMessages.setData(QByteArray());
    heldMessages.open(QIODevice::WriteOnly);
    errStream.setDevice(&heldMessages);
    writeUtf8(errStream);
}

void Console::releaseMessages()
{
    if (!heldMessages.isOpen())
        return;
    errStream.flush();
    errStream.setDevice(&errFile);
    writeUtf8(errStream);
    heldMessages.close();
    errFile.write(heldMessages.data());
    heldMessages.setData(QByteArray());
}

QString Console::lastHeldLine() const
{
    const QString held = QString::fromUtf8(heldMessages.data()).trimmed();
    return held.mid(held.lastIndexOf(QLatin1Char('\n')) + 1);
}

void Console::progress(const QString &line)
{
    if (!stderrTerminal || heldMessages.isOpen())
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
