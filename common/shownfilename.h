#pragma once

#include <QString>

// A file name as the user's system writes it, for every text that shows one
// (the window's file field, its status and message boxes, the tool's output
// and messages): backslashes and drive letters on Windows, unchanged
// elsewhere. Code that opens files keeps Qt's form ('/' separators).
QString shownFileName(const QString &name);

// The name a user typed or a field shows, in the form the code opens.
QString fileNameFromShown(const QString &shown);
