#pragma once

#include "bootinfo.h"

#include <QObject>
#include <QString>

#include <memory>

class QThread;

// Asks the logger's boot service for its BootInfo ("flashinfo" to UDP port
// 6000) and says why it failed when it did.
//
// The window and the command line ask differently; both ways are spelled
// out here, in Policy:
// - the window asks once and waits about 100 ms, and takes any answer of
//   up to 64 bytes as the record (shorter ones zero-padded): a quick look
//   at connect time that must never hold the window up;
// - the command line keeps asking, with growing intervals, for about 2 s
//   (a busy Wi-Fi or a logger saving power answers late), and only a 28-
//   or 64-byte answer is a boot record: a script must not get a record made
//   of zero padding.
//
// run() blocks the calling thread; start() runs the same query on a thread
// of its own and reports with finished(), so a window's event loop goes on.
class BootQuery : public QObject
{
    Q_OBJECT

public:
    struct Policy
    {
        int firstWaitMs = 0;           // wait after the first request
        int growthFactor = 1;          // each further request waits this much longer
        int totalMs = 0;               // no request goes out after this time
        bool onlyWholeRecords = false; // true: only 28 or 64 bytes are a record
    };
    static Policy windowPolicy();
    // Bounded by limitMs (the command's --timeout) where that is shorter.
    static Policy commandLinePolicy(int limitMs);

    enum class Failure {
        None,
        NoAnswer,    // nothing from the logger before the deadline
        WrongLength, // an answer that is no boot record by its length
        Interrupted, // the query's thread was asked to stop
    };

    struct Result
    {
        Failure failure = Failure::NoAnswer;
        BootInfo info;        // valid when failure is None
        int answerLength = 0; // bytes of the answer, when one came
        int requests = 0;     // "flashinfo" requests sent
        int waitedMs = 0;     // how long the query waited in all

        bool answered() const { return failure == Failure::None; }
        // Why the query failed, as a sentence part for a message:
        // "did not answer "flashinfo" within 2.0 s, asked 5 times", "answered "flashinfo"
        // with 10 bytes, not a boot record of 28 or 64 bytes".
        QString reason() const;
    };

    explicit BootQuery(const Policy &policy, QObject *parent = nullptr);
    // Interrupts a query running on its thread and waits for it (a wait
    // ends within about 50 ms).
    ~BootQuery() override;

    // The query in the calling thread.
    Result run() const;

    // The query on a thread of its own; finished() follows in the creating
    // thread. Does nothing while one runs.
    void start();
    bool isRunning() const { return thread != nullptr; }
    // Valid after finished().
    const Result &result() const { return outcome; }

signals:
    void finished();

private:
    void threadEnded();

    Policy policy;
    Result outcome;
    std::unique_ptr<QThread> thread;
};
