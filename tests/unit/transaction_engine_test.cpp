#include "link/transaction_engine.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "tests/support/recording_listener.h"

using namespace kestrix::link;
using kestrix::testing::RecordingListener;
using kestrix::testing::SteppingClock;

namespace {

// ---- progress dots --------------------------------------------------------------------------

int dotCount(const std::string& s) { return static_cast<int>(std::count(s.begin(), s.end(), '.')); }

TEST(ProgressDots, CountRunsTwoFourSixThenOddFromOne) {
    for (const std::string& start : {std::string(), std::string("正在读控制器")}) {
        std::string text = start;
        std::vector<int> counts;
        for (int i = 0; i < 11; ++i) {
            text = progressDotText(text);
            counts.push_back(dotCount(text));
            EXPECT_EQ(text.substr(0, start.size()), start);
        }
        EXPECT_EQ(counts, (std::vector<int>{2, 4, 6, 1, 3, 5, 7, 1, 3, 5, 7})) << start;
    }
}

TEST(ProgressDots, CountsBytesFromTheFirstDot) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a.bcde", "a.bcde.."},     // five bytes from the first dot: append
        {"a.bcdef", "a."},          // six: cut before it
        {"x......", "x."},          // the page's own six dots are cut
        {"\xb6\xc1.\xb6\xc1", "\xb6\xc1.\xb6\xc1.."},  // GBK: three bytes from the dot
        {".\xb6\xc1\xb6\xc1\xb6\xc1", "."},        // GBK: seven bytes, though four characters
    };
    for (const Case& c : cases) EXPECT_EQ(progressDotText(c.in), c.out) << c.in;
}

// ---- a controller on the other end of a socket pair -----------------------------------------

