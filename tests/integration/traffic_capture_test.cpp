// The engine's traffic capture against the simulator, through a relay of the test's own that
// records the wire: what the capture says went out and came in is byte for byte what passed,
// with the simulator's faults (corrupt, truncated, late, extra bytes, silence).
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <thread>

#include "link/device_link.h"
#include "link/traffic.h"
#include "sim/simulator.h"
#include "tests/support/recording_listener.h"
#include "tests/support/wire_tap.h"

using namespace kestrix::link;
using kestrix::sim::Fault;
using kestrix::sim::Simulator;
using kestrix::testing::RecordingListener;
using kestrix::testing::WireTap;

namespace {

constexpr int kAoAddress = 4;
constexpr int kTimeoutMs = 300;
constexpr int kLateMs = kTimeoutMs + 300;

enum class Transport { Serial, Tcp };

class CaptureTest : public ::testing::TestWithParam<Transport> {
protected:
    void SetUp() override {
        settings_.timeoutMs = kTimeoutMs;
        settings_.intervalMs = 0;
        settings_.comPort = 1;
        settings_.keepAlivePeriodMs = 1000;
        auto faults = sim_.faultSettings();
        faults.lateMs = kLateMs;
        sim_.setFaultSettings(faults);
        if (tcp()) {
            tap_ = WireTap::tcp(sim_.listenTcp("127.0.0.1", 0));
            settings_.useTcp = 1;
            settings_.setIpAddress("127.0.0.1");
            settings_.tcpPort = tap_->port();
        } else {
            tap_ = WireTap::serial(sim_.openPty());
            settings_.useTcp = 0;
            ports_.set(1, tap_->slave());
        }
        link_ = std::make_unique<DeviceLink>(settings_, ports_);
        ASSERT_EQ(link_->ensureLinkOpen(), LinkOpenResult::Opened);
    }
    bool tcp() const { return GetParam() == Transport::Tcp; }

    std::string runOnce(const Request& request) {
        RecordingListener listener;
        EXPECT_TRUE(link_->startTransaction(PageCode::Ao, request.bytes,
                                            request.expectedAnswerLength, 1, &listener));
        EXPECT_EQ(listener.waitForAnswers(1), 1u);
        link_->transactionEngine().join();
        const auto answers = listener.answers();
        return answers.empty() ? std::string("(none)") : answers.front().outcome;
    }

    Simulator sim_;
    std::unique_ptr<WireTap> tap_;
    LinkSettings settings_;
    ComPortMap ports_;
    std::unique_ptr<DeviceLink> link_;
};

std::string name(const ::testing::TestParamInfo<Transport>& info) {
    return info.param == Transport::Serial ? "Pty" : "Tcp";
}

TEST_P(CaptureTest, EveryByteOnTheWireIsCapturedInOrder) {
    TrafficRing ring(10'000);
    link_->transactionEngine().attachTraffic(&ring);
    const Request request =
        buildRequest(*findRequest(PageCode::Ao, RequestKind::Read), 1, kAoAddress);
    const std::optional<Fault> faults[] = {std::nullopt,      Fault::CorruptCrc,
                                           Fault::Truncate,   Fault::Late,
                                           Fault::ExtraBytes, Fault::Silence};
    std::vector<std::string> outcomes;
    for (const auto& fault : faults) {
        if (fault) sim_.injectFault(*fault);
        outcomes.push_back(runOnce(request));
        outcomes.push_back(runOnce(request));  // reads what the fault left on the line as stale
    }
    // The late answer of the last rows has come; a last run takes whatever is left.
    tap_->waitQuiet(kLateMs + 100);
    outcomes.push_back(runOnce(request));
    link_->transactionEngine().attachTraffic(nullptr);

    std::uint64_t cursor = 0;
    std::vector<TrafficEvent> events;
    EXPECT_EQ(ring.readFrom(cursor, events, 100'000), 0u);
    std::vector<std::uint8_t> sent, heard;
    std::map<std::uint64_t, std::vector<TrafficKind>> kindsByRun;
    std::vector<std::string> finished;
    for (std::size_t k = 0; k < events.size(); ++k) {
        const TrafficEvent& e = events[k];
        EXPECT_EQ(e.sequence, k);
        EXPECT_EQ(e.source, tcp() ? TrafficSource::Tcp : TrafficSource::Serial);
        EXPECT_EQ(e.page, PageCode::Ao);
        if (k > 0) {
            EXPECT_GE(e.monotonicUs, events[k - 1].monotonicUs);
        }
        kindsByRun[e.transaction].push_back(e.kind);
        auto& into = e.kind == TrafficKind::Sent ? sent : heard;
        into.insert(into.end(), e.bytes.begin(), e.bytes.end());
        if (e.kind == TrafficKind::Finished) finished.emplace_back(e.outcome);
    }
    EXPECT_EQ(sent, tap_->toController());
    EXPECT_EQ(heard, tap_->fromController());
    EXPECT_EQ(finished, outcomes);
    // Each run: stale input, its request, the chunks of its answer, how the wait ended, its end.
    ASSERT_EQ(kindsByRun.size(), outcomes.size());
    for (const auto& [run, kinds] : kindsByRun) {
        SCOPED_TRACE(run);
        std::size_t k = 0;
        while (k < kinds.size() && kinds[k] == TrafficKind::Discarded) ++k;
        ASSERT_LT(k, kinds.size());
        EXPECT_EQ(kinds[k++], TrafficKind::Sent);
        while (k < kinds.size() && kinds[k] == TrafficKind::Received) ++k;
        if (k < kinds.size() && kinds[k] == TrafficKind::TimedOut) ++k;
        ASSERT_EQ(k + 1, kinds.size());
        EXPECT_EQ(kinds[k], TrafficKind::Finished);
    }
    // The extra bytes (and on a pseudo-terminal the late answer) reach the capture as the next
    // run's stale input.
    const auto discardedRuns = std::count_if(kindsByRun.begin(), kindsByRun.end(), [](auto& r) {
        return r.second.front() == TrafficKind::Discarded;
    });
    EXPECT_GE(discardedRuns, 1);
}

TEST_P(CaptureTest, NothingIsCapturedWithoutARing) {
    TrafficRing ring(100);
    const Request request =
        buildRequest(*findRequest(PageCode::Ao, RequestKind::Read), 1, kAoAddress);
    link_->transactionEngine().attachTraffic(&ring);
    runOnce(request);
    const std::uint64_t attached = ring.nextSequence();
    link_->transactionEngine().attachTraffic(nullptr);
    runOnce(request);
    EXPECT_GE(attached, 3u);  // request, answer, end
    EXPECT_EQ(ring.nextSequence(), attached);
}

INSTANTIATE_TEST_SUITE_P(Transports, CaptureTest,
                         ::testing::Values(Transport::Serial, Transport::Tcp), name);

}  // namespace
