/*
 * Answers the guard's questions on Linux: the interface survey comes from getifaddrs, the
 * program's path from /proc and its name from the C library. The guard calls these before main and
 * before ordinary static initializers, so they build what they need locally and use no Qt.
 */
#include "support/netnsguardplatform.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace netnsguard {

InterfaceSurvey surveyInterfaces()
{
    InterfaceSurvey survey;
    // getifaddrs asks the kernel over netlink; nothing goes out on a network.
    ifaddrs *interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) {
        survey.error = std::strerror(errno);
        return survey;
    }
    in_addr logger{};
    ::inet_pton(AF_INET, loggerAddressText, &logger);
    // The list has one entry per address, so an interface can turn up several times, and an entry
    // without an address has a null ifa_addr.
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        const bool loopback = entry->ifa_flags & IFF_LOOPBACK;
        if (!loopback && (entry->ifa_flags & IFF_UP) && survey.otherInterfaceUp.empty())
            survey.otherInterfaceUp = entry->ifa_name;
        if (loopback && entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            // Both sides are in network byte order, so they compare as they are; the |= keeps a
            // match found on an earlier entry.
            survey.loggerOnLoopback |= address->sin_addr.s_addr == logger.s_addr;
        }
    }
    ::freeifaddrs(interfaces);
    return survey;
}

std::string programPath()
{
    char path[4096] = {};
    // readlink writes no terminating null: the zeroed array and the byte held back supply it.
    if (::readlink("/proc/self/exe", path, sizeof path - 1) <= 0)
        return program_invocation_name;
    return path;
}

std::string programName()
{
    return program_invocation_short_name;
}

std::string howToRun(const std::string &name, const std::string &path)
{
    return "Run it the way the tests are run:\n"
           "    a test:       cd build && ctest -R "
           + name
           + " --output-on-failure\n"
             "    a benchmark:  tests/bench/<subject>.sh\n"
             "or by hand in a namespace of its own (docs/developing.md, \"Running one test by hand\"):\n"
             "    tools/netns-run "
           + path + " [ARGUMENT...]\n";
}

} // namespace netnsguard
