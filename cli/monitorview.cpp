#include "monitorview.h"

#include "console.h"
#include "monitorjson.h"

#include "recorder.h"

MonitorView::MonitorView(Console &console, Output output, terminal::Stream tableTerminal)
    : console(console)
    , output(output)
{
    clock.start();
    if (output == Output::Table)
        table = std::make_unique<TerminalTable>(tableTerminal);
}

MonitorView::~MonitorView()
{
    // Whatever ended the command: the terminal as it was, then the messages
    // held back meanwhile.
    if (table)
        table->leave();
    console.releaseMessages();
}

void MonitorView::attach(Recorder &recorder)
{
    clock.restart();
    // With nothing to show (the recording on stdout, no terminal for the
    // table) the stream is only recorded, as record does.
    if (output != Output::None)
        recorder.setObserver(&listener);
    if (table) {
        // Messages on stderr would land on the table's terminal: they wait
        // for its end, the latest shown under the table's header.
        if (console.stderrIsTerminal())
            console.holdMessages();
        table->enter();
    }
}

int MonitorView::intervalMs() const
{
    return output == Output::Table ? tableIntervalMs : lookIntervalMs;
}

bool MonitorView::show(qint64 streamBytes)
{
    statistics.streamTaken(nowMs(), streamBytes);
    switch (output) {
    case Output::Table: table->draw(statistics.snapshot(nowMs()), console.lastHeldLine()); return true;
    case Output::JsonLines:
        // A line a second, the first after the first second: the capture
        // also asks as it starts each file.
        if (nowMs() < (lastLineMs < 0 ? 0 : lastLineMs) + jsonIntervalMs - jsonIntervalSlackMs)
            return true;
        return writeJsonLine(false);
    case Output::None: return true;
    }
    return true;
}

void MonitorView::loggerStatus(quint32 received, quint32 lost)
{
    statistics.loggerStatus(received, lost);
}

bool MonitorView::finish(qint64 streamBytes)
{
    if (finished)
        return true;
    finished = true;
    statistics.streamTaken(nowMs(), streamBytes);
    if (table)
        table->leave();
    console.releaseMessages();
    return output != Output::JsonLines || writeJsonLine(true);
}

bool MonitorView::writeJsonLine(bool final)
{
    lastLineMs = nowMs();
    const QByteArray line = MonitorJson::line(statistics.snapshot(nowMs()), final);
    return console.writeOut(line.constData(), line.size());
}
