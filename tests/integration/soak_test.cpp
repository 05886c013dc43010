// Soak: the transaction engine runs single and continuous reads, writes and initialises of every
// page's requests against the simulator, over TCP and over a pseudo-terminal, while the simulator
// injects every fault at random; between them the link is closed and reopened, the target page
// changes and transactions are stopped. Every answer must get the outcome its fault calls for, a
// full count must only ever come with the answer to the request that was sent (so no page's block
// can change except by a complete answer), and no thread may be left at the end.
//
// KESTRIX_SOAK_SECONDS sets the time per transport (default 30).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/crc16.h"
#include "link/device_link.h"
#include "link/frame.h"
#include "sim/simulator.h"
#include "tests/support/recording_listener.h"

using namespace kestrix::link;
using kestrix::sim::Fault;
using kestrix::sim::Simulator;
using kestrix::testing::RecordedAnswer;
using kestrix::testing::RecordingListener;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

constexpr int kTimeoutMs = 300;
constexpr int kIntervalMs = 30;
constexpr int kLateWithinMs = 60;               // answered inside the time-out
constexpr int kLateBeyondMs = kTimeoutMs + 250;  // answered after it
// Time for an answer that its run no longer waits for to arrive, so that the next run's discard
// of stale input takes it (on loopback an answer takes well under a millisecond).
constexpr milliseconds kSettle{40};

enum class Transport { Pty, Tcp };

// What the test does to one transaction. Late comes in two lengths, inside and beyond the
// time-out; a stop is only ever made while no answer can come (silence), so that its outcome
// is exact.
enum class Plan {
    Clean,
    CorruptCrc,
    Truncate,
    Silence,
    LateWithin,
    LateBeyond,
    ExtraBytes,
    DropConnection,
    HeadMismatch,
    StopWhileWaiting,
};

constexpr Plan kPlans[] = {Plan::Clean,       Plan::CorruptCrc,     Plan::Truncate,
                           Plan::Silence,     Plan::LateWithin,     Plan::LateBeyond,
                           Plan::ExtraBytes,  Plan::DropConnection, Plan::HeadMismatch,
                           Plan::StopWhileWaiting};

const char* planName(Plan p) {
    switch (p) {
        case Plan::Clean: return "none";
        case Plan::CorruptCrc: return "corrupt CRC";
        case Plan::Truncate: return "truncated";
        case Plan::Silence: return "silence";
        case Plan::LateWithin: return "late, within the time-out";
        case Plan::LateBeyond: return "late, beyond the time-out";
        case Plan::ExtraBytes: return "extra bytes";
        case Plan::DropConnection: return "dropped connection";
        case Plan::HeadMismatch: return "answer to another block";
        case Plan::StopWhileWaiting: return "stop while waiting";
    }
    return "?";
}

// The outcome a run must get, and whether its answer must be complete.
struct Expectation {
    std::string outcome;
    bool complete = false;
};

Expectation expect(Plan plan, Transport t) {
    const bool tcp = t == Transport::Tcp;
    switch (plan) {
        case Plan::Clean:
        case Plan::LateWithin:
        case Plan::ExtraBytes:  // the extra bytes are discarded as stale input by the next run
            return {std::string(kOutcomeOk), true};
        case Plan::CorruptCrc:  // TCP carries no CRC: the flipped byte is not seen there
            return tcp ? Expectation{std::string(kOutcomeOk), true}
                       : Expectation{std::string(kOutcomeCrcError), true};
        case Plan::Truncate:
        case Plan::Silence:
        case Plan::LateBeyond:
        case Plan::DropConnection:  // serial: no answer; TCP: the connection ends
            return {std::string(kOutcomeTimeout), false};
        case Plan::HeadMismatch:  // passed over until the time-out, and nothing handed on
            return {std::string(kOutcomeHeadMismatch), false};
        case Plan::StopWhileWaiting:
            return {std::string(kOutcomeStopped), false};
    }
    return {};
}

// The module address that answers a page's requests in the simulator's default map.
int addressFor(PageCode page) {
    if (page == PageCode::AiCalibration) return 2;
    if (page == PageCode::AoCalibration) return 5;
    return 0;
}

struct Counts {
    int transactions = 0;
    int singles = 0;
    int continuous = 0;
    int reopens = 0;
    int stops = 0;
    std::map<std::string, int> faults;
    std::map<std::string, int> outcomes;
    int failures = 0;
    std::vector<std::string> failureTexts;
};

