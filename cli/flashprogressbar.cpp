/*
 * Builds one progress line as plain text: bar, percentage and byte counts first, then rate and
 * time left once both can be computed.
 */
#include "flashprogressbar.h"

#include "updatetexts.h"

#include <cmath>

namespace {
QString timeText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    return QStringLiteral("%1:%2 min").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

QString FlashProgressBar::line(int flashaddr, int size, qint64 elapsedMs)
{
    const float share = size > 0 ? float(flashaddr) / float(size) : 0.0f;
    // 10240 of 20480 bytes fill 15 of the 30 places. The bound keeps both repeat counts from going
    // negative.
    const int filled = qBound(0, int(share * float(width)), width);
    QString text = QStringLiteral("[%1%2] %3% (%4/%5)")
                       .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('-')))
                       .arg(UpdateTexts::percent(flashaddr, size), 3)
                       .arg(flashaddr)
                       .arg(size);
    if (flashaddr <= 0 || elapsedMs <= 0)
        return text;
    const double bytesPerSecond = flashaddr * 1000.0 / double(elapsedMs);
    // Rounded up: 10240 bytes left at 4096 bytes per second take 2.5 s and show as 3 s.
    const qint64 secondsLeft = qint64(std::ceil(double(size - flashaddr) / bytesPerSecond));
    return text
           + QStringLiteral(" %1 kB/s, %2 left").arg(bytesPerSecond / 1000.0, 0, 'f', 1).arg(timeText(secondsLeft));
}
