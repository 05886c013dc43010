/*
 * Opens, completes and closes IPv4 TCP connections without being held up by a slow peer.
 * beginConnectTcp configures a nonblocking socket and starts the attempt; finishConnectTcp judges
 * how it ended and switches the socket to blocking mode. connectTcp runs both with a bounded poll
 * between them. A failure once the socket exists closes it through closeTcp, and the reason goes
 * through fail, which accepts a null `why`.
 */
#include "link/tcp_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace kestrix::link {

namespace {

timeval millis(int ms) {
    // The remainder goes into microseconds because tv_usec must stay below one million: 3000 ms
    // gives 3 s and 0 µs, 10 ms gives 0 s and 10000 µs.
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

// Waits until the connection attempt on `s` has ended, either way; false when the time ran out.
bool waitConnectEnded(int s, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Fixed once, so waits restarted after a signal share one time limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - Clock::now()).count();
        pollfd p{s, POLLOUT, 0};
        // Clamped at zero because poll takes a negative time-out as no limit.
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) continue;
        // An error or hang-up counts as ready too; finishConnectTcp then tells success from
        // failure.
        return ready > 0;
    }
}

void fail(LinkOpenFailure* why, LinkOpenFailure failure) {
    if (why) *why = failure;
}

}  // namespace

int beginConnectTcp(const std::string& ipAddress, std::uint16_t port, LinkOpenFailure* why) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipAddress.c_str(), &address.sin_addr) != 1) {
        fail(why, {LinkOpenError::BadAddress, EINVAL});
        return -1;
    }

    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (s < 0) {
        fail(why, LinkOpenFailure::fromErrno(errno));
        return -1;
    }
    const timeval receive = millis(kTcpReceiveTimeoutMs);
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0) {
        // errno is captured before closeTcp, whose close call may overwrite it.
        fail(why, LinkOpenFailure::fromErrno(errno));
        closeTcp(s);
        return -1;
    }
    const linger noLinger{0, 0};
    (void)::setsockopt(s, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    // A send never blocks the worker for longer than a serial write may.
    const timeval send = millis(3000);
    (void)::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);

    if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        fail(why, LinkOpenFailure::fromErrno(errno));
        closeTcp(s);
        return -1;
    }
    return s;
}

bool finishConnectTcp(int& s, LinkOpenFailure* why) {
    int error = 0;
    socklen_t len = sizeof error;
    // SO_ERROR is zero both for a connected socket and for one still connecting, so zero alone
    // does not prove success and the peer address is asked for next.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    // Not connected yet: finished before the attempt ended (its time-out ran out).
    if (error == 0) {
        sockaddr_in peer{};
        socklen_t peerLen = sizeof peer;
        if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0)
            error = errno == ENOTCONN ? ETIMEDOUT : errno;
    }
    if (error != 0) {
        fail(why, LinkOpenFailure::fromErrno(error));
        closeTcp(s);
        return false;
    }
    // The worker reads with the receive time-out: blocking mode from here on.
    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    fail(why, {});
    return true;
}

int connectTcp(const std::string& ipAddress, std::uint16_t port, int connectTimeoutMs,
               LinkOpenFailure* why) {
    int s = beginConnectTcp(ipAddress, port, why);
    if (s < 0) return -1;
    if (!waitConnectEnded(s, std::max(connectTimeoutMs, 1))) {
        fail(why, {LinkOpenError::TimedOut, ETIMEDOUT});
        closeTcp(s);
        return -1;
    }
    return finishConnectTcp(s, why) ? s : -1;
}

void closeTcp(int& socket) {
    if (socket < 0) return;
    ::close(socket);
    // The system may reuse the number, so a second close must not reach it.
    socket = -1;
}

}  // namespace kestrix::link
