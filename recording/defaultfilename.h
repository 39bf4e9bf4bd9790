#pragma once

#include <QDateTime>
#include <QString>

// The name a new recording gets unless the user picks one: the folder, then
// "NTLog-" with the local time to the second, then ".ntbin" for a raw
// recording or ".log" for a converted one.
QString defaultRecordingName(bool raw, const QDateTime &now, const QString &dir);

// The name itself when no file has it yet, else the first free one of
// name-1.ext, name-2.ext, ... (the number goes before the extension).
QString unusedRecordingName(const QString &name);
