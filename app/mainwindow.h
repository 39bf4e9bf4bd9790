#pragma once

#include "app/recordingpanel.h"
#include "link/statussocket.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMainWindow>
#include <QPointer>

#include <memory>

struct MainWindowUi;
class FirmwareUpdate;

// The one window of the application. It owns the status channel and the
// recording panel (the data channel and the recorder, with its file) for the
// life of the process; the handlers below are defined in app/.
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

    // Recording control (toggleRecording ..., app/recordingpanel.cpp)
    RecordingPanel &recordingPanel() { return *recording; }
    Recorder &dataRecorder() { return recording->recorder(); }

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
    // Owns the data channel and the recorder with its file; after the
    // status channel, which it watches.
    std::unique_ptr<RecordingPanel> recording;
    bool isConnected = false;

    // The update between Yes and its result; finishFlash disposes of it.
    QPointer<FirmwareUpdate> firmwareUpdate;
};
