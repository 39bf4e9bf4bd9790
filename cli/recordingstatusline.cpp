/*
 * Builds the text of a live status line from a clock and a queue of timed byte counts. start()
 * resets both; each line() call then adds a sample, drops those too old for the rate and joins the
 * fields that fit.
 */
#include "recordingstatusline.h"

#include <iterator>

namespace {
// The rate is taken over the samples of about this long, so that it follows
// the stream without jumping with every block.
constexpr qint64 rateWindowMs = 1000;
} // namespace

void RecordingStatusLine::start()
{
    clock.start();
    samples.clear();
    // Gives the first line() call a starting point for its rate.
    samples.push_back({0, 0});
}

QString RecordingStatusLine::byteText(double bytes)
{
    static const char *const units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    int unit = 0;
    // Stops at the last unit, so larger values just grow in TiB; 1536 becomes "1.50 KiB".
    while (bytes >= 1024 && unit < 4) {
        bytes /= 1024;
        ++unit;
    }
    if (unit == 0)
        return QStringLiteral("%1 B").arg(qint64(bytes));
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', bytes < 10 ? 2 : 1).arg(QLatin1String(units[unit]));
}

QString RecordingStatusLine::line(qint64 streamBytes, std::optional<quint32> busErrors, int maxColumns)
{
    const qint64 now = elapsedMs();
    samples.push_back({now, streamBytes});
    // Drops the front only while its successor is itself a full window old: with samples at 0,
    // 400, 800, 1200 and 1600 ms, 400 becomes the front.
    while (samples.size() > 2 && now - samples[1].ms >= rateWindowMs)
        samples.pop_front();
    const Sample &oldest = samples.front();
    // No time between the samples gives 0 instead of a division by zero.
    const double rate = now > oldest.ms ? double(streamBytes - oldest.bytes) * 1000.0 / double(now - oldest.ms) : 0.0;

    const qint64 seconds = now / 1000;
    const QString elapsed = QStringLiteral("%1:%2:%3")
                                .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
                                .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                                .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    const QString lost = loggerLost ? byteText(*loggerLost) : QStringLiteral("-");
    // In the order they are given up when the terminal is narrow: the last
    // first.
    const QString fields[] = {
        elapsed,
        byteText(double(streamBytes)),
        byteText(rate) + QStringLiteral("/s"),
        QStringLiteral("lost by logger ") + lost,
        QStringLiteral("bus errors ") + (busErrors ? QString::number(*busErrors) : QStringLiteral("-")),
    };
    QString text = fields[0];
    for (size_t i = 1; i < std::size(fields); ++i) {
        const QString longer = text + QStringLiteral("  ") + fields[i];
        // Ends here, so a shorter later field never replaces one left out.
        if (maxColumns > 0 && longer.size() > maxColumns)
            break;
        text = longer;
    }
    return text;
}
