// The window's firmware update: the file dialog, the question, progress and
// result in the status bar, a warning box for every failure. The update
// itself (checks, transfer, result) is a FirmwareUpdate.
#include "app/mainwindow.h"

#include "app/mainwindowui.h"
#include "firmware/bootinfo.h"
#include "firmware/firmwareupdate.h"

#include <QCloseEvent>
#include <QDebug>
#include <QFileDialog>
#include <QMessageBox>
#include <QStatusBar>

namespace {
constexpr int resultMessageMs = 2000;

// The short text the status bar shows, and below it what exactly failed.
QString warningText(const QString &status, const QString &detail)
{
    return detail.isEmpty() ? status : status + QStringLiteral("\n\n") + detail;
}
} // namespace

void MainWindow::startFirmwareUpdate()
{
    QFileDialog dialog;
    dialog.setNameFilter(tr("KAVEL Firmware (*.fw)"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString path = dialog.selectedFiles().value(0);

    ui->centralWidget->setEnabled(false);
    ui->statusBar->showMessage(tr("Starting OTA Flash..."));
    auto *update = new FirmwareUpdate(this);

    QString question;
    Qt::TextFormat format = Qt::PlainText;
    if (update->queryBootInfo()) {
        const BootInfo &info = update->bootInfo();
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

    // Nothing but "flashinfo" has gone out: a file that is unreadable, cut
    // short, without an image for the next slot or too large for it is
    // refused before the logger hears of an update.
    if (!update->checkFile(path)) {
        const QString status = update->refusalStatus();
        const QString detail = update->refusalDetail();
        delete update;
        ui->statusBar->showMessage(status, resultMessageMs);
        ui->centralWidget->setEnabled(true);
        QMessageBox::warning(this, tr("Firmware update"), warningText(status, detail));
        return;
    }

    QMessageBox box(QMessageBox::Question, tr("Firmware update"), question, QMessageBox::Yes | QMessageBox::Abort,
                    this);
    box.setTextFormat(format);
    if (box.exec() != QMessageBox::Yes) {
        ui->centralWidget->setEnabled(true);
        ui->statusBar->clearMessage();
        delete update;
        return;
    }

    connect(update, &FirmwareUpdate::progressChanged, this, &MainWindow::showFlashProgress);
    connect(update, &FirmwareUpdate::finished, this, &MainWindow::finishFlash);
    firmwareUpdate = update;

    qDebug() << path;
    update->start();
}

void MainWindow::showFlashProgress(int flashaddr, int size)
{
    // Single precision on purpose: 54272 of 102400 shows 52, not 53.
    const float percent = float(flashaddr) / float(size) * 100.0f;
    ui->statusBar->showMessage(tr("Writing %1% (%2/%3)")
                                   .arg(QString::number(int(percent)), QString::number(flashaddr),
                                        QString::number(size)));
}

void MainWindow::finishFlash(bool success, const QString &status, const QString &detail)
{
    ui->statusBar->showMessage(status, resultMessageMs);
    ui->centralWidget->setEnabled(true);
    // This runs inside the update's own result handler: it goes once that
    // has returned.
    if (firmwareUpdate) {
        firmwareUpdate->deleteLater();
        firmwareUpdate = nullptr;
    }

    // A failure must not pass for a success when the user looked away from
    // the two-second status message.
    if (!success)
        QMessageBox::warning(this, tr("Firmware update"), warningText(status, detail));
}

void MainWindow::stopFirmwareUpdate()
{
    if (!firmwareUpdate)
        return;
    // Teardown: the interrupted result must not reach a window going away.
    disconnect(firmwareUpdate, nullptr, this, nullptr);
    delete firmwareUpdate; // interrupts the transfer and waits for its thread
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (firmwareUpdate && firmwareUpdate->isRunning()) {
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