// Plays the controller on one end of a socket pair: each complete request of `requestLength`
// bytes is counted and, when a reply is set, answered with it.
class Peer {
public:
    Peer(int requestLength, std::vector<std::uint8_t> reply)
        : requestLength_(requestLength), reply_(std::move(reply)) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        engineFd_ = fds[0];
        peerFd_ = fds[1];
        thread_ = std::thread([this] { serve(); });
    }
    ~Peer() {
        done_ = true;
        thread_.join();
        ::close(engineFd_);
        ::close(peerFd_);
    }
    int engineFd() const { return engineFd_; }
    int requests() const { return requests_.load(); }
    // The peer counts on its own thread: wait (bounded) until it has seen `n` requests.
    int waitForRequests(int n) const {
        for (int i = 0; i < 500 && requests_.load() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return requests_.load();
    }
    void send(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::send(peerFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

private:
    void serve() {
        std::vector<std::uint8_t> got;
        while (!done_) {
            pollfd p{peerFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            std::uint8_t chunk[512];
            const ssize_t n = ::read(peerFd_, chunk, sizeof chunk);
            if (n <= 0) continue;
            got.insert(got.end(), chunk, chunk + n);
            while (static_cast<int>(got.size()) >= requestLength_) {
                got.erase(got.begin(), got.begin() + requestLength_);
                ++requests_;
                if (!reply_.empty()) send(reply_);
            }
        }
    }

    int requestLength_;
    std::vector<std::uint8_t> reply_;
    int engineFd_ = -1;
    int peerFd_ = -1;
    std::atomic<bool> done_{false};
    std::atomic<int> requests_{0};
    std::thread thread_;
};

const Request kPiRead = buildFrame(1, 3, 167, 1, 0, {}, 98);

// A sound serial answer of `length` bytes.
std::vector<std::uint8_t> serialAnswer(int length) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(length - 10), 0x5A);
    return buildFrame(1, 3, 167, 1, 0, data, 0).bytes;
}

// The TCP form of an answer of `length` bytes: six-byte prefix, the frame without its CRC.
std::vector<std::uint8_t> tcpAnswer(int length) { return toNetworkForm(serialAnswer(length)); }

void waitIdle(TransactionEngine& engine) {
    for (int i = 0; i < 2000 && engine.busy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// ---- repeat counts --------------------------------------------------------------------------

struct RepeatCase {
    int repeatCount;
    int runs;  // -1: until stopped
};

class RepeatCount : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatCount, RunsAsManyTimesAsTheCountSays) {
    const RepeatCase c = GetParam();
    Peer peer(kPiRead.length() + 4, tcpAnswer(98));
    RecordingListener listener;
    TransactionEngine engine;
    ASSERT_TRUE(engine.startTcp(PageCode::Pi, &listener, peer.engineFd(), kPiRead.bytes, 98,
                                c.repeatCount, 0, 2000));
    if (c.runs < 0) {
        // Beyond 99 runs: a count stored as 99 is never decremented.
        ASSERT_GE(listener.waitForAnswers(120), 120u);
        EXPECT_TRUE(engine.busy());
        engine.stop();
        engine.join();
    } else {
        waitIdle(engine);
        engine.join();
        EXPECT_EQ(listener.answers().size(), static_cast<std::size_t>(c.runs));
        EXPECT_EQ(peer.waitForRequests(c.runs), c.runs);
    }
    EXPECT_FALSE(engine.busy());
    auto answers = listener.answers();
    // A stop ends the last run early (with what had arrived so far).
    if (c.runs < 0) answers.pop_back();
    for (const auto& a : answers) {
        EXPECT_EQ(a.outcome, kOutcomeOk);
        EXPECT_EQ(a.received, 98);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, RepeatCount,
                         ::testing::Values(RepeatCase{1, 1}, RepeatCase{2, 2}, RepeatCase{5, 5},
                                           RepeatCase{98, 98}, RepeatCase{0, 0},
                                           RepeatCase{-2, 0}, RepeatCase{-1, -1},
                                           RepeatCase{99, -1}, RepeatCase{1000, -1}));

TEST(Engine, ARequestWhileBusyIsDropped) {
    Peer peer(kPiRead.length() + 4, tcpAnswer(98));
    RecordingListener first, second;
    TransactionEngine engine;
    ASSERT_TRUE(engine.startTcp(PageCode::Pi, &first, peer.engineFd(), kPiRead.bytes, 98, -1,
                                0, 2000));
    EXPECT_FALSE(engine.startTcp(PageCode::Ao, &second, peer.engineFd(), kPiRead.bytes, 134, 1,
                                 0, 2000));
    engine.stop();
    engine.join();
    EXPECT_TRUE(second.answers().empty());
    EXPECT_FALSE(engine.busy());
    // Idle again: the next request runs.
    ASSERT_TRUE(engine.startTcp(PageCode::Ao, &second, peer.engineFd(), kPiRead.bytes, 98, 1, 0,
                                2000));
    EXPECT_EQ(second.waitForAnswers(1), 1u);
    engine.join();
}

TEST(Engine, ARequestLongerThanThreeHundredBytesIsRefused) {
    RecordingListener listener;
    TransactionEngine engine;
    const std::vector<std::uint8_t> tooLong(kMaxRequestLength + 1, 0);
    EXPECT_FALSE(engine.startSerial(PageCode::Pi, &listener, -1, tooLong, 10, 1, 0, 100));
    EXPECT_FALSE(engine.busy());
}

// ---- stops ----------------------------------------------------------------------------------

// A stop during a long pause between runs takes effect at once: the next run still sends its
// request and ends at its first pass. An interval longer than the test's own time limit shows a
// stop that waits out the pause.
TEST(Engine, StopDuringThePauseEndsTheNextRunAtItsFirstPass) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "serial");
        Peer peer(kPiRead.length() + (tcp ? 4 : 0), tcp ? tcpAnswer(98) : serialAnswer(98));
        RecordingListener listener;
        TransactionEngine engine;
        const int interval = 1'000'000;
        ASSERT_TRUE(tcp ? engine.startTcp(PageCode::Pi, &listener, peer.engineFd(),
                                          kPiRead.bytes, 98, -1, interval, 5000)
                        : engine.startSerial(PageCode::Pi, &listener, peer.engineFd(),
                                             kPiRead.bytes, 98, -1, interval, 5000));
        ASSERT_EQ(listener.waitForAnswers(1), 1u);
        // A stop right after an answer ends the worker before the pause; give it time to be
        // in the pause.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        engine.stop();
        engine.join();
        const auto answers = listener.answers();
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].outcome, kOutcomeOk);
        EXPECT_EQ(answers[1].outcome, kOutcomeStopped);
        EXPECT_EQ(answers[1].received, 0);
        EXPECT_EQ(peer.waitForRequests(2), 2);
    }
}

