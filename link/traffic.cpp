/*
 * Keeps the latest traffic events in a fixed set of slots, addressed by a sequence number that
 * only grows. Both push overloads work out their time stamps and pass them to store, which fills
 * the slot at sequence modulo capacity. Readers copy events out under the same mutex and learn
 * from their own cursor how many they lost.
 */
#include "link/traffic.h"

#include <algorithm>
#include <chrono>

namespace kestrix::link {

std::int64_t monotonicMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t wallMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// At least one slot, since the slot index is taken modulo the size.
TrafficRing::TrafficRing(std::size_t capacity) : slots_(std::max<std::size_t>(capacity, 1)) {}

void TrafficRing::push(const TrafficNote& note, std::span<const std::uint8_t> bytes) {
    // Stamped before the lock, so a reader holding it does not shift the time.
    const std::int64_t monotonic = monotonicMicroseconds();
    const std::int64_t wall = wallMicroseconds();
    store(note, bytes, monotonic, wall);
}

void TrafficRing::push(const TrafficNote& note, std::span<const std::uint8_t> bytes,
                       std::int64_t monotonicUs) {
    const std::int64_t monotonic = monotonicMicroseconds();
    const std::int64_t wall = wallMicroseconds();
    // The two clock readings give the event's age: with monotonic 500 and monotonicUs 300, the
    // wall time is moved back by 200 µs.
    store(note, bytes, monotonicUs, wall - (monotonic - monotonicUs));
}

void TrafficRing::store(const TrafficNote& note, std::span<const std::uint8_t> bytes,
                        std::int64_t monotonic, std::int64_t wall) {
    std::lock_guard lock(mutex_);
    TrafficEvent& slot = slots_[next_ % slots_.size()];
    // Assigns only the note part, so the slot's byte vector keeps its storage for the assign
    // below.
    static_cast<TrafficNote&>(slot) = note;
    slot.sequence = next_++;
    slot.monotonicUs = monotonic;
    slot.wallUs = wall;
    slot.bytes.assign(bytes.begin(), bytes.end());
}

std::uint64_t TrafficRing::readFrom(std::uint64_t& cursor, std::vector<TrafficEvent>& out,
                                    std::size_t max) const {
    std::lock_guard lock(mutex_);
    // With 4 slots and next_ at 10, sequences 6 to 9 remain; a cursor at 3 reports 3 missed and
    // continues at 6.
    const std::uint64_t oldest = next_ > slots_.size() ? next_ - slots_.size() : 0;
    std::uint64_t missed = 0;
    if (cursor < oldest) {
        missed = oldest - cursor;
        cursor = oldest;
    }
    // A cursor ahead of the ring is pulled back, so it picks up the next event pushed.
    if (cursor > next_) cursor = next_;
    const std::uint64_t end = std::min<std::uint64_t>(next_, cursor + max);
    for (; cursor < end; ++cursor) out.push_back(slots_[cursor % slots_.size()]);
    return missed;
}

std::uint64_t TrafficRing::nextSequence() const {
    std::lock_guard lock(mutex_);
    return next_;
}

std::uint64_t TrafficRing::dropped() const {
    std::lock_guard lock(mutex_);
    return next_ > slots_.size() ? next_ - slots_.size() : 0;
}

}  // namespace kestrix::link
