#pragma once

#include <QString>

#include <functional>

// The folder the window's generated recording names go into: its working
// folder, as on every platform, unless a recording could not be made there
// or does not belong there: a folder in which no file can be created, or
// the program's own folder (a Windows program started from its install
// folder, or by a shortcut that names no working folder). Then the user's
// Documents folder, if there is one; else the working folder all the same.
// canCreateFilesIn answers whether a file can be created in a folder.
QString recordingFolder(const QString &workingFolder, const QString &programFolder, const QString &documentsFolder,
                        const std::function<bool(const QString &)> &canCreateFilesIn);

// Whether a new file can be created in folder now: one is made and removed
// again, so that permissions, access control lists and read-only media all
// count, for an administrator or root as for anyone.
bool canCreateFilesIn(const QString &folder);

// recordingFolder() for this process: its working folder, its program's
// folder, the user's Documents folder (QStandardPaths), canCreateFilesIn().
QString recordingFolderNow();
