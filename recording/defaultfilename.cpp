#include "app/mainwindow.h"

void MainWindow::updateDefaultFileName() {}
