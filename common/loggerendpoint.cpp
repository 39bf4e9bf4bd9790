/*
 * Parses the logger's literal address once, during static initialisation.
 */
#include "loggerendpoint.h"

const QHostAddress loggerAddress{QString::fromLatin1(loggerAddressText)};
