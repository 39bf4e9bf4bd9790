#pragma once

#include "datasocket.h"
#include "recorder.h"

#include <QObject>
#include <QString>

class MainWindow;
class QAbstractSocket;

// The window's recording controls over its Recorder: turns the form (file
// name, mode, Start/Stop) into a start request, and each end the recorder
// reports into the idle form and, when it was no stop of the user's or the
// file did not reach the disk, a warning box. It owns the data channel and
// the recorder for the window's life; the recorder decides everything else.
class RecordingPanel : public QObject
{
    Q_OBJECT

public:
    // Made once the form is set up, and before the window reacts to the
    // status channel itself: a lost channel has stopped the recording by the
    // time the window shows the loss.
    RecordingPanel(MainWindow &window, QAbstractSocket &statusChannel);

    // Start, or Stop while a recording runs.
    void toggleRecording();
    // Puts a new generated name for the selected mode into the file field.
    void updateDefaultFileName();

    Recorder &recorder() { return dataRecorder; }

private:
    void startRecording();
    void recordingEnded(Recorder::EndCause cause, const QString &message);
    void diskSyncDone(const QString &fileName, const QString &failure);
    void showWarning(const QString &title, const QString &message);

    MainWindow &window;
    QAbstractSocket &statusChannel;
    DataSocket dataSocket;
    // After the data channel, which it drives.
    Recorder dataRecorder{dataSocket};
    // The name updateDefaultFileName last put into l_file (which shows it in
    // the system's form): a name still equal to it is opened as a new file
    // only and renewed after a stop.
    QString lastGeneratedFileName;
};
