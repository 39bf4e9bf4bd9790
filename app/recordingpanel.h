#pragma once

#include "recorder.h"

#include <QObject>
#include <QString>

#include <functional>

class QAbstractSocket;
class QMainWindow;
struct MainWindowUi;

// The window's recording controls over its Recorder: turns the form (file
// name, mode, Start/Stop) into a start request, and each end the recorder
// reports into the idle form and, when it was no stop of the user's or the
// file did not reach the disk, a warning box. It owns the recorder (with the
// data channel) for the window's life; the recorder decides everything else.
// It works on the form it is given, locks the other controls through the
// function it is given, and parents its boxes to the window; it never calls
// the window itself.
class RecordingPanel : public QObject
{
    Q_OBJECT

public:
    // Locks (false) or unlocks the controls that must not change while a
    // recording runs.
    using ControlsLock = std::function<void(bool enabled)>;

    // Made once the form is set up, and before the window reacts to the
    // status channel itself: a lost channel has stopped the recording by the
    // time the window shows the loss.
    RecordingPanel(QMainWindow &window, MainWindowUi &form, QAbstractSocket &statusChannel,
                   ControlsLock setControlsEnabled);

    // Start, or Stop while a recording runs.
    void toggleRecording();
    // Puts a new generated name for the selected mode into the file field.
    void updateDefaultFileName();
    // The form is going away with the window: later ends show nothing.
    void detachForm() { formAttached = false; }

    Recorder &recorder() { return dataRecorder; }

private:
    void startRecording();
    void recordingEnded(Recorder::EndCause cause, const QString &message);
    void diskSyncDone(const QString &fileName, const QString &failure);
    void showWarning(const QString &title, const QString &message);

    QMainWindow &window;
    MainWindowUi &form;
    bool formAttached = true;
    QAbstractSocket &statusChannel;
    ControlsLock setControlsEnabled;
    Recorder dataRecorder;
    // The name updateDefaultFileName last put into l_file (which shows it in
    // the system's form): a name still equal to it is opened as a new file
    // only and renewed after a stop.
    QString lastGeneratedFileName;
};
