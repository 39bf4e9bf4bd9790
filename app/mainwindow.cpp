#include "mainwindow.h"

#include "applogging.h"
#include "buildinfo.h"
#include "mainwindowui.h"

#include "shownfilename.h"

#include <QCloseEvent>
#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>
#include <QUrl>

namespace {

// Hands the maker's web address to the desktop's browser. Whether a browser
// could be started is not our business: nothing is shown when it fails.
const auto openWebsite = [] {
    QDesktopServices::openUrl(QUrl(QString::fromLatin1(makerWebAddress), QUrl::TolerantMode));
};

} // namespace

// The members come up in declaration order: the form object and the status
// channel (connecting already); the recording panel once the form is set up.
MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowUi)
{
    ui->setupUi(this);
    ui->statusBar->showMessage(buildBanner());
    // Before the window's own handler of the status channel's state.
    recording = std::make_unique<RecordingPanel>(*this, *ui, statusSocket, [this](bool enabled) {
        setRecordingControlsEnabled(enabled);
        // A recording ends once its file has taken what was received, which
        // may be after the lost display disabled Firmware Update: it stays so.
        if (enabled && !isConnected)
            ui->b_firmware->setEnabled(false);
    });

    connect(ui->b_firmware, &QPushButton::clicked, &firmwareWorkflow, &FirmwareUpdateWorkflow::startFirmwareUpdate);
    connect(&statusSocket, &StatusSocket::statusUpdate, this, &MainWindow::updateRecordingStatus);
    connect(&statusSocket, &StatusSocket::stateChanged, this, &MainWindow::updateConnectionState);
    connect(ui->b_browse, &QPushButton::clicked, this, &MainWindow::browseLogFile);
    connect(ui->b_url, &QPushButton::clicked, this, openWebsite);

    // QThread must be a complete type here, or the pointer prints bare.
    qCDebug(lcApp) << "MainWindow thread" << thread();
}

// Teardown order matters: the form goes first so that state changes the
// status channel still reports while it is being aborted find a null form
// and are ignored. The members then go in reverse order (the recording panel
// with the recorder and the data channel, the status channel) and the
// widgets last, with the QMainWindow base.
MainWindow::~MainWindow()
{
    // Anything still running that reports into the form (a recording, a
    // firmware transfer) must be ended above this line.
    firmwareWorkflow.stop();
    // The recording ends with the panel's recorder, which waits for its
    // receive thread to write what it received, so the file is complete;
    // its end is no longer shown.
    recording->detachForm();
    delete ui;
    ui = nullptr;
}

void MainWindow::browseLogFile()
{
    const QString filter = tr("NT log files (*.log *.ntbin)");
    const QString startPath = fileNameFromShown(ui->l_file->text());
    const QString caption = tr("Save File");
    // The name is taken as it is: its extension does not change the mode.
    const QString name = QFileDialog::getSaveFileName(this, caption, startPath, filter);
    if (!name.isEmpty())
        ui->l_file->setText(shownFileName(name));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!firmwareWorkflow.confirmClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::setRecordingControlsEnabled(bool enabled)
{
    // b_start is left alone: while a recording runs it is the Stop button.
    ui->b_browse->setEnabled(enabled);
    ui->l_file->setEnabled(enabled);
    ui->b_firmware->setEnabled(enabled);
    ui->rb_log->setEnabled(enabled);
    ui->rb_raw->setEnabled(enabled);
}
