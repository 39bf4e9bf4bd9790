#include "support/netnsguard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace netnsguard {

namespace {

constexpr char loggerAddressText[] = "172.16.0.1";
// Ends the program before main; a distinct status from a failing test.
constexpr int refusedExitStatus = 2;

} // namespace

std::string reasonNotPrivate()
{
    // getifaddrs asks the kernel over netlink; nothing goes out on a network.
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return std::string("the network interfaces cannot be listed: ") + std::strerror(errno);

    in_addr logger{};
    ::inet_pton(AF_INET, loggerAddressText, &logger);
    bool loggerOnLoopback = false;
    std::string otherInterfaceUp;
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        const bool loopback = entry->ifa_flags & IFF_LOOPBACK;
        if (!loopback && (entry->ifa_flags & IFF_UP) && otherInterfaceUp.empty())
            otherInterfaceUp = entry->ifa_name;
        if (loopback && entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            loggerOnLoopback |= address->sin_addr.s_addr == logger.s_addr;
        }
    }
    ::freeifaddrs(interfaces);

    // An interface other than loopback that is up means a real network (or
    // a link to one) is at hand, whatever the loopback carries.
    if (!otherInterfaceUp.empty())
        return "the network interface \"" + otherInterfaceUp + "\" is up here, so this is not a private network "
               "namespace";
    if (!loggerOnLoopback)
        return std::string(loggerAddressText) + " is not an address of this namespace's own loopback";
    return {};
}

namespace {

// Runs before every ordinary static initializer of the program and before
// main: no Qt object exists yet, so nothing has been sent.
__attribute__((constructor(101))) void refuseOutsidePrivateNamespace()
{
    const std::string reason = reasonNotPrivate();
    if (reason.empty())
        return;
    char path[4096] = {};
    if (::readlink("/proc/self/exe", path, sizeof path - 1) <= 0)
        std::snprintf(path, sizeof path, "%s", program_invocation_name);
    const char *name = program_invocation_short_name;
    std::fprintf(stderr,
                 "%s: not started: %s.\n"
                 "This program talks to the logger's address %s. It runs only in a private network namespace\n"
                 "where that address is its own loopback, so that nothing reaches a real logger or network.\n"
                 "Run it the way the tests are run:\n"
                 "    a test:       cd build && ctest -R %s --output-on-failure\n"
                 "    a benchmark:  tests/bench/<subject>.sh\n"
                 "or by hand in a namespace of its own (README.md, \"Running one test by hand\"):\n"
                 "    tools/netns-run %s [ARGUMENT...]\n",
                 name, reason.c_str(), loggerAddressText, name, path);
    std::fflush(stderr);
    ::_exit(refusedExitStatus);
}

} // namespace

} // namespace netnsguard
