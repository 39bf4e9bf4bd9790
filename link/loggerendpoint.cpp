/*
 * Parses the logger's address text once, during static initialisation, into a shared constant.
 */
#include "link/loggerendpoint.h"

const QHostAddress loggerAddress{QString::fromLatin1(loggerAddressText)};
