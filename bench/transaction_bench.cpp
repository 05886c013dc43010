// Time of one whole transaction (start to answer) against the simulator over a pseudo-terminal
// at 9600 and 115200 baud and over TCP loopback, for the 10-byte and the 266-byte exchanges,
// set against the wire time of request and answer at that baud (ten bits per byte).
//
//   kestrix-bench-transaction [--samples N] [--gap-ms MS] [--machine]
//
// --gap-ms leaves the link idle that long before each transaction, as between two clicks.
//
// --machine prints one tab-separated line per link and exchange instead of the table:
//   result LINK BAUD EXCHANGE REQUEST_BYTES ANSWER_BYTES SAMPLES MEDIAN_MS P95_MS FAILURES
// (BAUD 0 for TCP), which kestrix-bench reads.
//
// --parts runs the pseudo-terminal at 9600 baud once more with the engine's traffic capture
// attached, and splits each transaction by its stamps (machine form, milliseconds):
//   part EXCHANGE WHAT MEDIAN P95
// WHAT: "wake" start to the request written (the worker's wake-up and the write), "line" the
// request written to the answer's last chunk read, less the wire time (the simulator, the
// pseudo-terminal, the worker's wake-up for that chunk), "tail" the last chunk to onAnswer.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/device_link.h"
#include "link/frame.h"
#include "link/traffic.h"
#include "sim/simulator.h"

using namespace kestrix;
using Clock = std::chrono::steady_clock;

namespace {

class WaitingListener : public link::TransactionListener {
  public:
    void onAnswer(link::PageCode, std::span<const std::uint8_t>, int received,
                  std::string_view outcome) override {
        std::lock_guard lock(mutex_);
        done_ = true;
        at_ = Clock::now();
        received_ = received;
        ok_ = outcome == link::kOutcomeOk;
        changed_.notify_all();
    }
    bool wait(Clock::time_point& at, int& received) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
        at = at_;
        received = received_;
        const bool ok = done_ && ok_;
        done_ = false;
        return ok;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool ok_ = false;
    int received_ = 0;
    Clock::time_point at_;
};

struct Exchange {
    const char* name;
    const char* key;  // one word, for --machine
    link::Request request;
};

struct Result {
    double medianMs, p95Ms;
    int failures;
};

// Median and 95th percentile, nearest rank.
std::pair<double, double> quantiles(std::vector<double> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) {
        return v[std::min(v.size() - 1,
                          static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95)};
}

struct Parts {
    std::vector<double> wake, line, tail;
};

// The stamps of one transaction in the ring: the request written and the last chunk read.
void split(const link::TrafficRing& ring, std::uint64_t& cursor, Clock::time_point start,
           Clock::time_point end, double wireMs, Parts& parts) {
    std::vector<link::TrafficEvent> events;
    ring.readFrom(cursor, events);
    std::int64_t sent = -1, last = -1;
    for (const link::TrafficEvent& e : events) {
        if (e.kind == link::TrafficKind::Sent) sent = e.monotonicUs;
        if (e.kind == link::TrafficKind::Received) last = e.monotonicUs;
    }
    if (sent < 0 || last < 0) return;
    const auto us = [](Clock::time_point t) {
        return static_cast<double>(
            std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count());
    };
    parts.wake.push_back((static_cast<double>(sent) - us(start)) / 1000.0);
    parts.line.push_back(static_cast<double>(last - sent) / 1000.0 - wireMs);
    parts.tail.push_back((us(end) - static_cast<double>(last)) / 1000.0);
}

Result measure(link::DeviceLink& device, const link::Request& request, int samples, int gapMs,
               const link::TrafficRing* ring = nullptr, double wireMs = 0,
               Parts* parts = nullptr) {
    WaitingListener listener;
    std::uint64_t cursor = ring ? ring->nextSequence() : 0;
    std::vector<double> ms;
    int failures = 0;
    for (int i = 0; i < samples; ++i) {
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const auto start = Clock::now();
        if (!device.startTransaction(link::PageCode::AiCalibration, request.bytes,
                                     request.expectedAnswerLength, 1, &listener)) {
            ++failures;
            continue;
        }
        Clock::time_point end;
        int received = 0;
        const bool ok = listener.wait(end, received);
        device.transactionEngine().join();
        if (!ok) {
            ++failures;  // its time says nothing about a sound exchange
            continue;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        if (ring && parts) split(*ring, cursor, start, end, wireMs, *parts);
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {0, 0, failures};
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5))];
    };
    return {at(0.5), at(0.95), failures};
}

}  // namespace

