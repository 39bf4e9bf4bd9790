/*
 * Gives an empty string for any size; both window updates do nothing.
 */
#include "app/statusdisplay.h"

#include "app/mainwindow.h"

QString formatByteSize(quint32) { return {}; }
void MainWindow::updateConnectionState(QAbstractSocket::SocketState) {}
void MainWindow::updateRecordingStatus(const StatusPkt &) {}
