#include "link/crc16.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "link/frame.h"

using kestrix::link::AnswerIsSound;
using kestrix::link::AppendCrc;
using kestrix::link::Crc16;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Crc16, CatalogueCheckValueAndEmptyInput) {
    EXPECT_EQ(Crc16(Bytes("123456789")), 0x4B37);
    EXPECT_EQ(Crc16({}), 0xFFFF);
}

TEST(Crc16, StoredLowByteFirstAndCheckedOverWholeAnswer) {
    std::vector<std::uint8_t> frame{0x01, 0x89, 0x00, 0xA7, 0x01, 0x00, 0x00, 0x00};
    const std::uint16_t crc = Crc16(frame);
    AppendCrc(frame);
    EXPECT_EQ(frame[8], crc & 0xFF);
    EXPECT_EQ(frame[9], crc >> 8);
    EXPECT_TRUE(AnswerIsSound(frame));

    std::swap(frame[8], frame[9]);
    EXPECT_FALSE(AnswerIsSound(frame)) << "high byte first must fail";
    std::swap(frame[8], frame[9]);
    frame[3] ^= 0x01;
    EXPECT_FALSE(AnswerIsSound(frame)) << "a flipped bit must fail";
}

}  // namespace
