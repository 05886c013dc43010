/*
 * Checks the ring that captures link traffic, first under several writer threads with one reader,
 * then attached to a TransactionEngine. Events carry sequence numbers from 0; a reader owns its
 * cursor, and each read moves it on and returns how many events were overwritten before they could
 * be read. The flood test rests on this account: seen plus missed must equal the number pushed.
 */
#include "link/traffic.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "link/frame.h"
#include "link/transaction_engine.h"
#include "tests/support/recording_listener.h"

using namespace kestrix::link;

namespace {

// The payload of a flood event: which writer, and its count.
std::array<std::uint8_t, 5> payload(int writer, std::uint32_t n) {
    // Byte 0 is the writer, so there may be at most 256 of them; the count follows with its low
    // byte first, 300 giving 44, 1, 0, 0.
    return {static_cast<std::uint8_t>(writer), static_cast<std::uint8_t>(n),
            static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 24)};
}

struct FloodCase {
    std::size_t capacity;
    int writers;
    std::uint32_t pushesEach;
};

class RingFlood : public ::testing::TestWithParam<FloodCase> {};

// Writers flood the ring while a reader follows it: the reader sees every event that was not
// overwritten, in order, and is told exactly how many it missed; the ring keeps its bound.
TEST_P(RingFlood, DropsTheOldestAndCountsWhatItDropped) {
    const FloodCase c = GetParam();
    TrafficRing ring(c.capacity);
    const std::uint64_t total = static_cast<std::uint64_t>(c.writers) * c.pushesEach;
    // Each writer lowers this after its last push, so at zero all events are in the ring.
    std::atomic<int> writing{c.writers};
    std::vector<std::thread> writers;
    for (int w = 0; w < c.writers; ++w) {
        // The writer number is captured by value because the loop changes it; the rest is shared
        // by reference and lives until the joins.
        writers.emplace_back([&, w] {
            for (std::uint32_t n = 0; n < c.pushesEach; ++n) {
                TrafficNote note;
                note.kind = TrafficKind::Received;
                ring.push(note, payload(w, n));
            }
            --writing;
        });
    }
    std::uint64_t cursor = 0, seen = 0, missed = 0;
    // Starts at -1 so that a first count of 0 passes the strict comparison.
    std::vector<std::int64_t> lastOf(static_cast<std::size_t>(c.writers), -1);
    std::vector<TrafficEvent> batch;
    auto take = [&] {
        batch.clear();
        missed += ring.readFrom(cursor, batch, 1000);
        for (const TrafficEvent& e : batch) {
            ASSERT_EQ(e.bytes.size(), 5u);
            const int w = e.bytes[0];
            // The top byte is widened before its shift, which could otherwise reach the sign bit
            // of an int.
            const std::int64_t n = e.bytes[1] | (e.bytes[2] << 8) | (e.bytes[3] << 16) |
                                   (static_cast<std::int64_t>(e.bytes[4]) << 24);
            // Greater, not greater by one: overwritten events leave gaps, but one writer's counts
            // must still rise.
            EXPECT_GT(n, lastOf[static_cast<std::size_t>(w)]) << "writer " << w << " reordered";
            lastOf[static_cast<std::size_t>(w)] = n;
        }
        seen += batch.size();
    };
    while (writing.load() > 0) take();
    for (auto& t : writers) t.join();
    // With the writers joined nothing new arrives, so the first empty batch means the reader has
    // caught up.
    do take(); while (!batch.empty());

    EXPECT_EQ(seen + missed, total);
    EXPECT_EQ(cursor, total);
    EXPECT_EQ(ring.nextSequence(), total);
    // Independent of any reader: 80,000 pushes into 16 places drop 79,984, while 900 into 1000
    // drop none.
    EXPECT_EQ(ring.dropped(), total > c.capacity ? total - c.capacity : 0);
    // A reader that starts late gets at most the capacity, the newest entries.
    std::uint64_t late = 0;
    std::vector<TrafficEvent> kept;
    // The limit exceeds the total, so only the capacity can shorten this read.
    const std::uint64_t lateMissed = ring.readFrom(late, kept, total + 1);
    EXPECT_EQ(kept.size(), std::min<std::uint64_t>(total, c.capacity));
    EXPECT_EQ(lateMissed, ring.dropped());
    if (!kept.empty()) {
        EXPECT_EQ(kept.back().sequence, total - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Floods, RingFlood,
                         ::testing::Values(FloodCase{1, 1, 1000}, FloodCase{16, 4, 20'000},
                                           FloodCase{1000, 3, 300},
                                           FloodCase{100'000, 4, 50'000}));

TEST(Ring, TransactionsAreNumberedFromOne) {
    TrafficRing ring(4);
    EXPECT_EQ(ring.newTransaction(), 1u);
    EXPECT_EQ(ring.newTransaction(), 2u);
}

// A stop while the engine waits is captured as such, then the run's end with its outcome.
TEST(EngineCapture, AStopWhileWaitingIsCaptured) {
    // The engine gets fds[0]; the test plays a silent controller on fds[1].
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    TrafficRing ring(100);
    kestrix::testing::RecordingListener listener;
    TransactionEngine engine;
    engine.attachTraffic(&ring);
    const Request read = buildFrame(1, 3, 167, 1, 0, {}, 98);
    // The time-out of 60 seconds is far off, so that the stop is what ends the run.
    ASSERT_TRUE(engine.startTcp(PageCode::Pi, &listener, fds[0], read.bytes, 98, 1, 0, 60'000));
    std::uint8_t got[64];
    // This blocking read returns once the request has arrived, so the stop cannot come before the
    // sending. The network form is 4 bytes longer: six of prefix, less two of CRC.
    ASSERT_EQ(::read(fds[1], got, sizeof got), read.length() + 4);
    engine.stop();
    // Waits for the worker, so that its Finished event is in the ring before the read below.
    engine.join();
    std::uint64_t cursor = 0;
    std::vector<TrafficEvent> events;
    ring.readFrom(cursor, events);
    std::vector<TrafficKind> kinds;
    for (const auto& e : events) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<TrafficKind>{TrafficKind::Sent, TrafficKind::Stopped,
                                                TrafficKind::Finished}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].bytes, toNetworkForm(read.bytes));
    EXPECT_EQ(events[0].expected, 98 + 4);
    EXPECT_EQ(events[2].outcome, kOutcomeStopped);
    EXPECT_EQ(events[2].received, 0);
    ::close(fds[0]);
    ::close(fds[1]);
}

}  // namespace
