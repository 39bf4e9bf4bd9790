/*
 * Words the two listen texts for systems where tools/netns-run supplies the logger's address.
 */
#include "listenadvice.h"

QString listenAdvice()
{
    return QStringLiteral("so run it inside tools/netns-run together with the application or a test.");
}

QString listenFailureHint()
{
    return QStringLiteral("outside tools/netns-run the logger's address does not exist");
}
