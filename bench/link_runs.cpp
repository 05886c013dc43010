/*
 * Times single link transactions against a simulator process that each BenchLink starts and
 * connects to. timeOne starts a transaction, the engine reports through AnswerCounter::onAnswer,
 * and timeOne waits on the counter and turns its time stamp into milliseconds. The mutex guards
 * the counts and the time stamp, which both threads use. The counts only grow, so timeOne notes
 * them before starting and compares afterwards.
 */
#include "bench/link_runs.h"

#include <chrono>
#include <stdexcept>

namespace kestrix::bench {

void AnswerCounter::onAnswer(link::PageCode, std::span<const std::uint8_t>, int received,
                             std::string_view outcome) {
    // Taken before the lock, so that waiting for the mutex does not lengthen the measured time.
    const double now = monotonicSeconds();
    {
        std::lock_guard lock(mutex_);
        ++answers_;
        if (outcome == link::kOutcomeOk && received >= expected_) ++sound_;
        lastAt_ = now;
    }
    changed_.notify_all();
}

bool AnswerCounter::waitFor(long count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return answers_ >= count; });
}

long AnswerCounter::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

long AnswerCounter::sound() const {
    std::lock_guard lock(mutex_);
    return sound_;
}

double AnswerCounter::lastAnswerAt() const {
    std::lock_guard lock(mutex_);
    return lastAt_;
}

BenchLink::BenchLink(const LinkChoice& choice, int intervalMs, const std::string& simLogPath) {
    SimProcess::Options o;
    o.tcp = choice.tcp;
    o.pty = !choice.tcp;
    o.baud = choice.tcp ? 0 : choice.baud;
    o.logPath = simLogPath;
    sim_ = std::make_unique<SimProcess>(o);

    settings_.intervalMs = intervalMs;
    settings_.timeoutMs = 5000;
    link::ComPortMap ports;
    if (choice.tcp) {
        settings_.useTcp = 1;
        settings_.setIpAddress("127.0.0.1");
        settings_.tcpPort = sim_->tcpPort();
    } else {
        settings_.comPort = 1;
        settings_.baudRate = choice.baud;
        ports.set(1, sim_->ptyDevice());
    }
    link_ = std::make_unique<link::DeviceLink>(settings_, ports);
    if (link_->ensureLinkOpen() == link::LinkOpenResult::Failed)
        throw std::runtime_error("cannot open the " + choice.name() + " link");
}

// The link is shut down here because counter_, declared after link_, is destroyed before it and
// must not be called after that.
BenchLink::~BenchLink() { link_->shutdown(); }

double BenchLink::timeOne(const link::Request& request, link::PageCode page) {
    counter_.expect(request.expectedAnswerLength);
    const long before = counter_.answers();
    const long soundBefore = counter_.sound();
    const double start = monotonicSeconds();
    if (!link_->startTransaction(page, request.bytes, request.expectedAnswerLength, 1, &counter_))
        return -1;
    // An answer that came before this wait still satisfies it, since the count is compared.
    if (!counter_.waitFor(before + 1, 10'000)) return -1;
    const double ms = (counter_.lastAnswerAt() - start) * 1000.0;
    // Joined after the time is taken, so the engine's ending is not in the figure.
    link_->transactionEngine().join();
    return counter_.sound() > soundBefore ? ms : -1;
}

}  // namespace kestrix::bench
