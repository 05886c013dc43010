#pragma once

// A relay of the test's own between the tool and the simulator that keeps every byte it passes,
// so that what the tool says went over the wire can be checked against the wire itself. TCP: a
// loopback listener that connects each client to the simulator's port. Serial: a pseudo-terminal
// whose slave the tool opens, relayed to the simulator's pseudo-terminal.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "link/tcp_link.h"

namespace kestrix::testing {

class WireTap {
public:
    // Relays a client of port() to the simulator listening on 127.0.0.1:`simulatorPort`.
    static std::unique_ptr<WireTap> tcp(std::uint16_t simulatorPort) {
        auto tap = std::unique_ptr<WireTap>(new WireTap);
        tap->listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (tap->listener_ < 0 || ::bind(tap->listener_, reinterpret_cast<sockaddr*>(&a), len) ||
            ::listen(tap->listener_, 4) ||
            ::getsockname(tap->listener_, reinterpret_cast<sockaddr*>(&a), &len))
            std::abort();
        tap->port_ = ntohs(a.sin_port);
        tap->thread_ = std::thread([t = tap.get(), simulatorPort] {
            pollfd p{t->listener_, POLLIN, 0};
            while (!t->done_ && ::poll(&p, 1, 20) <= 0) {
            }
            if (t->done_) return;
            t->near_ = ::accept4(t->listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            t->far_ = link::connectTcp("127.0.0.1", simulatorPort, 2000);
            t->relay();
        });
        return tap;
    }

    // Relays the slave of a new pseudo-terminal (slave()) to the simulator's `simulatorDevice`.
    static std::unique_ptr<WireTap> serial(const std::string& simulatorDevice) {
        auto tap = std::unique_ptr<WireTap>(new WireTap);
        tap->near_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        char name[128];
        if (tap->near_ < 0 || ::grantpt(tap->near_) || ::unlockpt(tap->near_) ||
            ::ptsname_r(tap->near_, name, sizeof name))
            std::abort();
        tap->slave_ = name;
        tap->far_ = link::openSerialPort(simulatorDevice, link::SerialParameters{});
        if (tap->far_ < 0) std::abort();
        tap->thread_ = std::thread([t = tap.get()] { t->relay(); });
        return tap;
    }

    ~WireTap() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : {near_, far_, listener_})
            if (fd >= 0) ::close(fd);
    }

    std::uint16_t port() const { return port_; }
    const std::string& slave() const { return slave_; }

    // Bytes the tool sent towards the controller, and those it was sent, in order.
    std::vector<std::uint8_t> toController() const {
        std::lock_guard lock(mutex_);
        return toController_;
    }
    std::vector<std::uint8_t> fromController() const {
        std::lock_guard lock(mutex_);
        return fromController_;
    }
    // Waits (bounded) until nothing has passed for `quietMs`.
    void waitQuiet(int quietMs, int limitMs = 10000) const {
        using namespace std::chrono;
        const auto limit = steady_clock::now() + milliseconds(limitMs);
        while (steady_clock::now() < limit &&
               steady_clock::now() - lastPassed() < milliseconds(quietMs))
            std::this_thread::sleep_for(milliseconds(5));
    }

private:
    WireTap() = default;

    std::chrono::steady_clock::time_point lastPassed() const {
        std::lock_guard lock(mutex_);
        return lastPassed_;
    }

    void relay() {
        std::uint8_t buf[4096];
        while (!done_) {
            pollfd p[2] = {{near_, POLLIN, 0}, {far_, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            bool idle = true;
            for (int k = 0; k < 2; ++k) {
                if (!(p[k].revents & POLLIN)) continue;
                const ssize_t n = ::read(p[k].fd, buf, sizeof buf);
                if (n <= 0) continue;
                idle = false;
                {
                    std::lock_guard lock(mutex_);
                    auto& record = k == 0 ? toController_ : fromController_;
                    record.insert(record.end(), buf, buf + n);
                    lastPassed_ = std::chrono::steady_clock::now();
                }
                writeAll(p[1 - k].fd, buf, static_cast<std::size_t>(n));
            }
            // A pseudo-terminal master whose slave is closed reports a hang-up until it reopens.
            if (idle) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    static void writeAll(int fd, const std::uint8_t* b, std::size_t n) {
        while (n > 0) {
            const ssize_t w = ::write(fd, b, n);
            if (w > 0) {
                b += w;
                n -= static_cast<std::size_t>(w);
            } else {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 100) < 0) return;
            }
        }
    }

    int listener_ = -1, near_ = -1, far_ = -1;
    std::uint16_t port_ = 0;
    std::string slave_;
    std::atomic<bool> done_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> toController_, fromController_;
    std::chrono::steady_clock::time_point lastPassed_ = std::chrono::steady_clock::now();
};

}  // namespace kestrix::testing
