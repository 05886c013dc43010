#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "link/serial_port.h"
#include "link/traffic.h"

// Listen-only: the frames on a serial bus that another master polls, found without sending a
// byte. What is heard is split into frames by the silent gaps between them and by the CRC,
// each frame is told to be a request or an answer by its length and head, answers are paired
// with their requests, and all of it goes into a traffic ring like the engine's own traffic.
namespace kestrix::link {

// Outcome texts of heard traffic beside the engine's own.
inline constexpr std::string_view kOutcomeNoAnswer = "无应答";
inline constexpr std::string_view kOutcomeNoRequest = "无请求";
inline constexpr std::string_view kOutcomeNoise = "噪声";

// The silent time that ends a frame: 3.5 character times at this rate, and 1.75 ms at any rate
// above 19200 baud. `bitsPerCharacter` counts start, data, parity and stop bits.
std::int64_t frameGapMicroseconds(int baudRate, int bitsPerCharacter);
std::int64_t characterMicroseconds(int baudRate, int bitsPerCharacter);
// Start, data, parity and stop bits of one character on this line (one and a half stop bits
// count as two, as Linux sends them).
int bitsPerCharacter(const SerialParameters& line);

struct HeardFrame {
    std::vector<std::uint8_t> bytes;
    std::int64_t startUs = 0;  // estimated arrival of its first byte
    std::int64_t endUs = 0;    // arrival of its last byte
    bool sound = false;        // a frame of this protocol whose CRC checks
};

// Splits a byte stream into frames. A silence of at least the gap closes what has come; within
// it, frames whose CRC checks are taken out (so that two frames read together, or one read in
// two pieces across a delay, still come out right), and what remains before a sound frame, or
// stays without one for `holdUs`, comes out as a frame that is not sound.
class FrameSplitter {
public:
    FrameSplitter(std::int64_t gapUs, std::int64_t characterUs, std::int64_t holdUs);

    // A chunk read at `arrivedUs`, when its last byte had arrived.
    void feed(std::span<const std::uint8_t> chunk, std::int64_t arrivedUs,
              std::vector<HeardFrame>& out);
    // Nothing more has come until `nowUs`.
    void idle(std::int64_t nowUs, std::vector<HeardFrame>& out);
    // Everything still held comes out.
    void flush(std::vector<HeardFrame>& out);
    // How long after `nowUs` the next idle call can change anything; -1 when nothing is held.
    std::int64_t waitUs(std::int64_t nowUs) const;

private:
    void close(bool final, std::vector<HeardFrame>& out);
    void release(std::size_t count, bool sound, std::vector<HeardFrame>& out);

    std::int64_t gapUs_, characterUs_, holdUs_;
    std::vector<std::uint8_t> bytes_;
    std::vector<std::int64_t> times_;  // arrival of each byte
    bool closedSinceLastByte_ = false;
};

// The length of the sound frame at the start of `bytes`, if one starts there: the lengths that
// the table of requests allows for its head are tried first, then any length.
std::optional<std::size_t> soundFrameAt(std::span<const std::uint8_t> bytes);

// Request or answer, and which page: by the table of requests.
struct FrameRole {
    bool request = false;
    bool answer = false;
    PageCode page = kUnknownPage;
};
FrameRole frameRole(std::span<const std::uint8_t> frame);

// Pairs heard frames and reports them to a ring: a request as Sent, its answer as Received,
// then Finished with the outcome ("通讯正常", "CRC 校验错误", "无应答", "无请求", "噪声").
class BusPairing {
public:
    BusPairing(TrafficRing& ring, std::int64_t answerWaitUs) : ring_(ring), answerWaitUs_(answerWaitUs) {}
    void take(const HeardFrame& frame);
    // A request still waiting ends as "无应答" once `answerWaitUs` has passed since it.
    void idle(std::int64_t nowUs);
    void flush();

private:
    struct Pending {
        std::uint64_t transaction = 0;
        std::vector<std::uint8_t> request;
        std::int64_t endUs = 0;
        PageCode page = kUnknownPage;
    };
    void finishPending(std::string_view outcome);
    void single(const HeardFrame& frame, TrafficKind kind, PageCode page, std::string_view outcome);
    bool answers(const Pending& p, std::span<const std::uint8_t> frame) const;

    TrafficRing& ring_;
    std::int64_t answerWaitUs_;
    std::optional<Pending> pending_;
};

// The listen-only worker: reads a serial descriptor until stopped, never writes to it.
class BusListener {
public:
    BusListener() = default;
    ~BusListener() { stop(); }
    BusListener(const BusListener&) = delete;
    BusListener& operator=(const BusListener&) = delete;

    // `fd` stays the caller's; it must stay open until stop() returns.
    void start(int fd, int baudRate, int bitsPerCharacter, TrafficRing& ring, int answerWaitMs);
    void stop();
    bool running() const { return thread_.joinable(); }

private:
    void run(int fd, std::int64_t gapUs, std::int64_t characterUs, TrafficRing* ring,
             std::int64_t answerWaitUs);

    std::atomic<bool> run_{false};
    int wakeRead_ = -1, wakeWrite_ = -1;
    std::thread thread_;
};

}  // namespace kestrix::link
