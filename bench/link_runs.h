#pragma once

// The tool's device link (DeviceLink and its transaction engine, as the sheet uses them)
// against kestrix-sim in another process, on a pseudo-terminal paced at a baud rate or on TCP
// loopback.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "bench/bench_support.h"
#include "link/transaction_engine.h"
#include "link/device_link.h"
#include "link/frame.h"
#include "link/link_settings.h"

namespace kestrix::bench {

struct LinkChoice {
    bool tcp = false;
    int baud = 0;  // pseudo-terminal

    std::string name() const { return tcp ? "tcp loopback" : "pty " + std::to_string(baud); }
};

// Counts the answers and remembers when the last one came, on the worker thread.
class AnswerCounter : public link::TransactionListener {
  public:
    void onAnswer(link::PageCode, std::span<const std::uint8_t>, int received,
                  std::string_view outcome) override;
    // Waits until `count` answers have come in all, or `timeoutMs` passed; true when they came.
    bool waitFor(long count, int timeoutMs);
    long answers() const;
    long sound() const;           // "通讯正常" and complete
    double lastAnswerAt() const;  // monotonicSeconds of the last onAnswer
    // Answer length that counts as complete; set before the transaction starts.
    void expect(int answerLength) { expected_ = answerLength; }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    long answers_ = 0;
    long sound_ = 0;
    double lastAt_ = 0;
    int expected_ = 0;
};

// A link of the chosen kind, opened on its own simulator process.
class BenchLink {
  public:
    BenchLink(const LinkChoice& choice, int intervalMs, const std::string& simLogPath = {});
    ~BenchLink();
    link::DeviceLink& deviceLink() { return *link_; }
    SimProcess& sim() { return *sim_; }
    // Runs one transaction; its time from the start to the answer in ms, or a negative value
    // when it did not come back sound.
    double timeOne(const link::Request& request, link::PageCode page);
    AnswerCounter& counter() { return counter_; }

  private:
    std::unique_ptr<SimProcess> sim_;
    link::LinkSettings settings_;
    std::unique_ptr<link::DeviceLink> link_;
    AnswerCounter counter_;
};

}  // namespace kestrix::bench
