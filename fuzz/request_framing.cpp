// The simulator's request parser on any byte stream, fed in chunks of any size over both
// framings: every frame it finds is one the table allows, the controller's answer to it has the
// table's length, and bytes that are no frame are skipped without a hang.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "link/crc16.h"
#include "link/frame.h"
#include "sim/request_framing.h"
#include "sim/simulator.h"

using namespace kestrix;
using kestrix::fuzz::FuzzInput;

namespace {

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
}

sim::Simulator& Controller() {
    static sim::Simulator simulator;
    return simulator;
}

sim::AnswerMode ModeOf(int address) {
    const sim::ModuleSlot* slot = Controller().moduleMap().find(address);
    return slot ? slot->mode : sim::AnswerMode::Parameters;
}

void checkFrame(const std::vector<std::uint8_t>& frame, bool tcp) {
    require(frame.size() >= static_cast<std::size_t>(link::kHeadLength + link::kCrcLength),
            "a frame has its head and CRC");
    require(frame[1] == link::kFunctionCode, "a frame carries the function code");
    const link::RequestRow* tableRow =
        sim::resolveRequest(frame[3], frame[4], frame[7], ModeOf(frame[2]));
    // On TCP the prefix's length wins where it disagrees with the table.
    if (tableRow && !tcp) {
        require(frame.size() == static_cast<std::size_t>(tableRow->requestLength()),
                "a known request has the table's length");
    }
    const auto answer = Controller().Answer(frame);
    if (!answer) return;
    require(tableRow != nullptr, "only requests of the table are answered");
    require(link::crc16(*answer) == 0, "answers carry a sound CRC");
    require(answer->size() == static_cast<std::size_t>(tableRow->expectedAnswerLength),
            "an answer has the length its page waits for");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    const bool tcp = in.u8() & 1;
    sim::SerialFramer serial(ModeOf);
    sim::TcpFramer network(ModeOf);
    std::size_t fed = 0;
    std::size_t framed = 0;
    while (!in.empty()) {
        const std::vector<std::uint8_t> chunk = in.bytes(1 + in.u8() % 64);
        fed += chunk.size();
        if (tcp)
            network.feed(chunk);
        else
            serial.feed(chunk);
        // Each frame takes bytes off the stream: the loop ends.
        while (auto frame = tcp ? network.next() : serial.next()) {
            // On TCP the stream held the prefix and no CRC.
            framed += frame->size() + (tcp ? link::kNetworkPrefixLength - link::kCrcLength : 0);
            require(framed <= fed, "frames are made of bytes that came");
            checkFrame(*frame, tcp);
        }
    }
    return 0;
}
