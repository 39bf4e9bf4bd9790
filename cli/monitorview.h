#pragma once

#include "busstatistics.h"
#include "captureview.h"
#include "statisticslistener.h"
#include "terminal.h"
#include "terminaltable.h"

#include <QElapsedTimer>

#include <memory>

class Console;

// The monitor's side of a capture: its statistics fed by the recorder's
// converter on the thread that converts, shown as the table on a terminal
// (about twice a second) or written as JSON lines (once a second, and a
// last one at the end), or not shown at all (the recording on stdout, no
// terminal for the table).
class MonitorView : public CaptureView
{
public:
    enum class Output { Table, JsonLines, None };

    MonitorView(Console &console, Output output, terminal::Stream tableTerminal);
    ~MonitorView() override;

    void attach(Recorder &recorder) override;
    int intervalMs() const override;
    bool show(qint64 streamBytes) override;
    void loggerStatus(quint32 received, quint32 lost) override;
    bool finish(qint64 streamBytes) override;

    static constexpr int tableIntervalMs = 500;
    static constexpr int jsonIntervalMs = 1000;
    // Without the table the stream's total is looked at this often, for its
    // rate, between the JSON lines.
    static constexpr int lookIntervalMs = 250;
    // A timer may fire this much early.
    static constexpr int jsonIntervalSlackMs = 50;

private:
    // The monitor's clock: the statistics' time on every thread.
    qint64 nowMs() const { return clock.elapsed(); }
    bool writeJsonLine(bool final);

    Console &console;
    const Output output;
    QElapsedTimer clock;
    BusStatistics statistics;
    StatisticsListener listener{statistics, clock};
    std::unique_ptr<TerminalTable> table;
    bool finished = false;
    // When the latest JSON line was written, on the clock; none yet: -1.
    qint64 lastLineMs = -1;
};
