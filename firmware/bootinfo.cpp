#include "firmware/bootinfo.h"

BootInfo BootInfo::fromWire(const QByteArray &) { return {}; }
QString BootInfo::firmwareVersion() const { return {}; }
quint32 BootInfo::flashSize() const { return 1; }
