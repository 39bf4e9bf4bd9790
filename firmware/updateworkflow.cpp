/*
 * Takes the main window through a firmware update: choose a file, ask for consent, transfer,
 * report. The transfer runs in an OTAFlash thread whose signals lead to showFlashProgress and
 * finishFlash, so the window stays responsive meanwhile. The central widget is disabled from the
 * choice of the file until the user declines or the result arrives. The OTAFlash object has no
 * parent and must be deleted on whichever path ends the update.
 */
#include "app/mainwindow.h"

#include "app/mainwindowui.h"
#include "firmware/bootinfo.h"
#include "firmware/otaflash.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>

namespace {
constexpr int resultMessageMs = 2000;
} // namespace

void MainWindow::startFirmwareUpdate()
{
    QFileDialog dialog;
    dialog.setNameFilter(tr("KAVEL Firmware (*.fw)"));
    if (dialog.exec() != QDialog::Accepted)
        return;

    ui->centralWidget->setEnabled(false);
    ui->statusBar->showMessage(tr("Starting OTA Flash..."));
    auto *flash = new OTAFlash;

    BootInfo info;
    QString question;
    // Plain text unless the answer below supplies markup of its own.
    Qt::TextFormat format = Qt::PlainText;
    if (OTAFlash::queryBootInfo(&info)) {
        // The version comes from the logger: escaped, it cannot add markup.
        // The size is unsigned: capacity code 31 is 2147483648 bytes.
        question = tr("Currently flashed firmware version: <b>%1</b><br/>SPI Flash id: 0x%2<br/>"
                      "SPI Flash Size: %3<br/><br/>Continue flashing?")
                       .arg(info.firmwareVersionHtml(),
                            QStringLiteral("%1").arg(info.flashId, 8, 16, QLatin1Char('0')),
                            QString::number(info.flashSize()));
        format = Qt::RichText;
    } else {
        question = tr("Unable to retrieve firmware version. Try flashing anyway?");
    }

    QMessageBox box(QMessageBox::Question, tr("Firmware update"), question,
                    QMessageBox::Yes | QMessageBox::Abort, this);
    box.setTextFormat(format);
    // Any answer but Yes, including closing the box, undoes the preparations; the thread has not
    // been started, so the object can be deleted without waiting.
    if (box.exec() != QMessageBox::Yes) {
        ui->centralWidget->setEnabled(true);
        ui->statusBar->clearMessage();
        delete flash;
        return;
    }

    // Connected before startFlash, so that no early signal is missed. The signals are emitted in
    // the transfer thread and queued to the window's thread, where widgets may be touched.
    connect(flash, &OTAFlash::progressChanged, this, &MainWindow::showFlashProgress);
    connect(flash, &OTAFlash::statusUpdated, this,
            [this, flash](bool success, const QString &status) { finishFlash(flash, success, status); });
    runningFlash = flash;

    const QString path = dialog.selectedFiles().value(0);
    qDebug() << path;
    flash->startFlash(path);
}

// The division needs a size above 0, which holds because imageForTarget refuses an empty image
// before any progress is emitted.
void MainWindow::showFlashProgress(int flashaddr, int size)
{
    // Single precision on purpose: 54272 of 102400 shows 52, not 53.
    const float percent = float(flashaddr) / float(size) * 100.0f;
    ui->statusBar->showMessage(tr("Writing %1% (%2/%3)")
                                   .arg(QString::number(int(percent)), QString::number(flashaddr),
                                        QString::number(size)));
}

void MainWindow::finishFlash(OTAFlash *flash, bool success, const QString &status)
{
    ui->statusBar->showMessage(status, resultMessageMs);
    ui->centralWidget->setEnabled(true);
    // The result is emitted just before run() returns; the thread must be
    // over before its object goes.
    flash->wait();
    // Deleted before the warning opens, since that box blocks this function until the user closes
    // it.
    delete flash;

    // A failure must not pass for a success when the user looked away from
    // the two-second status message.
    if (!success)
        QMessageBox::warning(this, tr("Firmware update"), status);
}

void MainWindow::stopFirmwareUpdate()
{
    if (!runningFlash)
        return;
    // The request must come before the wait: otherwise the window would block until the transfer
    // ended by itself.
    runningFlash->requestInterruption();
    runningFlash->wait();
    delete runningFlash;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // The question appears only while the thread runs. No is the default button, so a hasty Enter
    // keeps the update going, and ignoring the event keeps the window open.
    if (runningFlash && runningFlash->isRunning()) {
        const auto answer = QMessageBox::question(
            this, tr("Firmware update"),
            tr("A firmware update is running. Closing the window stops it before the new firmware is "
               "complete.\n\nClose anyway?"),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
    }
    QMainWindow::closeEvent(event);
}
