/*
 * Checks that request frames are built byte for byte as a hand-written table expects, and that
 * they are rewrapped correctly for the network. Each row is looked up in the production table,
 * built with and without the flash flag, and compared field by field. A frame is eight head bytes,
 * the data and a two-byte CRC, so its length is the data size plus ten. The network form drops the
 * CRC and puts six bytes in front.
 */
#include "link/frame.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "link/crc16.h"

using namespace kestrix::link;

namespace {

struct Row {
    PageCode page;
    RequestKind kind;
    // command is expected without the flash flag and flashCommand with it. lengthByte is kept
    // apart from data because the two can differ: the AiCalibration WriteFlashBlock row sends 256
    // data bytes with 0 in the length byte. Both lengths count whole frames, so 156 data bytes
    // make a request of 8 + 156 + 2 = 166.
    int block, command, flashCommand, lengthByte, data, requestLength, answerLength;
};

// Every request that the pages send, with its lengths.
const Row kRows[] = {
    {PageCode::System, RequestKind::ReadSystemInfo, 1, 1, 1, 0, 0, 10, 22},
    {PageCode::RtdCalibration, RequestKind::Read, 163, 1, 3, 0, 0, 10, 166},
    {PageCode::RtdCalibration, RequestKind::Write, 163, 2, 4, 156, 156, 166, 10},
    {PageCode::RtdCalibration, RequestKind::Initialise, 163, 5, 5, 0, 0, 10, 10},
    {PageCode::AiAcquisition, RequestKind::Read, 161, 1, 3, 0, 0, 10, 210},
    {PageCode::AiAcquisition, RequestKind::Write, 161, 2, 4, 96, 96, 106, 10},
    {PageCode::AiAcquisition, RequestKind::Initialise, 161, 5, 5, 0, 0, 10, 10},
    {PageCode::Ao, RequestKind::Read, 166, 1, 3, 0, 0, 10, 134},
    {PageCode::Ao, RequestKind::Write, 166, 2, 4, 124, 124, 134, 10},
    {PageCode::Ao, RequestKind::Initialise, 166, 5, 5, 0, 0, 10, 10},
    {PageCode::RtdAcquisition, RequestKind::Read, 164, 1, 3, 0, 0, 10, 150},
    {PageCode::RtdAcquisition, RequestKind::Write, 164, 2, 4, 140, 140, 150, 10},
    {PageCode::RtdAcquisition, RequestKind::Initialise, 164, 5, 5, 0, 0, 10, 10},
    {PageCode::Pi, RequestKind::Read, 167, 1, 3, 0, 0, 10, 98},
    {PageCode::Pi, RequestKind::Write, 167, 2, 4, 88, 88, 98, 10},
    {PageCode::Pi, RequestKind::Initialise, 167, 5, 5, 0, 0, 10, 10},
    {PageCode::RtdEngineering, RequestKind::Read, 165, 1, 3, 0, 0, 10, 190},
    {PageCode::RtdEngineering, RequestKind::Write, 165, 2, 4, 180, 180, 190, 10},
    {PageCode::RtdEngineering, RequestKind::Initialise, 165, 5, 5, 0, 0, 10, 10},
    {PageCode::AiEngineering, RequestKind::Read, 162, 1, 3, 0, 0, 10, 162},
    {PageCode::AiEngineering, RequestKind::Write, 162, 2, 4, 152, 152, 162, 10},
    {PageCode::AiEngineering, RequestKind::Initialise, 162, 5, 5, 0, 0, 10, 10},
    {PageCode::AiCalibration, RequestKind::Initialise, 161, 5, 5, 0, 0, 10, 10},
    {PageCode::AiCalibration, RequestKind::ReadFlashBlock, 161, 3, 3, 0, 0, 10, 266},
    {PageCode::AiCalibration, RequestKind::WriteFlashBlock, 161, 4, 4, 0, 256, 266, 10},
    {PageCode::AiCalibration, RequestKind::ReadRawValues, 161, 1, 1, 0, 0, 10, 26},
    {PageCode::AoCalibration, RequestKind::Initialise, 166, 5, 5, 0, 0, 10, 10},
    {PageCode::AoCalibration, RequestKind::ReadFlashBlock, 166, 3, 3, 0, 0, 10, 138},
    {PageCode::AoCalibration, RequestKind::WriteFlashBlock, 166, 4, 4, 0, 128, 138, 10},
    {PageCode::AoCalibration, RequestKind::WriteRawValues, 166, 2, 2, 0, 8, 18, 10},
    {PageCode::PowerMeter, RequestKind::ReadMeterValues, 169, 3, 3, 0, 0, 10, 138},
    {PageCode::PowerMeter, RequestKind::Initialise, 169, 5, 5, 0, 0, 10, 10},
    {PageCode::PowerMeter, RequestKind::CalibrateUip, 169, 2, 2, 0, 36, 46, 10},
    {PageCode::PowerMeter, RequestKind::CalibratePowerFactor, 169, 4, 4, 0, 12, 22, 10},
};

TEST(requestTable, HoldsExactlyTheRequestsOfThePages) {
    // Equal counts rule out extra entries only together with the next test, which looks up each of
    // these distinct page and kind pairs.
    EXPECT_EQ(requestTable().size(), std::size(kRows));
}

TEST(requestTable, EveryRequestBuildsWithItsLengthsHeadAndCrc) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(pageCodeName(row.page)) + " kind " +
                     std::to_string(static_cast<int>(row.kind)));
        const RequestRow* tableRow = findRequest(row.page, row.kind);
        // Must end the test on null, as the pointer is dereferenced below.
        ASSERT_NE(tableRow, nullptr);
        for (bool flash : {false, true}) {
            std::vector<std::uint8_t> data(static_cast<std::size_t>(row.data), 0x5A);
            // Station and address are both wider than a byte, so the checks below show that the
            // upper bits are cut: 0x1203 gives 0x03 and 0x2A5 gives 0xA5.
            const Request r = buildRequest(*tableRow, 0x1203, 0x2A5, data, flash);
            // Must stop here on a mismatch, because the last index read below is 9 + data.
            ASSERT_EQ(r.length(), row.requestLength);
            EXPECT_EQ(r.expectedAnswerLength, row.answerLength);
            EXPECT_EQ(r.bytes[0], 0x03) << "station keeps its low eight bits";
            EXPECT_EQ(r.bytes[1], 137);
            EXPECT_EQ(r.bytes[2], 0xA5) << "address keeps its low eight bits";
            EXPECT_EQ(r.bytes[3], row.block);
            EXPECT_EQ(r.bytes[4], flash ? row.flashCommand : row.command);
            EXPECT_EQ(r.bytes[5], 0);
            EXPECT_EQ(r.bytes[6], 0);
            EXPECT_EQ(r.bytes[7], row.lengthByte);
            // The CRC follows the data and covers everything before it, low byte first. For a Pi
            // write with 88 data bytes it sits at 96 and 97 of 98.
            const std::size_t crcAt = static_cast<std::size_t>(8 + row.data);
            const std::uint16_t crc = crc16(std::span(r.bytes).first(crcAt));
            EXPECT_EQ(r.bytes[crcAt], crc & 0xFF);
            EXPECT_EQ(r.bytes[crcAt + 1], crc >> 8);
        }
    }
}

