#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/field_text.h"

// The blocks and the little arithmetic of the three calibration pages: AI calibration (block 161
// from FLASH), AO calibration (block 166 from FLASH) and the power meter (record 169).
// Texts are UTF-8; the pages own the edits, these functions own the conversions.
namespace kestrix::blocks::calibration {

// The checked reading of one cell of a calibration grid (see checkIntegerText/checkFloatText).
struct CellCheck {
    TextFault fault = TextFault::None;
    // For a refused integer cell: the limits it must keep to (min > max for float cells).
    std::int64_t min = 1;
    std::int64_t max = 0;
    bool ok() const { return fault == TextFault::None; }
};

// "%d" of a value widened without sign.
std::string formatDecimal(std::uint32_t value);
// "%.2f" / "%.6f" of the single-precision value widened to double.
std::string formatFloat2(float value);
std::string formatFloat6(float value);

// ---------------------------------------------------------------------------------------------
// AI calibration block: eight records of 32 bytes, channel 1 first.

constexpr int kAiChannels = 8;
constexpr std::size_t kAiRecordBytes = 32;
constexpr std::size_t kAiBlockBytes = kAiChannels * kAiRecordBytes;  // 256

// The grid's columns, left to right after the channel box.
enum AiColumn : int {
    kAiDamping,        // "阻尼时间", u16 at 2, units of 10 ms
    kAiStandardLower,  // "标准n0", u16 at 4
    kAiStandardUpper,  // "标准n1", u16 at 6
    kAiRawLower,       // "原始a0", u16 at 8, offset included
    kAiRawUpper,       // "原始a1", u16 at 10, offset included
    kAiCalLower,       // "标定n0", f32 at 12
    kAiCalUpper,       // "标定n1", f32 at 16
    kAiInputLower,     // "输入a0", f32 at 20
    kAiInputUpper,     // "输入a1", f32 at 24
    kAiOffset,         // the offset column: only added to both raw values when written
    kAiColumnCount,
};

// Where each value column (all but the offset column) lives in its record; columns below
// kAiCalLower are u16, the others f32.
inline constexpr std::array<std::size_t, kAiOffset> kAiFieldOffsets{2, 4, 6, 8, 10, 12, 16, 20, 24};

using AiRow = std::array<std::string, kAiColumnCount>;
using AiGrid = std::array<AiRow, kAiChannels>;
using AiBlock = std::array<std::uint8_t, kAiBlockBytes>;

enum class AiChannelType { Current, Voltage };

// The default texts of one row; the two types differ only in the last four value columns.
AiRow aiDefaultRow(AiChannelType type);

// One AI cell: 16-bit columns 0..65535, the offset an integer from -65535 to 65535 (added to
// both raw values), float columns finite and normal.
CellCheck aiCheckCell(AiColumn column, std::string_view text);

// Grid -> block. Every other byte is 0; the offset goes into both raw values, low 16 bits kept.
AiBlock aiReadFields(const AiGrid& grid);
// Block -> grid; the offset column reads "0". `block` must hold at least 256 bytes.
AiGrid aiShowBlock(std::span<const std::uint8_t> block);

// The raw sample ring: the eight raw values of each of the last ten raw-value answers, and the
// running mean over the filled slots. The slot index runs modulo 10 and the number of filled
// slots stops at 10, each kept apart, so that a raw read may go on for any number of answers.
class RawSampleRing {
  public:
    static constexpr int kSlots = 10;
    static constexpr std::size_t kSampleBytes = kAiChannels * 2;  // answer bytes 8..23

    void reset();
    // One raw-value answer's eight little-endian u16 values, channel 1 first.
    void take(std::span<const std::uint8_t, kSampleBytes> sample);
    void take(const std::array<std::uint16_t, kAiChannels>& values);

    // Mean per channel over the filled slots, remainder dropped; all 0 while empty.
    std::array<std::uint32_t, kAiChannels> means() const;

    int filledSlots() const { return filled_; }
    int nextSlot() const { return next_; }
    std::uint64_t samplesTaken() const { return taken_; }

