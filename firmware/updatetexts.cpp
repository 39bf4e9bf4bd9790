/*
 * Builds the update's messages from plain numbers and strings, without any state. The progress
 * line and the report of a stopped transfer both take their share from percent, so they agree for
 * the same byte counts.
 */
#include "updatetexts.h"

#include <QCoreApplication>

namespace {
// Slot 0 is a valid number, so only negative values select the sentence without a slot.
QString stillRunning(int runningSlot)
{
    if (runningSlot < 0)
        return QStringLiteral("The logger still runs the firmware it ran before.");
    return QStringLiteral("The logger still runs ROM slot %1, the firmware it ran before.").arg(runningSlot);
}
} // namespace

QString UpdateTexts::unknownVersionQuestion()
{
    return QCoreApplication::translate("MainWindow", "Unable to retrieve firmware version. Try flashing anyway?");
}

int UpdateTexts::percent(int flashaddr, int size)
{
    // Avoids a division by zero when no image length is known yet.
    if (size <= 0)
        return 0;
    // The division must be done in floating point: as integers, 1024 / 4096 would be 0 instead of
    // 25 percent.
    return int(float(flashaddr) / float(size) * 100.0f);
}

QString UpdateTexts::progress(int flashaddr, int size)
{
    return QCoreApplication::translate("MainWindow", "Writing %1% (%2/%3)")
        .arg(QString::number(percent(flashaddr, size)), QString::number(flashaddr), QString::number(size));
}

QString UpdateTexts::withDetail(const QString &status, const QString &detail)
{
    return detail.isEmpty() ? status : status + QStringLiteral("\n\n") + detail;
}

QString UpdateTexts::stoppedDetail(int acknowledgedBytes, int size, int runningSlot)
{
    return QStringLiteral("The transfer got to %1% (%2 of %3 bytes acknowledged). %4")
        .arg(percent(acknowledgedBytes, size))
        .arg(acknowledgedBytes)
        .arg(size)
        .arg(stillRunning(runningSlot));
}

QString UpdateTexts::nothingWrittenDetail(int runningSlot)
{
    return QStringLiteral("No part of the image was sent. %1").arg(stillRunning(runningSlot));
}

// The address is padded to eight hex digits, so 0x2000 reads 0x00002000.
QString UpdateTexts::writtenDetail(quint32 slot, quint32 address, int size)
{
    return QStringLiteral("%1 bytes were written to ROM slot %2 at 0x%3.")
        .arg(size)
        .arg(slot)
        .arg(address, 8, 16, QLatin1Char('0'));
}
