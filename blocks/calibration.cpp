/*
 * Converts between the texts of the calibration and meter grids and the little-endian records
 * behind them. The check functions judge one cell; the reading functions refuse nothing and turn
 * bad text into some number, so a caller that wants it rejected has to check first. AI and AO both
 * walk a table of field offsets by column number, which ties the enum order, the table order and
 * the u16/f32 split together. The meter part runs on two tables, one placing each record float in
 * a cell, one giving row labels and widths. The sample ring alone keeps state between calls.
 */
#include "blocks/calibration.h"

#include "blocks/field_text.h"
#include "link/bytes.h"

namespace kestrix::blocks::calibration {
namespace {

// The low 16 bits of a + b, summed without overflow whatever the texts held.
std::uint16_t low16Sum(std::int64_t a, std::int64_t b) {
    // The parser saturates at the 64-bit limits, where a signed sum could overflow; unsigned
    // addition wraps by definition. Negative totals wrap too: 5 + (-7) is stored as 65534.
    const std::uint64_t sum = static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b);
    return static_cast<std::uint16_t>(sum & 0xFFFFu);
}

// meterLogValues uses the same index for this table and for its grid of MeterRow values, so a
// reordered entry would put texts under the wrong label.
constexpr MeterDisplayRow kMeterDisplayRows[kMeterRowCount] = {
    {"电流(A)", 3},       {"电压(U)", 3},       {"有功功率(KW)", 4},    {"无功功率(KVar)", 4},
    {"视在功率(KVA)", 4}, {"有功电能(KWh)", 4}, {"无功电能(KVarh)", 4}, {"功率因数", 4},
    {"断相状况", 3},      {"电网频率(Hz)", 1},
};

// Offsets rise by 4 and skip 44, whose four bytes are an integer. The 31 floats and that mask fill
// 32 * 4 = 128 bytes. Each entry must name a different cell, since meterLogValues keeps one text
// per cell.
constexpr MeterField kMeterFields[kMeterFloatCount] = {
    {0, MeterRow::Current, MeterColumn::A},
    {4, MeterRow::Current, MeterColumn::B},
    {8, MeterRow::Current, MeterColumn::C},
    {12, MeterRow::Voltage, MeterColumn::A},
    {16, MeterRow::Voltage, MeterColumn::B},
    {20, MeterRow::Voltage, MeterColumn::C},
    {24, MeterRow::ActivePower, MeterColumn::Total},
    {28, MeterRow::ReactivePower, MeterColumn::Total},
    {32, MeterRow::ApparentPower, MeterColumn::Total},
    {36, MeterRow::Frequency, MeterColumn::A},
    {40, MeterRow::PowerFactor, MeterColumn::Total},
    // 44: phase-loss mask
    {48, MeterRow::ActivePower, MeterColumn::A},
    {52, MeterRow::ActivePower, MeterColumn::B},
    {56, MeterRow::ActivePower, MeterColumn::C},
    {60, MeterRow::ReactivePower, MeterColumn::A},
    {64, MeterRow::ReactivePower, MeterColumn::B},
    {68, MeterRow::ReactivePower, MeterColumn::C},
    {72, MeterRow::ApparentPower, MeterColumn::A},
    {76, MeterRow::ApparentPower, MeterColumn::B},
    {80, MeterRow::ApparentPower, MeterColumn::C},
    {84, MeterRow::PowerFactor, MeterColumn::A},
    {88, MeterRow::PowerFactor, MeterColumn::B},
    {92, MeterRow::PowerFactor, MeterColumn::C},
    {96, MeterRow::ActiveEnergy, MeterColumn::A},
    {100, MeterRow::ActiveEnergy, MeterColumn::B},
    {104, MeterRow::ActiveEnergy, MeterColumn::C},
    {108, MeterRow::ReactiveEnergy, MeterColumn::A},
    {112, MeterRow::ReactiveEnergy, MeterColumn::B},
    {116, MeterRow::ReactiveEnergy, MeterColumn::C},
    {120, MeterRow::ActiveEnergy, MeterColumn::Total},
    {124, MeterRow::ReactiveEnergy, MeterColumn::Total},
};

// Wide enough to shift a raw value from one end of the u16 range to the other, in either
// direction.
constexpr std::int64_t kOffsetLimit = 0xFFFF;

// The limits are returned even when the text passes. The parsed number is dropped; the reading
// functions parse the text again.
CellCheck integerCell(std::string_view text, std::int64_t min, std::int64_t max) {
    return {checkIntegerText(text, min, max).fault, min, max};
}
CellCheck floatCell(std::string_view text) { return {checkFloatText(text).fault}; }

// A checked cell's value; a text that was not checked is read as the C library reads it.
float cellFloat(std::string_view text) {
    // On a fault f.value is just 0, so the lenient parser supplies the number: "12,5" is refused
    // for its comma and then reads as 12. A text that passes is converted straight to float,
    // without the extra rounding through double.
    const FloatText f = checkFloatText(text);
    return f.fault == TextFault::None ? f.value : parseCFloat(text);
}

// The output size follows from N, so nine texts can only give 36 bytes, with text i at byte 4 * i.
template <std::size_t N>
std::array<std::uint8_t, N * 4> floatData(std::span<const std::string, N> texts) {
    std::array<std::uint8_t, N * 4> data{};
    for (std::size_t i = 0; i < N; ++i) link::putF32le(data, 4 * i, cellFloat(texts[i]));
    return data;
}

}  // namespace

