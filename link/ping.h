#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

// The ICMP echo request of the TCP keep-alive.
namespace kestrix::link {

constexpr std::size_t kPingRequestSize = 45;
using PingRequest = std::array<std::uint8_t, kPingRequestSize>;

// RFC 1071 Internet checksum, as the 16-bit value that goes into a packet low byte first
// (bytes summed as little-endian words; a trailing odd byte is the low byte of its word).
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

// Type 8, code 0, checksum, identifier, sequence (low byte first), a zero byte, the tick count
// at sending, then the pattern 0x20 .. 0x3F.
PingRequest buildPingRequest(std::uint16_t identifier, std::uint16_t sequence,
                             std::uint32_t tick);

struct PingCounters {
    std::uint16_t identifier;
    std::uint16_t sequence;
};

// The program's identifier and sequence counters, both from 1: returns their values and
// increments both.
PingCounters takePingCounters();

// Sends one request to `host` (a dotted address, or a name) from a socket of its own: a raw
// ICMP socket where the process may open one, the unprivileged ping socket otherwise (whose
// kernel puts its own identifier in). `fill` builds the request only once the socket is open
// and the host resolved, so a request that cannot go out takes no counter values. Every
// failure is silent; no reply is read.
void sendIcmpEcho(const std::string& host, const std::function<PingRequest()>& fill);

}  // namespace kestrix::link
