#pragma once
// What the network-namespace guard (netnsguard.h) asks of the platform: the
// list of network interfaces, the program's own path and name, how to run
// it by hand there. One source file per platform: netnsguard_posix.cpp,
// netnsguard_win.cpp.

#include <string>

namespace netnsguard {

// The logger's address, which a test namespace puts on its loopback.
inline constexpr char loggerAddressText[] = "172.16.0.1";

struct InterfaceSurvey
{
    std::string error;             // set when the interfaces cannot be listed
    std::string otherInterfaceUp;  // the first interface up that is not loopback
    bool loggerOnLoopback = false; // the logger's address sits on a loopback interface
};

// Asks the system only (no traffic on any network).
InterfaceSurvey surveyInterfaces();

std::string programPath();
// As ctest knows the test: without a folder or a ".exe".
std::string programName();
// The lines that say how to run this program as a test and by hand here.
std::string howToRun(const std::string &name, const std::string &path);

} // namespace netnsguard
