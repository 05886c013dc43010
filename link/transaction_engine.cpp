#include "link/transaction_engine.h"

#include <algorithm>
#include <chrono>

#include "link/answer_head.h"
#include "link/crc16.h"
#include "link/fd_io.h"
#include "link/ping.h"
#include "link/serial_port.h"
#include "link/tcp_link.h"

namespace kestrix::link {

namespace {

class NullListener : public TransactionListener {
public:
    void onAnswer(PageCode, std::span<const std::uint8_t>, int, std::string_view) override {}
};

// Room for the longest answer plus the network prefix.
constexpr int kTcpReceiveBufferSize = kSerialReceiveBufferSize + 10;
constexpr int kTcpDiscardChunk = 256;
// A peer that never stops sending must not hold the worker in the discard step, on either link.
constexpr int kMaxDiscardReads = 64;
// The keep-alive never floods the controller, whatever period a settings file holds.
constexpr int kShortestPingPeriodMs = 10;

// A wait that ran out: "应答不符" when only answers to another request came (bytes were passed
// over and no matching head followed), else "超时".
std::string_view timeoutOutcome(int passedOver, int received, int frameOffset) {
    return passedOver > 0 && !headArrived(received, frameOffset) ? kOutcomeHeadMismatch
                                                                 : kOutcomeTimeout;
}

int storedRepeatCount(int repeatCount) {
    return repeatCount == -1 ? kRepeatUntilStopped : repeatCount;
}

}  // namespace

std::string progressDotText(std::string_view text) {
    std::string result(text);
    const auto dot = result.find('.');
    if (dot == std::string::npos || result.size() - dot < 6) {
        result += '.';
    } else {
        result.erase(dot);
    }
    result += '.';
    return result;
}

TransactionEngine::TransactionEngine(TickClock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = systemTick;
}

TransactionEngine::~TransactionEngine() {
    stop();
    join();
    {
        std::lock_guard lock(workMutex_);
        workerQuit_ = true;
    }
    workChanged_.notify_all();
    if (worker_.joinable()) worker_.join();
    endPing();
}

bool TransactionEngine::startSerial(PageCode page, TransactionListener* target, int serialFd,
                                 std::span<const std::uint8_t> request,
                                 int expectedAnswerLength, int repeatCount, int intervalMs,
                                 int timeoutMs) {
    return start(false, page, target, serialFd, request, expectedAnswerLength, repeatCount,
                 intervalMs, timeoutMs);
}

bool TransactionEngine::startTcp(PageCode page, TransactionListener* target, int tcpSocket,
                              std::span<const std::uint8_t> request, int expectedAnswerLength,
                              int repeatCount, int intervalMs, int timeoutMs) {
    return start(true, page, target, tcpSocket, request, expectedAnswerLength, repeatCount,
                 intervalMs, timeoutMs);
}

bool TransactionEngine::start(bool tcp, PageCode page, TransactionListener* target, int fd,
                           std::span<const std::uint8_t> request, int expectedAnswerLength,
                           int repeatCount, int intervalMs, int timeoutMs) {
    if (request.size() > request_.size()) return false;
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true, std::memory_order_acq_rel)) return false;
    // The previous worker cleared the busy flag as its last step; let it return.
    join();

    static NullListener nobody;
    timeoutMs_ = timeoutMs;
    intervalMs_ = intervalMs;
    fd_ = fd;
    std::copy(request.begin(), request.end(), request_.begin());
    requestLength_ = static_cast<int>(request.size());
    target_ = target ? target : &nobody;
    pageCode_ = page;
    expectedAnswerLength_ = std::min(expectedAnswerLength, kSerialReceiveBufferSize);
    repeatCount_ = repeatCount;
    headCheck_ = headCheckSetting_;
    run_.store(true);
    earlySent_ = !tcp && storedRepeatCount(repeatCount) > 0 ? sendIfLineQuiet() : 0;
    {
        std::lock_guard lock(workMutex_);
        workTcp_ = tcp;
        workPending_ = true;
    }
    workChanged_.notify_all();
    if (!worker_.joinable()) worker_ = std::thread(&TransactionEngine::workerThread, this);
    return true;
}

