#pragma once

#include <QtGlobal>

class Recorder;

// What a capture of the logger's stream shows while it runs, in place of
// record's status line: the monitor's table or its JSON lines. The capture
// (RecordingCapture) makes the connections, the files and the decisions;
// a view only looks on and says whether its output still works.
class CaptureView
{
public:
    virtual ~CaptureView() = default;

    // The capture's recorder is there, before its first start: a view
    // that listens to the stream joins it now.
    virtual void attach(Recorder &recorder) = 0;
    // How often show() is called while the stream is taken.
    virtual int intervalMs() const = 0;
    // The logger's stream taken so far by the whole capture, in bytes.
    // False when the view's output failed (the capture then ends).
    virtual bool show(qint64 streamBytes) = 0;
    // The counts of the logger's latest status packet.
    virtual void loggerStatus(quint32 received, quint32 lost) = 0;
    // The capture has ended: the view writes its last figures and gives
    // back the terminal, before the capture's closing messages. False when
    // its output failed.
    virtual bool finish(qint64 streamBytes) = 0;
};