std::string formatDecimal(std::uint32_t value) { return std::to_string(value); }
// Widening to double is exact; the rounding happens in the text. A value that is shown and then
// read back has lost its further decimals: 12.3456 returns as 12.35.
std::string formatFloat2(float value) { return formatFixed(static_cast<double>(value), 2); }
std::string formatFloat6(float value) { return formatFixed(static_cast<double>(value), 6); }

// ---------------------------------------------------------------------------------------------

AiRow aiDefaultRow(AiChannelType type) {
    // The texts are positional, in AiColumn order. Voltage calibrates 0 to 10 with inputs 0 to 11,
    // the other type 4 to 20 with inputs 3.5 to 22.5.
    if (type == AiChannelType::Voltage)
        return {"10", "10000", "50000", "", "", "0", "10", "0", "11", "0"};
    return {"10", "10000", "50000", "", "", "4", "20", "3.5", "22.5", "0"};
}

CellCheck aiCheckCell(AiColumn column, std::string_view text) {
    // The offset needs its own test: it is numbered above kAiCalLower and would otherwise be
    // judged as a float, so that "1.5" passed.
    if (column == kAiOffset) return integerCell(text, -kOffsetLimit, kOffsetLimit);
    if (column < kAiCalLower) return integerCell(text, 0, 0xFFFF);
    return floatCell(text);
}

AiBlock aiReadFields(const AiGrid& grid) {
    // The zero fill gives the record bytes that no column covers, 0 to 1 and 28 to 31, their
    // value.
    AiBlock block{};
    for (int k = 0; k < kAiChannels; ++k) {
        const AiRow& row = grid[static_cast<std::size_t>(k)];
        const std::size_t base = kAiRecordBytes * static_cast<std::size_t>(k);
        // Parsed as an integer up to the first other character, so "2.5" counts as 2.
        const std::int64_t offset = parseCInteger(row[kAiOffset]);
        // Stops before kAiOffset, which has no entry in kAiFieldOffsets.
        for (int c = kAiDamping; c <= kAiInputUpper; ++c) {
            // For the third channel (k = 2), kAiInputLower lands at 64 + 20 = 84.
            const std::size_t at = base + kAiFieldOffsets[c];
            const std::string& text = row[static_cast<std::size_t>(c)];
            if (c == kAiRawLower || c == kAiRawUpper) {
                // Wraps like the 16-bit field it lands in: 65534 + 5 is stored as 3.
                link::putU16le(block, at, low16Sum(parseCInteger(text), offset));
            } else if (c < kAiCalLower) {
                // Keeps the low 16 bits of whatever was typed: "65536" is stored as 0 and "-1" as
                // 65535.
                link::putU16le(block, at, parseU16Field(text));
            } else {
                link::putF32le(block, at, cellFloat(text));
            }
        }
    }
    return block;
}