// ---- time-out and the tick ------------------------------------------------------------------

// With a tick that moves 100 ms a reading, a silent controller and a 250 ms time-out, the wait
// ends on its third pass; the serial link shows one dot a pass.
TEST(Engine, TimeOutCountsTicksNotWallClock) {
    Peer peer(kPiRead.length(), {});
    SteppingClock ticks(1000, 100);
    RecordingListener listener;
    TransactionEngine engine(ticks.clock());
    ASSERT_TRUE(engine.startSerial(PageCode::Pi, &listener, peer.engineFd(), kPiRead.bytes, 98,
                                   1, 0, 250));
    ASSERT_EQ(listener.waitForAnswers(1), 1u);
    engine.join();
    const auto a = listener.answers().at(0);
    EXPECT_EQ(a.outcome, kOutcomeTimeout);
    EXPECT_EQ(a.received, 0);
    EXPECT_EQ(a.bytes.size(), 98u);
    EXPECT_EQ(listener.dots(), 3);
    EXPECT_EQ(listener.cleared(), 1);
}

// Passes of a silent wait on TCP, read off the number of tick readings (one at the start, one a
// pass).
int passesUntilTimeOut(std::uint32_t startTick) {
    Peer peer(kPiRead.length() + 4, {});
    SteppingClock ticks(startTick, 100);
    RecordingListener listener;
    TransactionEngine engine(ticks.clock());
    EXPECT_TRUE(engine.startTcp(PageCode::Pi, &listener, peer.engineFd(), kPiRead.bytes, 98, 1,
                                0, 500));
    EXPECT_EQ(listener.waitForAnswers(1), 1u);
    engine.join();
    EXPECT_EQ(listener.answers().at(0).outcome, kOutcomeTimeout);
    return ticks.readings() - 1;
}

TEST(Engine, AWrappedTickStartsTheTimeOutAnew) {
    const int plain = passesUntilTimeOut(1000);
    EXPECT_EQ(plain, 6);  // 600 ms of ticks is the first reading beyond 500
    // The counter wraps on the third pass; the time-out then runs in full from there instead
    // of ending at once (start + time-out would overflow the 32-bit counter).
    const std::uint32_t nearTop = 0xFFFFFFFFu - 250u;
    EXPECT_EQ(passesUntilTimeOut(nearTop), 3 + plain);
}

// The answer arrives whole on the first pass, on which the tick also passes the time-out.
TEST(Engine, AnAnswerThatCompletesAsTheTimeOutPassesIsATimeOut) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "serial");
        Peer peer(kPiRead.length() + (tcp ? 4 : 0), {});
        // The answer is on the line before the first pass reads: the worker discards what is
        // there before it sends, so it goes out when the request comes in.
        SteppingClock ticks(5000, 1000);
        RecordingListener listener;
        TransactionEngine engine(ticks.clock());
        std::thread answerer([&] {
            for (int i = 0; i < 1000 && peer.requests() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            peer.send(tcp ? tcpAnswer(98) : serialAnswer(98));
        });
        const bool started =
            tcp ? engine.startTcp(PageCode::Pi, &listener, peer.engineFd(), kPiRead.bytes, 98, 1,
                                  0, 999)
                : engine.startSerial(PageCode::Pi, &listener, peer.engineFd(), kPiRead.bytes, 98,
                                     1, 0, 999);
        ASSERT_TRUE(started);
        ASSERT_EQ(listener.waitForAnswers(1), 1u);
        engine.join();
        answerer.join();
        EXPECT_EQ(listener.answers().at(0).outcome, kOutcomeTimeout);
    }
}

// ---- stale input ----------------------------------------------------------------------------

