/*
 * Cuts whole requests out of a byte stream that may arrive in pieces of any size. feed only
 * appends to the buffer; next does the work and is to be called until it gives nullopt, as one
 * feed can complete several frames. The data length comes from the table row that resolveRequest
 * finds for the head. Both framers return the serial layout, so a caller can treat their frames
 * alike.
 */
#include "sim/request_framing.h"

namespace kestrix::sim {
namespace {

bool isCalibrationPage(link::PageCode page) {
    return page == link::PageCode::AiCalibration || page == link::PageCode::AoCalibration;
}

std::optional<int> tableDataLength(std::span<const std::uint8_t> head, const ModeOf& modeOf) {
    // Without a mode function, each address counts as being in parameters mode.
    const AnswerMode mode = modeOf ? modeOf(head[2]) : AnswerMode::Parameters;
    const link::RequestRow* tableRow = resolveRequest(head[3], head[4], head[7], mode);
    if (!tableRow) return std::nullopt;
    return tableRow->dataLength;
}

}  // namespace

// A row whose page kind fits the mode wins; otherwise the first row with the same head is taken.
// An address in calibration mode thus still answers requests that only a parameters page sends.
const link::RequestRow* resolveRequest(std::uint8_t blockCode, std::uint8_t command,
                                        std::uint8_t lengthByte, AnswerMode mode) {
    const link::RequestRow* other = nullptr;
    for (const link::RequestRow& tableRow : link::requestTable()) {
        if (tableRow.blockCode != blockCode || tableRow.lengthByte != lengthByte) continue;
        if (tableRow.command != command && tableRow.flashCommand != command) continue;
        if (isCalibrationPage(tableRow.page) == (mode == AnswerMode::Calibration)) return &tableRow;
        if (!other) other = &tableRow;
    }
    return other;
}

void SerialFramer::feed(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> SerialFramer::next() {
    while (!buffer_.empty()) {
        if (buffer_.size() >= 2 && buffer_[1] != link::kFunctionCode) {
            // Dropping one byte makes the next one the candidate station byte, so a real frame
            // behind noise is not lost.
            buffer_.pop_front();
            continue;
        }
        if (buffer_.size() < static_cast<std::size_t>(link::kHeadLength)) return std::nullopt;
        std::uint8_t head[link::kHeadLength];
        std::copy_n(buffer_.begin(), link::kHeadLength, head);
        const std::optional<int> dataLength = tableDataLength(head, modeOf_);
        if (!dataLength) {
            buffer_.pop_front();
            continue;
        }
        const auto total =
            static_cast<std::size_t>(link::kHeadLength + *dataLength + link::kCrcLength);
        if (buffer_.size() < total) return std::nullopt;
        std::vector<std::uint8_t> frame(buffer_.begin(), buffer_.begin() + total);
        buffer_.erase(buffer_.begin(), buffer_.begin() + total);
        return frame;
    }
    return std::nullopt;
}

void TcpFramer::feed(std::span<const std::uint8_t> bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> TcpFramer::next() {
    constexpr std::size_t kPrefix = link::kNetworkPrefixLength;
    constexpr std::size_t kHead = link::kHeadLength;
    while (!buffer_.empty()) {
        // Resynchronise on anything that cannot be a prefix followed by a head.
        const std::size_t seen = std::min(buffer_.size(), kPrefix + 2);
        // Only the bytes that have arrived are judged, so noise goes before a full head is in.
        // Byte 6, the station, may have any value.
        bool bad = false;
        for (std::size_t i = 0; i < seen && !bad; ++i) {
            if (i < 5)
                bad = buffer_[i] != 0;
            else if (i == 5)
                bad = buffer_[i] < kHead;
            else if (i == kPrefix + 1)
                bad = buffer_[i] != link::kFunctionCode;
        }
        if (bad) {
            buffer_.pop_front();
            continue;
        }
        if (buffer_.size() < kPrefix + kHead) return std::nullopt;
        std::uint8_t head[kHead];
        std::copy_n(buffer_.begin() + kPrefix, kHead, head);
        const std::uint8_t lengthLowBits = buffer_[5];
        // Byte 5 gives the length unless the table agrees with its low bits. With byte 5 at 8 this
        // is 0, but a table length of 256 makes 8 + 256 = 264, whose low bits are 8, so 256 is
        // taken. Unlike the serial form, an unknown head still yields a frame.
        int dataLength = lengthLowBits - static_cast<int>(kHead);
        if (const std::optional<int> fromTable = tableDataLength(head, modeOf_);
            fromTable && ((kHead + *fromTable) & 0xFFu) == lengthLowBits) {
            dataLength = *fromTable;
        }
        const std::size_t total = kPrefix + kHead + static_cast<std::size_t>(dataLength);
        if (buffer_.size() < total) return std::nullopt;
        std::vector<std::uint8_t> frame(buffer_.begin() + kPrefix, buffer_.begin() + total);
        buffer_.erase(buffer_.begin(), buffer_.begin() + total);
        link::appendCrc(frame);
        return frame;
    }
    return std::nullopt;
}

}  // namespace kestrix::sim
