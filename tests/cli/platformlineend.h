#pragma once

#include <QByteArray>
#include <QtGlobal>

// How a line of text meant for other programs (the tool's CSV) ends on this
// platform: CR LF on Windows, where spreadsheets and editors expect it, LF
// elsewhere.
inline QByteArray platformTextLineEnd()
{
#ifdef Q_OS_WIN
    return QByteArrayLiteral("\r\n");
#else
    return QByteArrayLiteral("\n");
#endif
}