// On a serial line with nothing waiting to be read, nothing stale has to be discarded first, so
// the starting thread writes the request itself, without blocking: the worker's wake-up then
// overlaps the time on the wire instead of coming before it. Whatever was not written (a full
// output queue) the worker writes as usual.
int TransactionEngine::sendIfLineQuiet() {
    if (pendingInput(fd_) != 0) return 0;
    const int written = writeFor(fd_, request_.data(), requestLength_, 0);
    earlySentUs_ = monotonicMicroseconds();
    return std::max(written, 0);
}

void TransactionEngine::workerThread() {
    std::unique_lock lock(workMutex_);
    for (;;) {
        workChanged_.wait(lock, [this] { return workPending_ || workerQuit_; });
        if (!workPending_) return;
        workPending_ = false;
        working_ = true;
        const bool tcp = workTcp_;
        lock.unlock();
        if (tcp)
            tcpWorker();
        else
            serialWorker();
        lock.lock();
        working_ = false;
        workChanged_.notify_all();
    }
}

void TransactionEngine::stop() {
    {
        std::lock_guard lock(wakeMutex_);
        run_.store(false);
    }
    wake_.notify_all();
}

void TransactionEngine::join() {
    if (worker_.get_id() == std::this_thread::get_id()) return;
    std::unique_lock lock(workMutex_);
    workChanged_.wait(lock, [this] { return !workPending_ && !working_; });
}

int TransactionEngine::writeWhileRunning(const std::uint8_t* data, int count) {
    // A peer that does not read must not hold a stop-and-join for the whole write time-out:
    // after a stop the write gets one more pass, then gives up.
    int put = 0;
    for (int waited = 0; put < count && waited < kSerialWriteTimeoutMs; waited += kSerialPassMs) {
        const int n = writeFor(fd_, data + put, count - put, kSerialPassMs);
        put += n;
        if (n <= 0 && (fd_ < 0 || !run_.load())) break;
    }
    return put;
}

void TransactionEngine::pauseBetweenRuns() {
    std::unique_lock lock(wakeMutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(std::max(intervalMs_, 0)),
                   [this] { return !run_.load(); });
}

void TransactionEngine::checkTick(std::uint32_t& startTick, bool& timedOut) {
    const std::uint32_t now = clock_();
    // Compared without wrapping the sum, so a start close to the top of the counter does not
    // time out at once; a counter that wrapped restarts the time-out from its new value.
    if (static_cast<std::int64_t>(now) > static_cast<std::int64_t>(startTick) + timeoutMs_)
        timedOut = true;
    if (now < startTick) startTick = now;
}

void TransactionEngine::beginCapture(TrafficSource source, int expectedOnWire) {
    runTraffic_ = traffic_.load(std::memory_order_acquire);
    if (!runTraffic_) return;
    runNote_ = TrafficNote{};
    runNote_.source = source;
    runNote_.transaction = runTraffic_->newTransaction();
    runNote_.page = pageCode_;
    runNote_.expected = expectedOnWire;
}

void TransactionEngine::captureInto(TrafficKind kind, std::span<const std::uint8_t> bytes,
                                    int received, std::string_view outcome, std::int64_t atUs) {
    TrafficNote note = runNote_;
    note.kind = kind;
    note.received = received;
    note.outcome = outcome;
    if (atUs >= 0)
        runTraffic_->push(note, bytes, atUs);
    else
        runTraffic_->push(note, bytes);
}

