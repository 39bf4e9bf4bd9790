// MainWindow's connection and recording status display: the status label and
// the buttons that follow the logger's connection, and the status bar's
// counts while a recording runs.
#include "app/mainwindow.h"

#include "app/applogging.h"
#include "app/bytesizeformat.h"
#include "app/mainwindowui.h"
#include "firmware/otaflash.h"
#include "app/recordingadapter.h"
#include "recording/ntbusconverter.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

void MainWindow::updateConnectionState(QAbstractSocket::SocketState state)
{
    // The window is being destroyed: late state changes change nothing.
    if (!ui)
        return;

    if (state == QAbstractSocket::ConnectedState) {
        QString text = tr("<b>KAVEL NT Logger Connected</b>");
        ui->l_status->setStyleSheet(QStringLiteral("color: green"));
        ui->b_start->setEnabled(true);
        ui->b_firmware->setEnabled(true);
        // Asked anew on every connection: a re-flashed logger shows its new version.
        BootInfo info;
        if (OTAFlash::queryBootInfo(&info))
            text += tr(" (FW Ver: %1)").arg(info.firmwareVersionHtml());
        ui->l_status->setText(text);
        isConnected = true;
        return;
    }

    // Stop first: stopping re-enables the recording controls, and the lost
    // display below disables Start and Firmware Update again.
    if (isRecording)
        recorder.statusLost();
    if (isConnected) {
        ui->l_status->setText(tr("<b>Connection to KAVEL NT Logger lost</b>"));
        ui->l_status->setStyleSheet(QStringLiteral("color: red"));
        ui->b_start->setEnabled(false);
        ui->b_firmware->setEnabled(false);
    }
    isConnected = false;
}

void MainWindow::updateRecordingStatus(const StatusPkt &packet)
{
    if (isRecording && ui) {
        ui->statusBar->showMessage(tr("[Recording] Received: %1 | Lost: %2 | Bus Errors: %3")
                                       .arg(formatByteSize(packet.received), formatByteSize(packet.lost),
                                            QString::number(ntBusConverter().busErrorCount)));
    }
    qCDebug(lcApp) << "Logger received" << packet.received;
}
