#pragma once

#include "link/datasocket.h"
#include "link/statussocket.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QFile>
#include <QMainWindow>
#include <QPointer>

struct MainWindowUi;
class FirmwareUpdate;

// The one window of the application. It owns both channels to the logger and
// the recording file for the life of the process; the handlers below are
// defined next to the subsystem they belong to (app/, recording/, firmware/).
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

    // Recording control (recording/recordingcontrol.cpp)
    void toggleRecording();
    void recordData(const QByteArray &data);
    void updateDefaultFileName();
    bool writeRecordingBytes(const char *data, qint64 length);
    // The data channel's report that its connection failed or ended.
    void stopRecordingOnDataLoss(const QString &reason);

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
    QFile recordingFile;
    bool isRecording = false;
    bool isConnected = false;

    // Recording control (recording/recordingcontrol.cpp)
    void startRecording();
    void stopRecording();
    bool storeBlock(const QByteArray &data);
    void abandonRecordingFile();
    void addRecordingProblem(const QString &text);
    void reportRecordingProblem();
    // The name updateDefaultFileName last put into l_file; a name still equal
    // to it after a stop is renewed so the next recording cannot truncate it.
    QString lastGeneratedFileName;
    // Bytes of the file known to be on disk: the end of the last block flushed.
    qint64 recordingCommittedSize = 0;
    // True while a stop delivers the last blocks and closes the file.
    bool recordingStopping = false;
    // Why the running recording ended by itself; shown once the stop is done.
    QString recordingProblem;
    // The update between Yes and its result; finishFlash disposes of it.
    QPointer<FirmwareUpdate> firmwareUpdate;
};

// The one window of the process, set once by its constructor.
extern MainWindow *mainWindowInstance;