int threadCount() {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

int soakSeconds() {
    if (const char* s = std::getenv("KESTRIX_SOAK_SECONDS")) {
        const int n = std::atoi(s);
        if (n > 0) return n;
    }
    return 30;
}

std::string outcomeName(const std::string& outcome) {
    return outcome.empty() ? std::string("(empty)") : outcome;
}

class Soak : public ::testing::TestWithParam<Transport> {
protected:
    bool tcp() const { return GetParam() == Transport::Tcp; }

    void fail(const std::string& what) {
        ++counts_.failures;
        if (counts_.failureTexts.size() < 30) counts_.failureTexts.push_back(what);
    }

    // Sets the simulator up to give the next answer the plan's fault.
    void arm(Simulator& sim, Plan plan) {
        kestrix::sim::FaultSettings settings = sim.faultSettings();
        settings.lateMs = plan == Plan::LateBeyond ? kLateBeyondMs : kLateWithinMs;
        sim.setFaultSettings(settings);
        switch (plan) {
            case Plan::Clean: break;
            case Plan::CorruptCrc: sim.injectFault(Fault::CorruptCrc); break;
            case Plan::Truncate: sim.injectFault(Fault::Truncate); break;
            case Plan::Silence:
            case Plan::StopWhileWaiting: sim.injectFault(Fault::Silence); break;
            case Plan::LateWithin:
            case Plan::LateBeyond: sim.injectFault(Fault::Late); break;
            case Plan::ExtraBytes: sim.injectFault(Fault::ExtraBytes); break;
            case Plan::DropConnection: sim.injectFault(Fault::DropConnection); break;
            case Plan::HeadMismatch: sim.injectFault(Fault::HeadMismatch); break;
        }
        ++counts_.faults[planName(plan)];
    }

    // One answer against what its plan calls for. `lenient` (the last run of a stopped
    // continuous read) accepts a stopped or cut-off run too, but never a wrong complete answer.
    void check(const RecordedAnswer& a, PageCode page, const Request& request, Plan plan,
               bool lenient, const char* kind) {
        ++counts_.transactions;
        ++counts_.outcomes[outcomeName(a.outcome)];
        const int expected = request.expectedAnswerLength;
        char where[160];
        std::snprintf(where, sizeof where, "%s %s page %d block %d cmd %d, fault %s: ",
                      tcp() ? "tcp" : "pty", kind, static_cast<int>(page), request.bytes[3],
                      request.bytes[4], planName(plan));
        if (a.page != page) fail(std::string(where) + "answer went to another page");
        if (static_cast<int>(a.bytes.size()) != expected)
            fail(std::string(where) + "handed " + std::to_string(a.bytes.size()) + " bytes");
        if (a.received < 0 || a.received > expected)
            fail(std::string(where) + "received count " + std::to_string(a.received));

        // A full count is what lets a page take the answer: it must be this request's answer.
        if (a.received == expected && a.bytes.size() == static_cast<std::size_t>(expected)) {
            bool sameHead = true;
            for (int i = 0; i < 7; ++i) sameHead = sameHead && a.bytes[i] == request.bytes[i];
            // TCP's flipped last byte is the length byte in a ten-byte acknowledgement.
            const bool lengthFlipped = tcp() && plan == Plan::CorruptCrc && expected == 10;
            if (!lengthFlipped && a.bytes[7] != static_cast<std::uint8_t>((expected - 10) & 0xFF))
                sameHead = false;
            if (!sameHead)
                fail(std::string(where) + "a complete answer that is not this request's answer");
            if (!tcp()) {
                const bool sound = crc16(a.bytes) == 0;
                if (sound != (plan != Plan::CorruptCrc))
                    fail(std::string(where) + "CRC of a complete answer " +
                         (sound ? "sound" : "unsound"));
                // A stop just after the answer completed gives the empty outcome instead.
                if ((a.outcome == kOutcomeOk && !sound) || (a.outcome == kOutcomeCrcError && sound))
                    fail(std::string(where) + "outcome \"" + a.outcome +
                         "\" does not match the CRC");
            }
        }

        if (lenient) {
            const Expectation e = expect(plan, GetParam());
            const bool asPlanned = a.outcome == e.outcome && (a.received == expected) == e.complete;
            // Stopped while waiting: "已停止" on both links, whatever came.
            const bool stopped = a.outcome == kOutcomeStopped;
            const bool dead = a.outcome == kOutcomeTimeout && a.received < expected;
            if (!asPlanned && !stopped && !dead)
                fail(std::string(where) + "last run got \"" + a.outcome + "\" with " +
                     std::to_string(a.received) + " bytes");
            return;
        }
        const Expectation e = expect(plan, GetParam());
        if (a.outcome != e.outcome)
            fail(std::string(where) + "outcome \"" + a.outcome + "\", wanted \"" + e.outcome +
                 "\"");
        if ((a.received == expected) != e.complete)
            fail(std::string(where) + std::to_string(a.received) + " of " +
                 std::to_string(expected) + " bytes");
        if ((plan == Plan::StopWhileWaiting || plan == Plan::HeadMismatch) && a.received != 0)
            fail(std::string(where) + "bytes arrived although the module stayed silent");
    }

    Counts counts_;
};

TEST_P(Soak, EveryFaultGetsItsOutcomeAndNoThreadIsLeft) {
    // A sanitizer's runtime starts a service thread of its own with the first thread of the
    // process (ThreadSanitizer does): let it exist before counting.
    std::thread([] {}).join();
    const int threadsBefore = threadCount();
    const auto deadline = Clock::now() + std::chrono::seconds(soakSeconds());
    std::mt19937 random(tcp() ? 20231 : 777);

    {
        Simulator sim;
        LinkSettings settings;
        settings.timeoutMs = kTimeoutMs;
        settings.intervalMs = kIntervalMs;
        settings.keepAlivePeriodMs = 1000;
        ComPortMap ports;
        if (tcp()) {
            settings.useTcp = 1;
            settings.setIpAddress("127.0.0.1");
            settings.tcpPort = sim.listenTcp("127.0.0.1", 0);
        } else {
            settings.comPort = 1;
            ports.set(1, sim.openPty());
        }
        DeviceLink link(settings, ports);
        ASSERT_EQ(link.ensureLinkOpen(), LinkOpenResult::Opened);

        const std::span<const RequestRow> table = requestTable();
        std::map<PageCode, std::unique_ptr<RecordingListener>> listeners;
        for (const RequestRow& tableRow : table) {
            if (!listeners.count(tableRow.page))
                listeners[tableRow.page] = std::make_unique<RecordingListener>();
        }
        std::map<PageCode, std::size_t> taken;  // answers of each listener already checked
        std::uniform_int_distribution<int> percent(0, 99);

        auto makeRequest = [&](const RequestRow& tableRow) {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(tableRow.dataLength));
            for (auto& b : data) b = static_cast<std::uint8_t>(random() & 0xFF);
            return buildRequest(tableRow, settings.station, addressFor(tableRow.page), data,
                                percent(random) < 50);
        };
        auto newAnswers = [&](PageCode page) {
            auto all = listeners[page]->answers();
            std::vector<RecordedAnswer> fresh(all.begin() + static_cast<long>(taken[page]),
                                              all.end());
            taken[page] = all.size();
            return fresh;
        };
        // No listener may hear anything it did not ask for.
        auto checkSilentListeners = [&](PageCode except) {
            for (auto& [page, listener] : listeners) {
                if (page == except) continue;
                if (listener->answers().size() != taken[page])
                    fail("an answer reached a page that asked for nothing");
            }
        };
        auto settle = [&](Plan plan, Clock::time_point sent) {
            if (plan == Plan::LateBeyond) std::this_thread::sleep_until(sent + milliseconds(kLateBeyondMs) + kSettle);
            std::this_thread::sleep_for(kSettle);
        };

        while (Clock::now() < deadline && counts_.failures == 0) {
            const RequestRow& tableRow = table[static_cast<std::size_t>(random() % table.size())];
            const Request request = makeRequest(tableRow);
            RecordingListener* listener = listeners[tableRow.page].get();
            Plan plan = kPlans[static_cast<std::size_t>(random() % std::size(kPlans))];
            if (percent(random) < 35) plan = Plan::Clean;

            // Close and reopen the link now and then, as the system page's "连接" does.
            if (percent(random) < 8) {
                ++counts_.reopens;
                if (link.reopenLink() != LinkOpenResult::Opened) fail("reopen failed");
            }

            const bool continuous = percent(random) < 20 && plan != Plan::StopWhileWaiting &&
                                    plan != Plan::LateBeyond;
            const auto sent = Clock::now();
            arm(sim, plan);
            if (!link.startTransaction(tableRow.page, request.bytes, request.expectedAnswerLength,
                                       continuous ? -1 : 1, listener)) {
                fail("engine busy although idle");
                break;
            }
            if (continuous) {
                ++counts_.continuous;
                const std::size_t runs = 2 + static_cast<std::size_t>(random() % 4);
                listener->waitForAnswers(taken[tableRow.page] + runs, std::chrono::seconds(20));
                ++counts_.stops;
                // Stopped as the page does, or by reopening the link, which stops it too.
                if (percent(random) < 30) {
                    ++counts_.reopens;
                    if (link.reopenLink() != LinkOpenResult::Opened) fail("reopen failed");
                } else {
                    link.stopAndJoinTransaction();
                }
                const auto answers = newAnswers(tableRow.page);
                if (answers.size() < runs) fail("continuous read gave too few answers");
                for (std::size_t i = 0; i < answers.size(); ++i) {
                    // The fault hits the first run; on TCP a dropped connection stays dropped.
                    Plan runPlan = i == 0 ? plan : Plan::Clean;
                    if (plan == Plan::DropConnection && tcp()) runPlan = Plan::DropConnection;
                    check(answers[i], tableRow.page, request, runPlan, i + 1 == answers.size(),
                          "continuous");
                }
                if (plan == Plan::DropConnection && tcp() && link.reopenLink() != LinkOpenResult::Opened)
                    fail("reopen after a drop failed");
            } else {
                ++counts_.singles;
                if (plan == Plan::StopWhileWaiting) {
                    std::this_thread::sleep_for(milliseconds(kTimeoutMs / 3));
                    ++counts_.stops;
                    link.stopTransaction();
                }
                if (listener->waitForAnswers(taken[tableRow.page] + 1, std::chrono::seconds(20)) <=
                    taken[tableRow.page])
                    fail("a single run gave no answer");
                link.transactionEngine().join();
                for (const RecordedAnswer& a : newAnswers(tableRow.page))
                    check(a, tableRow.page, request, plan, false, "single");
                if (plan == Plan::DropConnection && tcp()) {
                    // The link stays dead until it is reopened: one more run says so.
                    const Request again = makeRequest(tableRow);
                    if (percent(random) < 50 &&
                        link.startTransaction(tableRow.page, again.bytes, again.expectedAnswerLength,
                                              1, listener)) {
                        listener->waitForAnswers(taken[tableRow.page] + 1, std::chrono::seconds(20));
                        link.transactionEngine().join();
                        for (const RecordedAnswer& a : newAnswers(tableRow.page))
                            check(a, tableRow.page, again, Plan::DropConnection, false, "dead link");
                    }
                    ++counts_.reopens;
                    if (link.reopenLink() != LinkOpenResult::Opened) fail("reopen after a drop failed");
                }
            }
            checkSilentListeners(tableRow.page);
            sim.clearFaults();
            settle(plan, sent);
        }
        link.shutdown();
        sim.stop();
    }

    std::printf("soak %s: %d transactions (%d single, %d continuous reads, %d stops, %d reopens)\n",
                tcp() ? "tcp" : "pty", counts_.transactions, counts_.singles, counts_.continuous,
                counts_.stops, counts_.reopens);
    for (const auto& [fault, n] : counts_.faults) std::printf("  fault %-28s %d\n", fault.c_str(), n);
    for (const auto& [outcome, n] : counts_.outcomes)
        std::printf("  outcome %-26s %d\n", outcome.c_str(), n);
    std::printf("  failures %d\n", counts_.failures);
    for (const std::string& f : counts_.failureTexts) std::printf("    %s\n", f.c_str());

    EXPECT_EQ(counts_.failures, 0);
    EXPECT_GT(counts_.transactions, 0);
    EXPECT_EQ(threadCount(), threadsBefore) << "threads left running";
}

INSTANTIATE_TEST_SUITE_P(Transports, Soak, ::testing::Values(Transport::Pty, Transport::Tcp),
                         [](const ::testing::TestParamInfo<Transport>& param) {
                             return param.param == Transport::Pty ? "Pty" : "Tcp";
                         });

}  // namespace
