#include "bootquery.h"

#include "bootservicesocket.h"
#include "firmwarelogging.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace {
const QByteArray flashInfoRequest = QByteArrayLiteral("flashinfo");

// The window: one request; the logger answers "flashinfo" within this time.
constexpr int windowWaitMs = 100;
// The command line: asks again after 100, 200, 400 and 800 ms, so that a
// late answer is still heard, and gives up after about 2 s.
constexpr int commandLineFirstWaitMs = 100;
constexpr int commandLineGrowth = 2;
constexpr int commandLineTotalMs = 2000;
} // namespace

BootQuery::Policy BootQuery::windowPolicy()
{
    return {windowWaitMs, 1, windowWaitMs, false};
}

BootQuery::Policy BootQuery::commandLinePolicy(int limitMs)
{
    const int total = std::max(1, std::min(commandLineTotalMs, limitMs));
    return {std::min(commandLineFirstWaitMs, total), commandLineGrowth, total, true};
}

QString BootQuery::Result::reason() const
{
    switch (failure) {
    case Failure::None: return QString();
    case Failure::NoAnswer:
        return QStringLiteral("did not answer \"flashinfo\" within %1 s, asked %2 times")
            .arg(waitedMs / 1000.0, 0, 'f', 1)
            .arg(requests);
    case Failure::WrongLength:
        return QStringLiteral("answered \"flashinfo\" with %1 bytes, not a boot record of %2 or %3 bytes")
            .arg(answerLength)
            .arg(BootInfo::oldWireSize)
            .arg(BootInfo::wireSize);
    case Failure::Interrupted: return QStringLiteral("was not asked to the end (interrupted)");
    }
    return QString();
}

BootQuery::BootQuery(const Policy &policy, QObject *parent)
    : QObject(parent)
    , policy(policy)
{}

BootQuery::~BootQuery()
{
    if (thread) {
        thread->requestInterruption();
        thread->wait();
    }
}

BootQuery::Result BootQuery::run() const
{
    Result result;
    BootServiceSocket socket;
    QElapsedTimer clock;
    clock.start();
    const QDeadlineTimer end(policy.totalMs);
    int waitMs = policy.firstWaitMs;
    for (;;) {
        socket.send(flashInfoRequest);
        ++result.requests;
        // An answer to any of the requests counts: they all went out from
        // this socket.
        // The last wait ends exactly at the end, never a request after it.
        const QDeadlineTimer retry = std::min(QDeadlineTimer(waitMs), end);
        QByteArray answer;
        const BootServiceSocket::Wait wait = socket.receive(retry, &answer);
        result.waitedMs = int(clock.elapsed());
        if (wait == BootServiceSocket::Wait::Interrupted) {
            result.failure = Failure::Interrupted;
            return result;
        }
        if (wait == BootServiceSocket::Wait::Received) {
            result.answerLength = answer.size();
            const bool whole = answer.size() == BootInfo::wireSize || answer.size() == BootInfo::oldWireSize;
            if (answer.size() > BootInfo::wireSize) {
                qCDebug(lcFirmware) << "BootInfo packet size too large";
                result.failure = Failure::WrongLength;
            } else if (policy.onlyWholeRecords && !whole) {
                qCDebug(lcFirmware) << "BootInfo packet of" << answer.size() << "bytes is no boot record";
                result.failure = Failure::WrongLength;
            } else {
                result.info = BootInfo::fromWire(answer);
                result.failure = Failure::None;
            }
            return result;
        }
        if (end.hasExpired()) {
            qCDebug(lcFirmware) << "Failed to get flash info";
            result.failure = Failure::NoAnswer;
            return result;
        }
        waitMs *= policy.growthFactor;
    }
}

void BootQuery::start()
{
    if (thread)
        return;
    thread.reset(QThread::create([this] { outcome = run(); }));
    // Queued to this object's thread: the outcome is read there only once
    // the query's thread has ended.
    connect(thread.get(), &QThread::finished, this, &BootQuery::threadEnded);
    thread->start();
}

void BootQuery::threadEnded()
{
    if (!thread)
        return;
    thread->wait();
    thread.reset();
    emit finished();
}
