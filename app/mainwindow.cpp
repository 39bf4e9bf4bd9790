#include "app/mainwindow.h"

#include "app/buildinfo.h"
#include "app/mainwindowui.h"

#include <QDebug>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QThread>
#include <QUrl>

MainWindow *mainWindowInstance = nullptr;

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new MainWindowUi)
{
    mainWindowInstance = this;
    ui->setupUi(this);
    ui->statusBar->showMessage(buildBanner());

    connect(ui->b_firmware, &QPushButton::clicked, this, &MainWindow::startFirmwareUpdate);
    connect(ui->b_start, &QPushButton::clicked, this, &MainWindow::toggleRecording);
    connect(&statusSocket, &StatusSocket::statusUpdate, this, &MainWindow::updateRecordingStatus);
    connect(&statusSocket, &StatusSocket::stateChanged, this, &MainWindow::updateConnectionState);
    connect(ui->rb_log, &QRadioButton::clicked, this, &MainWindow::updateDefaultFileName);
    connect(ui->rb_raw, &QRadioButton::clicked, this, &MainWindow::updateDefaultFileName);
    connect(&dataSocket, &DataSocket::dataReceived, this, &MainWindow::recordData, Qt::QueuedConnection);
    connect(ui->b_browse, &QPushButton::clicked, this, &MainWindow::browseLogFile);
    connect(ui->b_url, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(makerWebAddress), QUrl::TolerantMode)); });

    updateDefaultFileName();
    qDebug() << "Main window thread" << QThread::currentThread();
}

MainWindow::~MainWindow()
{
    stopFirmwareUpdate();
    delete ui;
    ui = nullptr;
}

void MainWindow::browseLogFile()
{
    const QString name = QFileDialog::getSaveFileName(this, tr("Save File"), ui->l_file->text(),
                                                      tr("NT log files (*.log *.ntbin)"));
    if (!name.isEmpty())
        ui->l_file->setText(name);
}

void MainWindow::setRecordingControlsEnabled(bool enabled)
{
    ui->b_browse->setEnabled(enabled);
    ui->l_file->setEnabled(enabled);
    ui->b_firmware->setEnabled(enabled);
    ui->rb_log->setEnabled(enabled);
    ui->rb_raw->setEnabled(enabled);
}
