/*
 * Makes names for new recordings, picks the rule for opening a name and finds what stands in the
 * way of one. conflict() goes by the name itself and the file's size; conflictText() calls
 * holdsRecording() to read the file's start only when the message depends on its contents.
 */
#include "recordingfilename.h"

#include "defaultfilename.h"
#include "ntbusconverter.h"
#include "ntlogrecord.h"
#include "recordingfileopen.h"
#include "shownfilename.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {
// How much of a file is read to tell a recording from other data: a raw
// recording holds a whole packet in far fewer bytes, unless the bus was
// silent or noisy at its start.
constexpr qint64 recognisedBytes = 64 * 1024;
} // namespace

QString RecordingFileName::generatedName(bool raw, const QString &dir)
{
    return unusedRecordingName(defaultRecordingName(raw, QDateTime::currentDateTime(), dir));
}

RecordingFileName::Rule RecordingFileName::rule(bool generated, bool overwriteAgreed)
{
    // Generated wins over an agreed overwrite: rule(true, true) is still Generated.
    if (generated)
        return Rule::Generated;
    return overwriteAgreed ? Rule::Overwrite : Rule::KeepRecording;
}

RecordingFileName::Conflict RecordingFileName::conflict(const QString &name)
{
    const QFileInfo existing(name);
    // Tested first because QFileInfo follows links: a link to a non-empty file would otherwise
    // come out as HoldsRecording.
    if (RecordingFileOpen::isLink(name))
        return Conflict::IsLink;
    // Contents don't matter here: one byte of anything is a conflict, while an empty file or a
    // folder is none.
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
        if (!holdsRecording(name))
            return QCoreApplication::translate("Recorder", "%1 already holds other data, not a recording").arg(shown);
        return QCoreApplication::translate("Recorder", "%1 already holds a recording").arg(shown);
    case Conflict::IsLink: return QCoreApplication::translate("Recorder", "%1 exists and is a link").arg(shown);
    }
    return QString();
}

bool RecordingFileName::holdsRecording(const QString &name)
{
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(recognisedBytes);
    if (head.isEmpty())
        return false;
    // Compared this way round, a log cut off inside its header still counts. An empty head would
    // match too, hence the return above.
    if (QByteArray::fromRawData(ntLogHeader, ntLogHeaderSize).startsWith(head.left(ntLogHeaderSize)))
        return true;
    bool packetFound = false;
    NtBusConverter converter([&packetFound](const quint8 *, quint8) {
        packetFound = true;
        return true;
    });
    converter.feedBlock(head.constData(), head.size(), [] { return quint32(0); });
    return packetFound;
}
