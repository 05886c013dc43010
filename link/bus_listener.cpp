/*
 * Turns the bytes heard on a serial line into transactions in a traffic ring. One thread polls the
 * descriptor; FrameSplitter gives each byte a time and cuts the stream into frames by CRC and
 * silence, and BusPairing joins a request with its answer, holding at most one open request.
 * Frames must reach the pairing in line order, since an answer is recognised only by the request
 * before it. The thread owns both helpers, so only the run flag and the wake pipe pass between it
 * and stop.
 */
#include "link/bus_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "link/crc16.h"
#include "link/transaction_engine.h"

namespace kestrix::link {

namespace {

// Longer than any frame of the protocol (request 300, answer 266 bytes).
constexpr std::size_t kLongestFrame = 310;
constexpr std::int64_t kFastLineGapUs = 1750;
constexpr int kFastLineBaud = 19200;
// A frame without a sound CRC is held this long for the rest of it, and at least 20 gaps.
constexpr std::int64_t kShortestHoldUs = 50'000;
// Upper limit of one sleep in run, so that an open request is checked for its time-out even on a
// silent line.
constexpr std::int64_t kIdlePollUs = 50'000;

// Takes one byte into a CRC that starts at 0xFFFF. Run over a frame with its own CRC at the end,
// the result is 0, so soundFrameAt can test every length in a single pass.
std::uint16_t crcStep(std::uint16_t crc, std::uint8_t byte) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : static_cast<std::uint16_t>(crc >> 1);
    return crc;
}

bool commandMatches(const RequestRow& r, std::uint8_t command) {
    return r.command == command || r.flashCommand == command;
}

bool sameHead(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::size_t n) {
    return a.size() >= n && b.size() >= n && std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

}  // namespace

// Start bit, data bits, an optional parity bit and the stop bits: 8 data bits without parity and
// with one stop bit give 10, and parity makes it 11.
int bitsPerCharacter(const SerialParameters& line) {
    return 1 + line.dataBits + (line.parityCode != 0 ? 1 : 0) + (line.stopBitsCode != 0 ? 2 : 1);
}

// Rounded up, so that a character is never taken as shorter than it is: 10 bits at 9600 baud take
// 1042 microseconds. A rate of zero or less counts as 9600.
std::int64_t characterMicroseconds(int baudRate, int bitsPerCharacter) {
    if (baudRate <= 0) baudRate = 9600;
    return (static_cast<std::int64_t>(bitsPerCharacter) * 1'000'000 + baudRate - 1) / baudRate;
}

// Three and a half characters of silence, rounded up: 3646 microseconds for 10 bits at 9600 baud.
// Above 19200 baud the gap no longer shrinks with the rate.
std::int64_t frameGapMicroseconds(int baudRate, int bitsPerCharacter) {
    if (baudRate > kFastLineBaud) return kFastLineGapUs;
    if (baudRate <= 0) baudRate = 9600;
    return (static_cast<std::int64_t>(bitsPerCharacter) * 3'500'000 + baudRate - 1) / baudRate;
}

// Returns the length of a sound frame that begins at the first byte, or nothing. It does not
// search further on; FrameSplitter::close does that by passing later starting points.
std::optional<std::size_t> soundFrameAt(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kShortest = kHeadLength + kCrcLength;
    if (bytes.size() < kShortest || bytes[1] != kFunctionCode) return std::nullopt;
    auto sound = [&](std::size_t length) {
        return length >= kShortest && length <= bytes.size() && crc16(bytes.first(length)) == 0;
    };
    // The lengths that the head allows first: a shorter prefix whose CRC checks by chance
    // must not cut a frame of the table.
    std::vector<std::size_t> lengths{kShortest + bytes[7]};
    for (const RequestRow& r : requestTable()) {
        if (r.blockCode != bytes[3] || !commandMatches(r, bytes[4])) continue;
        // A request must also agree in its length byte, while an answer length is tried for every
        // row of this block and command.
        if (r.lengthByte == bytes[7]) lengths.push_back(static_cast<std::size_t>(r.requestLength()));
        lengths.push_back(static_cast<std::size_t>(r.expectedAnswerLength));
    }
    std::sort(lengths.begin(), lengths.end());
    for (std::size_t length : lengths)
        if (sound(length)) return length;
    // No expected length fits, so every prefix is tried, which also finds frames of blocks the
    // table does not have. The shortest one whose CRC comes out as 0 wins.
    std::uint16_t crc = 0xFFFF;
    const std::size_t longest = std::min(bytes.size(), kLongestFrame);
    for (std::size_t k = 0; k < longest; ++k) {
        crc = crcStep(crc, bytes[k]);
        if (crc == 0 && k + 1 >= kShortest) return k + 1;
    }
    return std::nullopt;
}

// Tells by head and size whether a frame can be a request, an answer or both. Both happens when
// the lengths agree, and take then decides by the open request. The page is that of the first row
// that fits.
FrameRole frameRole(std::span<const std::uint8_t> f) {
    FrameRole role;
    if (f.size() < static_cast<std::size_t>(kHeadLength + kCrcLength) || f[1] != kFunctionCode)
        return role;
    const int size = static_cast<int>(f.size());
    for (const RequestRow& r : requestTable()) {
        if (r.blockCode != f[3] || !commandMatches(r, f[4])) continue;
        if (r.lengthByte == f[7] && r.requestLength() == size) {
            if (!role.request && !role.answer) role.page = r.page;
            role.request = true;
        }
        if (r.expectedAnswerLength == size) {
            if (!role.request && !role.answer) role.page = r.page;
            role.answer = true;
        }
    }
    return role;
}

// ---- FrameSplitter --------------------------------------------------------------------------

FrameSplitter::FrameSplitter(std::int64_t gapUs, std::int64_t characterUs, std::int64_t holdUs)
    : gapUs_(gapUs), characterUs_(characterUs), holdUs_(holdUs) {}

// The bytes of a chunk are dated back from its arrival, one character apart: three bytes arriving
// at 10000 with 1042 per character end at 7916, 8958 and 10000. A gap before the chunk closes what
// is held first, so that old and new bytes are not joined unexamined.
void FrameSplitter::feed(std::span<const std::uint8_t> chunk, std::int64_t arrivedUs,
                         std::vector<HeardFrame>& out) {
    if (chunk.empty()) return;
    const auto n = static_cast<std::int64_t>(chunk.size());
    const std::int64_t first = arrivedUs - (n - 1) * characterUs_;
    // The line was silent from the end of the last byte to the start of this chunk's first.
    if (!bytes_.empty() && !closedSinceLastByte_ && first - characterUs_ - times_.back() >= gapUs_)
        close(false, out);
    for (std::int64_t k = 0; k < n; ++k) {
        std::int64_t at = arrivedUs - (n - 1 - k) * characterUs_;
        // Bytes delivered in a burst could be dated before ones already held; the times must not
        // run backwards, as the gaps are computed from them.
        if (!times_.empty()) at = std::max(at, times_.back());
        bytes_.push_back(chunk[static_cast<std::size_t>(k)]);
        times_.push_back(at);
    }
    closedSinceLastByte_ = false;
}

// Works in two stages. After one gap the sound frames are cut out and the remainder is kept, as
// its end may still come; after the hold time the remainder is given out as it is. The flag keeps
// the same bytes from being searched again on every call.
void FrameSplitter::idle(std::int64_t nowUs, std::vector<HeardFrame>& out) {
    if (bytes_.empty()) return;
    const std::int64_t silence = nowUs - times_.back();
    if (!closedSinceLastByte_ && silence >= gapUs_) {
        close(false, out);
        closedSinceLastByte_ = true;
    }
    if (!bytes_.empty() && silence >= holdUs_) close(true, out);
}

void FrameSplitter::flush(std::vector<HeardFrame>& out) { close(true, out); }

// Time until idle next has something to do: the gap first, then the hold time. -1 means that no
// bytes are held.
std::int64_t FrameSplitter::waitUs(std::int64_t nowUs) const {
    if (bytes_.empty()) return -1;
    const std::int64_t due = times_.back() + (closedSinceLastByte_ ? holdUs_ : gapUs_);
    return std::max<std::int64_t>(0, due - nowUs);
}

// Gives out the sound frames at the front, and the bytes before a later sound frame as unsound. If
// no sound frame is left, the bytes stay unless this is the final close. Each further pass has
// released at least one byte, so the loop ends.
void FrameSplitter::close(bool final, std::vector<HeardFrame>& out) {
    while (!bytes_.empty()) {
        if (const auto length = soundFrameAt(bytes_)) {
            release(*length, true, out);
            continue;
        }
        std::optional<std::size_t> next;
        for (std::size_t p = 1; p + kHeadLength + kCrcLength <= bytes_.size(); ++p) {
            if (soundFrameAt(std::span(bytes_).subspan(p))) {
                next = p;
                break;
            }
        }
        if (next) {
            release(*next, false, out);
            continue;
        }
        if (final) release(bytes_.size(), false, out);
        break;
    }
}

void FrameSplitter::release(std::size_t count, bool sound, std::vector<HeardFrame>& out) {
    // Bytes without a sound frame in them are split where the line fell silent: noise after a
    // corrupt frame is not part of it.
    if (!sound) {
        for (std::size_t k = 1; k < count; ++k) {
            if (times_[k] - characterUs_ - times_[k - 1] >= gapUs_) {
                // The front part goes first: release erases what it gives out, so the remainder
                // then starts at index 0. The second call splits it again at any further silence.
                release(k, false, out);
                release(count - k, false, out);
                return;
            }
        }
    }
    HeardFrame f;
    f.bytes.assign(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    // The stored times mark the end of a byte, so the start of the frame lies one character
    // earlier.
    f.startUs = times_.front() - characterUs_;
    f.endUs = times_[count - 1];
    f.sound = sound;
    out.push_back(std::move(f));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(count));
    times_.erase(times_.begin(), times_.begin() + static_cast<std::ptrdiff_t>(count));
}

// ---- BusPairing -----------------------------------------------------------------------------

bool BusPairing::answers(const Pending& p, std::span<const std::uint8_t> frame) const {
    // The controller echoes station, function code, module address, block code and command.
    return sameHead(p.request, frame, 5);
}

// Does nothing without an open request. The note carries the time of the request, or of the answer
// when take has moved endUs on.
void BusPairing::finishPending(std::string_view outcome) {
    if (!pending_) return;
    TrafficNote note;
    note.kind = TrafficKind::Finished;
    note.source = TrafficSource::Heard;
    note.transaction = pending_->transaction;
    note.page = pending_->page;
    note.outcome = outcome;
    ring_.push(note, {}, pending_->endUs);
    pending_.reset();
}

// Records a frame that belongs to no open request as a transaction of its own: one note with the
// bytes and one that finishes it.
void BusPairing::single(const HeardFrame& frame, TrafficKind kind, PageCode page,
                        std::string_view outcome) {
    TrafficNote note;
    note.kind = kind;
    note.source = TrafficSource::Heard;
    note.transaction = ring_.newTransaction();
    note.page = page;
    ring_.push(note, frame.bytes, frame.endUs);
    note.kind = TrafficKind::Finished;
    note.outcome = outcome;
    note.received = kind == TrafficKind::Received ? static_cast<int>(frame.bytes.size()) : 0;
    ring_.push(note, {}, frame.endUs);
}

void BusPairing::take(const HeardFrame& frame) {
    const FrameRole role = frame.sound ? frameRole(frame.bytes) : FrameRole{};
    // A sound frame with the same head that can only be a request is the request sent again, not
    // its answer. An unsound one with that head is taken as the answer, damaged on the way.
    const bool isAnswer = pending_ && answers(*pending_, frame.bytes) &&
                          (!frame.sound || !role.request || role.answer);
    if (isAnswer) {
        TrafficNote note;
        note.kind = TrafficKind::Received;
        note.source = TrafficSource::Heard;
        note.transaction = pending_->transaction;
        // The answer's length tells the two pages that share a request apart.
        for (const RequestRow& r : requestTable()) {
            if (r.blockCode == pending_->request[3] && commandMatches(r, pending_->request[4]) &&
                r.requestLength() == static_cast<int>(pending_->request.size()) &&
                r.expectedAnswerLength == static_cast<int>(frame.bytes.size())) {
                note.page = r.page;
                break;
            }
        }
        // No row has this answer length, as with a damaged answer, so the page found for the
        // request stays.
        if (note.page == kUnknownPage) note.page = pending_->page;
        ring_.push(note, frame.bytes, frame.endUs);
        pending_->endUs = frame.endUs;
        pending_->page = note.page;
        finishPending(frame.sound ? kOutcomeOk : kOutcomeCrcError);
        return;
    }
    // Noise and damaged frames leave the open request as it is, because its answer may still
    // follow. Anything shorter than a head and a CRC counts as noise.
    if (!frame.sound) {
        const bool noise = frame.bytes.size() < static_cast<std::size_t>(kHeadLength + kCrcLength);
        single(frame, TrafficKind::Received, kUnknownPage, noise ? kOutcomeNoise : kOutcomeCrcError);
        return;
    }
    if (role.answer && !role.request) {
        single(frame, TrafficKind::Received, role.page, kOutcomeNoRequest);
        return;
    }
    // A request (or a frame of no known block, taken as one): the one before had no answer.
    finishPending(kOutcomeNoAnswer);
    Pending p;
    p.transaction = ring_.newTransaction();
    p.request = frame.bytes;
    p.endUs = frame.endUs;
    p.page = role.page;
    TrafficNote note;
    note.kind = TrafficKind::Sent;
    note.source = TrafficSource::Heard;
    note.transaction = p.transaction;
    note.page = role.page;
    ring_.push(note, frame.bytes, frame.endUs);
    pending_ = std::move(p);
}

void BusPairing::idle(std::int64_t nowUs) {
    if (pending_ && nowUs - pending_->endUs > answerWaitUs_) finishPending(kOutcomeNoAnswer);
}

void BusPairing::flush() { finishPending(kOutcomeNoAnswer); }

// ---- BusListener ----------------------------------------------------------------------------

void BusListener::start(int fd, int baudRate, int bitsPerCharacter, TrafficRing& ring,
                        int answerWaitMs) {
    // A second start ends the running thread first, since the thread and pipe members hold only
    // one listener.
    stop();
    int pipe[2];
    // Without the pipe no thread is started, as stop could not wake it; stop then returns at once.
    if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeRead_ = pipe[0];
    wakeWrite_ = pipe[1];
    run_.store(true);
    thread_ = std::thread(&BusListener::run, this, fd, frameGapMicroseconds(baudRate, bitsPerCharacter),
                          characterMicroseconds(baudRate, bitsPerCharacter), &ring,
                          static_cast<std::int64_t>(std::max(answerWaitMs, 0)) * 1000);
}

void BusListener::stop() {
    if (!thread_.joinable()) return;
    // Cleared before the wake byte is written, so the thread finds it false when it wakes. The
    // pipe is closed only after the join, because the thread polls it until then.
    run_.store(false);
    const char wake = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeWrite_, &wake, 1);
    thread_.join();
    ::close(wakeRead_);
    ::close(wakeWrite_);
    wakeRead_ = wakeWrite_ = -1;
}

