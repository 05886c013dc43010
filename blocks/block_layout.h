#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "blocks/field_text.h"
#include "link/frame.h"

// Block layouts of the module parameter pages, as data: the pages, the simulator, the command
// line client and the parameter file all read these tables.
namespace kestrix::blocks {

enum class FieldType { U16, U32, F32 };

constexpr int fieldWidth(FieldType t) { return t == FieldType::U16 ? 2 : 4; }

// One grid column: one field per channel, laid out one after another from `offset`.
struct Column {
    const char* heading;
    FieldType type;
    int offset;
    bool editable;     // accepts typing (the AO page changes this with its mode buttons)
    bool sentByWrite;  // lies within the bytes that "写" sends
    // The module's own reading of its inputs (temperatures, counts, processed values): it
    // refreshes the field in RAM, so a comparison of parameters passes over it.
    bool measured = false;

    int fieldOffset(int channel) const { return offset + channel * fieldWidth(type); }
};

constexpr int kFirstModuleTextLength = 24;
constexpr int kSecondModuleTextLength = 16;

// The layout of one module parameter page and its block.
struct PageLayout {
    link::PageCode pageCode;
    const char* className;
    const char* caption;
    const char* cliName;  // the page's name for scripts
    std::uint8_t blockCode;
    int blockSize;
    int writeLength;  // bytes 0 .. writeLength-1 of the block go out with "写"
    int channels;
    std::span<const Column> columns;
    int moduleTextOffset;  // first text (24 bytes), then the second (16 bytes)

    int readAnswerLength() const { return blockSize + 10; }
};

const PageLayout& rtdCalibrationLayout();
const PageLayout& rtdAcquisitionLayout();
const PageLayout& aiAcquisitionLayout();
const PageLayout& aoLayout();
const PageLayout& piLayout();
const PageLayout& rtdEngineeringLayout();
const PageLayout& aiEngineeringLayout();

// The seven module pages in sheet order (pages 1 to 7).
std::span<const PageLayout* const> modulePageLayouts();
const PageLayout* findLayout(link::PageCode page);
const PageLayout* findLayoutByCliName(std::string_view name);

// The AO block's output mode word (offset 0) and reserved word (offset 2).
constexpr int kAoOutputModeOffset = 0;
constexpr int kAoReservedOffset = 2;
enum class AoOutputMode : std::uint16_t { Processed = 0, Current = 1, Calibration = 2 };

// System info block of the system page: status word, error word, 8-character version.
constexpr int kSystemInfoBlockSize = 12;
constexpr int kSystemInfoStatusOffset = 0;
constexpr int kSystemInfoErrorOffset = 2;
constexpr int kSystemInfoVersionOffset = 4;
constexpr int kSystemInfoVersionLength = 8;

// Reads a field of `block` as its column's type, widened to 64-bit (floats: their bits as u32).
std::uint32_t getFieldBits(std::span<const std::uint8_t> block, const Column& c, int channel);

// "%u" or "%.4f" of one field, as the grid shows it.
std::string formatField(std::span<const std::uint8_t> block, const Column& c, int channel);

// Stores the text of a grid cell into its field (C-library reading, low bits, single precision).
void storeFieldText(std::span<std::uint8_t> block, const Column& c, int channel,
                    std::string_view text);

// The integers a field of type `t` takes as typed: 16-bit 0..65535; 32-bit from -2147483648
// (stored as its two's complement, so "-1" is 4294967295) to 4294967295. Floats have none.
struct IntegerLimits {
    std::int64_t min;
    std::int64_t max;
};
IntegerLimits integerLimits(FieldType t);

// A cell's text checked for its field: the field's bits (floats: their bits as u32) or a fault.
struct FieldCheck {
    TextFault fault = TextFault::None;
    std::uint32_t bits = 0;
    bool ok() const { return fault == TextFault::None; }
};
FieldCheck checkFieldText(FieldType t, std::string_view text);
void putFieldBits(std::span<std::uint8_t> block, const Column& c, int channel, std::uint32_t bits);

// The bytes of a module text up to its first NUL or the end of its field.
std::string_view moduleTextBytes(std::span<const std::uint8_t> block, int offset, int width);

// Both module texts of a page's block, joined without a separator (still GBK bytes).
std::string joinedModuleTexts(std::span<const std::uint8_t> block, const PageLayout& layout);

}  // namespace kestrix::blocks
