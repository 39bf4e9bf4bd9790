#pragma once

#include <QString>
#include <QtGlobal>

// Which file a name stands for: the file system's own numbers (device and
// file number on POSIX, volume serial and file index on Windows), so that
// a name that has come to stand for another file (replaced by a rename, or
// removed and made anew) is told from the same file grown or shrunk. The
// platform's part is in fileidentity_<platform>.cpp.
struct FileIdentity
{
    bool exists = false;
    quint64 volume = 0;
    quint64 file = 0;
    // The file's length, seen in the same look as the rest: a second look
    // for it could find the name gone (no file, length 0) or another file.
    // Not part of the identity.
    qint64 size = 0;

    bool operator==(const FileIdentity &other) const
    {
        return exists == other.exists && volume == other.volume && file == other.file;
    }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

// The file `path` names now, following links; exists is false when it
// names none.
FileIdentity fileIdentity(const QString &path);