int main(int argc, char** argv) {
    int samples = 20;
    bool machine = false;
    bool withParts = false;
    int gapMs = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
            samples = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--gap-ms") == 0 && i + 1 < argc) {
            gapMs = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--machine") == 0) {
            machine = true;
        } else if (std::strcmp(argv[i], "--parts") == 0) {
            withParts = true;
        } else {
            std::fprintf(stderr, "usage: %s [--samples N] [--gap-ms MS] [--machine] [--parts]\n",
                         argv[0]);
            return 2;
        }
    }

    // A module whose reads of block 161 are answered as the AI calibration page waits for them.
    constexpr int kAiCalibration = 2;
    constexpr int kPi = 6;
    // The longest request carries the calibration block as the module holds it.
    const std::vector<std::uint8_t> calibrationBlock =
        sim::Simulator().calibrationBlock(kAiCalibration, 161);
    const Exchange exchanges[] = {
        {"10-byte (initialise)", "initialise-10/10",
         link::buildRequest(*link::findRequest(link::PageCode::Pi, link::RequestKind::Initialise),
                            1, kPi)},
        {"266-byte (calibration block)", "flash-read-10/266",
         link::buildRequest(
             *link::findRequest(link::PageCode::AiCalibration, link::RequestKind::ReadFlashBlock),
             1, kAiCalibration)},
        {"266-byte request (block write)", "flash-write-266/10",
         link::buildRequest(
             *link::findRequest(link::PageCode::AiCalibration, link::RequestKind::WriteFlashBlock),
             1, kAiCalibration, calibrationBlock)},
    };

    struct Setup {
        const char* name;
        int baud;  // 0: TCP
    };
    const Setup setups[] = {{"pty 9600", 9600}, {"pty 115200", 115200}, {"tcp loopback", 0}};

    if (!machine) {
        std::printf("%d samples each; wire time = (request + answer) bytes x 10 bits / baud\n",
                    samples);
        std::printf("%-13s %-31s %7s %9s %9s %9s %11s %7s\n", "link", "exchange", "bytes",
                    "wire ms", "median", "p95", "overhead", "ratio");
    }
    for (const Setup& setup : setups) {
        sim::Simulator simulator;
        link::LinkSettings settings;
        settings.timeoutMs = 5000;
        settings.intervalMs = 0;
        settings.comPort = 1;
        link::ComPortMap ports;
        if (setup.baud > 0) {
            settings.useTcp = 0;
            settings.baudRate = setup.baud;
            ports.set(1, simulator.openPty(setup.baud));
        } else {
            settings.useTcp = 1;
            settings.setIpAddress("127.0.0.1");
            settings.tcpPort = simulator.listenTcp();
            settings.keepAlivePeriodMs = 100;
        }
        link::DeviceLink device(settings, ports);
        if (device.ensureLinkOpen() == link::LinkOpenResult::Failed) {
            std::fprintf(stderr, "%s: the link cannot be opened\n", setup.name);
            return 1;
        }
        for (const Exchange& e : exchanges) {
            const int bytes = e.request.length() + e.request.expectedAnswerLength;
            const Result r = measure(device, e.request, samples, gapMs);
            if (machine) {
                std::printf("result\t%s\t%d\t%s\t%d\t%d\t%d\t%.4f\t%.4f\t%d\n", setup.name,
                            setup.baud, e.key, e.request.length(), e.request.expectedAnswerLength,
                            samples, r.medianMs, r.p95Ms, r.failures);
                continue;
            }
            if (setup.baud > 0) {
                const double wire = bytes * 10.0 * 1000.0 / setup.baud;
                std::printf("%-13s %-31s %7d %9.1f %9.1f %9.1f %11.1f %7.2f", setup.name, e.name,
                            bytes, wire, r.medianMs, r.p95Ms, r.medianMs - wire, r.medianMs / wire);
            } else {
                std::printf("%-13s %-31s %7d %9s %9.2f %9.2f %11s %7s", setup.name, e.name, bytes,
                            "-", r.medianMs, r.p95Ms, "-", "-");
            }
            if (r.failures) std::printf("  (%d runs not \"通讯正常\")", r.failures);
            std::printf("\n");
        }
    }
    if (withParts) {
        sim::Simulator simulator;
        link::LinkSettings settings;
        settings.timeoutMs = 5000;
        settings.intervalMs = 0;
        settings.comPort = 1;
        settings.baudRate = 9600;
        link::ComPortMap ports;
        ports.set(1, simulator.openPty(9600));
        link::DeviceLink device(settings, ports);
        if (device.ensureLinkOpen() == link::LinkOpenResult::Failed) return 1;
        link::TrafficRing ring;
        device.transactionEngine().attachTraffic(&ring);
        for (const Exchange& e : exchanges) {
            const double wire = (e.request.length() + e.request.expectedAnswerLength) * 10.0 *
                                1000.0 / 9600;
            Parts parts;
            measure(device, e.request, samples, gapMs, &ring, wire, &parts);
            for (const auto& [what, values] :
                 {std::pair{"wake", &parts.wake}, std::pair{"line", &parts.line},
                  std::pair{"tail", &parts.tail}}) {
                const auto [median, p95] = quantiles(*values);
                std::printf("part\t%s\t%s\t%.4f\t%.4f\n", e.key, what, median, p95);
            }
        }
        device.transactionEngine().attachTraffic(nullptr);
    }
    return 0;
}
