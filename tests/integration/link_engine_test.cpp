// The transaction engine and the links against the controller simulator, on a pseudo-terminal
// and on TCP loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "link/device_link.h"
#include "link/frame.h"
#include "link/ping.h"
#include "sim/simulator.h"
#include "tests/support/recording_listener.h"

using namespace kestrix::link;
using kestrix::sim::Fault;
using kestrix::sim::Simulator;
using kestrix::testing::RecordingListener;
using kestrix::testing::SteppingClock;

namespace {

// Modules of the simulator's default map.
constexpr int kPiAddress = 6;
constexpr int kAoAddress = 4;
constexpr int kShortTimeoutMs = 300;

enum class Transport { Serial, Tcp };

std::string name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Serial ? "Pty" : "Tcp";
}

Request piRead() {
    return buildRequest(*findRequest(PageCode::Pi, RequestKind::Read), 1, kPiAddress);
}
// The AO channel block does not move by itself, so its answer can be compared.
Request aoRead() {
    return buildRequest(*findRequest(PageCode::Ao, RequestKind::Read), 1, kAoAddress);
}
Request systemRead() {
    return buildRequest(*findRequest(PageCode::System, RequestKind::ReadSystemInfo), 1, 255);
}

// A link to a fresh simulator over the transport of the test.
class LinkTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        settings_.timeoutMs = kShortTimeoutMs;
        settings_.intervalMs = 0;
        settings_.comPort = 1;
        settings_.keepAlivePeriodMs = 1000;
        if (tcp()) {
            settings_.useTcp = 1;
            settings_.setIpAddress("127.0.0.1");
            settings_.tcpPort = sim_.listenTcp("127.0.0.1", 0);
        } else {
            settings_.useTcp = 0;
            ports_.set(1, sim_.openPty());
        }
    }
    bool tcp() const { return GetParam() == Transport::Tcp; }

    std::unique_ptr<DeviceLink> openLink(TickClock clock = systemTick) {
        auto link = std::make_unique<DeviceLink>(settings_, ports_, std::move(clock));
        EXPECT_EQ(link->ensureLinkOpen(), LinkOpenResult::Opened);
        return link;
    }

    // One transaction, waited for; the answer it gave.
    kestrix::testing::RecordedAnswer runOnce(DeviceLink& link, const Request& request) {
        RecordingListener listener;
        EXPECT_TRUE(link.startTransaction(PageCode::Pi, request.bytes,
                                          request.expectedAnswerLength, 1, &listener));
        EXPECT_EQ(listener.waitForAnswers(1), 1u);
        link.transactionEngine().join();
        const auto answers = listener.answers();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? kestrix::testing::RecordedAnswer{} : answers.front();
    }

    // Waits (bounded) until the simulator has received `n` requests in all.
    std::size_t waitForRequests(std::size_t n, int limitMs = 5000) {
        for (int i = 0; i < limitMs / 10 && received_.size() < n; ++i) {
            for (auto& r : sim_.takeReceivedRequests()) received_.push_back(std::move(r));
            if (received_.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return received_.size();
    }

    // The bytes of an answer that the page sees: the whole frame on the serial link, the frame
    // without its CRC on TCP.
    std::size_t comparable(const Request& r) const {
        return static_cast<std::size_t>(r.expectedAnswerLength - (tcp() ? 2 : 0));
    }

    Simulator sim_;
    LinkSettings settings_;
    ComPortMap ports_;
    std::vector<std::vector<std::uint8_t>> received_;
};

// ---- the outcome table ----------------------------------------------------------------------

struct OutcomeRow {
    const char* what;
    std::optional<Fault> fault;
    std::string_view serialOutcome, tcpOutcome;
    int missingBytes;  // of the expected answer length; -1: none arrive
};

const OutcomeRow kOutcomeRows[] = {
    {"sound answer", std::nullopt, kOutcomeOk, kOutcomeOk, 0},
    // TCP carries no CRC: the flipped byte is not noticed.
    {"corrupt CRC", Fault::CorruptCrc, kOutcomeCrcError, kOutcomeOk, 0},
    {"silence", Fault::Silence, kOutcomeTimeout, kOutcomeTimeout, -1},
    {"truncated answer", Fault::Truncate, kOutcomeTimeout, kOutcomeTimeout, 5},
    {"late answer", Fault::Late, kOutcomeTimeout, kOutcomeTimeout, -1},
    {"extra bytes after the answer", Fault::ExtraBytes, kOutcomeOk, kOutcomeOk, 0},
};

TEST_P(LinkTest, EveryRowOfTheOutcomeTable) {
    auto link = openLink();
    const Request request = aoRead();
    const auto sound = *sim_.Answer(request.bytes);
    for (const OutcomeRow& row : kOutcomeRows) {
        SCOPED_TRACE(row.what);
        auto faults = sim_.faultSettings();
        faults.lateMs = kShortTimeoutMs + 400;
        faults.truncateBytes = 5;
        sim_.setFaultSettings(faults);
        if (row.fault) sim_.injectFault(*row.fault);
        const auto a = runOnce(*link, request);
        EXPECT_EQ(a.outcome, tcp() ? row.tcpOutcome : row.serialOutcome);
        const int expectedReceived =
            row.missingBytes < 0 ? 0 : request.expectedAnswerLength - row.missingBytes;
        EXPECT_EQ(a.received, expectedReceived);
        ASSERT_EQ(a.bytes.size(), static_cast<std::size_t>(request.expectedAnswerLength));
        if (row.missingBytes == 0 && !(row.fault == Fault::CorruptCrc)) {
            EXPECT_TRUE(std::equal(sound.begin(), sound.begin() + comparable(request),
                                   a.bytes.begin()));
        }
        // Whatever this row left on the line (a late answer, extra bytes) is stale to the next
        // transaction, which reads a different block: it must see only its own answer.
        if (row.fault == Fault::Late)
            std::this_thread::sleep_for(std::chrono::milliseconds(faults.lateMs));
        const Request other = systemRead();
        const auto next = runOnce(*link, other);
        EXPECT_EQ(next.outcome, kOutcomeOk);
        const auto otherAnswer = *sim_.Answer(other.bytes);
        EXPECT_TRUE(std::equal(otherAnswer.begin(), otherAnswer.begin() + comparable(other),
                               next.bytes.begin()));
    }
}

// ---- stops and the busy engine ---------------------------------------------------------------

TEST_P(LinkTest, AStopWhileWaitingEndsTheRunWithItsOutcome) {
    settings_.timeoutMs = 60'000;  // only the stop can end this wait within the test's limit
    auto link = openLink();
    sim_.injectFault(Fault::Silence);
    RecordingListener listener;
    const Request request = piRead();
    ASSERT_TRUE(link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength,
                                       1, &listener));
    ASSERT_EQ(waitForRequests(1), 1u);
    link->stopTransaction();
    ASSERT_EQ(listener.waitForAnswers(1), 1u);
    link->transactionEngine().join();
    const auto a = listener.answers().at(0);
    EXPECT_EQ(a.outcome, kOutcomeStopped);  // "已停止" on both links
    EXPECT_EQ(a.received, 0);
}

