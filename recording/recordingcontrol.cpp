#include "app/mainwindow.h"

void MainWindow::toggleRecording() {}
void MainWindow::recordData(const QByteArray &) {}
bool MainWindow::writeRecordingBytes(const char *, qint64) { return true; }
