/*
 * Gathers the events of one transaction into a row and derives what can be shown from it: head
 * bytes, CRC verdict, round trip and outcome. rowFrom starts a row from its first event and passes
 * that same event to applyEvent, which takes the later ones too. The derived values are computed
 * on each call from the bytes and stamps gathered so far, so they may change until the row is
 * finished.
 */
#include "link/traffic_rows.h"

#include <algorithm>

#include "link/crc16.h"
#include "link/transaction_engine.h"

namespace kestrix::link {

std::optional<std::uint8_t> TrafficRow::headByte(int index) const {
    const auto& frame = request.empty() ? answer : request;
    // The index counts from the head, so on TCP index 2 is byte 8 of the frame, after the six-byte
    // prefix.
    const std::size_t at = static_cast<std::size_t>(index + (hasPrefix() ? kNetworkPrefixLength : 0));
    if (frame.size() <= at) return std::nullopt;
    return frame[at];
}

CrcVerdict TrafficRow::crc() const {
    if (hasPrefix()) return CrcVerdict::NotCarried;
    // A heard answer is whole as it was heard.
    const std::size_t whole = source == TrafficSource::Heard
                                  ? answer.size()
                                  : static_cast<std::size_t>(std::max(expected, 0));
    // A frame shorter than head plus CRC, 10 bytes, cannot be checked; this also covers an
    // expected length of zero or less.
    if (whole < static_cast<std::size_t>(kHeadLength + kCrcLength) || answer.size() < whole)
        return CrcVerdict::Incomplete;
    // Run over the data together with its own CRC bytes, the sum comes to zero when they agree.
    return crc16(std::span(answer).first(whole)) == 0 ? CrcVerdict::Sound : CrcVerdict::Wrong;
}

std::optional<std::int64_t> TrafficRow::roundTripUs() const {
    if (sentUs < 0 || lastChunkUs < 0) return std::nullopt;
    return lastChunkUs - sentUs;
}

std::string_view TrafficRow::outcomeText() const {
    if (!outcome.empty()) return outcome;
    if (stopped) return "已停止";
    return {};
}

// A finished row with an empty outcome counts as an error too.
bool TrafficRow::isError() const { return finished && outcome != kOutcomeOk; }

FrameParts splitFrame(std::span<const std::uint8_t> frame, bool withPrefix) {
    FrameParts parts;
    auto take = [&frame](std::size_t n) {
        const auto part = frame.first(std::min(n, frame.size()));
        frame = frame.subspan(part.size());
        return part;
    };
    if (withPrefix) parts.prefix = take(kNetworkPrefixLength);
    parts.head = take(kHeadLength);
    const std::size_t crc = withPrefix ? 0 : kCrcLength;
    // The CRC's two bytes are held back first: an 11-byte serial frame splits into 8, 1 and 2,
    // while a 9-byte one has no data and one CRC byte.
    parts.data = take(frame.size() > crc ? frame.size() - crc : 0);
    parts.crc = frame;
    return parts;
}

TrafficRow rowFrom(const TrafficEvent& e) {
    TrafficRow row;
    row.transaction = e.transaction;
    row.source = e.source;
    row.page = e.page;
    row.startWallUs = e.wallUs;
    // Taken from the first event alone; applyEvent does not update it.
    row.expected = e.expected;
    applyEvent(row, e);
    return row;
}

void applyEvent(TrafficRow& row, const TrafficEvent& e) {
    // A heard exchange learns its page from the answer's length.
    if (e.page != kUnknownPage) row.page = e.page;
    switch (e.kind) {
        case TrafficKind::Sent:
            row.request.insert(row.request.end(), e.bytes.begin(), e.bytes.end());
            row.sentUs = e.monotonicUs;
            break;
        case TrafficKind::Received:
            row.answer.insert(row.answer.end(), e.bytes.begin(), e.bytes.end());
            // Each chunk moves the stamp on, so the round trip includes the time the whole answer
            // took to arrive.
            row.lastChunkUs = e.monotonicUs;
            break;
        case TrafficKind::Discarded:
            row.stale.insert(row.stale.end(), e.bytes.begin(), e.bytes.end());
            break;
        case TrafficKind::TimedOut: row.timedOut = true; break;
        case TrafficKind::Stopped: row.stopped = true; break;
        case TrafficKind::Finished:
            row.finished = true;
            row.outcome = e.outcome;
            break;
    }
}

}  // namespace kestrix::link
