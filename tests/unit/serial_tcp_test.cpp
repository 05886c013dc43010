// The serial port on a real pseudo-terminal and the bounded TCP connection attempt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include <cstdlib>
#include <cstring>
#include <string>

#include "link/device_link.h"
#include "link/fd_io.h"
#include "link/frame.h"
#include "link/serial_port.h"
#include "link/serial_rate.h"
#include "link/tcp_link.h"

using namespace kestrix::link;

namespace {

// A pseudo-terminal pair; the test holds the master, the port under test opens the slave.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
        char name[128];
        if (::ptsname_r(master_, name, sizeof name) != 0) std::abort();
        slave_ = name;
    }
    ~Pty() { ::close(master_); }
    int master() const { return master_; }
    const std::string& slave() const { return slave_; }

private:
    int master_ = -1;
    std::string slave_;
};

struct LineCase {
    SerialParameters parameters;
    speed_t speed;
    tcflag_t size;
    bool parity, odd, twoStopBits;
};

TEST(SerialPort, LineParametersMapToTermios) {
    const LineCase cases[] = {
        {{9600, 8, 0, 0}, B9600, CS8, false, false, false},
        {{115200, 7, 2, 2}, B115200, CS7, true, false, true},
        {{19200, 8, 0, 1}, B19200, CS8, true, true, false},
        {{1200, 6, 0, 0}, B1200, CS6, false, false, false},
        // One and a half stop bits do not exist on Linux: two are the nearest frame.
        {{4800, 5, 1, 0}, B4800, CS5, false, false, true},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.parameters.baudRate);
        termios tio{};
        tio.c_cflag = CRTSCTS | PARENB | PARODD | CSTOPB;  // left over from an earlier user
        ASSERT_TRUE(fillTermios(tio, c.parameters));
        EXPECT_EQ(::cfgetospeed(&tio), c.speed);
        EXPECT_EQ(::cfgetispeed(&tio), c.speed);
        EXPECT_EQ(tio.c_cflag & CSIZE, c.size);
        EXPECT_EQ((tio.c_cflag & PARENB) != 0, c.parity);
        EXPECT_EQ((tio.c_cflag & PARODD) != 0, c.odd);
        EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
        EXPECT_NE(tio.c_cflag & (CLOCAL | CREAD), 0u);
    }
}

// A pseudo-terminal keeps speed and stop bits (it always carries eight bits, no parity).
TEST(SerialPort, OpensAPseudoTerminalRaw) {
    Pty pty;
    int fd = openSerialPort(pty.slave(), {115200, 8, 2, 0});
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw mode";
    EXPECT_EQ(tio.c_oflag & OPOST, 0u) << "raw mode";
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    closeSerialPort(fd);
    EXPECT_EQ(fd, -1);
    closeSerialPort(fd);  // closing a closed port does nothing
}

// A rate without a speed constant goes through Linux's arbitrary-rate call, with the frame of
// the settings; a pseudo-terminal keeps whatever rate it is given. A rate of 0 or below is
// refused as a baud rate.
TEST(SerialPort, OpensAtARateWithoutASpeedConstant) {
    Pty pty;
    for (const int rate : {14400, 56000, 128000, 256000, 12345, 9600, 115200}) {
        LinkOpenFailure why;
        int fd = openSerialPort(pty.slave(), {rate, 8, 0, 0}, &why);
        ASSERT_GE(fd, 0) << rate << ": " << describe(why);
        EXPECT_EQ(currentBaudRate(fd), rate);
        termios tio{};
        ASSERT_EQ(::tcgetattr(fd, &tio), 0);
        // (A pseudo-terminal forces eight data bits and no parity whatever it is given.)
        EXPECT_FALSE(tio.c_lflag & ICANON) << rate << ": still raw";
        EXPECT_EQ(tio.c_cc[VMIN], 0) << rate;
        closeSerialPort(fd);
    }
    for (const int rate : {0, -9600}) {
        LinkOpenFailure why;
        EXPECT_EQ(openSerialPort(pty.slave(), {rate, 8, 0, 0}, &why), -1) << rate;
        EXPECT_EQ(why.kind, LinkOpenError::UnsupportedBaudRate) << rate;
    }
    termios tio{};
    EXPECT_FALSE(fillTermios(tio, {12345, 8, 0, 0})) << "termios alone has no such rate";
}

