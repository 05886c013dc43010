#include "link/ping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/bytes.h"
#include "link/transaction_engine.h"

using namespace kestrix::link;

namespace {

// Internet checksum over big-endian words as it is checked on the wire: a packet with a sound
// checksum sums (with end-around carry) to 0xFFFF.
std::uint16_t wireSum(std::span<const std::uint8_t> b) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < b.size(); i += 2) {
        const std::uint32_t hi = b[i];
        const std::uint32_t lo = i + 1 < b.size() ? b[i + 1] : 0;
        sum += (hi << 8) | lo;
    }
    while (sum >> 16) sum = (sum & 0xFFFFu) + (sum >> 16);
    return static_cast<std::uint16_t>(sum);
}

TEST(internetChecksum, Rfc1071Example) {
    // RFC 1071's example words 0001 f203 f4f5 f6f7 sum to ddf2; the checksum 220d goes on the
    // wire as 22 0d, which is 0x0d22 stored low byte first.
    const std::vector<std::uint8_t> bytes{0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    EXPECT_EQ(internetChecksum(bytes), 0x0d22);
}

TEST(internetChecksum, OddLengthPadsTheLastByte) {
    const std::vector<std::uint8_t> bytes{0x12, 0x34, 0x56};
    std::vector<std::uint8_t> packet = bytes;
    packet.insert(packet.begin() + 2, {0, 0});  // room for a checksum after the first word
    putU16le(packet, 2, internetChecksum(packet));
    EXPECT_EQ(wireSum(packet), 0xFFFF);
}

TEST(PingRequest, LayoutOfTheFortyFiveBytes) {
    const PingRequest p = buildPingRequest(0x0102, 0x0304, 0xA1B2C3D4);
    ASSERT_EQ(p.size(), 45u);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(getU16le(p, 4), 0x0102);
    EXPECT_EQ(getU16le(p, 6), 0x0304);
    EXPECT_EQ(p[8], 0);
    EXPECT_EQ(getU32le(p, 9), 0xA1B2C3D4u);
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(p[13 + i], 0x20 + i) << "pattern byte " << i;
}

TEST(PingRequest, ChecksumIsSoundOnTheWireForManyCounters) {
    for (std::uint32_t n : {1u, 2u, 255u, 256u, 0x7FFFu, 0xFFFEu, 0xFFFFu}) {
        const auto id = static_cast<std::uint16_t>(n);
        const PingRequest p = buildPingRequest(id, id, n * 7919u);
        EXPECT_EQ(wireSum(p), 0xFFFF) << "counter " << n;
        PingRequest zeroed = p;
        zeroed[2] = zeroed[3] = 0;
        EXPECT_EQ(getU16le(p, 2), internetChecksum(zeroed));
    }
}

TEST(PingCounters, StartAtOneAndCountUpTogether) {
    // This process sends no ping before this test.
    const PingCounters first = takePingCounters();
    EXPECT_EQ(first.identifier, 1);
    EXPECT_EQ(first.sequence, 1);
    for (int i = 0; i < 5; ++i) {
        const PingCounters next = takePingCounters();
        EXPECT_EQ(next.identifier, first.identifier + 1 + i);
        EXPECT_EQ(next.sequence, next.identifier);
    }
}

// A request to a host that does not resolve is never filled, so it takes no counter values.
TEST(PingCounters, ARequestThatCannotGoOutLeavesThemAlone) {
    TransactionEngine engine;
    const PingCounters before = takePingCounters();
    engine.sendPingRequest("");
    EXPECT_EQ(takePingCounters().sequence, static_cast<std::uint16_t>(before.sequence + 1));
}

}  // namespace
