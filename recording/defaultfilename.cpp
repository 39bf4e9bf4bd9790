#include "recording/defaultfilename.h"

#include "app/mainwindow.h"
#include "app/mainwindowui.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>

QString defaultRecordingName(bool raw, const QDateTime &now, const QString &dir)
{
    const QString extension = raw ? QStringLiteral(".ntbin") : QStringLiteral(".log");
    // Pattern letters are locale independent: two digits each, 24-hour clock.
    return dir + QStringLiteral("/NTLog-") + now.toString(QStringLiteral("yy-MM-dd_hh-mm-ss")) + extension;
}

QString unusedRecordingName(const QString &name)
{
    if (!QFileInfo::exists(name))
        return name;
    // Taken, typically by a recording stopped within the same second: number
    // the name before its extension rather than ever truncating a file.
    int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= name.lastIndexOf(QLatin1Char('/')))
        dot = name.size(); // no extension
    const QString stem = name.left(dot);
    const QString extension = name.mid(dot);
    for (int n = 1;; ++n) {
        const QString candidate = stem + QLatin1Char('-') + QString::number(n) + extension;
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

void MainWindow::updateDefaultFileName()
{
    // Replaces whatever the field holds, a typed or browsed name included.
    lastGeneratedFileName = unusedRecordingName(
        defaultRecordingName(ui->rb_raw->isChecked(), QDateTime::currentDateTime(), QDir::currentPath()));
    ui->l_file->setText(lastGeneratedFileName);
}
