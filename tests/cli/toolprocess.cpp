/*
 * Starts the command-line tool as a child process and turns what it writes into values a test can
 * compare. There are two ways to run it: runTool() blocks until the end and returns everything at
 * once, while ToolChild stays under the test's control as it runs. ToolChild moves output from
 * QProcess's buffers into its own out and err, so text already waited for stays there for later
 * checks. The parsing helpers work on the collected bytes.
 */
#include "toolprocess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QMap>
#include <QProcessEnvironment>

namespace toolprocess {

QString toolPath()
{
    return qEnvironmentVariable("KAVEL_NTLOG");
}

ToolResult runTool(const QStringList &arguments, int timeoutMs)
{
    ToolResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(toolPath(), arguments);
    // When the start fails, finished stays false, exitCode stays -1, and err holds Qt's error
    // text.
    if (!process.waitForStarted(timeoutMs)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        // The second wait lets the killed process end before its status and partial output are
        // read; finished stays false.
        process.kill();
        process.waitForFinished(timeoutMs);
    }
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// "Label:   value" lines of a tool's stdout.
QMap<QString, QString> textFields(const QByteArray &out)
{
    QMap<QString, QString> fields;
    for (const QString &line : QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int colon = line.indexOf(QLatin1Char(':'));
        // Splits at the first colon, so "Time: 10:30" gives "Time" and "10:30". A repeated label
        // keeps its last value.
        if (colon > 0)
            fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return fields;
}

QByteArray readFile(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 streamBytesTaken(const QByteArray &err)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Took (\\d+) bytes of the logger's stream")).match(QString::fromUtf8(err));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

qint64 bytesNotTaken(const QByteArray &err)
{
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("did not take the last (\\d+) bytes")).match(QString::fromUtf8(err));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

ToolChild::ToolChild(const QString &workDir)
{
    setWorkingDirectory(workDir);
    setStandardInputFile(QProcess::nullDevice());
}

void ToolChild::setEnvironmentValue(const QString &name, const QString &value)
{
    QProcessEnvironment environment = processEnvironment();
    // An empty set means the child inherits the system's; inserting into it directly would leave
    // the child with this one variable.
    if (environment.isEmpty())
        environment = QProcessEnvironment::systemEnvironment();
    environment.insert(name, value);
    setProcessEnvironment(environment);
}

bool ToolChild::waitForErr(const QByteArray &text, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!err.contains(text) && !deadline.hasExpired() && state() != QProcess::NotRunning) {
        // Short waits let the loop recheck the deadline and stderr, as this call watches stdout by
        // default.
        waitForReadyRead(100);
        err += readAllStandardError();
    }
    err += readAllStandardError();
    return err.contains(text);
}

bool ToolChild::finish(int timeoutMs)
{
    // waitForFinished() is false for a process that has ended already.
    const bool finished = state() == QProcess::NotRunning || waitForFinished(timeoutMs);
    // Appends, because waitForErr() may already have taken the earlier part.
    err += readAllStandardError();
    out += readAllStandardOutput();
    return finished;
}

} // namespace toolprocess
