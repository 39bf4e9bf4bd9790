#pragma once
// Benchmarks that talk to the logger's address must never reach a real logger
// network: run from an IDE or by hand on a computer on the logger's Wi-Fi,
// 172.16.0.1 is a real device. Inside tools/netns-run that address sits on
// the loopback interface of a private network namespace, and only there may a
// benchmark go on. To be replaced by the shared guard of the test support
// library once it lands.

#include <QHostAddress>
#include <QNetworkInterface>

#include <cstdio>
#include <cstdlib>

namespace benchnamespace {

inline bool loggerAddressIsLoopback()
{
    const QHostAddress logger(QStringLiteral("172.16.0.1"));
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            if (entry.ip() == logger)
                return true;
        }
    }
    return false;
}

// Call first thing in main(), before anything opens a socket.
inline void exitUnlessInPrivateNamespace(const char *program)
{
    if (loggerAddressIsLoopback())
        return;
    std::fprintf(stderr,
                 "%s: 172.16.0.1 is not on a loopback interface here, so this may be a real logger "
                 "network; nothing was sent. Run it through its script in tests/bench/ or as "
                 "tools/netns-run %s ...\n",
                 program, program);
    std::exit(2);
}

} // namespace benchnamespace
