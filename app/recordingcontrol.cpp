// The window's recording handlers: a thin layer over its Recorder that turns
// the form into a start request and the recorder's end into the idle form.

#include "app/mainwindow.h"

#include "app/mainwindowui.h"
#include "app/recordingadapter.h"
#include "recording/ntbusconverter.h"

#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

NtBusConverter &ntBusConverter()
{
    static NtBusConverter converter(writeToRecording);
    return converter;
}

bool writeToRecording(const quint8 *data, quint8 length)
{
    if (!mainWindowInstance)
        return true;
    return mainWindowInstance->recorder.writeRecord(data, length);
}

void MainWindow::toggleRecording()
{
    if (!isRecording)
        startRecording();
    else
        recorder.stop();
}

void MainWindow::startRecording()
{
    const QString name = ui->l_file->text();
    // A generated name never overwrites anything; a chosen one only after
    // the user has said so.
    const bool generated = name == lastGeneratedFileName;
    Recorder::NameRule rule = generated ? Recorder::NameRule::Generated : Recorder::NameRule::KeepRecording;
    if (!generated && Recorder::holdsRecording(name)) {
        const auto answer = QMessageBox::question(
            this, tr("Overwrite recording?"),
            tr("The file %1 already holds a recording.\nDo you want to overwrite it?")
                .arg(QDir::toNativeSeparators(name)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The question ran its own event loop: the logger may be gone by
        // now, and the lost display has disabled Start already.
        if (!isConnected)
            return;
        rule = Recorder::NameRule::Overwrite;
    }

    const Recorder::Mode mode = ui->rb_log->isChecked() ? Recorder::Mode::Log : Recorder::Mode::Raw;
    if (!recorder.start(name, mode, rule)) {
        const QString title = recorder.startError() == Recorder::StartError::WriteFailed
                                  ? tr("Failed to write to file")
                                  : tr("Failed to open file for writing");
        QMessageBox::critical(this, title, recorder.errorString(), QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    // A generated name may have been taken meanwhile: show the one in use.
    if (recorder.fileName() != name) {
        lastGeneratedFileName = recorder.fileName();
        ui->l_file->setText(lastGeneratedFileName);
    }
    ui->b_start->setText(tr("Stop"));
    setRecordingControlsEnabled(false);
    isRecording = true;
}

void MainWindow::recordData(const QByteArray &data)
{
    recorder.writeBlock(data);
}

void MainWindow::recordingEnded(Recorder::EndCause cause, const QString &message)
{
    isRecording = false;
    if (!ui)
        return; // the window is being destroyed
    ui->b_start->setText(tr("Start"));
    ui->statusBar->showMessage(tr("NT Logger Idle"));
    setRecordingControlsEnabled(true);
    // A generated name now names a recording; the next one gets its own.
    if (ui->l_file->text() == lastGeneratedFileName)
        updateDefaultFileName();
    if (cause != Recorder::EndCause::Stopped)
        showRecordingStopped(message);
}

void MainWindow::showRecordingStopped(const QString &message)
{
    // Not exec(): the window goes on (a lost logger reconnects behind the
    // box), and the box stays until the user closes it.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Recording stopped"), message, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
}

void MainWindow::updateDefaultFileName()
{
    // Replaces whatever the field holds, a typed or browsed name included.
    lastGeneratedFileName = Recorder::generatedName(
        ui->rb_raw->isChecked() ? Recorder::Mode::Raw : Recorder::Mode::Log, QDir::currentPath());
    ui->l_file->setText(lastGeneratedFileName);
}
