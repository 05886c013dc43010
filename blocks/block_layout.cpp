/*
 * Holds the byte maps of seven module parameter pages as constant tables and converts single
 * fields of a block to text or raw bits and back. A caller gets a PageLayout by page code,
 * command-line name or named accessor, then passes one of its columns and a zero-based channel
 * along with the block. The column's offset and type alone locate the little-endian field, so no
 * mutable state is shared. Text reaches a block either directly through storeFieldText, or through
 * checkFieldText, which can report a fault, followed by putFieldBits.
 */
#include "blocks/block_layout.h"

#include <array>
#include <bit>
#include <limits>
#include <cstring>

#include "blocks/field_text.h"
#include "link/bytes.h"

namespace kestrix::blocks {
namespace {

using enum FieldType;
using link::PageCode;

// These stand in the order of the last Column members: editable, sentByWrite, measured. A column
// that leaves out the third gets the default, false.
constexpr bool kEdit = true, kReadOnly = false, kSent = true, kNotSent = false, kMeasured = true;

// A column takes channels x field width bytes, so five U16 fields fill 0..9 and the next column
// starts at 10. Channel 3 of the F32 column at 20 lies at 20 + 3 * 4 = 32.
constexpr std::array kRtdCalibrationColumns{
    Column{"零点", U16, 0, kEdit, kSent},
    Column{"满度", U16, 10, kEdit, kSent},
    Column{"电阻MAX", F32, 20, kEdit, kSent},
    Column{"电阻MIN", F32, 40, kEdit, kSent},
    Column{"原始值", U16, 104, kEdit, kSent, kMeasured},
};
// Temperature range (60..99) and the reserved bytes 100..103 and 114..115 have no column and go
// back as last read or loaded.

constexpr std::array kRtdAcquisitionColumns{
    Column{"温度MAX", F32, 0, kEdit, kSent},     Column{"温度MIN", F32, 20, kEdit, kSent},
    Column{"温度", F32, 40, kEdit, kSent, kMeasured},
    Column{"电阻", F32, 60, kEdit, kSent, kMeasured},
    Column{"温度整理值", U16, 80, kEdit, kSent, kMeasured},
    Column{"电阻整理值", U16, 90, kEdit, kSent, kMeasured},
};

// The kNotSent columns start at byte 96, which is exactly the page's writeLength; moving either
// one means changing the other.
constexpr std::array kAiAcquisitionColumns{
    Column{"零点", U16, 0, kEdit, kSent},
    Column{"满度", U16, 16, kEdit, kSent},
    Column{"最大值", F32, 32, kEdit, kSent},
    Column{"最小值", F32, 64, kEdit, kSent},
    Column{"原始值", U16, 96, kReadOnly, kNotSent, kMeasured},
    Column{"电流值", F32, 112, kReadOnly, kNotSent, kMeasured},
    Column{"整理值", U16, 144, kReadOnly, kNotSent, kMeasured},
};

// Editable state here is that of the start mode "电流"; the page switches it by mode.
constexpr std::array kAoColumns{
    Column{"零点", U16, 4, kReadOnly, kSent},     Column{"满度", U16, 12, kReadOnly, kSent},
    Column{"最小值", F32, 20, kReadOnly, kSent},  Column{"最大值", F32, 36, kReadOnly, kSent},
    Column{"测试值", U16, 52, kReadOnly, kSent},  Column{"整理值", U16, 60, kReadOnly, kSent},
    Column{"电流值", F32, 68, kEdit, kSent},
};

// The U32 column at 8 takes 4 x 4 bytes, so the next one starts at 24 rather than 16.
constexpr std::array kPiColumns{
    Column{"PI计数", U16, 0, kEdit, kSent, kMeasured},
    Column{"PI总计数", U32, 8, kEdit, kSent, kMeasured},
    Column{"清零标志", U16, 24, kEdit, kSent},    Column{"读后清零标志", U16, 32, kEdit, kSent},
    Column{"保存数据标志", U16, 40, kEdit, kSent},
};

constexpr std::array kRtdEngineeringColumns{
    Column{"温度MAX", F32, 0, kEdit, kSent},    Column{"温度MIN", F32, 20, kEdit, kSent},
    Column{"电阻MAX", F32, 40, kEdit, kSent},   Column{"电阻MIN", F32, 60, kEdit, kSent},
    Column{"温度工程", F32, 80, kEdit, kSent, kMeasured},
    Column{"电阻工程", F32, 100, kEdit, kSent, kMeasured},
    Column{"温度整理", U16, 120, kEdit, kSent, kMeasured},
    Column{"电阻整理", U16, 130, kEdit, kSent, kMeasured},
};

// The last column is read-only yet sent, because a write of this page covers the whole block and
// carries the value the block holds.
constexpr std::array kAiEngineeringColumns{
    Column{"工程最大值", F32, 0, kEdit, kSent},
    Column{"工程最小值", F32, 32, kEdit, kSent},
    Column{"工程值", F32, 64, kEdit, kSent, kMeasured},
    Column{"整理值", U16, 96, kReadOnly, kSent, kMeasured},
};

// The numbers are block code, block size, write length and channels, then the text offset after
// the columns. The two texts end the block: 116 + 24 + 16 = 156.
const PageLayout kRtdCalibration{PageCode::RtdCalibration, "RtdCalibrationPage", "RTD通道标定参数",
                                 "rtd-cal", 163, 156, 156, 5, kRtdCalibrationColumns, 116};
const PageLayout kRtdAcquisition{PageCode::RtdAcquisition, "RtdAcquisitionPage", "RTD通道采集参数",
                                 "rtd-acq", 164, 140, 140, 5, kRtdAcquisitionColumns, 100};
// Only the first 96 of 200 bytes are written, so the readings and both module texts stay out of a
// write.
const PageLayout kAiAcquisition{PageCode::AiAcquisition, "AiAcquisitionPage", "AI通道采集及标定",
                                "ai-acq", 161, 200, 96, 8, kAiAcquisitionColumns, 160};
// The columns start at byte 4, after the mode and reserved words, which still go out because the
// write begins at byte 0.
const PageLayout kAo{PageCode::Ao, "AoPage", "AO通道标定及输出设置",
                     "ao", 166, 124, 124, 4, kAoColumns, 84};
const PageLayout kPi{PageCode::Pi, "PiPage", "PI通道参数设置",
                     "pi", 167, 88, 88, 4, kPiColumns, 48};
const PageLayout kRtdEngineering{PageCode::RtdEngineering, "RtdEngineeringPage", "RTD通道工程值",
                                 "rtd-eng", 165, 180, 180, 5, kRtdEngineeringColumns, 140};
const PageLayout kAiEngineering{PageCode::AiEngineering, "AiEngineeringPage",
                                "AI通道工程值及量程转换", "ai-eng", 162, 152, 152, 8,
                                kAiEngineeringColumns, 112};

// Both lookups search only this list and dereference each entry, so a new layout must be added
// here and the array size must match the number of entries.
const std::array<const PageLayout*, 7> kModulePages{&kRtdCalibration, &kRtdAcquisition,
                                                    &kAiAcquisition,  &kAo,
                                                    &kPi,             &kRtdEngineering,
                                                    &kAiEngineering};

}  // namespace

const PageLayout& rtdCalibrationLayout() { return kRtdCalibration; }
const PageLayout& rtdAcquisitionLayout() { return kRtdAcquisition; }
const PageLayout& aiAcquisitionLayout() { return kAiAcquisition; }
const PageLayout& aoLayout() { return kAo; }
const PageLayout& piLayout() { return kPi; }
const PageLayout& rtdEngineeringLayout() { return kRtdEngineering; }
const PageLayout& aiEngineeringLayout() { return kAiEngineering; }

std::span<const PageLayout* const> modulePageLayouts() { return kModulePages; }

// Returns null for a page code that has no layout in the list, so callers must test the result.
const PageLayout* findLayout(link::PageCode page) {
    for (const PageLayout* l : kModulePages) {
        if (l->pageCode == page) return l;
    }
    return nullptr;
}

// The whole name must match, case included: "rtd-cal" is found, "rtd" gives null.
const PageLayout* findLayoutByCliName(std::string_view name) {
    for (const PageLayout* l : kModulePages) {
        if (name == l->cliName) return l;
    }
    return nullptr;
}

// A U16 is zero-extended and a float comes back as its stored bit pattern, which keeps exact
// values that the four decimals of formatField would round.
std::uint32_t getFieldBits(std::span<const std::uint8_t> block, const Column& c, int channel) {
    const auto at = static_cast<std::size_t>(c.fieldOffset(channel));
    return c.type == U16 ? link::getU16le(block, at) : link::getU32le(block, at);
}

std::string formatField(std::span<const std::uint8_t> block, const Column& c, int channel) {
    const auto at = static_cast<std::size_t>(c.fieldOffset(channel));
    switch (c.type) {
        case U16: return formatUnsigned(link::getU16le(block, at));
        case U32: return formatUnsigned(link::getU32le(block, at));
        case F32: return formatFloat4(link::getF32le(block, at));
    }
    return {};
}

// Has no way to report bad text; use checkFieldText first where a fault must be shown.
void storeFieldText(std::span<std::uint8_t> block, const Column& c, int channel,
                    std::string_view text) {
    const auto at = static_cast<std::size_t>(c.fieldOffset(channel));
    switch (c.type) {
        case U16: link::putU16le(block, at, parseU16Field(text)); break;
        case U32: link::putU32le(block, at, parseU32Field(text)); break;
        case F32: link::putF32le(block, at, parseCFloat(text)); break;
    }
}

// Anything but U16 gets the 32-bit range, F32 included, so checkFieldText handles floats before
// calling this.
IntegerLimits integerLimits(FieldType t) {
    if (t == U16) return {0, 0xFFFF};
    return {std::numeric_limits<std::int32_t>::min(), 0xFFFFFFFFll};
}

FieldCheck checkFieldText(FieldType t, std::string_view text) {
    if (t == F32) {
        const FloatText f = checkFloatText(text);
        return {f.fault, std::bit_cast<std::uint32_t>(f.value)};
    }
    const IntegerLimits limits = integerLimits(t);
    const IntegerText n = checkIntegerText(text, limits.min, limits.max);
    // The mask keeps the low 32 bits, so -1 becomes 0xFFFFFFFF. The bits are meant for use only
    // when the fault is None.
    return {n.fault, static_cast<std::uint32_t>(static_cast<std::uint64_t>(n.value) & 0xFFFFFFFFu)};
}

// Counterpart of getFieldBits. A U16 field keeps the low 16 bits, so 0x12345 is stored as 0x2345.
void putFieldBits(std::span<std::uint8_t> block, const Column& c, int channel,
                  std::uint32_t bits) {
    const auto at = static_cast<std::size_t>(c.fieldOffset(channel));
    if (c.type == U16)
        link::putU16le(block, at, static_cast<std::uint16_t>(bits));
    else
        link::putU32le(block, at, bits);
}

// The view points into the block and must not outlive it, and the block must hold offset + width
// bytes. A text that fills its field has no NUL and comes back at full width.
std::string_view moduleTextBytes(std::span<const std::uint8_t> block, int offset, int width) {
    const auto* start = reinterpret_cast<const char*>(block.data() + offset);
    const void* nul = std::memchr(start, 0, static_cast<std::size_t>(width));
    const auto n = nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - start)
                       : static_cast<std::size_t>(width);
    return {start, n};
}

// Each text is cut at its own NUL first, so padding after the first never lands between them: "AB"
// and "CD" give "ABCD". The result is a copy, independent of the block.
std::string joinedModuleTexts(std::span<const std::uint8_t> block, const PageLayout& layout) {
    std::string joined(moduleTextBytes(block, layout.moduleTextOffset, kFirstModuleTextLength));
    joined += moduleTextBytes(block, layout.moduleTextOffset + kFirstModuleTextLength,
                              kSecondModuleTextLength);
    return joined;
}

}  // namespace kestrix::blocks