AiGrid aiShowBlock(std::span<const std::uint8_t> block) {
    AiGrid grid;
    for (int k = 0; k < kAiChannels; ++k) {
        AiRow& row = grid[static_cast<std::size_t>(k)];
        const std::size_t base = kAiRecordBytes * static_cast<std::size_t>(k);
        for (int c = kAiDamping; c <= kAiInputUpper; ++c) {
            const std::size_t at = base + kAiFieldOffsets[c];
            row[static_cast<std::size_t>(c)] = c < kAiCalLower
                                                   ? formatDecimal(link::getU16le(block, at))
                                                   : formatFloat2(link::getF32le(block, at));
        }
        // The block holds only the sums, so the offset cannot be recovered. Showing 0 keeps a
        // second write from adding it again: raw 100 with offset 5 is stored and shown as 105, and
        // is written back as 105.
        row[kAiOffset] = "0";
    }
    return grid;
}

// next_ and filled_ have to be cleared together: means() reads slots 0 to filled_ - 1, which are
// the taken ones only if filling restarts at slot 0.
void RawSampleRing::reset() {
    slots_ = {};
    next_ = 0;
    filled_ = 0;
    taken_ = 0;
}

void RawSampleRing::take(std::span<const std::uint8_t, kSampleBytes> sample) {
    std::array<std::uint16_t, kAiChannels> values{};
    for (std::size_t ch = 0; ch < values.size(); ++ch) values[ch] = link::getU16le(sample, 2 * ch);
    // Hands over to the array overload, so that the slot bookkeeping exists once.
    take(values);
}

void RawSampleRing::take(const std::array<std::uint16_t, kAiChannels>& values) {
    // Once the ring is full this overwrites the oldest sample. After 12 samples, slots 0 and 1
    // hold the 11th and 12th, next_ is 2, filled_ is 10 and taken_ is 12.
    slots_[static_cast<std::size_t>(next_)] = values;
    next_ = (next_ + 1) % kSlots;
    if (filled_ < kSlots) ++filled_;
    ++taken_;
}

std::array<std::uint32_t, kAiChannels> RawSampleRing::means() const {
    std::array<std::uint32_t, kAiChannels> means{};
    // Without this an empty ring would divide by zero below.
    if (filled_ == 0) return means;
    for (std::size_t ch = 0; ch < means.size(); ++ch) {
        // Ten samples of 65535 add up to 655350, far below the 32-bit limit. Slot order does not
        // matter to a mean; 10, 11 and 11 give 32 / 3 = 10.
        std::uint32_t sum = 0;
        for (int s = 0; s < filled_; ++s) sum += slots_[static_cast<std::size_t>(s)][ch];
        means[ch] = sum / static_cast<std::uint32_t>(filled_);
    }
    return means;
}

// ---------------------------------------------------------------------------------------------

AoRow aoDefaultRow() { return {"10000", "50000", "13000", "65000", "", "", "0"}; }

CellCheck aoCheckCell(AoColumn column, std::string_view text) {
    // The offset column falls through to the float check here, unlike the AI offset, because it is
    // added to float values.
    if (column < kAoCalLower) return integerCell(text, 0, 0xFFFF);
    return floatCell(text);
}

AoBlock aoReadFields(const AoGrid& grid) {
    AoBlock block{};
    for (int k = 0; k < kAoChannels; ++k) {
        const AoRow& row = grid[static_cast<std::size_t>(k)];
        const std::size_t base = kAoRecordBytes * static_cast<std::size_t>(k);
        const float offset = cellFloat(row[kAoOffset]);
        for (int c = kAoStandardLower; c <= kAoCalUpper; ++c) {
            const std::size_t at = base + kAoFieldOffsets[c];
            const std::string& text = row[static_cast<std::size_t>(c)];
            if (c < kAoCalLower) {
                link::putU16le(block, at, parseU16Field(text));
            } else {
                // The typed value at full precision plus the single-precision offset, then
                // rounded once more to the stored width.
                const double sum = parseCDouble(text) + static_cast<double>(offset);
                // Text "4.5" with offset 0.25 is stored as 4.75. The u16 columns above take no
                // offset.
                link::putF32le(block, at, static_cast<float>(sum));
            }
        }
    }
    return block;
}

AoGrid aoShowBlock(std::span<const std::uint8_t> block) {
    AoGrid grid;
    for (int k = 0; k < kAoChannels; ++k) {
        AoRow& row = grid[static_cast<std::size_t>(k)];
        const std::size_t base = kAoRecordBytes * static_cast<std::size_t>(k);
        for (int c = kAoStandardLower; c <= kAoCalUpper; ++c) {
            const std::size_t at = base + kAoFieldOffsets[c];
            row[static_cast<std::size_t>(c)] = c < kAoCalLower
                                                   ? formatDecimal(link::getU16le(block, at))
                                                   : formatFloat2(link::getF32le(block, at));
        }
        // The calibration values already contain the offset; any other text here would add it
        // again on the next write.
        row[kAoOffset] = "0";
    }
    return grid;
}

