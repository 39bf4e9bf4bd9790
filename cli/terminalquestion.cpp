#include "terminalquestion.h"

#include "console.h"
#include "stopsignals.h"
#include "terminalinput.h"

#include <QEventLoop>

namespace {
// Longer answers are read up to here and then count as a no.
constexpr int maxAnswerBytes = 256;
} // namespace

Answer askYesNo(Console &console, StopSignals &stopSignals, const QString &question)
{
    console.clearProgress();
    console.err() << question << " [y/N] ";
    console.err().flush();

    // The read waits in the event loop, not in a blocking read: a stop
    // signal must be able to end it, and the signal handler only passes it to
    // the event loop.
    QByteArray line;
    bool lineEnded = false;
    int stopSignal = 0;
    QEventLoop loop;
    TerminalInput input;
    QObject::connect(&input, &TerminalInput::ended, &loop, [&] { // no answer
        lineEnded = true;
        loop.quit();
    });
    QObject::connect(&input, &TerminalInput::received, &loop, [&](const QByteArray &bytes) {
        line.append(bytes);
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
