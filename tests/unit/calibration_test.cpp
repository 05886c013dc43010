/*
 * Checks the conversions between the text of the calibration grids and the little-endian bytes of
 * their blocks, for AI, AO and the power meter, and the ring that averages raw samples. The grid
 * tests start from default rows or fill their own, turn the grid into a block with the read-fields
 * functions and inspect single fields by offset; the show-block functions go the other way. The
 * ring tests feed samples and compare the means with a window summed separately or with worked
 * values. The meter tests hold the field table and the display against a layout written out by
 * hand.
 */
#include "blocks/calibration.h"

#include <gtest/gtest.h>

#include <deque>
#include <numeric>
#include <random>
#include <set>
#include <utility>

#include "link/bytes.h"

using namespace kestrix::blocks::calibration;
namespace kl = kestrix::link;

namespace {

AiGrid aiDefaults(AiChannelType type = AiChannelType::Current) {
    AiGrid grid;
    grid.fill(aiDefaultRow(type));
    return grid;
}

// Byte place of a field in the whole block: the channel counts from 0 and the offset is the one
// within its record.
std::size_t aiAt(int channel, std::size_t offset) { return kAiRecordBytes * channel + offset; }
std::size_t aoAt(int channel, std::size_t offset) { return kAoRecordBytes * channel + offset; }

TEST(AiCalibration, DefaultRowsDifferOnlyInTheLastFourValueColumns) {
    const AiRow current = aiDefaultRow(AiChannelType::Current);
    const AiRow voltage = aiDefaultRow(AiChannelType::Voltage);
    EXPECT_EQ(current, (AiRow{"10", "10000", "50000", "", "", "4", "20", "3.5", "22.5", "0"}));
    EXPECT_EQ(voltage, (AiRow{"10", "10000", "50000", "", "", "0", "10", "0", "11", "0"}));
}

TEST(AiCalibration, OffsetGoesIntoBothRawValuesKeepingTheLow16Bits) {
    // Each sum is cut to its low 16 bits: 65534 + 5 = 65539 becomes 3, and 0 - 1 becomes 65535.
    // Text is read as far as it is a whole number, so 9.9 counts as 9 and x as 0; with the offset
    // 7 from " +7abc", 9.9 gives 16.
    struct Case {
        const char* offset;
        const char* rawLower;
        const char* rawUpper;
        std::uint16_t lower;
        std::uint16_t upper;
    } cases[] = {
        {"5", "1000", "65534", 1005, 3},
        {"-5", "1000", "65534", 995, 65529},
        {"0", "", "", 0, 0},
        {"", "12", "x", 12, 0},
        {"-1", "0", "65536", 65535, 65535},
        {" +7abc", "  3", "9.9", 10, 16},
        {"99999999999999999999999", "1", "0", 0, 65535},  // saturated offset, no overflow
    };
    for (const Case& c : cases) {
        AiGrid grid = aiDefaults();
        grid[2][kAiOffset] = c.offset;
        grid[2][kAiRawLower] = c.rawLower;
        grid[2][kAiRawUpper] = c.rawUpper;
        const AiBlock block = aiReadFields(grid);
        EXPECT_EQ(kl::getU16le(block, aiAt(2, 8)), c.lower) << "offset " << c.offset;
        EXPECT_EQ(kl::getU16le(block, aiAt(2, 10)), c.upper) << "offset " << c.offset;
        // The other rows have offset "0" and empty raw values.
        EXPECT_EQ(kl::getU16le(block, aiAt(1, 8)), 0);
    }
}

TEST(AiCalibration, ReadFieldsPutsEachColumnInItsPlaceAndZeroesTheRest) {
    AiGrid grid;
    for (int k = 0; k < kAiChannels; ++k) {
        // The expected values 10 + n, 20 + n and so on hold only for a one-digit n: channel 3
        // gives "13", but a tenth channel would give "110" where 20 is expected.
        const std::string n = std::to_string(k + 1);
        // Halves are exact in single precision.
        grid[k] = {n,
                   "1" + n,
                   "2" + n,
                   "3" + n,
                   "4" + n,
                   "5" + n + ".5",
                   "6" + n + ".5",
                   "7" + n + ".5",
                   "8" + n + ".5",
                   "0"};
    }
    const AiBlock block = aiReadFields(grid);
    for (int k = 0; k < kAiChannels; ++k) {
        const int n = k + 1;
        EXPECT_EQ(kl::getU16le(block, aiAt(k, 0)), 0) << "not used";
        EXPECT_EQ(kl::getU16le(block, aiAt(k, 2)), n);
        EXPECT_EQ(kl::getU16le(block, aiAt(k, 4)), 10 + n);
        EXPECT_EQ(kl::getU16le(block, aiAt(k, 6)), 20 + n);
        EXPECT_EQ(kl::getU16le(block, aiAt(k, 8)), 30 + n);
        EXPECT_EQ(kl::getU16le(block, aiAt(k, 10)), 40 + n);
        EXPECT_EQ(kl::getF32le(block, aiAt(k, 12)), 50.5f + static_cast<float>(n));
        EXPECT_EQ(kl::getF32le(block, aiAt(k, 16)), 60.5f + static_cast<float>(n));
        EXPECT_EQ(kl::getF32le(block, aiAt(k, 20)), 70.5f + static_cast<float>(n));
        EXPECT_EQ(kl::getF32le(block, aiAt(k, 24)), 80.5f + static_cast<float>(n));
        EXPECT_EQ(kl::getU32le(block, aiAt(k, 28)), 0u) << "not used";
    }
}

TEST(AiCalibration, SixteenBitColumnsWrapWithoutAMessage) {
    AiGrid grid = aiDefaults();
    grid[0][kAiStandardLower] = "-1";
    grid[0][kAiStandardUpper] = "70000";
    grid[0][kAiDamping] = "not a number";
    const AiBlock block = aiReadFields(grid);
    EXPECT_EQ(kl::getU16le(block, aiAt(0, 4)), 65535);
    EXPECT_EQ(kl::getU16le(block, aiAt(0, 6)), 70000 - 65536);
    EXPECT_EQ(kl::getU16le(block, aiAt(0, 2)), 0);
    // The block keeps no sign, so the -1 typed above comes back as 65535.
    EXPECT_EQ(aiShowBlock(block)[0][kAiStandardLower], "65535");
}

TEST(AiCalibration, ShowBlockRoundsFloatsToTwoDecimalsAndTheNextWriteSendsThose) {
    AiBlock block{};
    // The float nearest to 4.005 is about 4.0050001, just above the halfway point, so it shows as
    // 4.01.
    kl::putF32le(block, aiAt(4, 12), 4.005f);
    kl::putU16le(block, aiAt(4, 8), 65535);
    kl::putU16le(block, aiAt(4, 0), 0xBEEF);       // not shown
    kl::putU32le(block, aiAt(4, 28), 0xFFFFFFFF);  // not shown
    const AiGrid grid = aiShowBlock(block);
    EXPECT_EQ(grid[4][kAiCalLower], "4.01");
    EXPECT_EQ(grid[4][kAiRawLower], "65535");
    // The block has no field for the offset: a write has already added it to the raw values, and
    // showing 0 keeps the next write from adding it a second time.
    EXPECT_EQ(grid[4][kAiOffset], "0");
    EXPECT_EQ(grid[4][kAiDamping], "0");
    // Showing a block and writing it back does not preserve it: the float becomes the rounded
    // 4.01, and the two fields that are not shown go out as 0 whatever they held.
    const AiBlock back = aiReadFields(grid);
    EXPECT_EQ(kl::getF32le(back, aiAt(4, 12)), 4.01f);
    EXPECT_EQ(kl::getU16le(back, aiAt(4, 0)), 0);
    EXPECT_EQ(kl::getU32le(back, aiAt(4, 28)), 0u);
}

// One sample with a value of its own per channel, 100 apart, so that mixed-up channels show in the
// means. The eighth channel gets base + 700, so a base above 64835 would wrap.
std::array<std::uint16_t, kAiChannels> sample(std::uint16_t base) {
    std::array<std::uint16_t, kAiChannels> s{};
    for (int ch = 0; ch < kAiChannels; ++ch) s[ch] = static_cast<std::uint16_t>(base + 100 * ch);
    return s;
}

TEST(RawSampleRing, MeanOfAllSoFarThenOfTheLastTen) {
    RawSampleRing ring;
    EXPECT_EQ(ring.means(), (std::array<std::uint32_t, kAiChannels>{}));
    // The reference keeps the last ten bases and sums them afresh each time. The bases grow with
    // the square of i, so a window one sample too long or too short gives another mean: after 11
    // samples the first base, 1007, has dropped out and the mean is 13535 / 10 = 1353.
    std::deque<std::uint32_t> window;
    for (std::uint16_t i = 1; i <= 25; ++i) {
        const std::uint16_t base = static_cast<std::uint16_t>(1000 + 7 * i * i);
        ring.take(sample(base));
        window.push_back(base);
        if (window.size() > 10) window.pop_front();
        const std::uint32_t sum = std::accumulate(window.begin(), window.end(), 0u);
        const auto means = ring.means();
        for (int ch = 0; ch < kAiChannels; ++ch) {
            EXPECT_EQ(means[ch], (sum + 100u * ch * window.size()) / window.size())
                << "after " << i << " samples, channel " << ch + 1;
        }
    }
}

TEST(RawSampleRing, FirstSampleShownAsItIsAndMeansTruncate) {
    RawSampleRing ring;
    ring.take(sample(200));
    EXPECT_EQ(ring.means()[0], 200u);
    ring.take(sample(202));
    ring.take(sample(202));
    EXPECT_EQ(ring.means()[0], 201u) << "201.33 truncated";
    ring.reset();
    // Without the reset the mean would be (200 + 202 + 202 + 7) / 4 = 152.
    ring.take(sample(7));
    EXPECT_EQ(ring.means()[0], 7u) << "a new read starts over";
}

TEST(RawSampleRing, FullScaleReadingsDoNotOverflowTheSum) {
    RawSampleRing ring;
    // Ten times 65535 is 655350, far beyond 16 bits, so the sum has to be wider than the samples.
    for (int i = 0; i < 10; ++i)
        ring.take(std::array<std::uint16_t, kAiChannels>{65535, 65535, 65535, 65535, 65535, 65535,
                                                         65535, 65535});
    EXPECT_EQ(ring.means()[7], 65535u);
}

TEST(RawSampleRing, TakesTheEightLittleEndianValuesOfAnAnswer) {
    // The step 0x101 changes both the low and the high byte from channel to channel, and 0x34
    // differs from 0x12, so swapped bytes or channels would show. After a single sample the mean
    // is the sample itself.
    std::array<std::uint8_t, RawSampleRing::kSampleBytes> bytes{};
    for (int ch = 0; ch < kAiChannels; ++ch)
        kl::putU16le(bytes, 2 * ch, static_cast<std::uint16_t>(0x1234 + ch * 0x101));
    RawSampleRing ring;
    ring.take(bytes);
    for (int ch = 0; ch < kAiChannels; ++ch) EXPECT_EQ(ring.means()[ch], 0x1234u + ch * 0x101u);
}

// A sample count of 16 bits would come back to 0 after 65 536 answers: the next mean would
// divide by zero, and the slot order would jump. The ring keeps its slot and its fill apart.
TEST(RawSampleRing, RunsBeyondSixteenBitsOfAnswersWithTheRightMean) {
    RawSampleRing ring;
    std::mt19937 random(42);
    std::uniform_int_distribution<int> noise(0, 200);
    std::deque<std::uint16_t> window;
    // 131089 answers take a 16-bit count past its end twice. A slot taken from such a count would
    // go from 65535 % 10 = 5 to 0 instead of 6.
    constexpr int kAnswers = 65536 * 2 + 17;
    for (int i = 0; i < kAnswers; ++i) {
        const auto v = static_cast<std::uint16_t>(30000 + noise(random));
        ring.take(sample(v));
        window.push_back(v);
        if (window.size() > 10) window.pop_front();
        // The means are compared from answer 65532 to 65550, around the point where a 16-bit count
        // would wrap, and once more after the loop.
        if (i > 65530 && i < 65550) {
            const std::uint32_t sum = std::accumulate(window.begin(), window.end(), 0u);
            ASSERT_EQ(ring.means()[0], sum / 10u) << "answer " << i + 1;
        }
    }
    const std::uint32_t sum = std::accumulate(window.begin(), window.end(), 0u);
    EXPECT_EQ(ring.means()[0], sum / 10u);
    // The fourth channel is 300 above the first in each of the ten samples, hence 3000 in the sum.
    EXPECT_EQ(ring.means()[3], (sum + 3000u) / 10u);
    EXPECT_EQ(ring.filledSlots(), 10);
    EXPECT_EQ(ring.samplesTaken(), static_cast<std::uint64_t>(kAnswers));
}

// ---------------------------------------------------------------------------------------------

AoGrid aoDefaults() {
    AoGrid grid;
    grid.fill(aoDefaultRow());
    return grid;
}

TEST(AoCalibration, DefaultRow) {
    EXPECT_EQ(aoDefaultRow(), (AoRow{"10000", "50000", "13000", "65000", "", "", "0"}));
}

TEST(AoCalibration, RawWriteTakesOneColumnWithoutTheOffset) {
    AoGrid grid = aoDefaults();
    // 65000 is 0xFDE8, sent low byte first. Had the offset 3 been added, the low byte would be
    // 0xEB.
    for (auto& row : grid) row[kAoOffset] = "3";
    const auto upper = aoRawWriteData(grid, kAoRawUpper);
    for (int k = 0; k < kAoChannels; ++k) {
        EXPECT_EQ(upper[2 * k], 0xE8);
        EXPECT_EQ(upper[2 * k + 1], 0xFD);
    }
    grid[0][kAoRawLower] = "-1";
    grid[1][kAoRawLower] = "65537";
    grid[2][kAoRawLower] = "abc";
    const auto lower = aoRawWriteData(grid, kAoRawLower);
    EXPECT_EQ(kl::getU16le(lower, 0), 65535);
    EXPECT_EQ(kl::getU16le(lower, 2), 1);
    EXPECT_EQ(kl::getU16le(lower, 4), 0);
    EXPECT_EQ(kl::getU16le(lower, 6), 13000);
}

TEST(AoCalibration, OffsetGoesIntoBothCalibrationValues) {
    // Unlike AI, where the offset shifts the raw values, here it shifts the calibration floats:
    // 1e1 - 1.25 = 8.75, and x counts as 0, leaving -1.25. The comparison is exact, so the last
    // case builds its expected values in double and rounds them to float once; adding two floats
    // could differ in the last bit.
    struct Case {
        const char* offset;
        const char* calLower;
        const char* calUpper;
        float lower;
        float upper;
    } cases[] = {
        {"0.5", "4", "", 4.5f, 0.5f},
        {"0", "4", "20", 4.0f, 20.0f},
        {"-1.25", "1e1", "x", 8.75f, -1.25f},
        {"", "3.3", "7", 3.3f, 7.0f},
        // Full-precision text plus the single-precision offset, rounded once.
        {"0.1", "0.2", "1", static_cast<float>(0.2 + static_cast<double>(0.1f)),
         static_cast<float>(1.0 + static_cast<double>(0.1f))},
    };
    for (const Case& c : cases) {
        AoGrid grid = aoDefaults();
        grid[3][kAoOffset] = c.offset;
        grid[3][kAoCalLower] = c.calLower;
        grid[3][kAoCalUpper] = c.calUpper;
        const AoBlock block = aoReadFields(grid);
        EXPECT_EQ(kl::getF32le(block, aoAt(3, 12)), c.lower) << "offset " << c.offset;
        EXPECT_EQ(kl::getF32le(block, aoAt(3, 16)), c.upper) << "offset " << c.offset;
        EXPECT_EQ(kl::getU16le(block, aoAt(3, 8)), 13000) << "raw values carry no offset";
        EXPECT_EQ(kl::getU16le(block, aoAt(3, 10)), 65000);
    }
}

TEST(AoCalibration, BlockLayoutRoundTripAndUnusedBytesZero) {
    AoGrid grid = aoDefaults();
    grid[1] = {"1", "2", "3", "4", "5.5", "6.25", "0"};
    const AoBlock block = aoReadFields(grid);
    EXPECT_EQ(kl::getU32le(block, aoAt(1, 0)), 0u);
    EXPECT_EQ(kl::getU16le(block, aoAt(1, 4)), 1);
    EXPECT_EQ(kl::getU16le(block, aoAt(1, 6)), 2);
    EXPECT_EQ(kl::getU16le(block, aoAt(1, 8)), 3);
    EXPECT_EQ(kl::getU16le(block, aoAt(1, 10)), 4);
    for (std::size_t b = 20; b < kAoRecordBytes; ++b) EXPECT_EQ(block[aoAt(1, b)], 0) << b;
    const AoGrid shown = aoShowBlock(block);
    EXPECT_EQ(shown[1], (AoRow{"1", "2", "3", "4", "5.50", "6.25", "0"}));
    EXPECT_EQ(shown[0], (AoRow{"10000", "50000", "13000", "65000", "0.00", "0.00", "0"}));
}

// ---------------------------------------------------------------------------------------------

TEST(PowerMeter, PhaseLossMaskTable) {
    const std::string ok = "正常";
    const std::string lost = "断相";
    // Bits 0, 1 and 2 stand for the three phases in order: 5 is 1 + 4, so the first and third are
    // lost. A mask outside 0 to 7 is not cut to its low bits: 9 has bit 0 set and still shows ok
    // three times, as does -1.
    struct Case {
        std::int32_t mask;
        std::array<std::string, 3> texts;
    } cases[] = {
        {0, {ok, ok, ok}},     {1, {lost, ok, ok}},     {2, {ok, lost, ok}},
        {3, {lost, lost, ok}}, {4, {ok, ok, lost}},     {5, {lost, ok, lost}},
        {6, {ok, lost, lost}}, {7, {lost, lost, lost}}, {8, {ok, ok, ok}},
        {-1, {ok, ok, ok}},    {9, {ok, ok, ok}},       {0x7FFFFFFF, {ok, ok, ok}},
    };
    for (const Case& c : cases) EXPECT_EQ(phaseLossTexts(c.mask), c.texts) << "mask " << c.mask;
}

TEST(PowerMeter, ThirtyOneFloatsFillThirtyOneDistinctCells) {
    const auto fields = meterFloatFields();
    ASSERT_EQ(fields.size(), static_cast<std::size_t>(kMeterFloatCount));
    // A set keeps no duplicates, so equal sizes below mean that no offset and no cell is used
    // twice. With the loop over every fourth byte, the floats and the phase-loss mask then fill
    // the record without a gap.
    std::set<std::size_t> offsets;
    std::set<std::pair<MeterRow, MeterColumn>> cells;
    for (const MeterField& f : fields) {
        offsets.insert(f.offset);
        cells.insert({f.row, f.column});
        EXPECT_NE(f.row, MeterRow::PhaseLoss);
    }
    EXPECT_EQ(offsets.size(), fields.size());
    EXPECT_EQ(cells.size(), fields.size());
    EXPECT_EQ(offsets.count(kMeterPhaseLossOffset), 0u);
    for (std::size_t at = 0; at < kMeterRecordBytes; at += 4) {
        if (at == kMeterPhaseLossOffset) continue;
        EXPECT_EQ(offsets.count(at), 1u) << at;
    }
}

TEST(PowerMeter, DisplayShowsSixDecimalsAndDecodesTheMask) {
    std::array<std::uint8_t, kMeterRecordBytes> record{};
    // Each float is its own offset plus 0.5, exact in single precision, so a shown text tells
    // where it was read from: 36.500000 comes from offset 36. Offset 0 is overwritten with 1.5
    // next, hence the special case in the last loop.
    for (const MeterField& f : meterFloatFields())
        kl::putF32le(record, f.offset, static_cast<float>(f.offset) + 0.5f);
    kl::putF32le(record, 0, 1.5f);
    kl::putI32le(record, kMeterPhaseLossOffset, 5);
    const auto cells = meterDisplay(record);
    auto find = [&](MeterRow r, MeterColumn c) {
        for (const MeterCell& cell : cells)
            if (cell.row == r && cell.column == c) return cell.text;
        // A cell missing from the display gives this text, which no expected value equals, so the
        // comparison fails and shows the gap.
        return std::string("<none>");
    };
    EXPECT_EQ(find(MeterRow::Current, MeterColumn::A), "1.500000");
    EXPECT_EQ(find(MeterRow::Frequency, MeterColumn::A), "36.500000");
    EXPECT_EQ(find(MeterRow::ActivePower, MeterColumn::C), "56.500000");
    EXPECT_EQ(find(MeterRow::ActiveEnergy, MeterColumn::C), "104.500000");
    EXPECT_EQ(find(MeterRow::PowerFactor, MeterColumn::B), "88.500000");
    EXPECT_EQ(find(MeterRow::ReactiveEnergy, MeterColumn::Total), "124.500000");
    EXPECT_EQ(find(MeterRow::PhaseLoss, MeterColumn::A), "断相");
    EXPECT_EQ(find(MeterRow::PhaseLoss, MeterColumn::B), "正常");
    EXPECT_EQ(find(MeterRow::PhaseLoss, MeterColumn::C), "断相");

    // The whole record, offset by offset, as the controller lays it out (the display's
    // columns are not in record order: phase C's active power and energy sit apart).
    using R = MeterRow;
    using C = MeterColumn;
    // Written out by hand and not taken from meterFloatFields, which filled the record: otherwise
    // a wrong offset in that table would agree with itself. Offset 44 is left out, the place of
    // the phase-loss mask.
    const MeterField layout[] = {
        {0, R::Current, C::A},
        {4, R::Current, C::B},
        {8, R::Current, C::C},
        {12, R::Voltage, C::A},
        {16, R::Voltage, C::B},
        {20, R::Voltage, C::C},
        {24, R::ActivePower, C::Total},
        {28, R::ReactivePower, C::Total},
        {32, R::ApparentPower, C::Total},
        {36, R::Frequency, C::A},
        {40, R::PowerFactor, C::Total},
        {48, R::ActivePower, C::A},
        {52, R::ActivePower, C::B},
        {56, R::ActivePower, C::C},
        {60, R::ReactivePower, C::A},
        {64, R::ReactivePower, C::B},
        {68, R::ReactivePower, C::C},
        {72, R::ApparentPower, C::A},
        {76, R::ApparentPower, C::B},
        {80, R::ApparentPower, C::C},
        {84, R::PowerFactor, C::A},
        {88, R::PowerFactor, C::B},
        {92, R::PowerFactor, C::C},
        {96, R::ActiveEnergy, C::A},
        {100, R::ActiveEnergy, C::B},
        {104, R::ActiveEnergy, C::C},
        {108, R::ReactiveEnergy, C::A},
        {112, R::ReactiveEnergy, C::B},
        {116, R::ReactiveEnergy, C::C},
        {120, R::ActiveEnergy, C::Total},
        {124, R::ReactiveEnergy, C::Total},
    };
    for (const MeterField& f : layout) {
        const std::string expected =
            f.offset == 0 ? "1.500000" : formatFloat6(static_cast<float>(f.offset) + 0.5f);
        EXPECT_EQ(find(f.row, f.column), expected) << "offset " << f.offset;
    }
}

TEST(PowerMeter, ReferenceValuesAreFloatsInOrderAndEmptyIsZero) {
    const std::array<std::string, 9> empty{};
    EXPECT_EQ(uipData(empty), (std::array<std::uint8_t, 36>{}));
    // Text that is no number, here x, counts as 0 without shifting its neighbours: -4 still lands
    // at 4 * 7 = 28. Exponents and a leading space are accepted, as 5e2 and " 0.866" show.
    const std::array<std::string, 9> typed{"1", "2", "3", "220", "221", "222.5", "x", "-4", "5e2"};
    const auto uip = uipData(typed);
    const float expected[] = {1, 2, 3, 220, 221, 222.5f, 0, -4, 500};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(kl::getF32le(uip, 4 * i), expected[i]) << i;
    const std::array<std::string, 3> pf{"0.5", " 0.866", ""};
    const auto data = powerFactorData(pf);
    EXPECT_EQ(kl::getF32le(data, 0), 0.5f);
    EXPECT_EQ(kl::getF32le(data, 4), 0.866f);
    EXPECT_EQ(kl::getF32le(data, 8), 0.0f);
}

}  // namespace
