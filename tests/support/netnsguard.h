#pragma once
// Linked into every test and benchmark program that talks to the logger's
// address (kavel_guard_network in tests/CMakeLists.txt). Before main runs,
// before any Qt object exists and so before anything can be sent, the program
// checks that it sits in a private network namespace where 172.16.0.1 is its
// own loopback address, and otherwise ends at once with a message that says
// how to run it. On a computer that sits on the logger's Wi-Fi, a test
// started from an IDE or by hand would otherwise talk to the real logger.

#include <string>

namespace netnsguard {

// Empty when this process runs in such a namespace; otherwise why not.
std::string reasonNotPrivate();

} // namespace netnsguard
