#include "recordingfileopener.h"

#include "defaultfilename.h"
#include "recordingfileopen.h"

#include <QFileInfo>

namespace {
// Numbered forms of a generated name tried before giving up.
constexpr int maxGeneratedNameTries = 1000;

RecordingFileOpener::Result refused(RecordingFileOpener::Outcome outcome, RecordingFileName::Conflict conflict,
                                    const QString &name)
{
    RecordingFileOpener::Result result;
    result.outcome = outcome;
    result.name = name;
    result.error = RecordingFileName::conflictText(conflict, name);
    return result;
}

RecordingFileOpener::Result fromPlatform(const RecordingFileOpen &open, const QString &name, bool created)
{
    RecordingFileOpener::Result result;
    result.name = name;
    if (open.outcome == RecordingFileOpen::Outcome::NoReader) {
        result.outcome = RecordingFileOpener::Outcome::NoReader;
        return result;
    }
    if (open.outcome != RecordingFileOpen::Outcome::Opened) {
        result.error = open.error;
        return result;
    }
    result.outcome = RecordingFileOpener::Outcome::Opened;
    result.handle = open.handle;
    result.created = created;
    return result;
}
} // namespace

RecordingFileOpener::Result RecordingFileOpener::open(const QString &name, RecordingFileName::Rule rule)
{
    using Rule = RecordingFileName::Rule;
    using Conflict = RecordingFileName::Conflict;
    if (rule != Rule::Generated) {
        const Conflict conflict = RecordingFileName::conflict(name);
        if (rule == Rule::KeepRecording && conflict == Conflict::HoldsRecording)
            return refused(Outcome::HoldsRecording, conflict, name);
        const bool existed = QFileInfo::exists(name) || RecordingFileOpen::isLink(name);
        RecordingFileOpen open = RecordingFileOpen::open(name, false);
        // A link agreed to be overwritten is replaced, never followed: the
        // name gets a new file, and what the link led to stays as it was.
        if (open.outcome == RecordingFileOpen::Outcome::IsLink && rule == Rule::Overwrite
            && RecordingFileOpen::removeLink(name))
            open = RecordingFileOpen::open(name, true);
        if (open.outcome == RecordingFileOpen::Outcome::IsLink)
            return refused(Outcome::IsLink, Conflict::IsLink, name);
        return fromPlatform(open, name, !existed);
    }

    // Created only when the name exists in no form, a link (even one to
    // nowhere) included, so nothing is ever followed or truncated; a name
    // taken, also meanwhile, moves on to the next number.
    RecordingFileOpen open;
    QString candidate = name;
    for (int n = 0; n < maxGeneratedNameTries; ++n) {
        candidate = numberedRecordingName(name, n);
        open = RecordingFileOpen::open(candidate, true);
        if (open.outcome == RecordingFileOpen::Outcome::Opened || open.outcome == RecordingFileOpen::Outcome::Failed)
            break;
    }
    return fromPlatform(open, candidate, true);
}