TEST_P(LinkTest, ARequestWhileBusyIsDroppedSilently) {
    settings_.timeoutMs = 60'000;
    auto link = openLink();
    sim_.injectFault(Fault::Silence);
    RecordingListener first, second;
    const Request pi = piRead();
    const Request system = systemRead();
    ASSERT_TRUE(link->startTransaction(PageCode::Pi, pi.bytes, pi.expectedAnswerLength, 1, &first));
    EXPECT_FALSE(link->startTransaction(PageCode::System, system.bytes,
                                        system.expectedAnswerLength, 1, &second));
    ASSERT_EQ(waitForRequests(1), 1u);
    link->stopTransaction();
    link->transactionEngine().join();
    EXPECT_EQ(first.answers().size(), 1u);
    EXPECT_TRUE(second.answers().empty());
    EXPECT_EQ(waitForRequests(2, 300), 1u) << "the dropped request went out";
    EXPECT_EQ(received_.at(0), pi.bytes);
}

TEST_P(LinkTest, AContinuousReadRepeatsAtTheIntervalUntilStopped) {
    settings_.intervalMs = 150;
    settings_.timeoutMs = 2000;
    auto link = openLink();
    RecordingListener listener;
    const Request request = piRead();
    ASSERT_TRUE(link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength,
                                       -1, &listener));
    ASSERT_GE(listener.waitForAnswers(4), 4u);
    link->stopTransaction();
    link->transactionEngine().join();
    auto answers = listener.answers();
    ASSERT_GE(answers.size(), 4u);
    // The stop cut the last pause (and maybe its run) short.
    answers.pop_back();
    for (std::size_t i = 1; i < answers.size(); ++i) {
        // The pause comes between two runs, on top of the time of each run.
        EXPECT_GE(answers[i].at - answers[i - 1].at, std::chrono::milliseconds(150)) << i;
    }
    for (const auto& a : answers) {
        EXPECT_EQ(a.outcome, kOutcomeOk);
        EXPECT_EQ(a.received, request.expectedAnswerLength);
    }
    EXPECT_FALSE(link->transactionEngine().busy());
}

