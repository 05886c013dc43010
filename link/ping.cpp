/*
 * Builds and sends one ICMP echo request without waiting for an answer. The sender opens a socket
 * and resolves the host before it calls the caller's fill function, which can draw fresh counters
 * and build the packet; a failure before that point leaves the counters alone.
 */
#include "link/ping.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

#include "link/bytes.h"

namespace kestrix::link {

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) sum += getU16le(bytes, i);
    // The 45-byte request has an odd length, so its last byte is added here by itself.
    if (i < bytes.size()) sum += bytes[i];
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum & 0xFFFFu);
}

PingRequest buildPingRequest(std::uint16_t identifier, std::uint16_t sequence,
                             std::uint32_t tick) {
    PingRequest p{};
    p[0] = 8;  // echo request
    p[1] = 0;
    putU16le(p, 4, identifier);
    putU16le(p, 6, sequence);
    p[8] = 0;
    putU32le(p, 9, tick);
    for (std::size_t i = 0; i < 32; ++i) p[13 + i] = static_cast<std::uint8_t>(0x20 + i);
    // Must come last, after every other byte is in place and while bytes 2 and 3 are still zero,
    // since the sum covers them too.
    putU16le(p, 2, internetChecksum(p));
    return p;
}

PingCounters takePingCounters() {
    static std::mutex mutex;
    static PingCounters counters{1, 1};
    // One lock spans the copy and both increments, so two threads cannot receive the same pair
    // until the counters wrap from 65535 to 0.
    std::lock_guard lock(mutex);
    const PingCounters taken = counters;
    ++counters.identifier;
    ++counters.sequence;
    return taken;
}

void sendIcmpEcho(const std::string& host, const std::function<PingRequest()>& fill) {
    int s = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0) s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (s < 0) return;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = 0;
        to.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        const PingRequest request = fill();
        (void)::sendto(s, request.data(), request.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    if (found) ::freeaddrinfo(found);
    ::close(s);
}

}  // namespace kestrix::link