void TransactionEngine::serialWorker() {
    std::array<std::uint8_t, kSerialReceiveBufferSize> buffer{};
    std::array<std::uint8_t, kSerialReceiveBufferSize> stale{};
    const int expected = expectedAnswerLength_;
    const AnswerHead head = AnswerHead::of(request_);
    int repeat = storedRepeatCount(repeatCount_);
    target_->onStatusCleared();

    // A stop that came before this thread began still lets the first run send and end at its
    // first pass, as a stop during the pause does.
    for (bool first = true; (first || run_.load()) && repeat > 0; first = false) {
        if (!first) pauseBetweenRuns();
        beginCapture(TrafficSource::Serial, expected);
        const int early = first ? earlySent_ : 0;

        // Stale input is what arrived before the request. Only when there is some (an answer
        // after its time-out, extra bytes) does the line get the port's read time-out to fall
        // quiet, as a port read would; otherwise the request goes out at once instead of
        // 50 ms late on every run.
        // A request already written found the line quiet; what arrives now is its answer.
        if (const int n = early > 0 ? 0 : readAvailable(fd_, stale.data(), kSerialReceiveBufferSize);
            n > 0) {
            capture(TrafficKind::Discarded, std::span(stale).first(static_cast<std::size_t>(n)));
            // Bounded, and left at a stop, so that a peer that keeps sending holds neither the
            // worker nor a stop-and-join for longer than one read window.
            for (int i = 0; i < kMaxDiscardReads && run_.load(); ++i) {
                const int more =
                    readFor(fd_, stale.data(), kSerialReceiveBufferSize, kSerialReadTimeoutMs);
                if (more > 0)
                    capture(TrafficKind::Discarded,
                            std::span(stale).first(static_cast<std::size_t>(more)));
                if (more != kSerialReceiveBufferSize) break;
            }
        }
        const int written =
            early + writeWhileRunning(request_.data() + early, requestLength_ - early);
        if (runTraffic_)
            captureInto(TrafficKind::Sent,
                        std::span(request_).first(static_cast<std::size_t>(std::max(written, 0))),
                        0, {}, early > 0 ? earlySentUs_ : -1);

        std::uint32_t startTick = clock_();
        int received = 0;
        int passedOver = 0;  // bytes of answers to another request
        bool timedOut = false;
        bool checkCrc = expected <= 0;
        std::string_view outcome;
        while (!checkCrc) {
            if (timedOut) {
                outcome = timeoutOutcome(passedOver, received, 0);
                capture(TrafficKind::TimedOut);
                break;
            }
            if (!run_.load()) {
                checkCrc = true;
                capture(TrafficKind::Stopped);
                break;
            }
            const int chunk =
                readFor(fd_, buffer.data() + received, expected - received, kSerialPassMs);
            if (chunk > 0)
                capture(TrafficKind::Received,
                        std::span(buffer).subspan(static_cast<std::size_t>(received),
                                                  static_cast<std::size_t>(chunk)));
            received += chunk;
            if (headCheck_) passedOver += dropMismatchedHead(buffer.data(), received, 0, head);
            checkTick(startTick, timedOut);
            target_->onProgressDot();
            if (received < expected) continue;
            if (timedOut) {
                outcome = kOutcomeTimeout;
                capture(TrafficKind::TimedOut);
                break;
            }
            checkCrc = true;
        }
        if (checkCrc) {
            const auto answer =
                std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(std::max(expected, 0)));
            if (!run_.load())
                outcome = kOutcomeStopped;
            else if (crc16(answer) != 0)
                outcome = kOutcomeCrcError;
            else
                outcome = kOutcomeOk;
        }
        // Nothing of another request's answer is handed over as this one's.
        if (outcome == kOutcomeHeadMismatch) received = 0;
        captureFinished(received, outcome);
        target_->onAnswer(pageCode_,
                          std::span<const std::uint8_t>(buffer).first(
                              static_cast<std::size_t>(std::max(expected, 0))),
                          received, outcome);
        if (repeat < kRepeatUntilStopped) --repeat;
    }
    busy_.store(false, std::memory_order_release);
    // A new start waits for this thread's return (join) before it replaces the target.
    target_->onFinished();
}

