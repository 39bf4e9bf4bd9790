/*
 * Picks the folder for generated recording names: recordingFolder decides purely from the paths
 * and probe function it is handed, and recordingFolderNow supplies this process's own.
 */
#include "recordingfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryFile>

QString recordingFolder(const QString &workingFolder, const QString &programFolder, const QString &documentsFolder,
                        const std::function<bool(const QString &)> &canCreateFilesIn)
{
    // With no Documents folder there is nothing to fall back to, so the working folder is returned
    // unprobed.
    if (documentsFolder.isEmpty())
        return workingFolder;
    // QDir compares the canonical paths, without case where the file
    // system ignores it.
    if (QDir(workingFolder) == QDir(programFolder) || !canCreateFilesIn(workingFolder))
        return documentsFolder;
    return workingFolder;
}

bool canCreateFilesIn(const QString &folder)
{
    // QTemporaryFile replaces the XXXXXX with a unique part, so the probe never opens an existing
    // file.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".kavel-write-check-XXXXXX")));
    return probe.open(); // removed again when probe goes
}

QString recordingFolderNow()
{
    return recordingFolder(QDir::currentPath(), QCoreApplication::applicationDirPath(),
                           QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), canCreateFilesIn);
}
