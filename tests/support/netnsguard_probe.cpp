// Sends to the logger's address the way the tests do: a datagram to the boot
// port and a few bytes over a TCP connection to the status port. Built with
// the network-namespace guard (which must stop it before main) and without
// it (to show that what it sends is seen on the other side).

#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr char loggerAddressText[] = "172.16.0.1";
constexpr unsigned short statusPort = 5050;
constexpr unsigned short bootPort = 6000;
constexpr char payload[] = "probe";

sockaddr_in loggerEndpoint(unsigned short port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, loggerAddressText, &address.sin_addr);
    return address;
}

} // namespace

int main()
{
    const sockaddr_in boot = loggerEndpoint(bootPort);
    const int udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    const bool datagramSent = udp >= 0
        && ::sendto(udp, payload, sizeof payload - 1, 0, reinterpret_cast<const sockaddr *>(&boot), sizeof boot) > 0;

    const sockaddr_in status = loggerEndpoint(statusPort);
    const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
    const timeval timeout{2, 0}; // a connect attempt that gets no answer
    ::setsockopt(tcp, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const bool connected = tcp >= 0
        && ::connect(tcp, reinterpret_cast<const sockaddr *>(&status), sizeof status) == 0
        && ::send(tcp, payload, sizeof payload - 1, MSG_NOSIGNAL) > 0;

    std::printf("probe ran: datagram %s, connection %s\n", datagramSent ? "sent" : "not sent",
                connected ? "made" : "not made");
    ::close(tcp);
    ::close(udp);
    return 0;
}
