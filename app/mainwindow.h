#pragma once

#include "link/datasocket.h"
#include "link/statussocket.h"
#include "recording/recorder.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMainWindow>
#include <QPointer>

struct MainWindowUi;
class FirmwareUpdate;

// The one window of the application. It owns both channels to the logger and
// the recorder (with its file) for the life of the process. Its members are
// defined in files named for what they hold (given beside each group).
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

    // Connection and recording status display (app/mainwindowstatus.cpp)
    void updateConnectionState(QAbstractSocket::SocketState state);
    void updateRecordingStatus(const StatusPkt &packet);

    // Recording control (app/recordingcontrol.cpp)
    void toggleRecording();
    // Writes a block as the recorder writes those the data channel delivers.
    void recordData(const QByteArray &data);
    void updateDefaultFileName();
    Recorder &dataRecorder() { return recorder; }

    // Firmware update workflow (app/firmwareworkflow.cpp)
    void startFirmwareUpdate();
    void showFlashProgress(int flashaddr, int size);
    // detail: what exactly failed, for the warning box.
    void finishFlash(bool success, const QString &status, const QString &detail);
    // Interrupts a running transfer and waits for its thread (teardown).
    void stopFirmwareUpdate();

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
    // The update between Yes and its result; finishFlash disposes of it.
    QPointer<FirmwareUpdate> firmwareUpdate;
};

// The one window of the process, set once by its constructor.
extern MainWindow *mainWindowInstance;