TEST(Engine, StaleInputIsDiscardedBeforeTheRequest) {
    for (const bool tcp : {false, true}) {
        for (const std::size_t stale : {5u, 700u}) {
            SCOPED_TRACE(std::string(tcp ? "tcp " : "serial ") + std::to_string(stale));
            Peer peer(kPiRead.length() + (tcp ? 4 : 0), tcp ? tcpAnswer(98) : serialAnswer(98));
            peer.send(std::vector<std::uint8_t>(stale, 0xEE));
            // Let the stale bytes reach the engine's side before it starts.
            for (int i = 0; i < 100; ++i) {
                int pending = 0;
                pollfd p{peer.engineFd(), POLLIN, 0};
                if (::poll(&p, 1, 10) > 0) pending = 1;
                if (pending) break;
            }
            RecordingListener listener;
            TransactionEngine engine;
            ASSERT_TRUE(tcp ? engine.startTcp(PageCode::Pi, &listener, peer.engineFd(),
                                              kPiRead.bytes, 98, 1, 0, 2000)
                            : engine.startSerial(PageCode::Pi, &listener, peer.engineFd(),
                                                 kPiRead.bytes, 98, 1, 0, 2000));
            ASSERT_EQ(listener.waitForAnswers(1), 1u);
            engine.join();
            const auto a = listener.answers().at(0);
            EXPECT_EQ(a.outcome, kOutcomeOk);
            const auto expected = serialAnswer(98);
            // TCP carries no CRC: the last two bytes are not the answer's.
            const std::size_t compare = tcp ? 96 : 98;
            EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + compare, a.bytes.begin()));
        }
    }
}

// With nothing waiting to be read, the starting thread writes the request itself: it is on the
// line when the start returns, before the worker has woken up.
TEST(Engine, OnAQuietSerialLineTheRequestIsOnTheLineWhenTheStartReturnsAndSentOnce) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    RecordingListener listener;
    {
        TransactionEngine engine;
        ASSERT_TRUE(engine.startSerial(PageCode::Pi, &listener, fds[0], kPiRead.bytes, 98, 1, 0, 200));
        std::vector<std::uint8_t> onLine(kPiRead.bytes.size() + 1);
        const ssize_t n = ::recv(fds[1], onLine.data(), onLine.size(), MSG_DONTWAIT);
        ASSERT_EQ(n, static_cast<ssize_t>(kPiRead.bytes.size()));
        onLine.resize(static_cast<std::size_t>(n));
        EXPECT_EQ(onLine, kPiRead.bytes);
        ASSERT_EQ(listener.waitForAnswers(1), 1u);
        engine.join();
        EXPECT_EQ(listener.answers().at(0).outcome, kOutcomeTimeout);
        // Sent once: the worker did not write it again.
        EXPECT_EQ(::recv(fds[1], onLine.data(), onLine.size(), MSG_DONTWAIT), -1);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace

namespace {

// ---- what every worker reports ---------------------------------------------------------------

// A run without an answer: the status line is cleared when the worker begins, gets its dots
// while it waits on either link, and the worker's last report says that it has finished.
TEST(Engine, AWaitWithoutAnswerClearsDotsAndFinishesOnBothLinks) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "serial");
        Peer peer(tcp ? 14 : 10, {});
        TransactionEngine engine;
        RecordingListener listener;
        ASSERT_TRUE(tcp ? engine.startTcp(PageCode::Pi, &listener, peer.engineFd(),
                                          kPiRead.bytes, 98, 1, 0, 450)
                        : engine.startSerial(PageCode::Pi, &listener, peer.engineFd(),
                                             kPiRead.bytes, 98, 1, 0, 450));
        ASSERT_EQ(listener.waitForAnswers(1), 1u);
        engine.join();
        EXPECT_EQ(listener.answers().at(0).outcome, kOutcomeTimeout);
        EXPECT_EQ(listener.cleared(), 1);
        EXPECT_GE(listener.dots(), 3) << "one a pass of 100 ms in 450 ms";
        EXPECT_LE(listener.dots(), 6);
        EXPECT_EQ(listener.finished(), 1);
        EXPECT_EQ(listener.answersWhenFinished(), 1);
        EXPECT_FALSE(engine.busy());
    }
}

}  // namespace
