/*
 * Checks the CRC alone, then as the two bytes that close an answer, where wrong order or a changed
 * bit must be noticed.
 */
#include "link/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "link/frame.h"

using kestrix::link::answerIsSound;
using kestrix::link::appendCrc;
using kestrix::link::crc16;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(crc16, CatalogueCheckValueAndEmptyInput) {
    EXPECT_EQ(crc16(Bytes("123456789")), 0x4B37);
    // With no bytes to work in, the start value 0xFFFF comes back unchanged.
    EXPECT_EQ(crc16({}), 0xFFFF);
}

TEST(crc16, StoredLowByteFirstAndCheckedOverWholeAnswer) {
    std::vector<std::uint8_t> frame{0x01, 0x89, 0x00, 0xA7, 0x01, 0x00, 0x00, 0x00};
    // Taken before appendCrc, which lengthens the frame from 8 to 10 bytes.
    const std::uint16_t crc = crc16(frame);
    appendCrc(frame);
    EXPECT_EQ(frame[8], crc & 0xFF);
    EXPECT_EQ(frame[9], crc >> 8);
    EXPECT_TRUE(answerIsSound(frame));

    std::swap(frame[8], frame[9]);
    EXPECT_FALSE(answerIsSound(frame)) << "high byte first must fail";
    // Swapped back so that the flipped bit is the only damage.
    std::swap(frame[8], frame[9]);
    frame[3] ^= 0x01;
    EXPECT_FALSE(answerIsSound(frame)) << "a flipped bit must fail";
}

}  // namespace
