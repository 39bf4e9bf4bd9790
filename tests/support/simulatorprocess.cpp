/*
 * Starts the simulator as a child process and watches its stderr until it reports that it listens.
 * All stderr text gathers in output, which serves both as the readiness check and as the
 * explanation after a failed start.
 */
#include "support/simulatorprocess.h"
#include "support/platformsupport.h"

#include <QDeadlineTimer>
#include <QtGlobal>

namespace {
constexpr int startTimeoutMs = 10000;
constexpr int stopTimeoutMs = 5000;
const QByteArray listeningLine = QByteArrayLiteral("listening on");
} // namespace

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
SimulatorProcess::SimulatorProcess() = default;

// Runs in the child between fork and exec: ends the simulator together with
// the test, also when the test crashes.
void SimulatorProcess::ChildProcess::setupChildProcess()
{
    testsupport::endWithParent();
}
#else
SimulatorProcess::SimulatorProcess()
{
    process.setChildProcessModifier(testsupport::endWithParent);
}
#endif

SimulatorProcess::~SimulatorProcess()
{
    stop();
}

bool SimulatorProcess::start(const QStringList &arguments)
{
    stop();
    output.clear();
    const QString program = qEnvironmentVariable("KAVEL_SIMULATOR");
    if (program.isEmpty()) {
        output = "KAVEL_SIMULATOR is not set";
        return false;
    }
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // waitForReadyRead() watches only the current read channel, so without this it would wait for
    // stdout.
    process.setReadChannel(QProcess::StandardError);
    process.start(program, arguments);
    if (!process.waitForStarted(startTimeoutMs)) {
        output = process.errorString().toUtf8();
        return false;
    }
    const QDeadlineTimer deadline(startTimeoutMs);
    // Searches all the text so far, so a message split over two reads is still found. This wait
    // has its own 10 seconds, on top of those for starting.
    while (!output.contains(listeningLine)) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += process.readAllStandardError();
    }
    return true;
}

void SimulatorProcess::stop()
{
    if (process.state() == QProcess::NotRunning)
        return;
    testsupport::endChild(process, stopTimeoutMs);
    // Read after the end, so the simulator's last words are kept too.
    output += process.readAllStandardError();
}

QByteArray SimulatorProcess::errorOutput()
{
    output += process.readAllStandardError();
    return output;
}
