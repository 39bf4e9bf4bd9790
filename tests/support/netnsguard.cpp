#include "support/netnsguard.h"
#include "support/netnsguardplatform.h"

#include <cstdio>
#include <cstdlib>

namespace netnsguard {

namespace {

// Ends the program before main; a distinct status from a failing test.
constexpr int refusedExitStatus = 2;

} // namespace

std::string reasonNotPrivate()
{
    const InterfaceSurvey survey = surveyInterfaces();
    if (!survey.error.empty())
        return "the network interfaces cannot be listed: " + survey.error;
    // An interface other than loopback that is up means a real network (or
    // a link to one) is at hand, whatever the loopback carries.
    if (!survey.otherInterfaceUp.empty())
        return "the network interface \"" + survey.otherInterfaceUp
               + "\" is up here, so this is not a private "
                 "network namespace";
    if (!survey.loggerOnLoopback)
        return std::string(loggerAddressText) + " is not an address of this namespace's own loopback";
    return {};
}

namespace {

// Runs before every ordinary static initializer of the program and before
// main (GCC's and MinGW's constructor priority): no Qt object exists yet, so
// nothing has been sent.
__attribute__((constructor(101))) void refuseOutsidePrivateNamespace()
{
    const std::string reason = reasonNotPrivate();
    if (reason.empty())
        return;
    const std::string name = programName();
    std::fprintf(stderr,
                 "%s: not started: %s.\n"
                 "This program talks to the logger's address %s. It runs only in a private network namespace\n"
                 "where that address is its own loopback, so that nothing reaches a real logger or network.\n"
                 "%s",
                 name.c_str(), reason.c_str(), loggerAddressText, howToRun(name, programPath()).c_str());
    std::fflush(stderr);
    // No exit handlers or static destructors: nothing of the program runs.
    std::_Exit(refusedExitStatus);
}

} // namespace

} // namespace netnsguard
