#include "app/mainwindow.h"
#include "firmware/otaflash.h"

void MainWindow::startFirmwareUpdate() {}
void MainWindow::showFlashProgress(int, int) {}
void MainWindow::finishFlash(OTAFlash *, bool, const QString &) {}
