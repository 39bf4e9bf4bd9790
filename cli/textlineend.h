#pragma once

// The end of a line in text meant for the user's other programs (the rows
// of `dump --csv`): CR LF on Windows, where spreadsheets and editors expect
// it, LF elsewhere. The standard streams pass bytes through unchanged on
// every platform (see terminal::prepareStreams), so this is the one place
// that decides. The platform's part is in textlineend_<platform>.cpp.
const char *textLineEnd();
