#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "link/frame.h"
#include "link/tick.h"
#include "link/traffic.h"

namespace kestrix::link {

// Outcome texts handed with every answer.
inline constexpr std::string_view kOutcomeOk = "通讯正常";
inline constexpr std::string_view kOutcomeCrcError = "CRC 校验错误";
inline constexpr std::string_view kOutcomeTimeout = "超时";
// A run that a stop ended, on either link: the answer was not awaited to its end.
inline constexpr std::string_view kOutcomeStopped = "已停止";
// Only answers to another request (their head differs from the request's) came in the time-out.
inline constexpr std::string_view kOutcomeHeadMismatch = "应答不符";

// Longest wait of one pass of the serial wait loop; the progress dots step once a pass.
constexpr int kSerialPassMs = 100;
// Repeat counts from this on run until stopped; -1 is stored as this.
constexpr int kRepeatUntilStopped = 99;
constexpr int kSerialReceiveBufferSize = 300;

// Where a worker reports. Calls arrive on the worker thread: an implementation that shows them
// in a window hands them to its user-interface thread and returns at once.
class TransactionListener {
public:
    virtual ~TransactionListener() = default;
    // The answer of one run: `bytes` holds the expected answer length from the answer's byte 0
    // (on TCP without the network prefix); only the first `received` of them arrived in this
    // run.
    virtual void onAnswer(PageCode page, std::span<const std::uint8_t> bytes, int received,
                          std::string_view outcome) = 0;
    // The status line is cleared when the worker begins...
    virtual void onStatusCleared() {}
    // ...and gets its next progress dot (progressDotText) on every pass of the serial wait, and
    // every kSerialPassMs of the TCP wait.
    virtual void onProgressDot() {}
    // The worker's last call, after its last onAnswer and once the engine is idle again: the
    // transaction has ended, whether by itself, by a stop, or because its link was closed.
    virtual void onFinished() {}
};

// The status text after one more pass of the serial wait: from a text without dots the number
// of dots runs 2, 4, 6, 1, 3, 5, 7, 1, 3, 5, 7, ... Positions count bytes of the stored text.
std::string progressDotText(std::string_view text);

// The transaction engine: at most one worker at a time, which sends one request, collects its
// answer within the time-out and reports the outcome, repeated at an interval when asked. The
// same class runs the ICMP keep-alive of the TCP link on a second object.
class TransactionEngine {
public:
    // `clock` gives the millisecond tick of the time-outs (tests inject their own).
    explicit TransactionEngine(TickClock clock = systemTick);
    ~TransactionEngine();  // stops both workers and ends their threads
    TransactionEngine(const TransactionEngine&) = delete;
    TransactionEngine& operator=(const TransactionEngine&) = delete;

    // Start a worker; false (and nothing sent) while the engine is busy, or for a request
    // longer than kMaxRequestLength. repeatCount: 1 once, 2..98 that many times, -1 or 99 and
    // more until Stop. `target` must outlive the worker (see Join).
    bool startSerial(PageCode page, TransactionListener* target, int serialFd,
                     std::span<const std::uint8_t> request, int expectedAnswerLength,
                     int repeatCount, int intervalMs, int timeoutMs);
    bool startTcp(PageCode page, TransactionListener* target, int tcpSocket,
                  std::span<const std::uint8_t> request, int expectedAnswerLength,
                  int repeatCount, int intervalMs, int timeoutMs);
    // The worker sees it at its next pass of the wait, or at once during the pause between runs
    // (the next run still sends and ends at its first pass).
    void stop();
    // Waits until the worker of the last start has ended.
    void join();
    bool busy() const { return busy_.load(std::memory_order_acquire); }
    // On (the default): an answer counts only when its function code, module address and block
    // code are the request's; bytes of any other answer are passed over while the wait goes on.
    // Off for a controller that does not echo the head. Taken at the next start.
    void setHeadCheck(bool on) { headCheckSetting_ = on; }

    // Traffic capture: while a ring is attached, every frame written, chunk read, stale input
    // discarded, time-out, stop and outcome of a run goes into it; without one each hook costs
    // a test of a pointer. A run keeps the ring it began with, so a ring must outlive the
    // worker that saw it (detach with nullptr, then join, before it goes).
    void attachTraffic(TrafficRing* ring) { traffic_.store(ring, std::memory_order_release); }

    // Keep-alive: one request to `host` every `periodMs`. A new start ends the previous worker
    // first; endPing ends it without waiting out the period.
    void beginPing(const std::string& host, int periodMs);
    void endPing();
    bool pinging() const { return pingWorker_.joinable(); }
    void sendPingRequest(const std::string& host);

private:
    bool start(bool tcp, PageCode page, TransactionListener* target, int fd,
               std::span<const std::uint8_t> request, int expectedAnswerLength, int repeatCount,
               int intervalMs, int timeoutMs);
    // The thread of the transaction workers: started once and kept, so that a transaction
    // does not wait for a new thread to be scheduled (milliseconds on an idle machine). It runs
    // one worker per start, one at a time.
    void workerThread();
    void serialWorker();
    void tcpWorker();
    void pingWorker();
    void pauseBetweenRuns();
    // The request, written within the write time-out while the run flag stays set.
    int writeWhileRunning(const std::uint8_t* data, int count);
    // The two tick tests of every pass.
    void checkTick(std::uint32_t& startTick, bool& timedOut);
    // Each run takes the attached ring and a transaction number; the hooks report to it.
    void beginCapture(TrafficSource source, int expectedOnWire);
    void capture(TrafficKind kind, std::span<const std::uint8_t> bytes = {}) {
        if (runTraffic_) captureInto(kind, bytes, 0, {});
    }
    void captureFinished(int receivedOnWire, std::string_view outcome) {
        if (runTraffic_) captureInto(TrafficKind::Finished, {}, receivedOnWire, outcome);
    }
    void captureInto(TrafficKind kind, std::span<const std::uint8_t> bytes, int received,
                     std::string_view outcome, std::int64_t atUs = -1);
    int sendIfLineQuiet();

    TickClock clock_;
    // The part of the first run's request that the starting thread already wrote, and when.
    int earlySent_ = 0;
    std::int64_t earlySentUs_ = 0;
    int timeoutMs_ = 0;
    int intervalMs_ = 0;
    std::atomic<bool> busy_{false};
    TransactionListener* target_ = nullptr;
    std::string pingHost_;
    std::atomic<bool> run_{false};
    std::atomic<bool> pingRun_{false};
    int fd_ = -1;  // serial handle or TCP socket, as the start gave it
    std::array<std::uint8_t, kMaxRequestLength> request_{};
    int requestLength_ = 0;
    PageCode pageCode_ = PageCode::System;
    int expectedAnswerLength_ = 0;
    int repeatCount_ = 0;
    int pingPeriodMs_ = 0;
    std::atomic<TrafficRing*> traffic_{nullptr};
    TrafficRing* runTraffic_ = nullptr;  // of the run in progress (worker thread only)
    TrafficNote runNote_;
    bool headCheckSetting_ = true;  // user-interface thread
    bool headCheck_ = true;         // copied at the start, read by the worker

    std::mutex wakeMutex_;
    std::condition_variable wake_;  // Stop during the pause between runs
    std::mutex workMutex_;
    std::condition_variable workChanged_;
    bool workPending_ = false;  // a start waits for the worker thread
    bool working_ = false;      // a worker runs
    bool workTcp_ = false;
    bool workerQuit_ = false;
    std::mutex pingMutex_;
    std::condition_variable pingWake_;
    std::thread worker_;
    std::thread pingWorker_;
};

}  // namespace kestrix::link
