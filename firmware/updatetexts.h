#pragma once

#include <QString>
#include <QtGlobal>

// The firmware update's texts that the window and the command line both
// show, so that both say the same thing in the same words.
class UpdateTexts
{
public:
    // The question when the logger did not tell its version.
    static QString unknownVersionQuestion();

    // Share of the image sent, in whole percent: computed in single
    // precision and truncated, as the logger's own tools show it (54272 of
    // 102400 bytes is 52, not 53).
    static int percent(int flashaddr, int size);
    // "Writing 52% (54272/102400)".
    static QString progress(int flashaddr, int size);

    // A short status followed by what exactly happened, for a warning box
    // or an error message; the status alone when there is no detail.
    static QString withDetail(const QString &status, const QString &detail);

    // How far a failed transfer got, and what that means for the logger.
    // runningSlot < 0: the slot is not known.
    static QString stoppedDetail(int acknowledgedBytes, int size, int runningSlot);
    // Before any chunk went out: nothing was written.
    static QString nothingWrittenDetail(int runningSlot);
    // Which slot a successful update wrote.
    static QString writtenDetail(quint32 slot, quint32 address, int size);
};