TEST(SerialPort, RefusesWhatTheLineCannotDo) {
    Pty pty;
    termios tio{};
    const SerialParameters bad[] = {
        {9600, 9, 0, 0},   // data bits
        {9600, 8, 7, 0},   // stop bits code
        {9600, 8, 0, 9},   // parity code
    };
    for (const SerialParameters& p : bad) {
        EXPECT_FALSE(fillTermios(tio, p));
        LinkOpenFailure why;
        EXPECT_EQ(openSerialPort(pty.slave(), p, &why), -1);
        EXPECT_EQ(why.kind, LinkOpenError::UnsupportedSettings);
    }
    // Each failure says why.
    struct Case {
        const char* device;
        LinkOpenError kind;
    };
    const Case cases[] = {
        {"/dev/null", LinkOpenError::NotATerminal},
        {"/nonexistent/tty", LinkOpenError::NoSuchDevice},
        {"" /*unmapped COM 0*/, LinkOpenError::NoSuchDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        LinkOpenFailure why;
        EXPECT_EQ(openSerialPort(c.device, {}, &why), -1);
        EXPECT_EQ(why.kind, c.kind);
    }
}

TEST(SerialPort, PendingInputIsPurgedOnOpenAndBytesPassBothWays) {
    Pty pty;
    // Bytes waiting before the port is opened belong to nobody.
    {
        const int early = ::open(pty.slave().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(early, 0);
        termios tio{};
        ::tcgetattr(early, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(early, TCSANOW, &tio);
        const std::uint8_t stale[] = {1, 2, 3, 4};
        ASSERT_EQ(::write(pty.master(), stale, sizeof stale), 4);
        ::usleep(20'000);
        int fd = openSerialPort(pty.slave(), {9600, 8, 0, 0});
        ASSERT_GE(fd, 0);
        std::uint8_t got[16];
        EXPECT_EQ(readAvailable(fd, got, sizeof got), 0);

        const std::uint8_t request[] = {0x01, 0x89, 0x06};
        EXPECT_EQ(writeFor(fd, request, 3, kSerialWriteTimeoutMs), 3);
        std::uint8_t seen[3] = {};
        EXPECT_EQ(readFor(pty.master(), seen, 3, 2000), 3);
        EXPECT_EQ(std::memcmp(seen, request, 3), 0);
        const std::uint8_t answer[] = {9, 8, 7, 6, 5};
        ASSERT_EQ(::write(pty.master(), answer, 5), 5);
        EXPECT_EQ(readFor(fd, got, 5, 2000), 5);
        EXPECT_EQ(std::memcmp(got, answer, 5), 0);
        closeSerialPort(fd);
        ::close(early);
    }
}

TEST(SerialPort, ComNumbersGoThroughTheMap) {
    Pty pty;
    ComPortMap ports;
    ports.set(7, pty.slave());
    int fd = openSerialPort(ports, 7, {});
    EXPECT_GE(fd, 0);
    closeSerialPort(fd);
}

TEST(TcpLink, ConnectsWithAShortReceiveTimeOut) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    int s = connectTcp("127.0.0.1", ntohs(a.sin_port), 1000);
    ASSERT_GE(s, 0);
    timeval tv{};
    socklen_t tvLen = sizeof tv;
    ::getsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, &tvLen);
    // The system rounds the time-out up to its clock tick.
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_GE(tv.tv_usec, kTcpReceiveTimeoutMs * 1000);
    EXPECT_LT(tv.tv_usec, 2 * kTcpReceiveTimeoutMs * 1000);
    EXPECT_EQ(::fcntl(s, F_GETFL) & O_NONBLOCK, 0) << "blocking again once connected";
    closeTcp(s);
    EXPECT_EQ(s, -1);
    ::close(listener);
}

TEST(TcpLink, FailuresReturnMinusOne) {
    // Nobody listens on the port of a socket that was bound and closed again.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(probe);
    struct Case {
        const char* host;
        std::uint16_t port;
        int timeoutMs;
        std::vector<LinkOpenError> kinds;  // what the failure may be called
    };
    const Case cases[] = {
        {"127.0.0.1", ntohs(a.sin_port), 1000, {LinkOpenError::Refused}},
        {"not an address", 502, 1000, {LinkOpenError::BadAddress}},
        {"", 502, 1000, {LinkOpenError::BadAddress}},
        // An address that never answers (documentation range): the attempt ends with the
        // time-out, not after the system's minutes of retries; a machine without a route
        // there, or a firewall that rejects, says so at once.
        {"192.0.2.1", 502, 300,
         {LinkOpenError::TimedOut, LinkOpenError::Unreachable, LinkOpenError::Refused}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        LinkOpenFailure why;
        EXPECT_EQ(connectTcp(c.host, c.port, c.timeoutMs, &why), -1);
        EXPECT_NE(std::find(c.kinds.begin(), c.kinds.end(), why.kind), c.kinds.end())
            << describe(why);
    }
}

}  // namespace

// ---- a peer that never stops sending -------------------------------------------------------

namespace {

// Writes bytes into its end of the link as fast as the link takes them, until told to stop or
// until it gives up after 20 s (a stop-and-join that never returned would hold it that long).
class FloodingPeer {
public:
    // The end is made non-blocking: once nobody reads the other end, a blocking write would
    // never return.
    explicit FloodingPeer(int fd) : fd_(fd) {
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        thread_ = std::thread([this] { flood(); });
    }
    ~FloodingPeer() {
        stop_ = true;
        thread_.join();
    }
    bool gaveUp() const { return gaveUp_.load(); }
    long long sent() const { return sent_.load(); }

private:
    void flood() {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::uint8_t junk[512];
        std::fill(std::begin(junk), std::end(junk), 0xA5);
        while (!stop_) {
            if (std::chrono::steady_clock::now() > limit) {
                gaveUp_ = true;
                return;
            }
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 5) <= 0) continue;
            const ssize_t n = ::send(fd_, junk, sizeof junk, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent_ += n;
            if (n < 0 && errno == ENOTSOCK) {
                const ssize_t w = ::write(fd_, junk, sizeof junk);
                if (w > 0) sent_ += w;
            }
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> gaveUp_{false};
    std::atomic<long long> sent_{0};
    std::thread thread_;
};

// A continuous read while the peer floods the link: ending it from the window returns while
// the peer is still sending, on both links and for every way the window ends a transaction.
TEST(FloodedLink, EveryStopAndJoinReturnsWhileThePeerKeepsSending) {
    struct Action {
        const char* name;
        std::function<void(DeviceLink&)> run;
    };
    const Action actions[] = {
        {"stop and join", [](DeviceLink& l) { l.stopAndJoinTransaction(); }},
        {"reopen", [](DeviceLink& l) { l.reopenLink(); }},
        {"shutdown", [](DeviceLink& l) { l.shutdown(); }},
    };
    const Request read = buildFrame(1, 3, 167, 1, 0, {}, 98);
    for (const bool tcp : {false, true}) {
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(tcp ? "tcp, " : "pty, ") + action.name);
            LinkSettings settings;
            settings.useTcp = tcp ? 1 : 0;
            settings.comPort = 1;
            settings.timeoutMs = 60'000;
            settings.intervalMs = 0;
            ComPortMap ports;
            int peerFd = -1;
            int listener = -1;
            if (tcp) {
                listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                socklen_t size = sizeof a;
                ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
                ASSERT_EQ(::listen(listener, 1), 0);
                ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
                settings.setIpAddress("127.0.0.1");
                settings.tcpPort = ntohs(a.sin_port);
            } else {
                peerFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
                ASSERT_GE(peerFd, 0);
                ASSERT_EQ(::grantpt(peerFd), 0);
                ASSERT_EQ(::unlockpt(peerFd), 0);
                ports.set(1, ::ptsname(peerFd));
            }
            DeviceLink link(settings, ports);
            ASSERT_EQ(link.ensureLinkOpen(), LinkOpenResult::Opened);
            if (tcp) {
                peerFd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                ASSERT_GE(peerFd, 0);
            }
            {
                FloodingPeer peer(peerFd);
                ASSERT_TRUE(link.startTransaction(PageCode::Pi, read.bytes, 98, -1, nullptr));
                while (peer.sent() < 64 * 1024 && !peer.gaveUp())
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                action.run(link);
                EXPECT_FALSE(peer.gaveUp()) << "returned only once the peer had stopped";
                EXPECT_FALSE(link.transactionEngine().busy());
            }
            link.shutdown();
            ::close(peerFd);
            if (listener >= 0) ::close(listener);
        }
    }
}

}  // namespace
