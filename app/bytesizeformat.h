#pragma once

#include <QString>

// An unsigned 32-bit byte count as "%.2f %s" with Bytes, kB, MB or GB.
QString formatByteSize(quint32 bytes);
