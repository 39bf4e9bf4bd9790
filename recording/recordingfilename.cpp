#include "recordingfilename.h"

#include "defaultfilename.h"
#include "recordingfileopen.h"
#include "shownfilename.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>

QString RecordingFileName::generatedName(bool raw, const QString &dir)
{
    return unusedRecordingName(defaultRecordingName(raw, QDateTime::currentDateTime(), dir));
}

RecordingFileName::Rule RecordingFileName::rule(bool generated, bool overwriteAgreed)
{
    if (generated)
        return Rule::Generated;
    return overwriteAgreed ? Rule::Overwrite : Rule::KeepRecording;
}

RecordingFileName::Conflict RecordingFileName::conflict(const QString &name)
{
    const QFileInfo existing(name);
    if (RecordingFileOpen::isLink(name))
        return Conflict::IsLink;
    if (existing.isFile() && existing.size() > 0)
        return Conflict::HoldsRecording;
    return Conflict::None;
}

QString RecordingFileName::conflictText(Conflict conflict, const QString &name)
{
    const QString shown = shownFileName(name);
    // The recorder's own texts, in its translation context.
    switch (conflict) {
    case Conflict::None: break;
    case Conflict::HoldsRecording:
        return QCoreApplication::translate("Recorder", "%1 already holds a recording").arg(shown);
    case Conflict::IsLink: return QCoreApplication::translate("Recorder", "%1 exists and is a link").arg(shown);
    }
    return QString();
}