void TransactionEngine::tcpWorker() {
    const std::vector<std::uint8_t> network =
        toNetworkForm(std::span<const std::uint8_t>(request_).first(
            static_cast<std::size_t>(requestLength_)));
    const int expected = expectedAnswerLength_ + 4;
    std::array<std::uint8_t, kTcpReceiveBufferSize> buffer{};
    std::array<std::uint8_t, kTcpDiscardChunk> stale{};
    const AnswerHead head = AnswerHead::of(request_);
    int repeat = storedRepeatCount(repeatCount_);
    target_->onStatusCleared();

    for (bool first = true; repeat > 0; first = false) {
        if (!first) pauseBetweenRuns();
        beginCapture(TrafficSource::Tcp, expected);

        // Only what has already arrived is stale; waiting for more would cost every run.
        for (int i = 0; i < kMaxDiscardReads && run_.load(); ++i) {
            const int n = readAvailable(fd_, stale.data(), kTcpDiscardChunk);
            if (n <= 0) break;
            capture(TrafficKind::Discarded, std::span(stale).first(static_cast<std::size_t>(n)));
        }
        const int written = writeWhileRunning(network.data(), static_cast<int>(network.size()));
        capture(TrafficKind::Sent,
                std::span(network).first(static_cast<std::size_t>(std::max(written, 0))));

        std::uint32_t startTick = clock_();
        auto dotTime = std::chrono::steady_clock::now();
        int received = 0;
        int passedOver = 0;  // bytes of answers to another request
        bool timedOut = false;
        std::string_view outcome;
        for (;;) {
            if (timedOut) {
                outcome = timeoutOutcome(passedOver, received, kNetworkPrefixLength);
                capture(TrafficKind::TimedOut);
                break;
            }
            if (!run_.load()) {
                outcome = kOutcomeStopped;
                capture(TrafficKind::Stopped);
                break;
            }
            if (received < expected) {
                const int chunk = readFor(fd_, buffer.data() + received, expected - received,
                                          kTcpReceiveTimeoutMs);
                if (chunk > 0)
                    capture(TrafficKind::Received,
                            std::span(buffer).subspan(static_cast<std::size_t>(received),
                                                      static_cast<std::size_t>(chunk)));
                received += chunk;
                if (headCheck_)
                    passedOver += dropMismatchedHead(buffer.data(), received,
                                                     kNetworkPrefixLength, head);
            }
            checkTick(startTick, timedOut);
            // The same dots as on the serial link, at the pace of its passes.
            if (const auto now = std::chrono::steady_clock::now();
                now - dotTime >= std::chrono::milliseconds(kSerialPassMs)) {
                dotTime = now;
                target_->onProgressDot();
            }
            if (received < expected) continue;
            outcome = timedOut ? kOutcomeTimeout : kOutcomeOk;
            if (timedOut) capture(TrafficKind::TimedOut);
            break;
        }
        if (outcome == kOutcomeHeadMismatch) received = 0;
        captureFinished(received, outcome);
        target_->onAnswer(pageCode_,
                          std::span<const std::uint8_t>(buffer).subspan(
                              kNetworkPrefixLength,
                              static_cast<std::size_t>(std::max(expectedAnswerLength_, 0))),
                          received >= 4 ? received - 4 : 0, outcome);
        if (repeat < kRepeatUntilStopped) --repeat;
        if (!run_.load()) break;
    }
    busy_.store(false, std::memory_order_release);
    // A new start waits for this thread's return (join) before it replaces the target.
    target_->onFinished();
}

void TransactionEngine::beginPing(const std::string& host, int periodMs) {
    endPing();
    pingHost_ = host;
    pingPeriodMs_ = std::max(periodMs, kShortestPingPeriodMs);
    pingRun_.store(true);
    pingWorker_ = std::thread(&TransactionEngine::pingWorker, this);
}

void TransactionEngine::endPing() {
    {
        std::lock_guard lock(pingMutex_);
        pingRun_.store(false);
    }
    pingWake_.notify_all();
    if (pingWorker_.joinable()) pingWorker_.join();
}

void TransactionEngine::pingWorker() {
    do {
        sendPingRequest(pingHost_);
        std::unique_lock lock(pingMutex_);
        pingWake_.wait_for(lock, std::chrono::milliseconds(pingPeriodMs_),
                           [this] { return !pingRun_.load(); });
    } while (pingRun_.load());
}

void TransactionEngine::sendPingRequest(const std::string& host) {
    sendIcmpEcho(host, [] {
        const PingCounters counters = takePingCounters();
        return buildPingRequest(counters.identifier, counters.sequence, systemTick());
    });
}

}  // namespace kestrix::link