TEST(requestTable, DataOfTheWrongSizeIsRefused) {
    const RequestRow* tableRow = findRequest(PageCode::Pi, RequestKind::Write);
    // One byte less than the 88 that a Pi write carries.
    std::vector<std::uint8_t> shortData(87);
    EXPECT_THROW(buildRequest(*tableRow, 1, 0, shortData), std::invalid_argument);
}

TEST(RequestFrame, AddressOf256ReachesTheFrameAsZero) {
    const Request r = buildRequest(*findRequest(PageCode::Pi, RequestKind::Read), 1, 256);
    EXPECT_EQ(r.bytes[2], 0);
}

TEST(NetworkForm, LongestRequestGoesOutAs270BytesWithPrefixByte5Of8) {
    const RequestRow* tableRow = findRequest(PageCode::AiCalibration, RequestKind::WriteFlashBlock);
    std::vector<std::uint8_t> data(256);
    // Counting values make a lost or shifted byte visible in the comparison with the frame.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
    const Request r = buildRequest(*tableRow, 1, 0, data);
    ASSERT_EQ(r.length(), 266);
    const auto net = toNetworkForm(r.bytes);
    // Six prefix bytes plus the 266 of the frame less its two CRC bytes.
    ASSERT_EQ(net.size(), 270u);
    EXPECT_EQ(std::vector<std::uint8_t>(net.begin(), net.begin() + 5),
              std::vector<std::uint8_t>(5, 0));
    EXPECT_EQ(net[5], 8);  // low eight bits of 264
    EXPECT_EQ(std::vector<std::uint8_t>(net.begin() + 6, net.end()),
              std::vector<std::uint8_t>(r.bytes.begin(), r.bytes.end() - 2))
        << "the frame follows without its CRC";
}

TEST(NetworkForm, ShortRequest) {
    const Request r = buildRequest(*findRequest(PageCode::Pi, RequestKind::Read), 1, 0);
    const auto net = toNetworkForm(r.bytes);
    ASSERT_EQ(net.size(), 14u);
    // The ten-byte frame has eight bytes without its CRC, so here the value fits whole; the
    // longest request shows the same 8 only because 264 loses its upper bit.
    EXPECT_EQ(net[5], 8);
}

}  // namespace