  private:
    std::array<std::array<std::uint16_t, kAiChannels>, kSlots> slots_{};
    int next_ = 0;
    int filled_ = 0;
    std::uint64_t taken_ = 0;
};

// ---------------------------------------------------------------------------------------------
// AO calibration block: four records of 32 bytes, channel 1 first.

constexpr int kAoChannels = 4;
constexpr std::size_t kAoRecordBytes = 32;
constexpr std::size_t kAoBlockBytes = kAoChannels * kAoRecordBytes;  // 128
constexpr std::size_t kAoRawDataBytes = kAoChannels * 2;             // 8

enum AoColumn : int {
    kAoStandardLower,  // "标准n0", u16 at 4
    kAoStandardUpper,  // "标准n1", u16 at 6
    kAoRawLower,       // "原始a0", u16 at 8
    kAoRawUpper,       // "原始a1", u16 at 10
    kAoCalLower,       // "标定n0", f32 at 12, offset included
    kAoCalUpper,       // "标定n1", f32 at 16, offset included
    kAoOffset,         // the offset column: only added to both calibration values when written
    kAoColumnCount,
};

// As for AI: columns below kAoCalLower are u16, the others f32.
inline constexpr std::array<std::size_t, kAoOffset> kAoFieldOffsets{4, 6, 8, 10, 12, 16};

using AoRow = std::array<std::string, kAoColumnCount>;
using AoGrid = std::array<AoRow, kAoChannels>;
using AoBlock = std::array<std::uint8_t, kAoBlockBytes>;

// "10000", "50000", "13000", "65000", "", "", "0".
AoRow aoDefaultRow();

// One AO cell: 16-bit columns 0..65535, the float columns and the offset finite and normal.
CellCheck aoCheckCell(AoColumn column, std::string_view text);

// Grid -> block. Every other byte is 0; the offset goes into both calibration values.
AoBlock aoReadFields(const AoGrid& grid);
// Block -> grid; the offset column reads "0". `block` must hold at least 128 bytes.
AoGrid aoShowBlock(std::span<const std::uint8_t> block);

// The data of a raw write: one column ("原始a0" or "原始a1") of the four rows, low 16 bits, LE.
std::array<std::uint8_t, kAoRawDataBytes> aoRawWriteData(const AoGrid& grid, AoColumn column);

// ---------------------------------------------------------------------------------------------
// Power meter: the 128-byte meter value record (answer bytes 8..135) and the reference values.

constexpr std::size_t kMeterRecordBytes = 128;
constexpr std::size_t kMeterPhaseLossOffset = 44;
constexpr int kMeterFloatCount = 31;

// Rows and columns of the display "电表运行界面".
enum class MeterRow {
    Current,         // "电流(A)"
    Voltage,         // "电压(U)"
    ActivePower,     // "有功功率(KW)"
    ReactivePower,   // "无功功率(KVar)"
    ApparentPower,   // "视在功率(KVA)"
    ActiveEnergy,    // "有功电能(KWh)"
    ReactiveEnergy,  // "无功电能(KVarh)"
    PowerFactor,     // "功率因数"
    PhaseLoss,       // "断相状况"
    Frequency,       // "电网频率(Hz)"
};
constexpr int kMeterRowCount = 10;
enum class MeterColumn { A, B, C, Total };
constexpr int kMeterColumnCount = 4;

// The display's row labels, each with its cell count from "A相" on (1, 3, or 4 with "总").
struct MeterDisplayRow {
    const char* label;
    int columns;
};
// In the order of MeterRow.
std::span<const MeterDisplayRow, kMeterRowCount> meterDisplayRows();
// "A相", "B相", "C相", "总".
const char* meterColumnHeading(MeterColumn column);

struct MeterField {
    std::size_t offset;  // in the record
    MeterRow row;
    MeterColumn column;
};

// The 31 floats of the record, in record order (the mask at 44 is not among them).
std::span<const MeterField> meterFloatFields();

struct MeterCell {
    MeterRow row;
    MeterColumn column;
    std::string text;
};

// The record as display texts: the 31 floats with "%.6f", then the three phase-loss cells.
// `record` must hold at least 128 bytes.
std::array<MeterCell, kMeterFloatCount + 3> meterDisplay(std::span<const std::uint8_t> record);

// The display's cells row by row as the CSV log heads them ("<row label> <column heading>"), and
// the texts that the display shows for `record` (at least 128 bytes) in the same order.
std::vector<std::string> meterLogHeadings();
std::vector<std::string> meterLogValues(std::span<const std::uint8_t> record);

// "正常" or "断相" for phases A, B and C. Only masks 1 to 7 are decoded (bit 0 phase A, bit 1
// phase B, bit 2 phase C); every other value shows all three as normal.
std::array<std::string, 3> phaseLossTexts(std::int32_t mask);

// "校UIP": current A, B, C, voltage A, B, C, active power A, B, C, each as f32 LE.
std::array<std::uint8_t, 36> uipData(std::span<const std::string, 9> texts);
// "校Cosφ": power factor A, B, C, each as f32 LE.
std::array<std::uint8_t, 12> powerFactorData(std::span<const std::string, 3> texts);

}  // namespace kestrix::blocks::calibration
