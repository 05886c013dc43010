#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/traffic.h"

// The traffic as the monitor shows it: one row per transaction (a request and its answer), built
// from the ring's events, and the parts of a frame (prefix, head, data, CRC) told apart.
namespace kestrix::link {

enum class CrcVerdict {
    Sound,       // the whole answer arrived and its CRC checks
    Wrong,       // the whole answer arrived and its CRC does not check
    Incomplete,  // the answer stayed short: nothing to check
    NotCarried,  // TCP: the frame has no CRC
};

struct TrafficRow {
    std::uint64_t transaction = 0;
    TrafficSource source = TrafficSource::Serial;
    PageCode page = kUnknownPage;
    std::int64_t startWallUs = 0;
    std::int64_t sentUs = -1;      // monotonic stamp of the request; -1 none
    std::int64_t lastChunkUs = -1; // of the last answer chunk; -1 none
    int expected = 0;              // answer bytes awaited, as on the wire
    std::vector<std::uint8_t> request;  // as on the wire
    std::vector<std::uint8_t> answer;   // its chunks joined, as on the wire
    std::vector<std::uint8_t> stale;    // discarded before the request
    bool finished = false;
    bool timedOut = false;
    bool stopped = false;
    std::string_view outcome;  // the engine's text (static storage)

    bool hasPrefix() const { return source == TrafficSource::Tcp; }
    // The head bytes of the request (or, without one, of the answer); nothing when too short.
    std::optional<std::uint8_t> headByte(int index) const;
    std::optional<int> moduleAddress() const { return headByte(2); }
    std::optional<int> blockCode() const { return headByte(3); }
    std::optional<int> command() const { return headByte(4); }
    std::optional<int> lengthByte() const { return headByte(7); }
    CrcVerdict crc() const;
    // Request to last answer chunk, microseconds; nothing without both.
    std::optional<std::int64_t> roundTripUs() const;
    // The outcome as shown: the engine's text, "已停止" for a serial stop's empty one.
    std::string_view outcomeText() const;
    // Not "通讯正常" (also while still waiting: not an error yet).
    bool isError() const;
};

// The parts of a frame as on the wire: the six-byte prefix (TCP), the eight-byte head, the data,
// the two CRC bytes (serial). A frame that stops short has the parts it reached.
struct FrameParts {
    std::span<const std::uint8_t> prefix, head, data, crc;
};
FrameParts splitFrame(std::span<const std::uint8_t> frame, bool withPrefix);

// A row begins with the first event of its transaction and is complete at its Finished event.
// Applies `e` to `row` (of the same transaction).
void applyEvent(TrafficRow& row, const TrafficEvent& e);
// A row begun by `e`.
TrafficRow rowFrom(const TrafficEvent& e);

}  // namespace kestrix::link