std::array<std::uint8_t, kAoRawDataBytes> aoRawWriteData(const AoGrid& grid, AoColumn column) {
    std::array<std::uint8_t, kAoRawDataBytes> data{};
    for (std::size_t k = 0; k < grid.size(); ++k) {
        // Row k goes to byte 2 * k, without the offset. The column is not checked: a float column
        // would be cut at its point, "13.7" giving 13.
        link::putU16le(data, 2 * k, parseU16Field(grid[k][static_cast<std::size_t>(column)]));
    }
    return data;
}

// ---------------------------------------------------------------------------------------------

std::span<const MeterField> meterFloatFields() { return kMeterFields; }

std::span<const MeterDisplayRow, kMeterRowCount> meterDisplayRows() { return kMeterDisplayRows; }

const char* meterColumnHeading(MeterColumn column) {
    // Indexed by the value of MeterColumn, so the order must match that enum.
    static constexpr const char* kHeadings[kMeterColumnCount] = {"A相", "B相", "C相", "总"};
    return kHeadings[static_cast<std::size_t>(column)];
}

std::vector<std::string> meterLogHeadings() {
    std::vector<std::string> headings;
    for (const MeterDisplayRow& row : kMeterDisplayRows) {
        // The widths add up to 34 headings, the same number as the cells of meterDisplay.
        for (int c = 0; c < row.columns; ++c)
            headings.push_back(std::string(row.label) + ' ' +
                               meterColumnHeading(static_cast<MeterColumn>(c)));
    }
    return headings;
}

std::vector<std::string> meterLogValues(std::span<const std::uint8_t> record) {
    std::array<std::array<std::string, kMeterColumnCount>, kMeterRowCount> grid;
    // Cells arrive in record order, while the log needs display order, so they are first sorted
    // into a grid. The returned array lives until the loop ends, which allows moving its texts
    // out.
    for (MeterCell& cell : meterDisplay(record))
        grid[static_cast<std::size_t>(cell.row)][static_cast<std::size_t>(cell.column)] =
            std::move(cell.text);
    std::vector<std::string> values;
    for (std::size_t r = 0; r < grid.size(); ++r) {
        // Skips grid cells that the display lacks, such as a total for current; otherwise 40
        // values would face 34 headings.
        for (int c = 0; c < kMeterDisplayRows[r].columns; ++c)
            values.push_back(std::move(grid[r][static_cast<std::size_t>(c)]));
    }
    return values;
}

std::array<std::string, 3> phaseLossTexts(std::int32_t mask) {
    std::array<std::string, 3> texts{"正常", "正常", "正常"};
    // Comes before the bit tests, since 9 has bit 0 set and would otherwise report phase A as
    // lost. Mask 5 (1 + 4) marks A and C.
    if (mask < 1 || mask > 7) return texts;
    for (std::size_t phase = 0; phase < texts.size(); ++phase) {
        if (mask & (1 << phase)) texts[phase] = "断相";
    }
    return texts;
}

std::array<MeterCell, kMeterFloatCount + 3> meterDisplay(std::span<const std::uint8_t> record) {
    std::array<MeterCell, kMeterFloatCount + 3> cells;
    // Runs on through both loops: 31 floats, then 3 phase cells, filling the array exactly.
    std::size_t i = 0;
    for (const MeterField& f : kMeterFields) {
        cells[i++] = {f.row, f.column, formatFloat6(link::getF32le(record, f.offset))};
    }
    const auto loss = phaseLossTexts(link::getI32le(record, kMeterPhaseLossOffset));
    const MeterColumn phases[] = {MeterColumn::A, MeterColumn::B, MeterColumn::C};
    for (std::size_t p = 0; p < 3; ++p) cells[i++] = {MeterRow::PhaseLoss, phases[p], loss[p]};
    return cells;
}

std::array<std::uint8_t, 36> uipData(std::span<const std::string, 9> texts) {
    return floatData<9>(texts);
}

std::array<std::uint8_t, 12> powerFactorData(std::span<const std::string, 3> texts) {
    return floatData<3>(texts);
}

}  // namespace kestrix::blocks::calibration
