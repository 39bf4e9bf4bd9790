#pragma once

#include <QString>

// Help texts fit a terminal of the classic 80 columns.
inline constexpr int helpTextColumns = 80;

// `text` with each of its lines broken at spaces so that no line is longer
// than `columns` characters (a single word longer than that stays whole).
// A broken line goes on indented by `hangingIndent` spaces, so that text in
// a column (an exit status's meaning) stays in its column.
QString wrappedText(const QString &text, int columns = helpTextColumns, int hangingIndent = 0);
