#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "link/frame.h"

// Traffic capture: what went over the wire, as the transaction engine (or the bus listener of
// the listen-only mode) saw it, kept in a bounded ring for the monitor and the recordings.
namespace kestrix::link {

enum class TrafficKind : std::uint8_t {
    Sent,       // a frame written, bytes as on the wire (serial with CRC, TCP with its prefix)
    Received,   // one chunk read while waiting for the answer
    Discarded,  // stale input read and dropped before the request went out
    TimedOut,   // the wait ended by the time-out
    Stopped,    // the wait ended by a stop
    Finished,   // the run ended: its outcome text and the answer bytes received
};

enum class TrafficSource : std::uint8_t {
    Serial,
    Tcp,
    Heard,  // listen-only: another master's request or a module's answer to it
};

// The page of a heard frame whose block code and lengths match none.
inline constexpr PageCode kUnknownPage = static_cast<PageCode>(0);

// What a hook reports; the ring adds the sequence number and the time stamps.
struct TrafficNote {
    TrafficKind kind = TrafficKind::Sent;
    TrafficSource source = TrafficSource::Serial;
    std::uint64_t transaction = 0;  // one request and its answer; 0 when not known
    PageCode page = kUnknownPage;
    int expected = 0;           // answer bytes awaited, as on the wire
    int received = 0;           // Finished: answer bytes received, as on the wire
    std::string_view outcome;   // Finished: the outcome text; static storage only
};

struct TrafficEvent : TrafficNote {
    std::uint64_t sequence = 0;   // ring-wide, from 0, without gaps
    std::int64_t monotonicUs = 0; // steady clock, microseconds
    std::int64_t wallUs = 0;      // system clock, microseconds since 1970 (for recordings)
    std::vector<std::uint8_t> bytes;
};

constexpr std::size_t kDefaultTrafficCapacity = 100'000;

// A bounded ring of traffic events under one short lock. A push never waits for a reader: when
// the ring is full the oldest entry is overwritten and counted as dropped. Any number of readers
// follow it, each with its own cursor (the sequence number it wants next).
class TrafficRing {
public:
    explicit TrafficRing(std::size_t capacity = kDefaultTrafficCapacity);
    TrafficRing(const TrafficRing&) = delete;
    TrafficRing& operator=(const TrafficRing&) = delete;

    // A fresh transaction number (from 1).
    std::uint64_t newTransaction() { return transactions_.fetch_add(1) + 1; }

    // Stamps and stores one event; its bytes are copied (into the slot's own storage once the
    // ring has gone round, so a full ring allocates nothing).
    void push(const TrafficNote& note, std::span<const std::uint8_t> bytes = {});
    // The same for something that happened at `monotonicUs` (a heard frame's arrival); its wall
    // time is the present's moved back by as much.
    void push(const TrafficNote& note, std::span<const std::uint8_t> bytes,
              std::int64_t monotonicUs);

    // Appends to `out` the events from `cursor` on, at most `max` of them, oldest first, and
    // moves the cursor past them. Returns how many events the reader missed because they had
    // been overwritten before it came (the cursor then skips to the oldest one kept).
    std::uint64_t readFrom(std::uint64_t& cursor, std::vector<TrafficEvent>& out,
                           std::size_t max = 4096) const;

    // The sequence number of the next event (a reader that starts here sees only new ones).
    std::uint64_t nextSequence() const;
    // Entries overwritten before any read could matter: pushes beyond the capacity.
    std::uint64_t dropped() const;
    std::size_t capacity() const { return slots_.size(); }

private:
    void store(const TrafficNote& note, std::span<const std::uint8_t> bytes,
               std::int64_t monotonicUs, std::int64_t wallUs);

    mutable std::mutex mutex_;
    std::vector<TrafficEvent> slots_;
    std::uint64_t next_ = 0;  // sequence of the next push
    std::atomic<std::uint64_t> transactions_{0};
};

// Monotonic and wall-clock stamps, microseconds.
std::int64_t monotonicMicroseconds();
std::int64_t wallMicroseconds();

}  // namespace kestrix::link
