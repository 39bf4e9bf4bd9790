#pragma once

#include "firmwareupdateworkflow.h"
#include "recordingpanel.h"
#include "statussocket.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QMainWindow>
#include <QPointer>

#include <memory>

struct MainWindowUi;
class BootQuery;

// The one window of the application. It owns the status channel and the
// recording panel (the data channel and the recorder, with its file) for the
// life of the process. Its members are defined in files named for what they
// hold (given beside each group).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Locks the controls that must not change while a recording runs (the
    // recording panel is given this).
    void setRecordingControlsEnabled(bool enabled);

    // Shell (app/mainwindow.cpp)
    void browseLogFile();

    // Connection and recording status display (app/mainwindowstatus.cpp)
    void updateConnectionState(QAbstractSocket::SocketState state);
    void updateRecordingStatus(const StatusPkt &packet);

    // Recording control (toggleRecording ..., app/recordingpanel.cpp)
    RecordingPanel &recordingPanel() { return *recording; }
    Recorder &dataRecorder() { return recording->recorder(); }

    // Firmware update workflow (app/firmwareupdateworkflow.*)
    FirmwareUpdateWorkflow &firmwareUpdate() { return firmwareWorkflow; }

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

    // Connection display (app/mainwindowstatus.cpp): the boot information asked
    // for when the connection came up; the display follows its answer.
    QPointer<BootQuery> versionQuery;
    void showConnected();

    // After ui, whose form it works on.
    FirmwareUpdateWorkflow firmwareWorkflow{*this, *ui};
};
