/*
 * Fills a FileIdentity from a single stat() call, which follows links; if that fails for whatever
 * reason, exists stays false.
 */
#include "fileidentity.h"

#include <QFile>

#include <sys/stat.h>

FileIdentity fileIdentity(const QString &path)
{
    FileIdentity identity;
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return identity;
    identity.exists = true;
    identity.volume = quint64(status.st_dev);
    identity.file = quint64(status.st_ino);
    identity.size = qint64(status.st_size);
    return identity;
}
