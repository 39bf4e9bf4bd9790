#include "defaultfilename.h"

#include <QFileInfo>

QString defaultRecordingName(bool raw, const QDateTime &now, const QString &dir)
{
    const QString extension = raw ? QStringLiteral(".ntbin") : QStringLiteral(".log");
    // Pattern letters are locale independent: two digits each, 24-hour clock.
    return dir + QStringLiteral("/NTLog-") + now.toString(QStringLiteral("yy-MM-dd_hh-mm-ss")) + extension;
}

QString numberedRecordingName(const QString &name, int n)
{
    if (n == 0)
        return name;
    int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= name.lastIndexOf(QLatin1Char('/')))
        dot = name.size(); // no extension
    return name.left(dot) + QLatin1Char('-') + QString::number(n) + name.mid(dot);
}

QString unusedRecordingName(const QString &name)
{
    // Taken, typically by a recording stopped within the same second: number
    // the name rather than ever truncating a file.
    for (int n = 0;; ++n) {
        const QString candidate = numberedRecordingName(name, n);
        const QFileInfo info(candidate);
        if (!info.exists() && !info.isSymLink())
            return candidate;
    }
}
