// MainWindow's connection and recording status display: the status label and
// the buttons that follow the logger's connection, and the status bar's
// counts while a recording runs.
#include "mainwindow.h"

#include "applogging.h"
#include "bytesizeformat.h"
#include "mainwindowui.h"
#include "bootquery.h"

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
        // Asked anew on every connection: a re-flashed logger shows its new
        // version. The window goes on meanwhile; the display shows the
        // connection once the answer came or the wait for it ended.
        delete versionQuery;
        versionQuery = new BootQuery(BootQuery::windowPolicy(), this);
        connect(versionQuery, &BootQuery::finished, this, &MainWindow::showConnected);
        versionQuery->start();
        return;
    }

    // A query still under way belongs to a connection that is gone; it was
    // up all the same, so its loss is shown.
    const bool connectedUntilNow = isConnected || versionQuery;
    delete versionQuery;

    // A running recording has stopped by now (the recorder hears of the loss
    // first) and re-enabled the recording controls; the lost display below
    // disables Start and Firmware Update again.
    if (connectedUntilNow) {
        ui->l_status->setText(tr("<b>Connection to KAVEL NT Logger lost</b>"));
        ui->l_status->setStyleSheet(QStringLiteral("color: red"));
        ui->b_start->setEnabled(false);
        ui->b_firmware->setEnabled(false);
    }
    isConnected = false;
}

void MainWindow::showConnected()
{
    const BootQuery::Result answer = versionQuery->result();
    // This runs inside the query's own signal: it goes once that returned.
    versionQuery->deleteLater();
    versionQuery = nullptr;

    QString text = tr("<b>KAVEL NT Logger Connected</b>");
    ui->l_status->setStyleSheet(QStringLiteral("color: green"));
    ui->b_start->setEnabled(true);
    ui->b_firmware->setEnabled(true);
    if (answer.answered())
        text += tr(" (FW Ver: %1)").arg(answer.info.firmwareVersionHtml());
    ui->l_status->setText(text);
    isConnected = true;
}

void MainWindow::updateRecordingStatus(const StatusPkt &packet)
{
    // While it waits for a FIFO's reader the status bar says so.
    if (ui && dataRecorder().isRecording() && !dataRecorder().isWaitingForReader()) {
        ui->statusBar->showMessage(tr("[Recording] Received: %1 | Lost: %2 | Bus Errors: %3")
                                       .arg(formatByteSize(packet.received), formatByteSize(packet.lost),
                                            QString::number(dataRecorder().busErrorCount())));
    }
    qCDebug(lcApp) << "Logger received" << packet.received;
}
