#include "link/statussocket.h"

StatusSocket::StatusSocket() = default;
StatusSocket::~StatusSocket() = default;
void StatusSocket::reconnect() {}
void StatusSocket::readPacket() {}
void StatusSocket::logState(QAbstractSocket::SocketState) {}
void StatusSocket::watchdogExpired() {}
