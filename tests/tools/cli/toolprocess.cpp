/*
 * Runs the program named by an environment variable as a child process, and tells whether the
 * network around it is loopback only with the logger's address on it. runTool() does not consult
 * insidePrivateNetwork(), so a caller that depends on the private network has to ask first.
 */
#include "toolprocess.h"

#include <QHostAddress>
#include <QNetworkInterface>

namespace toolprocess {

QString toolPath()
{
    return qEnvironmentVariable("KAVEL_NTLOG");
}

// The timeout applies to each wait separately, so a call can take up to three times timeoutMs:
// start, run, and the end after a kill. When the start fails, only err is filled in, with Qt's
// reason.
ToolResult runTool(const QStringList &arguments, int timeoutMs)
{
    ToolResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A tool that reads its input gets end of file at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(toolPath(), arguments);
    if (!process.waitForStarted(timeoutMs)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        // Killing only requests the end; this wait lets the exit status settle and the output
        // written so far be collected.
        process.waitForFinished(timeoutMs);
    }
    result.exitStatus = process.exitStatus();
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// `why` must not be null; it is written only when the answer is false.
bool insidePrivateNetwork(QString *why)
{
    const QHostAddress logger(QStringLiteral("172.16.0.1"));
    bool loggerOnLoopback = false;
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp))
            continue;
        if (!(flags & QNetworkInterface::IsLoopBack)) {
            *why = QStringLiteral("network interface %1 is up: run this test through ctest or tools/netns-run")
                       .arg(interface.name());
            return false;
        }
        // One match on any loopback interface is enough, and later addresses cannot undo it.
        for (const QNetworkAddressEntry &entry : interface.addressEntries())
            loggerOnLoopback = loggerOnLoopback || entry.ip() == logger;
    }
    if (!loggerOnLoopback) {
        *why = QStringLiteral("172.16.0.1 is not on loopback: run this test through ctest or tools/netns-run");
        return false;
    }
    return true;
}

} // namespace toolprocess
