#include "recording/defaultfilename.h"

#include "app/mainwindow.h"
#include "app/mainwindowui.h"

#include <QDir>
#include <QLineEdit>
#include <QRadioButton>

QString defaultRecordingName(bool raw, const QDateTime &now, const QString &dir)
{
    const QString extension = raw ? QStringLiteral(".ntbin") : QStringLiteral(".log");
    // Pattern letters are locale independent: two digits each, 24-hour clock.
    return dir + QStringLiteral("/NTLog-") + now.toString(QStringLiteral("yy-MM-dd_hh-mm-ss")) + extension;
}

void MainWindow::updateDefaultFileName()
{
    // Replaces whatever the field holds, a typed or browsed name included.
    ui->l_file->setText(
        defaultRecordingName(ui->rb_raw->isChecked(), QDateTime::currentDateTime(), QDir::currentPath()));
}
