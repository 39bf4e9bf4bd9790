/*
 * Waits for the logger in a local event loop that ends on the awaited event, the deadline or a
 * stop signal, whichever comes first. The outcome is collected in a LoggerWait, from which
 * unreachableReason later words the failure. Stop signals are also checked outside the loops,
 * since one that arrived earlier would not wake them.
 */
#include "loggerwait.h"

#include "console.h"
#include "stopsignals.h"

#include "loggerendpoint.h"
#include "statussocket.h"

#include <QEventLoop>
#include <QTime>
#include <QTimer>

namespace {

// "no answer yet from 172.16.0.1: connection refused; retrying until 14:03:12"
QString retryNotice(const QString &socketError, int waitMs)
{
    // Lowered because the text lands in mid-sentence; an empty one has no first character to
    // change.
    QString reason = socketError;
    if (!reason.isEmpty())
        reason[0] = reason.at(0).toLower();
    // A negative wait has no deadline. Otherwise 10000 ms from 14:03:02 gives 14:03:12.
    const QString until = waitMs < 0 ? QStringLiteral("stopped (Ctrl-C)")
                                     : QTime::currentTime().addMSecs(waitMs).toString(QStringLiteral("HH:mm:ss"));
    return QStringLiteral("no answer yet from %1: %2; retrying until %3")
        .arg(QLatin1String(loggerAddressText), reason, until);
}

} // namespace

QCommandLineOption loggerTimeoutOption(const QString &waitedFor)
{
    return QCommandLineOption(
        QStringLiteral("timeout"),
        QStringLiteral("Wait at most this long for %1 (default %2).").arg(waitedFor).arg(defaultLoggerWaitSeconds),
        QStringLiteral("seconds"));
}

bool readLoggerTimeout(const QString &value, double *seconds)
{
    bool ok = false;
    const double parsed = value.toDouble(&ok);
    if (!ok || !(parsed > 0) || parsed > maxLoggerWaitSeconds)
        return false;
    *seconds = parsed;
    return true;
}

LoggerWait waitForLogger(Console &console, StatusSocket &socket, WaitUntil until, int waitMs, StopSignals &stopSignals)
{
    LoggerWait result;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);

    // The loop is the context of every connection: none outlives this wait.
    if (until == WaitUntil::FirstStatusPacket) {
        // Only the first packet is kept; a later one delivered before the loop has ended does not
        // replace it.
        QObject::connect(&socket, &StatusSocket::statusUpdate, &loop, [&](StatusPkt packet) {
            if (!result.packet) {
                result.packet = packet;
                loop.quit();
            }
        });
    } else {
        QObject::connect(&socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    }
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, [&](QAbstractSocket::SocketError) {
        // Said once: the socket retries by itself, each time with the same
        // answer as a rule.
        if (result.socketError.isEmpty())
            console.notice(retryNotice(socket.errorString(), waitMs < 0 ? -1 : deadline.remainingTime()));
        // Overwritten on each error, so the caller gets the latest one. It is set after the test
        // above, which relies on it being empty the first time.
        result.socketError = socket.errorString();
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, [&](int signalNumber) {
        result.stopSignal = signalNumber;
        loop.quit();
    });

    // A socket that is already connected would not emit connected() again, and the loop would run
    // until the deadline. Waiting for a packet has no such shortcut.
    const bool done = until == WaitUntil::Connected && socket.state() == QAbstractSocket::ConnectedState;
    if (!done && stopSignals.receivedSignal() == 0) {
        if (waitMs >= 0)
            deadline.start(waitMs);
        loop.exec();
    }
    if (result.stopSignal == 0)
        result.stopSignal = stopSignals.receivedSignal();
    // Read at the end whatever ended the wait, so a timeout can leave connected true with no
    // packet.
    result.connected = socket.state() == QAbstractSocket::ConnectedState;
    return result;
}

QString unreachableReason(const LoggerWait &wait, double waitSeconds)
{
    const QString seconds = QString::number(waitSeconds);
    if (wait.connected)
        return QStringLiteral("connected to %1 port %2, but no status packet came within %3 s")
            .arg(QLatin1String(loggerAddressText))
            .arg(statusPort)
            .arg(seconds);
    QString reason = QStringLiteral("no connection to %1 port %2 within %3 s")
                         .arg(QLatin1String(loggerAddressText))
                         .arg(statusPort)
                         .arg(seconds);
    if (!wait.socketError.isEmpty())
        reason += QStringLiteral(" (%1)").arg(wait.socketError);
    return reason + QStringLiteral("; is this computer on the logger's Wi-Fi network?");
}

int pauseUnlessStopped(int waitMs, StopSignals &stopSignals)
{
    // Returns 0 after the full pause, or the signal's number as soon as one is known; a signal
    // received earlier skips the pause.
    int stopSignal = stopSignals.receivedSignal();
    if (stopSignal != 0)
        return stopSignal;
    QEventLoop loop;
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, [&](int signalNumber) {
        stopSignal = signalNumber;
        loop.quit();
    });
    loop.exec();
    return stopSignal;
}
