#pragma once
// A pseudo-terminal for the tool's tests: the tool gets the terminal's path
// as its stdin or stderr (QProcess::setStandard...File), the test reads
// what the tool showed there and types answers into it. Linux only
// (pseudoterminal_posix.cpp); on Windows (pseudoterminal_win.cpp) it never
// opens, and the tests skip there first.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

class QProcess;

namespace toolprocess {

class PseudoTerminal
{
public:
    // columns > 0: the terminal says it is that wide (the tool fits its
    // lines to it).
    explicit PseudoTerminal(int columns = 0);
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isOpen() const { return master >= 0; }
    // The terminal's device, for the tool's side.
    QString path() const { return slavePath; }

    // Everything the tool has shown on the terminal so far.
    const QByteArray &shown();
    // Types `text` as if on the keyboard.
    bool type(const QByteArray &text);
    // The terminal echoes what is typed (its ECHO setting, which a program
    // that reads keys one by one turns off and must turn on again).
    bool echoes() const;
    // The terminal's window is resized, as a user drags it; the tool learns
    // the new size when it asks.
    bool resize(int columns, int rows);

    // Reads the terminal while `process` runs, until `text` has been shown;
    // false when the process ended or the deadline passed first.
    bool waitForShown(QProcess &process, const QByteArray &text, const QDeadlineTimer &deadline);
    // Reads the terminal until `process` has ended (it must not block on a
    // full terminal); false when the deadline passed first.
    bool waitForFinished(QProcess &process, const QDeadlineTimer &deadline);

private:
    void drain();

    int master = -1;
    int slave = -1;
    QString slavePath;
    QByteArray output;
};

} // namespace toolprocess
