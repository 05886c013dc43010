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
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

bool waitConnected(int s, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - Clock::now()).count();
        pollfd p{s, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        int error = 0;
        socklen_t len = sizeof error;
        return ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
}

}  // namespace

int connectTcp(const std::string& ipAddress, std::uint16_t port, int connectTimeoutMs) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipAddress.c_str(), &address.sin_addr) != 1) return -1;

    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s < 0) return -1;
    const timeval receive = millis(kTcpReceiveTimeoutMs);
    if (::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &receive, sizeof receive) != 0) {
        closeTcp(s);
        return -1;
    }
    const linger noLinger{0, 0};
    (void)::setsockopt(s, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    // A send never blocks the worker for longer than a serial write may.
    const timeval send = millis(3000);
    (void)::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &send, sizeof send);

    const int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags | O_NONBLOCK);
    const int rc = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const bool connected =
        rc == 0 || (errno == EINPROGRESS && waitConnected(s, std::max(connectTimeoutMs, 1)));
    if (!connected) {
        closeTcp(s);
        return -1;
    }
    ::fcntl(s, F_SETFL, flags);
    return s;
}

void closeTcp(int& socket) {
    if (socket < 0) return;
    ::close(socket);
    socket = -1;
}

}  // namespace kestrix::link
