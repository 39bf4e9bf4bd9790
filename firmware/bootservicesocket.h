#pragma once

#include <QUdpSocket>

class QByteArray;
class QDeadlineTimer;

// A UDP socket to the logger's boot and update service (port 6000), for the
// boot information query and the transfer alike. It sends requests and
// waits for the next datagram from the logger; datagrams from any other
// sender are read and dropped while the wait goes on.
//
// Used in the thread that created it. The wait also ends when that thread
// is asked to stop (QThread::requestInterruption), so a query or transfer
// running in a thread of its own can be ended by its owner.
class BootServiceSocket
{
public:
    enum class Wait { Received, TimedOut, Interrupted };

    // Sends one datagram to the logger; false (with a debug line) when the
    // system refused it, e.g. no route to the logger.
    bool send(const QByteArray &datagram);

    // The next datagram from the logger before the deadline, whole (a
    // datagram holds at most 64 KiB), so that a wrong answer is judged and
    // reported by the size it has. The deadline and an interruption request
    // end the wait however many datagrams, the logger's or strangers',
    // arrive.
    Wait receive(const QDeadlineTimer &deadline, QByteArray *datagram);

private:
    QUdpSocket socket;
};
