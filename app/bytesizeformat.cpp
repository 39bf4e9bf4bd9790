#include "bytesizeformat.h"

#include <QString>

QString formatByteSize(quint32 bytes)
{
    static const char *const unitNames[] = {"Bytes", "kB", "MB", "GB"};
    constexpr int largestUnit = 3;
    // Single precision, as the logger's counts are shown: the scaling by
    // 1024 is exact, the conversion of counts above 2^24 is not.
    float value = float(bytes);
    int unit = 0;
    while (value > 1023 && unit < largestUnit) {
        value /= 1024;
        ++unit;
    }
    // asprintf always uses a decimal point, whatever the locale.
    return QString::asprintf("%.2f %s", double(value), unitNames[unit]);
}