void BusListener::run(int fd, std::int64_t gapUs, std::int64_t characterUs, TrafficRing* ring,
                      std::int64_t answerWaitUs) {
    // At 9600 baud with 10 bits, 20 gaps are 72920 microseconds and set the hold time; at 38400
    // they are 35000, and the shortest hold of 50000 applies.
    FrameSplitter splitter(gapUs, characterUs, std::max(20 * gapUs, kShortestHoldUs));
    BusPairing pairing(*ring, answerWaitUs);
    std::vector<HeardFrame> frames;
    std::uint8_t chunk[512];
    auto deliver = [&] {
        for (const HeardFrame& f : frames) pairing.take(f);
        frames.clear();
    };
    while (run_.load()) {
        std::int64_t wait = splitter.waitUs(monotonicMicroseconds());
        if (wait < 0 || wait > kIdlePollUs) wait = kIdlePollUs;
        // ppoll takes finer times than the whole milliseconds of poll, which matters for gaps
        // below two milliseconds.
        const timespec ts{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000) * 1000};
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::ppoll(p, 2, &ts, nullptr);
        if (ready > 0 && (p[0].revents & POLLIN)) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) splitter.feed(std::span(chunk, static_cast<std::size_t>(n)), monotonicMicroseconds(), frames);
        } else if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))) {
            // Nobody at the other end (a pseudo-terminal without its master): do not spin.
            const timespec pause{0, 10'000'000};
            ::nanosleep(&pause, nullptr);
        }
        const std::int64_t now = monotonicMicroseconds();
        splitter.idle(now, frames);
        deliver();
        // Runs after the frames are delivered, so that an answer just completed is paired before
        // its request can time out.
        pairing.idle(now);
    }
    // The held bytes are given out before the open request is finished, as they may contain its
    // answer.
    splitter.flush(frames);
    deliver();
    pairing.flush();
}

}  // namespace kestrix::link
