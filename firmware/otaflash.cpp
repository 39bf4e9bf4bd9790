#include "firmware/otaflash.h"

OTAFlash::OTAFlash() = default;
OTAFlash::~OTAFlash() = default;
void OTAFlash::startFlash(const QString &path) { fileName = path; }
void OTAFlash::run() {}
