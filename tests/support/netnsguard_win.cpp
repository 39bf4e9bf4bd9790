/*
 * Answers the guard's questions on Windows: the interface survey walks the system's adapter list,
 * and the program's name is cut from its full path. Windows hands out adapter names and paths as
 * UTF-16, which one helper turns into the UTF-8 that the guard prints. As the guard runs before
 * main, nothing here relies on Qt or on objects with dynamic initialization.
 */
#include "support/netnsguardplatform.h"

// winsock2.h before windows.h (which iphlpapi.h includes).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace netnsguard {

namespace {

// 172.16.0.1 as it sits in an in_addr.
constexpr unsigned char loggerAddressBytes[4] = {172, 16, 0, 1};
// GetAdaptersAddresses needs a buffer of its own choosing; it says how much.
constexpr int sizeAttempts = 3;

std::string toUtf8(const wchar_t *text)
{
    // With -1 as the length, the count includes the terminating null: "abc" gives 4, an empty text
    // 1 and a failure 0.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::string utf8(size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], size, nullptr, nullptr);
    // Drops the null that the conversion wrote, so that text appended later does not end up behind
    // it.
    utf8.resize(size_t(size) - 1);
    return utf8;
}

bool carriesLoggerAddress(const IP_ADAPTER_ADDRESSES &adapter)
{
    for (const IP_ADAPTER_UNICAST_ADDRESS *unicast = adapter.FirstUnicastAddress; unicast; unicast = unicast->Next) {
        const SOCKADDR *address = unicast->Address.lpSockaddr;
        if (!address || address->sa_family != AF_INET)
            continue;
        const auto *ipv4 = reinterpret_cast<const sockaddr_in *>(address);
        const auto *bytes = reinterpret_cast<const unsigned char *>(&ipv4->sin_addr);
        // An in_addr holds the address in network byte order, first number first, so the bytes
        // compare in the order they are written in.
        if (std::equal(bytes, bytes + 4, loggerAddressBytes))
            return true;
    }
    return false;
}

} // namespace

InterfaceSurvey surveyInterfaces()
{
    InterfaceSurvey survey;
    // The adapter list comes from the system (under Wine: from the network
    // namespace the program runs in); nothing goes out on a network.
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Set so that the loop makes its first attempt.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On overflow the call stores the needed size in `size`, and the next round allocates that
    // much. The list can grow between two calls, hence more than one retry; if the last attempt
    // still overflows, the error is reported below.
    for (int attempt = 0; attempt < sizeAttempts && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                        reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (result == ERROR_NO_DATA)
        return survey; // no adapter at all: no loopback carrying the address either
    if (result != NO_ERROR) {
        survey.error = "GetAdaptersAddresses failed with error " + std::to_string(result);
        return survey;
    }
    // The entries, and the names and addresses they point to, lie inside `buffer`, which must stay
    // alive and unresized during the walk.
    for (const auto *adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES *>(buffer.data()); adapter;
         adapter = adapter->Next) {
        const bool loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
        const bool up = adapter->OperStatus == IfOperStatusUp;
        if (!loopback && up && survey.otherInterfaceUp.empty())
            survey.otherInterfaceUp = toUtf8(adapter->FriendlyName);
        if (loopback)
            survey.loggerOnLoopback |= carriesLoggerAddress(*adapter);
    }
    return survey;
}

std::string programPath()
{
    std::wstring path(MAX_PATH, L'\0');
    // A path that does not fit is cut and the buffer's size returned, so only a smaller length
    // means the whole path. With 260 characters of room, a path of 300 returns 260; the buffer
    // grows to 520 and the next call returns 300.
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            return toUtf8(path.c_str());
        }
        path.resize(path.size() * 2);
    }
}

std::string programName()
{
    std::string name = programPath();
    const size_t folderEnd = name.find_last_of("\\/");
    if (folderEnd != std::string::npos)
        name.erase(0, folderEnd + 1);
    const std::string suffix = ".exe";
    // The case of the suffix does not matter: "C:\build\tst_a.EXE" has become "tst_a.EXE" above
    // and ends as "tst_a". A name that is nothing but ".exe" stays whole.
    if (name.size() > suffix.size() && ::_stricmp(name.c_str() + name.size() - suffix.size(), suffix.c_str()) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

std::string howToRun(const std::string &name, const std::string &)
{
    // The pattern is anchored with ^ and $, so that ctest does not also run tests whose names
    // merely contain this one.
    return "On Linux it runs under Wine in such a namespace; run it the way the Windows tests are run:\n"
           "    tools/windows/test.sh -R '^"
           + name
           + "$'\n"
             "or from its build folder, with a Wine prefix of your own "
             "(docs/developing.md, \"Running the Windows tests under Wine\"):\n"
             "    tools/netns-run sh -c 'export WINEPREFIX=/tmp/my-wine; wineboot -i; wineserver -w;\n"
             "        ctest -R \"^"
           + name + "$\" --output-on-failure; wineserver -k'\n";
}

} // namespace netnsguard
