#pragma once
// Runs kavel-ntlog (the program named by the KAVEL_NTLOG environment
// variable) as a real process for the tool's tests.

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace toolprocess {

struct ToolResult
{
    bool finished = false; // false: did not end within the time limit (then killed)
    QProcess::ExitStatus exitStatus = QProcess::NormalExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The tool's path, or an empty string (with a message) when it is not set.
QString toolPath();

// Runs the tool to its end with stdin closed. Generous time limit: the tool
// bounds its own waits, the limit only keeps a broken tool from hanging the test.
ToolResult runTool(const QStringList &arguments, int timeoutMs = 60000);

// A file's bytes (empty when it cannot be read).
QByteArray readFile(const QString &name);

// The figure of a capture's summary on stderr, "Took N bytes of the
// logger's stream in ...": N, or -1 when there is none.
qint64 streamBytesTaken(const QByteArray &err);

// What a command says its output did not take when a stop request gave it
// up, "... did not take the last N bytes ...": N, or -1 when it says none.
qint64 bytesNotTaken(const QByteArray &err);

// "Label:   value" lines of a tool's stdout, by label.
QMap<QString, QString> textFields(const QByteArray &out);

// The tool as a child the test talks to while it runs: stdin closed, a
// working folder of the test's, and what it wrote collected in out and err.
class ToolChild : public QProcess
{
public:
    static constexpr int waitMs = 60000;

    explicit ToolChild(const QString &workDir);

    // One variable of the tool's environment.
    void setEnvironmentValue(const QString &name, const QString &value);
    // Reads stderr until `text` has appeared (or the time is up, or the
    // tool has ended).
    bool waitForErr(const QByteArray &text, int timeoutMs = waitMs);
    // Waits for the end and collects the rest of what the tool wrote.
    bool finish(int timeoutMs = waitMs);

    QByteArray out;
    QByteArray err;
};

} // namespace toolprocess
