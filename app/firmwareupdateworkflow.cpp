#include "firmwareupdateworkflow.h"

#include "applogging.h"
#include "mainwindowui.h"
#include "bootinfo.h"
#include "firmwareupdate.h"
#include "updatetexts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>

namespace {
constexpr int resultMessageMs = 2000;

// The window's texts are looked up in its own translation context.
QString windowText(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}
} // namespace

FirmwareUpdateWorkflow::FirmwareUpdateWorkflow(QMainWindow &window, MainWindowUi &form)
    : window(window)
    , form(form)
{}

FirmwareUpdateWorkflow::~FirmwareUpdateWorkflow()
{
    stop();
}

void FirmwareUpdateWorkflow::startFirmwareUpdate()
{
    QFileDialog dialog;
    dialog.setNameFilter(windowText("KAVEL Firmware (*.fw)"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    path = dialog.selectedFiles().value(0);

    form.centralWidget->setEnabled(false);
    form.statusBar->showMessage(windowText("Starting OTA Flash..."));
    update = new FirmwareUpdate(this);
    // The window goes on while the logger is asked; its controls stay
    // disabled, so nothing else starts meanwhile.
    connect(update, &FirmwareUpdate::bootQueryFinished, this, &FirmwareUpdateWorkflow::askToFlash);
    update->startBootQuery(BootQuery::windowPolicy());
}

void FirmwareUpdateWorkflow::askToFlash()
{
    QString question;
    Qt::TextFormat format = Qt::PlainText;
    if (update->hasBootInfo()) {
        const BootInfo &info = update->bootInfo();
        // The version comes from the logger: escaped, it cannot add markup.
        const std::optional<quint32> flashSize = info.flashSize();
        question = windowText("Currently flashed firmware version: <b>%1</b><br/>SPI Flash id: 0x%2<br/>"
                              "SPI Flash Size: %3<br/><br/>Continue flashing?")
                       .arg(info.firmwareVersionHtml(), QStringLiteral("%1").arg(info.flashId, 8, 16, QLatin1Char('0')),
                            flashSize ? QString::number(*flashSize) : windowText("unknown"));
        format = Qt::RichText;
    } else {
        question = UpdateTexts::unknownVersionQuestion();
    }

    // Nothing but "flashinfo" has gone out: a file that is unreadable, cut
    // short, without an image for the next slot or too large for it is
    // refused before the logger hears of an update.
    if (!update->checkFile(path)) {
        giveUp(update->refusalStatus(), update->refusalDetail());
        return;
    }

    QMessageBox box(QMessageBox::Question, windowText("Firmware update"), question,
                    QMessageBox::Yes | QMessageBox::Abort, &window);
    box.setTextFormat(format);
    if (box.exec() != QMessageBox::Yes) {
        form.centralWidget->setEnabled(true);
        form.statusBar->clearMessage();
        delete update;
        return;
    }

    connect(update, &FirmwareUpdate::progressChanged, this, &FirmwareUpdateWorkflow::showFlashProgress);
    connect(update, &FirmwareUpdate::finished, this, &FirmwareUpdateWorkflow::finishFlash);
    qCDebug(lcApp) << path;
    update->start();
}

void FirmwareUpdateWorkflow::giveUp(const QString &status, const QString &detail)
{
    delete update;
    form.statusBar->showMessage(status, resultMessageMs);
    form.centralWidget->setEnabled(true);
    QMessageBox::warning(&window, windowText("Firmware update"), UpdateTexts::withDetail(status, detail));
}

void FirmwareUpdateWorkflow::showFlashProgress(int flashaddr, int size)
{
    form.statusBar->showMessage(UpdateTexts::progress(flashaddr, size));
}

void FirmwareUpdateWorkflow::finishFlash(bool success, const QString &status, const QString &detail)
{
    form.statusBar->showMessage(status, resultMessageMs);
    form.centralWidget->setEnabled(true);
    // This runs inside the update's own result handler: it goes once that
    // has returned.
    if (update) {
        update->deleteLater();
        update = nullptr;
    }

    // A failure must not pass for a success when the user looked away from
    // the two-second status message.
    if (!success)
        QMessageBox::warning(&window, windowText("Firmware update"), UpdateTexts::withDetail(status, detail));
}

bool FirmwareUpdateWorkflow::confirmClose()
{
    if (!update || !update->isRunning())
        return true;
    const auto answer = QMessageBox::question(
        &window, windowText("Firmware update"),
        windowText("A firmware update is running. Closing the window stops it before the new firmware is "
                   "complete.\n\nClose anyway?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void FirmwareUpdateWorkflow::stop()
{
    if (!update)
        return;
    // Teardown: the interrupted result must not reach a window going away.
    disconnect(update, nullptr, this, nullptr);
    delete update; // interrupts the query or transfer and waits for its thread
}
