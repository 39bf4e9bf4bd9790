#include "terminalquestion.h"

#include "console.h"
#include "stopsignals.h"

#include <QEventLoop>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace {
// Longer answers are read up to here and then count as a no.
constexpr int maxAnswerBytes = 256;
} // namespace

Answer askYesNo(Console &console, StopSignals &stopSignals, const QString &question)
{
    console.clearProgress();
    console.err() << question << " [y/N] ";
    console.err().flush();

    // The read waits in the event loop, not in read(): a stop signal must
    // be able to end it, and the signal handler only writes to a pipe.
    QByteArray line;
    bool lineEnded = false;
    int stopSignal = 0;
    QEventLoop loop;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
        char chunk[64];
        const ssize_t count = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            return;
        if (count <= 0) { // end of input, or an error: no answer
            lineEnded = true;
            loop.quit();
            return;
        }
        line.append(chunk, int(count));
        if (line.contains('\n') || line.size() >= maxAnswerBytes) {
            lineEnded = true;
            loop.quit();
        }
    });
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, [&](int signalNumber) {
        stopSignal = signalNumber;
        loop.quit();
    });
    if (stopSignals.receivedSignal() == 0)
        loop.exec();
    if (stopSignal == 0)
        stopSignal = stopSignals.receivedSignal();
    if (stopSignal != 0) {
        console.err() << '\n';
        console.err().flush();
        return Answer::Interrupted;
    }
    if (!lineEnded || !line.endsWith('\n')) {
        // The input ended without a line end: the cursor is still on the question's line.
        console.err() << '\n';
        console.err().flush();
    }
    const int lineEnd = line.indexOf('\n');
    const QByteArray answer = (lineEnd < 0 ? line : line.left(lineEnd)).trimmed().toLower();
    return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}
