#pragma once

// Finding request frames in a byte stream, by the table of requests that the pages send.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "link/frame.h"
#include "sim/simulator.h"

namespace kestrix::sim {

// The table row that a request head stands for. Where two pages send the same head (blocks 161
// and 166), the answer mode of the address decides. nullptr: no page sends such a request.
const link::RequestRow* resolveRequest(std::uint8_t blockCode, std::uint8_t command,
                                        std::uint8_t lengthByte, AnswerMode mode);

using ModeOf = std::function<AnswerMode(int address)>;

// Serial form: a frame starts with any station byte followed by the function code; its data
// length comes from the table (calibration writes carry data with length byte 0). Bytes that
// cannot start a known frame are skipped one at a time.
class SerialFramer {
  public:
    explicit SerialFramer(ModeOf modeOf) : modeOf_(std::move(modeOf)) {}
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole frame (CRC not checked), oldest first.
    std::optional<std::vector<std::uint8_t>> next();
    bool hasPartial() const { return !buffer_.empty(); }
    void discardPartial() { buffer_.clear(); }

  private:
    ModeOf modeOf_;
    std::deque<std::uint8_t> buffer_;
};

// TCP form: six-byte prefix (bytes 0..4 zero, byte 5 = low bits of length - 2), then the frame
// without CRC. Byte 5 alone cannot give lengths above 257 (the 266-byte AI calibration write
// shows 8), so the table length is taken wherever it agrees with byte 5.
class TcpFramer {
  public:
    explicit TcpFramer(ModeOf modeOf) : modeOf_(std::move(modeOf)) {}
    void feed(std::span<const std::uint8_t> bytes);
    // The next whole request in serial form (its CRC computed and appended).
    std::optional<std::vector<std::uint8_t>> next();

  private:
    ModeOf modeOf_;
    std::deque<std::uint8_t> buffer_;
};

}  // namespace kestrix::sim
