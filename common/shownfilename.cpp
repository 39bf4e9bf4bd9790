/*
 * Converts only the separators, through QDir, so '/' systems see no change.
 */
#include "shownfilename.h"

#include <QDir>

QString shownFileName(const QString &name)
{
    return QDir::toNativeSeparators(name);
}

QString fileNameFromShown(const QString &shown)
{
    return QDir::fromNativeSeparators(shown);
}
