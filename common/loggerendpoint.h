#pragma once

#include <QHostAddress>

// The logger is always reached at this literal address on its own Wi-Fi
// network; no name lookup is ever made.
inline constexpr char loggerAddressText[] = "172.16.0.1";
inline constexpr quint16 statusPort = 5050; // TCP, status packets
inline constexpr quint16 dataPort = 7000;   // TCP, live NT bus stream
inline constexpr quint16 bootPort = 6000;   // UDP, boot info and firmware update

// The one address object every UDP datagram to the logger is sent to.
extern const QHostAddress loggerAddress;
