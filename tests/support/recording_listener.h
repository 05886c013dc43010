#pragma once

// A TransactionListener that keeps every report, for tests that check what a worker said.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/transaction_engine.h"

namespace kestrix::testing {

struct RecordedAnswer {
    link::PageCode page;
    std::vector<std::uint8_t> bytes;
    int received;
    std::string outcome;
    std::chrono::steady_clock::time_point at;
};

class RecordingListener : public link::TransactionListener {
public:
    void onAnswer(link::PageCode page, std::span<const std::uint8_t> bytes, int received,
                  std::string_view outcome) override {
        {
            std::lock_guard lock(mutex_);
            answers_.push_back({page, {bytes.begin(), bytes.end()}, received, std::string(outcome),
                                std::chrono::steady_clock::now()});
        }
        changed_.notify_all();
    }
    void onStatusCleared() override { ++cleared_; }
    void onProgressDot() override { ++dots_; }
    void onFinished() override {
        // After the last answer: each answer is already in the list.
        answersWhenFinished_ = static_cast<int>(answers().size());
        ++finished_;
    }

    // Waits (bounded) until at least `count` answers have come; returns how many there are.
    std::size_t waitForAnswers(std::size_t count,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return answers_.size() >= count; });
        return answers_.size();
    }
    std::vector<RecordedAnswer> answers() {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    int dots() const { return dots_.load(); }
    int cleared() const { return cleared_.load(); }
    int finished() const { return finished_.load(); }
    int answersWhenFinished() const { return answersWhenFinished_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<RecordedAnswer> answers_;
    std::atomic<int> dots_{0};
    std::atomic<int> cleared_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> answersWhenFinished_{-1};
};

// A tick that moves on by `step` at every reading, from `start`: the number of passes a wait
// makes then depends only on its time-out, not on how fast the machine is.
class SteppingClock {
public:
    SteppingClock(std::uint32_t start, std::uint32_t step) : next_(start), step_(step) {}
    link::TickClock clock() {
        return [this] {
            ++readings_;
            return next_.fetch_add(step_);
        };
    }
    int readings() const { return readings_.load(); }
    void reset(std::uint32_t start) {
        next_ = start;
        readings_ = 0;
    }

private:
    std::atomic<std::uint32_t> next_;
    std::uint32_t step_;
    std::atomic<int> readings_{0};
};

}  // namespace kestrix::testing