// ---- opening -------------------------------------------------------------------------------

TEST_P(LinkTest, ALinkThatCannotBeOpenedFailsAndItsTransactionTimesOut) {
    if (tcp()) {
        // A port on which nobody listens.
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        ::close(s);
        settings_.tcpPort = ntohs(a.sin_port);
    } else {
        ports_.set(1, "/nonexistent/kestrix-tty");
    }
    DeviceLink link(settings_, ports_);
    EXPECT_EQ(link.ensureLinkOpen(), LinkOpenResult::Failed);
    const auto a = runOnce(link, piRead());
    EXPECT_EQ(a.outcome, kOutcomeTimeout);
    EXPECT_EQ(a.received, 0);
    EXPECT_EQ(link.ensureLinkOpen(), LinkOpenResult::Failed);  // tried again each time
}

TEST_P(LinkTest, AnOpenLinkIsOpenedOnceAndALinkOfTheOtherKindStaysOpen) {
    // The other kind of link leads to a second simulator.
    Simulator other;
    if (tcp()) {
        ports_.set(1, other.openPty());
    } else {
        settings_.setIpAddress("127.0.0.1");
        settings_.tcpPort = other.listenTcp();
    }
    const int mine = settings_.useTcp;
    auto link = openLink();
    EXPECT_EQ(link->ensureLinkOpen(), LinkOpenResult::AlreadyOpen);

    settings_.useTcp = 1 - mine;
    EXPECT_EQ(link->ensureLinkOpen(), LinkOpenResult::Opened);
    EXPECT_EQ(runOnce(*link, piRead()).outcome, kOutcomeOk);
    EXPECT_EQ(link->reopenLink(), LinkOpenResult::Opened);
    EXPECT_GE(link->serialFd(), 0);
    EXPECT_GE(link->tcpSocket(), 0);

    settings_.useTcp = mine;
    EXPECT_EQ(link->ensureLinkOpen(), LinkOpenResult::AlreadyOpen);
    EXPECT_EQ(runOnce(*link, piRead()).outcome, kOutcomeOk);
    EXPECT_FALSE(sim_.takeReceivedRequests().empty());
    EXPECT_FALSE(other.takeReceivedRequests().empty());
}

