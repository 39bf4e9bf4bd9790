#pragma once

#include "app/firmwareupdateworkflow.h"
#include "link/datasocket.h"
#include "link/statussocket.h"
#include "recording/recorder.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMainWindow>
#include <QPointer>

struct MainWindowUi;
class BootQuery;

// The one window of the application. It owns both channels to the logger and
// the recorder (with its file) for the life of the process; the handlers
// below are defined in app/, the recording ones over the Recorder.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Locks the controls that must not change while a recording runs.
    void setRecordingControlsEnabled(bool enabled);

    // Shell (app/mainwindow.cpp)
    void browseLogFile();

    // Connection and recording status display (app/statusdisplay.cpp)
    void updateConnectionState(QAbstractSocket::SocketState state);
    void updateRecordingStatus(const StatusPkt &packet);

    // Recording control (app/recordingcontrol.cpp)
    void toggleRecording();
    // Writes a block as the recorder writes those the data channel delivers.
    void recordData(const QByteArray &data);
    void updateDefaultFileName();
    Recorder &dataRecorder() { return recorder; }

    // Firmware update workflow (app/firmwareupdateworkflow.*)
    FirmwareUpdateWorkflow &firmwareUpdate() { return firmwareWorkflow; }

    MainWindowUi *form() const { return ui; }

protected:
    // Asks before a close would interrupt a running firmware transfer.
    void closeEvent(QCloseEvent *event) override;

private:
    MainWindowUi *ui = nullptr;
    StatusSocket statusSocket;
    DataSocket dataSocket;
    // Owns the recording file; after the data channel, which it drives.
    Recorder recorder{dataSocket};
    bool isRecording = false;
    bool isConnected = false;

    // Recording control (app/recordingcontrol.cpp)
    void startRecording();
    void recordingEnded(Recorder::EndCause cause, const QString &message);
    void showRecordingStopped(const QString &message);
    // The name updateDefaultFileName last put into l_file: a name still equal
    // to it is opened as a new file only and renewed after a stop.
    QString lastGeneratedFileName;
    friend bool writeToRecording(const quint8 *data, quint8 length);

    // Connection display (app/statusdisplay.cpp): the boot information asked
    // for when the connection came up; the display follows its answer.
    QPointer<BootQuery> versionQuery;
    void showConnected();

    // After ui, whose form it works on.
    FirmwareUpdateWorkflow firmwareWorkflow{*this, *ui};
};

// The one window of the process, set once by its constructor.
extern MainWindow *mainWindowInstance;
