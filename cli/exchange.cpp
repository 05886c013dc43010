/*
 * Drives the link's transaction engine for one caller and turns its callbacks into a plain
 * blocking loop. The worker thread puts each answer into the listener's queue under a mutex, and
 * the calling thread takes them out in order, so all printing and recording stays on the caller's
 * side. Recorded traffic takes a second path: the engine fills a ring, which is emptied to disk
 * after each answer and once more at the end. Recording has to be set up before the run it should
 * cover.
 */
#include "cli/exchange.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "cli/page_json.h"
#include "link/transaction_engine.h"

namespace kestrix::cli {

// Takes the answers on the worker thread. The engine is stopped from here, right after the last
// wanted answer, so that a repeated run never sends one request more than asked.
class Exchange::Listener : public link::TransactionListener {
  public:
    Listener(link::DeviceLink& link, int wanted) : link_(link), wanted_(wanted) {}

    void onAnswer(link::PageCode, std::span<const std::uint8_t> bytes, int received,
                  std::string_view outcome) override {
        // A `received` that is negative or larger than the buffer is clamped for the copy only: -1
        // copies nothing, 300 with a 256-byte span copies 256. The field itself keeps the reported
        // value.
        Answer a;
        const auto n =
            std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(std::max(received, 0)));
        a.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        a.received = received;
        a.outcome = std::string(outcome);
        std::lock_guard lock(mutex_);
        if (++taken_ >= wanted_) link_.stopTransaction();
        answers_.push_back(std::move(a));
        cv_.notify_one();
    }

    // The next answer, or nothing when none came within `wait`.
    std::optional<Answer> next(std::chrono::milliseconds wait) {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups and answers queued before the wait began, which
        // return at once.
        if (!cv_.wait_for(lock, wait, [&] { return !answers_.empty(); })) return std::nullopt;
        Answer a = std::move(answers_.front());
        answers_.pop_front();
        return a;
    }

  private:
    link::DeviceLink& link_;
    const int wanted_;
    int taken_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Answer> answers_;
};

Exchange::Exchange(const link::LinkSettings& settings, link::ComPortMap ports, bool trace,
                   std::ostream& err)
    : settings_(settings), link_(settings, std::move(ports)), trace_(trace), err_(err) {}

Exchange::~Exchange() {
    // The ring is detached by hand because `traffic_` is declared after `link_` and so destroyed
    // before it; the engine must not keep a pointer to it.
    link_.shutdown();
    link_.transactionEngine().attachTraffic(nullptr);
    writeRecording();
}

bool Exchange::record(const std::string& path, link::TrafficLogLimits limits,
                      std::string* error) {
    // Opening the file first means a failure leaves no ring attached, and writeRecording() then
    // has nothing to do.
    if (!recorder_.open(path, limits, error)) return false;
    traffic_ = std::make_unique<link::TrafficRing>();
    trafficCursor_ = traffic_->nextSequence();
    link_.transactionEngine().attachTraffic(traffic_.get());
    return true;
}

void Exchange::writeRecording() {
    // After a failed write the flag turns later calls into no-ops, so the message appears once.
    if (!traffic_ || recordingFailed_) return;
    std::vector<link::TrafficEvent> events;
    for (;;) {
        events.clear();
        const std::uint64_t missed = traffic_->readFrom(trafficCursor_, events);
        if (missed > 0)
            err_ << "kestrix-cli: --log: " << missed << " traffic entries were lost\n";
        for (const link::TrafficEvent& e : events) {
            if (!recorder_.take(e)) {
                err_ << "kestrix-cli: --log: " << recorder_.log().lastError() << '\n';
                recordingFailed_ = true;
                return;
            }
        }
        if (events.empty()) return;
    }
}

bool Exchange::open() {
    if (link_.ensureLinkOpen() != link::LinkOpenResult::Failed) return true;
    err_ << "kestrix-cli: 打开端口失败! (";
    if (settings_.useTcp != 0)
        err_ << "TCP " << settings_.ipAddress() << ':' << settings_.tcpPort;
    else
        err_ << "serial " << link_.ports().devicePath(settings_.comPort);
    err_ << "): " << link::describe(link_.lastOpenFailure()) << "\n";
    return false;
}

bool Exchange::run(link::PageCode page, const link::Request& request, int count,
                   const std::function<void(const Answer&)>& onAnswer) {
    Listener listener(link_, count);
    // From kRepeatUntilStopped upwards the engine gets -1, and the listener's own counter ends the
    // run.
    const int repeat = count < link::kRepeatUntilStopped ? count : -1;
    if (!link_.startTransaction(page, request.bytes, request.expectedAnswerLength, repeat,
                                &listener)) {
        err_ << "kestrix-cli: the transaction engine did not take the request\n";
        return false;
    }
    const auto sent = settings_.useTcp != 0 ? link::toNetworkForm(request.bytes) : request.bytes;
    // Every run ends with one answer within its time-out; this bound only guards against a
    // worker that never reports.
    const auto wait = std::chrono::milliseconds(std::max(settings_.timeoutMs, 0)) +
                      std::chrono::milliseconds(std::max(settings_.intervalMs, 0)) +
                      std::chrono::seconds(5);
    bool complete = true;
    // The bound applies to each answer, not to the whole run: timeoutMs 1000 and intervalMs 500
    // allow 6.5 seconds per turn.
    for (int k = 0; k < count; ++k) {
        auto answer = listener.next(wait);
        if (!answer) {
            err_ << "kestrix-cli: no answer from the transaction engine\n";
            complete = false;
            break;
        }
        writeRecording();
        if (trace_) {
            err_ << "> " << toHex(sent) << '\n';
            err_ << "< " << toHex(answer->bytes) << '\n';
            err_.flush();
        }
        onAnswer(*answer);
    }
    // The worker holds a pointer to `listener`, a local, so it must be joined before this function
    // returns. Joining also lets the last drain see everything the worker logged.
    link_.stopAndJoinTransaction();
    writeRecording();
    return complete;
}

}  // namespace kestrix::cli
