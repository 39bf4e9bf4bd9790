#include "recordingpanel.h"

#include "applogging.h"
#include "mainwindowui.h"
#include "recordingfolder.h"

#include "shownfilename.h"

#include <QAbstractSocket>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

RecordingPanel::RecordingPanel(QMainWindow &window, MainWindowUi &form, QAbstractSocket &statusChannel,
                               ControlsLock setControlsEnabled)
    : QObject(nullptr)
    , window(window)
    , form(form)
    , statusChannel(statusChannel)
    , setControlsEnabled(std::move(setControlsEnabled))
{
    dataRecorder.stopOnStatusLoss(statusChannel);
    MainWindowUi *ui = &form;
    connect(ui->b_start, &QPushButton::clicked, this, &RecordingPanel::toggleRecording);
    connect(ui->rb_log, &QRadioButton::clicked, this, &RecordingPanel::updateDefaultFileName);
    connect(ui->rb_raw, &QRadioButton::clicked, this, &RecordingPanel::updateDefaultFileName);
    connect(&dataRecorder, &Recorder::ended, this, &RecordingPanel::recordingEnded);
    connect(&dataRecorder, &Recorder::diskSyncDone, this, &RecordingPanel::diskSyncDone);
    updateDefaultFileName();
}

void RecordingPanel::toggleRecording()
{
    // Stop returns at once; the form goes idle with the end the recorder
    // reports (recordingEnded), also when a blocked write holds it up.
    if (!dataRecorder.isRecording())
        startRecording();
    else
        dataRecorder.stop();
}

void RecordingPanel::startRecording()
{
    MainWindowUi *ui = &form;
    const QString name = fileNameFromShown(ui->l_file->text());
    // A generated name never overwrites anything; a chosen one only after
    // the user has said so.
    const bool generated = name == lastGeneratedFileName;
    bool overwriteAgreed = false;
    const Recorder::NameConflict conflict = generated ? Recorder::NameConflict::None : Recorder::nameConflict(name);
    if (conflict != Recorder::NameConflict::None) {
        const QString shown = shownFileName(name);
        // A link is replaced by the new file, never followed: what it leads
        // to stays as it is.
        const auto answer =
            conflict == Recorder::NameConflict::IsLink
                ? QMessageBox::question(&window, tr("Replace link?"),
                                        tr("%1 exists and is a link.\nDo you want to replace the link with the "
                                           "recording? The file it leads to is left alone.")
                                            .arg(shown),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                : QMessageBox::question(
                    &window, tr("Overwrite recording?"),
                    tr("The file %1 already holds a recording.\nDo you want to overwrite it?").arg(shown),
                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
        // The question ran its own event loop: the logger may be gone by
        // now, and the lost display has disabled Start already.
        if (statusChannel.state() != QAbstractSocket::ConnectedState)
            return;
        overwriteAgreed = true;
    }

    const Recorder::Mode mode = ui->rb_log->isChecked() ? Recorder::Mode::Log : Recorder::Mode::Raw;
    if (!dataRecorder.start(name, mode, Recorder::nameRule(generated, overwriteAgreed))) {
        const QString title = dataRecorder.startError() == Recorder::StartError::WriteFailed
                                  ? tr("Failed to write to file")
                                  : tr("Failed to open file for writing");
        QMessageBox::critical(&window, title, dataRecorder.errorString(), QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    // A generated name may have been taken meanwhile: show the one in use.
    if (dataRecorder.fileName() != name) {
        lastGeneratedFileName = dataRecorder.fileName();
        ui->l_file->setText(shownFileName(lastGeneratedFileName));
    }
    ui->b_start->setText(tr("Stop"));
    setControlsEnabled(false);
    // A FIFO nobody reads yet: the window goes on, and Stop ends the wait.
    if (dataRecorder.isWaitingForReader())
        ui->statusBar->showMessage(tr("Waiting for a reader of %1").arg(shownFileName(dataRecorder.fileName())));
}

void RecordingPanel::recordingEnded(Recorder::EndCause cause, const QString &message)
{
    if (!formAttached)
        return; // the window is being destroyed
    MainWindowUi *ui = &form;
    ui->b_start->setText(tr("Start"));
    ui->statusBar->showMessage(tr("NT Logger Idle"));
    setControlsEnabled(true);
    // A generated name now names a recording; the next one gets its own.
    if (fileNameFromShown(ui->l_file->text()) == lastGeneratedFileName)
        updateDefaultFileName();
    if (cause != Recorder::EndCause::Stopped)
        showWarning(tr("Recording stopped"), message);
}

void RecordingPanel::diskSyncDone(const QString &, const QString &failure)
{
    // The window went on after Stop; the last sync of the file reports here.
    if (!failure.isEmpty() && formAttached)
        showWarning(tr("Recording not on the disk"), failure);
}

void RecordingPanel::showWarning(const QString &title, const QString &message)
{
    // Not exec(): the window goes on (a lost logger reconnects behind the
    // box), and the box stays until the user closes it.
    auto *box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, &window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(true);
    box->show();
}

void RecordingPanel::updateDefaultFileName()
{
    MainWindowUi *ui = &form;
    // Replaces whatever the field holds, a typed or browsed name included.
    lastGeneratedFileName = Recorder::generatedName(ui->rb_raw->isChecked() ? Recorder::Mode::Raw : Recorder::Mode::Log,
                                                    recordingFolderNow());
    ui->l_file->setText(shownFileName(lastGeneratedFileName));
    qCDebug(lcApp) << "proposed recording name" << ui->l_file->text();
}
