#pragma once

#include <QString>
#include <QtGlobal>

// The flash command's progress line on a terminal:
// "[#########---------------------]  30% (6144/20487) 10.2 kB/s, 1 s left",
// with the window's percentage. Rate and time left appear once a first
// chunk has been acknowledged and some time has passed.
class FlashProgressBar
{
public:
    static constexpr int width = 30;

    // flashaddr bytes of size sent, elapsedMs after the first progress.
    static QString line(int flashaddr, int size, qint64 elapsedMs);
};
