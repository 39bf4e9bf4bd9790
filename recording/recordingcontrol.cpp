#include "app/mainwindow.h"

#include "app/mainwindowui.h"
#include "recording/ntbusconverter.h"
#include "recording/ntlogrecord.h"
#include "recording/recordingsink.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>

void MainWindow::toggleRecording()
{
    // A stop in progress is finishing the recording already.
    if (recordingStopping)
        return;
    if (!isRecording) {
        startRecording();
        return;
    }
    stopRecording();
    // A write that failed while the last blocks went out is reported once
    // the caller has finished: a stop on a lost connection is followed by
    // the lost display, and a message box must not show the window between.
    if (!recordingProblem.isEmpty())
        QMetaObject::invokeMethod(this, &MainWindow::reportRecordingProblem, Qt::QueuedConnection);
}

void MainWindow::startRecording()
{
    const QString name = ui->l_file->text();
    const QFileInfo existing(name);
    if (existing.isFile() && existing.size() > 0) {
        const auto answer = QMessageBox::question(
            this, tr("Overwrite recording?"),
            tr("The file %1 already holds a recording.\nDo you want to overwrite it?")
                .arg(QDir::toNativeSeparators(name)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }

    recordingFile.setFileName(name);
    if (!recordingFile.open(QIODevice::WriteOnly)) {
        QMessageBox::critical(this, tr("Failed to open file for writing"), recordingFile.errorString(),
                              QMessageBox::Ok, QMessageBox::NoButton);
        return;
    }
    recordingProblem.clear();
    recordingCommittedSize = 0;

    if (ui->rb_log->isChecked()) {
        qDebug() << "Writing log header";
        const bool written = recordingFile.write(ntLogHeader, ntLogHeaderSize) == ntLogHeaderSize
                             && recordingFile.flush();
        if (!written) {
            const QString error = recordingFile.errorString();
            recordingFile.close();
            QMessageBox::critical(this, tr("Failed to write to file"), error, QMessageBox::Ok,
                                  QMessageBox::NoButton);
            return;
        }
        recordingCommittedSize = ntLogHeaderSize;
        // The new connection starts at an arbitrary point of the bus stream:
        // a packet cut off by the last stop must not swallow its first bytes.
        ntBusConverter().resetPacketState();
        streamClock().restart();
    }

    dataSocket.startReceiving();
    ui->b_start->setText(tr("Stop"));
    setRecordingControlsEnabled(false);
    isRecording = true;
}

void MainWindow::stopRecording()
{
    recordingStopping = true;
    ui->b_start->setText(tr("Start"));
    dataSocket.stopReceiving();
    // Blocks the receive thread posted before it ended are still queued for
    // this window; write them before the file closes, or every recording
    // would lose its tail. A data-loss report among them is ignored: this
    // stop is ending the recording already.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    ui->statusBar->showMessage(tr("NT Logger Idle"));
    recordingFile.close();
    setRecordingControlsEnabled(true);
    isRecording = false;
    recordingStopping = false;

    // A generated name now names a recording; the next one gets its own.
    if (ui->l_file->text() == lastGeneratedFileName)
        updateDefaultFileName();
}

void MainWindow::recordData(const QByteArray &data)
{
    // Handled within this call, whatever becomes of it.
    dataSocket.blockConsumed(data.size());
    if (!recordingFile.isOpen())
        return;
    if (storeBlock(data))
        return;

    // A short write comes without a reason; trying the rest again brings it
    // out (a full disk, a file size limit).
    recordingFile.flush();
    const QString name = QDir::toNativeSeparators(recordingFile.fileName());
    const QString error = recordingFile.errorString();
    abandonRecordingFile();
    addRecordingProblem(tr("Writing to %1 failed: %2\nThe recording was stopped; what was written before is kept.")
                            .arg(name, error));
    if (!recordingStopping) {
        stopRecording();
        reportRecordingProblem();
    }
}

bool MainWindow::storeBlock(const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    if (ui->rb_log->isChecked()) {
        NtBusConverter &converter = ntBusConverter();
        const QElapsedTimer &clock = streamClock();
        converter.feedBlock(data.constData(), data.size(), [&clock] { return streamTimestamp(clock); });
        if (converter.sinkFailed())
            return false;
    } else if (recordingFile.write(data) != data.size()) {
        return false;
    }
    // One system call per block: a crash loses at most the block being
    // written. The converter writes whole records within one feedByte, so in
    // log mode the flushed size is always the end of a record.
    if (!recordingFile.flush())
        return false;
    recordingCommittedSize = recordingFile.pos();
    return true;
}

bool MainWindow::writeRecordingBytes(const char *data, qint64 length)
{
    if (!recordingFile.isOpen())
        return true;
    return recordingFile.write(data, length) == length;
}

void MainWindow::abandonRecordingFile()
{
    const QString name = recordingFile.fileName();
    const bool logMode = ui->rb_log->isChecked();
    // Closing retries the pending bytes and may store part of them; a log
    // file is then cut back to the end of its last block known to be whole,
    // so a reader never meets half a record.
    recordingFile.close();
    const QFileInfo written(name);
    if (logMode && written.isFile() && written.size() > recordingCommittedSize)
        QFile::resize(name, recordingCommittedSize);
}

void MainWindow::stopRecordingOnDataLoss(const QString &reason)
{
    // Reports that belong to an earlier recording were delivered, and
    // ignored, while that recording stopped.
    if (!isRecording || recordingStopping)
        return;
    addRecordingProblem(
        tr("The data connection to the logger ended: %1\nThe recording was stopped and its file kept.").arg(reason));
    stopRecording();
    reportRecordingProblem();
}

void MainWindow::addRecordingProblem(const QString &text)
{
    if (!recordingProblem.isEmpty())
        recordingProblem += QStringLiteral("\n\n");
    recordingProblem += text;
}

void MainWindow::reportRecordingProblem()
{
    if (recordingProblem.isEmpty())
        return;
    if (recordingStopping) {
        // Delivered by a stop flushing this window's queue; wait for its end.
        QMetaObject::invokeMethod(this, &MainWindow::reportRecordingProblem, Qt::QueuedConnection);
        return;
    }
    const QString text = recordingProblem;
    recordingProblem.clear();
    QMessageBox::warning(this, tr("Recording stopped"), text);
}
