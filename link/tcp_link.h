#pragma once

#include <cstdint>
#include <string>

#include "link/link_open_failure.h"

namespace kestrix::link {

constexpr int kTcpReceiveTimeoutMs = 10;

// Connects to the controller at the dotted IPv4 address and port; returns the socket or -1.
// The attempt is bounded by `connectTimeoutMs` (the link time-out), so an unreachable
// controller never holds the caller for the system's connect time-out of minutes.
// The socket gets a 10 ms receive time-out and no linger on close.
// `why` (if given) says why it failed.
int connectTcp(const std::string& ipAddress, std::uint16_t port, int connectTimeoutMs,
               LinkOpenFailure* why = nullptr);

// The same attempt in two steps, for a caller that must not wait (an event loop): begin starts
// the connection and returns the socket (-1 and `why` when it failed at once); once the socket
// is writable, finish completes it (false and `why` when the connection failed; the socket is
// then closed and set to -1). A socket that begin already connected may be finished at once.
int beginConnectTcp(const std::string& ipAddress, std::uint16_t port, LinkOpenFailure* why);
bool finishConnectTcp(int& socket, LinkOpenFailure* why);

// Closes the socket if it is open and sets it to -1.
void closeTcp(int& socket);

}  // namespace kestrix::link
