#pragma once

#include <QDateTime>
#include <QString>

// The name a new recording gets unless the user picks one: the folder, then
// "NTLog-" with the local time to the second, then ".ntbin" for a raw
// recording or ".log" for a converted one.
QString defaultRecordingName(bool raw, const QDateTime &now, const QString &dir);

// The n-th numbered form of a name: the name itself for 0, else name-n.ext
// (the number goes before the extension).
QString numberedRecordingName(const QString &name, int n);

// The name itself when nothing has it yet, else the first free numbered
// form. A link, even one that leads nowhere, takes its name.
QString unusedRecordingName(const QString &name);
