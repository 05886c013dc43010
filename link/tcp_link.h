#pragma once

#include <cstdint>
#include <string>

namespace kestrix::link {

constexpr int kTcpReceiveTimeoutMs = 10;

// Connects to the controller at the dotted IPv4 address and port; returns the socket or -1.
// The attempt is bounded by `connectTimeoutMs` (the link time-out), so an unreachable
// controller never holds the caller for the system's connect time-out of minutes.
// The socket gets a 10 ms receive time-out and no linger on close.
int connectTcp(const std::string& ipAddress, std::uint16_t port, int connectTimeoutMs);

// Closes the socket if it is open and sets it to -1.
void closeTcp(int& socket);

}  // namespace kestrix::link
