#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>

// Runs the logger simulator (the program named by the KAVEL_SIMULATOR
// environment variable) for a test, inside the test's own network namespace.
// start() returns once the simulator has said that it listens.
class SimulatorProcess
{
public:
    SimulatorProcess();
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // False (with the simulator's output in errorOutput()) if it could not
    // be started or did not come up within a few seconds.
    bool start(const QStringList &arguments = {});
    // Ends it (SIGTERM, then SIGKILL; on Windows at once) and waits; the logger "goes away".
    void stop();
    bool isRunning() const { return process.state() != QProcess::NotRunning; }

    // Everything the simulator wrote to stderr so far.
    QByteArray errorOutput();

private:
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    // Qt 5 runs code in the child between fork and exec only in a subclass;
    // Qt 6 takes a function (setChildProcessModifier) instead.
    class ChildProcess : public QProcess
    {
    protected:
        void setupChildProcess() override;
    };

    ChildProcess process;
#else
    QProcess process;
#endif
    QByteArray output;
};
