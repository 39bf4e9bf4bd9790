#pragma once

#include <QByteArray>
#include <QObject>

#include <memory>

// What is typed on stdin, delivered by the event loop as it comes, so that a
// wait for an answer can also end on Ctrl-C. The platform's part is in
// terminalinput_<platform>.cpp.
class TerminalInput : public QObject
{
    Q_OBJECT

public:
    TerminalInput();
    ~TerminalInput() override;

signals:
    // Some bytes as typed (a line when the terminal sends whole lines).
    void received(const QByteArray &bytes);
    // The end of the input (Ctrl-D, a closed stdin) or an error reading it.
    void ended();

private:
    // The platform's way of hearing of new input: a notifier on POSIX, a
    // reader thread on Windows, where a console or a pipe is no socket.
    struct Platform;

    std::unique_ptr<Platform> platform;
};
