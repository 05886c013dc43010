/*
 * Moves bytes through a descriptor under a time limit, by turning the timeout into one fixed
 * deadline and polling with what is left of it. Partial transfers add up in a counter that is also
 * the return value, so a short count from a timed call means that time ran out or the descriptor
 * failed. readAvailable and pendingInput look only at what has arrived and do not wait for more.
 */
#include "link/fd_io.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kestrix::link {

namespace {

using Clock = std::chrono::steady_clock;

// Stops at 0 once the deadline has passed, because poll takes a negative timeout as a wait without
// end.
int msUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void sleepUntil(Clock::time_point deadline) { std::this_thread::sleep_until(deadline); }

bool isSocket(int fd) {
    int type = 0;
    socklen_t len = sizeof type;
    // SO_TYPE can be read only from a socket; on a serial device the call fails with ENOTSOCK.
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

}  // namespace

int readFor(int fd, std::uint8_t* buf, int count, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    int got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;  // window over (a negative fd is never ready)
        // Tested before any hang-up, so bytes that a peer sent before it closed are still read.
        if (p.revents & POLLIN) {
            const ssize_t n = ::read(fd, buf + got, static_cast<std::size_t>(count - got));
            if (n > 0) {
                got += static_cast<int>(n);
                continue;
            }
            // A read that was interrupted or found nothing after all is tried again; the deadline
            // stays the same, so retries do not lengthen the window.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        }
        // Hung up, end of stream or error: nothing more will come in this window.
        sleepUntil(deadline);
        break;
    }
    return got;
}

int readAvailable(int fd, std::uint8_t* buf, int count) {
    int got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        const ssize_t n = ::read(fd, buf + got, static_cast<std::size_t>(count - got));
        if (n <= 0) break;
        got += static_cast<int>(n);
    }
    return got;
}

int pendingInput(int fd) {
    int pending = 0;
    if (fd < 0 || ::ioctl(fd, FIONREAD, &pending) != 0) return -1;
    return pending;
}

int writeFor(int fd, const std::uint8_t* buf, int count, int timeoutMs) {
    if (fd < 0) return 0;
    const bool socket = isSocket(fd);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
    int put = 0;
    while (put < count) {
        const auto left = static_cast<std::size_t>(count - put);
        // MSG_DONTWAIT keeps one send from blocking past the deadline; write takes no flags and
        // goes by the descriptor's own mode.
        const ssize_t n = socket ? ::send(fd, buf + put, left, MSG_NOSIGNAL | MSG_DONTWAIT)
                                 : ::write(fd, buf + put, left);
        if (n > 0) {
            put += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        // No room for output just now: wait until some is free or the deadline passes, then go on
        // from the first unsent byte.
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) break;
    }
    return put;
}

}  // namespace kestrix::link
