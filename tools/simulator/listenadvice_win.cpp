#include "listenadvice.h"

// Windows has no network namespaces: the address must be one of the
// computer's own, a loopback adapter's for instance.
QString listenAdvice()
{
    return QStringLiteral("so that address must be one of this computer's (a loopback adapter's, for\n"
                          "instance), or --address names another.");
}

QString listenFailureHint()
{
    return QStringLiteral("is the logger's address one of this computer's?");
}
