#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class FirmwareUpdate;
class QMainWindow;
struct MainWindowUi;

// The window's side of a firmware update: the file dialog, the question,
// progress and result in the status bar, a warning box for every failure,
// and the question before a close would stop a running transfer. Every
// decision is the FirmwareUpdate's; this only shows and asks.
//
// Owned by the window, whose form it works on.
class FirmwareUpdateWorkflow : public QObject
{
    Q_OBJECT

public:
    FirmwareUpdateWorkflow(QMainWindow &window, MainWindowUi &form);
    // Interrupts a running transfer and waits for its thread.
    ~FirmwareUpdateWorkflow() override;

    // Run by b_firmware. Returns once the question is up or the update was
    // given up; the boot information is asked for without blocking.
    void startFirmwareUpdate();
    void showFlashProgress(int flashaddr, int size);
    // detail: what exactly happened, for the warning box.
    void finishFlash(bool success, const QString &status, const QString &detail);

    // Asked by the window's close: false when the user chose to keep a
    // running transfer going.
    bool confirmClose();
    // Interrupts a running transfer and waits for its thread (teardown);
    // its result no longer reaches the window.
    void stop();

private:
    void askToFlash();
    void giveUp(const QString &status, const QString &detail);

    QMainWindow &window;
    MainWindowUi &form;
    // From the chosen file to the result; finishFlash disposes of it.
    QPointer<FirmwareUpdate> update;
    QString path;
};