// reopenLink stops and joins the running worker before it closes the link: once it returns,
// the old transaction reports nothing more, and the reopened link works.
TEST_P(LinkTest, ReopenLinkWhileAContinuousReadRuns) {
    settings_.intervalMs = 20;
    settings_.timeoutMs = 2000;
    auto link = openLink();
    RecordingListener old;
    const Request request = piRead();
    ASSERT_TRUE(link->startTransaction(PageCode::Pi, request.bytes, request.expectedAnswerLength,
                                       -1, &old));
    ASSERT_GE(old.waitForAnswers(3), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(link->reopenLink(), LinkOpenResult::Opened);
    EXPECT_FALSE(link->transactionEngine().busy());
    const std::size_t afterReopen = old.answers().size();
    const auto a = runOnce(*link, request);
    EXPECT_EQ(a.outcome, kOutcomeOk);
    EXPECT_EQ(old.answers().size(), afterReopen);
}

// ---- the tick -------------------------------------------------------------------------------

// The tick passes the time-out at the first reading after the request; an answer that is
// complete on that same pass still counts as "超时". Should the answer be slower than the first
// pass, that run times out short; a few runs give one whole answer.
TEST_P(LinkTest, AnAnswerCompleteOnThePassOfTheTimeOutIsATimeOut) {
    const std::uint32_t timeout = 1000;
    settings_.timeoutMs = static_cast<int>(timeout);
    std::atomic<int> readings{0};
    auto link = openLink([&readings, timeout] {
        // Even readings note the start of a wait, odd ones are its first pass.
        return (readings++ % 2 == 0) ? 10'000u : 10'000u + timeout + 1;
    });
    const Request request = piRead();
    bool whole = false;
    for (int attempt = 0; attempt < 10 && !whole; ++attempt) {
        readings = 0;
        const auto a = runOnce(*link, request);
        EXPECT_EQ(a.outcome, kOutcomeTimeout);
        whole = a.received == request.expectedAnswerLength;
    }
    EXPECT_TRUE(whole) << "no answer came whole within its first pass";
}

// The counter wraps on the third pass of a silent wait: the time-out runs again in full from
// there. On the serial link every pass shows one progress dot.
TEST_P(LinkTest, AWrappedTickRestartsTheTimeOut) {
    settings_.timeoutMs = 500;
    auto passes = [&](std::uint32_t startTick) {
        SteppingClock ticks(startTick, 100);
        auto link = openLink(ticks.clock());
        sim_.injectFault(Fault::Silence);
        RecordingListener listener;
        const Request request = piRead();
        EXPECT_TRUE(link->startTransaction(PageCode::Pi, request.bytes,
                                           request.expectedAnswerLength, 1, &listener));
        EXPECT_EQ(listener.waitForAnswers(1), 1u);
        link->transactionEngine().join();
        EXPECT_EQ(listener.answers().at(0).outcome, kOutcomeTimeout);
        const int counted = ticks.readings() - 1;
        if (!tcp()) {
            EXPECT_EQ(listener.dots(), counted);
        }
        return counted;
    };
    const int plain = passes(50'000);
    EXPECT_EQ(plain, 6);
    EXPECT_EQ(passes(0xFFFFFFFFu - 250u), 3 + plain);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkTest, ::testing::Values(Transport::Serial, Transport::Tcp),
                         name);

// ---- keep-alive ----------------------------------------------------------------------------

struct CapturedPing {
    std::uint16_t identifier, sequence;
    bool checksumSound, patternSound;
    std::size_t length;
};

// Captures the echo requests sent to `destination` with a raw ICMP socket (root only).
class PingCapture {
public:
    explicit PingCapture(in_addr destination) : destination_(destination) {
        fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    ~PingCapture() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    // Collects for `window`, or until `enough` requests have come.
    std::vector<CapturedPing> collect(std::chrono::milliseconds window, std::size_t enough) {
        std::vector<CapturedPing> pings;
        const auto end = std::chrono::steady_clock::now() + window;
        while (pings.size() < enough && std::chrono::steady_clock::now() < end) {
            timeval tv{0, 20'000};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::uint8_t packet[1500];
            const ssize_t n = ::recv(fd_, packet, sizeof packet, 0);
            if (n < 20) continue;
            const std::size_t ipHeader = (packet[0] & 0x0F) * 4u;
            in_addr to{};
            std::memcpy(&to, packet + 16, 4);
            if (to.s_addr != destination_.s_addr || static_cast<std::size_t>(n) < ipHeader + 8)
                continue;
            const std::uint8_t* icmp = packet + ipHeader;
            const std::size_t length = static_cast<std::size_t>(n) - ipHeader;
            if (icmp[0] != 8) continue;  // only requests, not the replies
            CapturedPing p{};
            p.identifier = static_cast<std::uint16_t>(icmp[4] | (icmp[5] << 8));
            p.sequence = static_cast<std::uint16_t>(icmp[6] | (icmp[7] << 8));
            p.length = length;
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < length; i += 2)
                sum += (icmp[i] << 8) | (i + 1 < length ? icmp[i + 1] : 0);
            while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
            p.checksumSound = sum == 0xFFFF;
            p.patternSound = length == kPingRequestSize;
            for (std::size_t i = 13; p.patternSound && i < length; ++i)
                p.patternSound = icmp[i] == 0x20 + (i - 13);
            pings.push_back(p);
        }
        return pings;
    }

private:
    in_addr destination_;
    int fd_ = -1;
};

// A loopback address of its own, so that parallel tests do not see each other's requests.
std::string freshLoopbackAddress() {
    std::random_device rd;
    return "127." + std::to_string(1 + rd() % 250) + "." + std::to_string(rd() % 256) + "." +
           std::to_string(1 + rd() % 250);
}

TEST(KeepAlive, EchoRequestsCountUpTogetherWhileTheTcpLinkIsOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "capturing ICMP needs a raw socket (root)";
    const std::string host = freshLoopbackAddress();
    in_addr destination{};
    ASSERT_EQ(::inet_pton(AF_INET, host.c_str(), &destination), 1);
    PingCapture capture(destination);
    ASSERT_TRUE(capture.ok());

    Simulator sim;
    LinkSettings settings;
    settings.useTcp = 1;
    settings.setIpAddress(host);
    settings.tcpPort = sim.listenTcp(host, 0);
    settings.keepAlivePeriodMs = 50;
    settings.timeoutMs = 1000;
    DeviceLink link(settings, {});
    ASSERT_EQ(link.ensureLinkOpen(), LinkOpenResult::Opened);

    const auto pings = capture.collect(std::chrono::seconds(10), 6);
    ASSERT_GE(pings.size(), 6u);
    for (std::size_t i = 0; i < pings.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pings[i].length, kPingRequestSize);
        EXPECT_TRUE(pings[i].checksumSound);
        EXPECT_TRUE(pings[i].patternSound);
        EXPECT_EQ(pings[i].identifier, pings[i].sequence);
        if (i > 0) {
            EXPECT_EQ(pings[i].sequence, static_cast<std::uint16_t>(pings[i - 1].sequence + 1));
        }
    }
    // This process has sent no other request: the counters began at 1.
    EXPECT_EQ(pings.front().sequence, 1);

    // Reopening restarts the keep-alive; a stop leaves no worker sending.
    ASSERT_EQ(link.reopenLink(), LinkOpenResult::Opened);
    link.startKeepAlive();  // a second start replaces the running worker
    EXPECT_GE(capture.collect(std::chrono::seconds(10), 2).size(), 2u);
    link.closeTcp();
    EXPECT_FALSE(link.keepAliveEngine().pinging());
    capture.collect(std::chrono::milliseconds(100), 1000);  // what was already on its way
    EXPECT_TRUE(capture.collect(std::chrono::milliseconds(400), 1).empty())
        << "a keep-alive worker is still sending after the link closed";
}

}  // namespace
