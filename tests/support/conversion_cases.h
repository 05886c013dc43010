#pragma once

// One table of grid-text conversions that serves the field conversions and every module page:
// what a cell's text becomes in a 16-bit, a 32-bit and a float field, and what a float field
// shows and sends back after a read.

#include <bit>
#include <cstdint>
#include <limits>
#include <string>

namespace kestrix::testing {

struct TypedTextCase {
    const char* text;
    std::uint16_t u16;
    std::uint32_t u32;
    std::uint32_t f32Bits;  // the single-precision result, as bits (tells -0 from 0)
};

constexpr std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// Text typed into a cell, as readFields stores it.
inline constexpr TypedTextCase kTypedTextCases[] = {
    // blanks and signs
    {"", 0, 0, bits(0.0f)},
    {"   ", 0, 0, bits(0.0f)},
    {"  42", 42, 42, bits(42.0f)},
    {"\t+7", 7, 7, bits(7.0f)},
    {"-0", 0, 0, bits(-0.0f)},
    {"- 4", 0, 0, bits(0.0f)},
    {"+-4", 0, 0, bits(0.0f)},
    {"--4", 0, 0, bits(0.0f)},
    {"-+4", 0, 0, bits(0.0f)},
    // the low bits of 16- and 32-bit fields
    {"-1", 65535, 4294967295u, bits(-1.0f)},
    {"65535", 65535, 65535, bits(65535.0f)},
    {"65536", 0, 65536, bits(65536.0f)},
    {"65537", 1, 65537, bits(65537.0f)},
    {"70000", 70000 % 65536, 70000, bits(70000.0f)},
    {"-65536", 0, 4294901760u, bits(-65536.0f)},
    {"4294967296", 0, 0, bits(4294967296.0f)},
    // reading stops at the first character that does not fit
    {"12abc", 12, 12, bits(12.0f)},
    {"3.9", 3, 3, bits(3.9f)},
    {"1e3", 1, 1, bits(1000.0f)},
    {"1,5", 1, 1, bits(1.0f)},
    {"0x1F", 0, 0, bits(0.0f)},
    {".5", 0, 0, bits(0.5f)},
    // text that is not a number
    {"abc", 0, 0, bits(0.0f)},
    {"零点", 0, 0, bits(0.0f)},
    // floats: single precision, no rounding to four decimals on the way in
    {"20.1235", 20, 20, bits(20.1235f)},
    {"0.00004", 0, 0, bits(0.00004f)},
    {"-0.0000", 0, 0, bits(-0.0f)},
    {"1e-999", 1, 1, bits(0.0f)},
    {"1e999", 1, 1, bits(std::numeric_limits<float>::infinity())},
    {"-2.5E-1", 65534, 4294967294u, bits(-0.25f)},
};

struct ShownFloatCase {
    float read;         // in the block after a read
    const char* shown;  // "%.4f"
    float sent;         // in the block after "写"
};

// A float read, shown with four decimals, and sent back as shown.
inline constexpr ShownFloatCase kShownFloatCases[] = {
    {20.123456f, "20.1235", 20.1235f},
    {100.12345f, "100.1235", 100.1235f},
    {12.345678f, "12.3457", 12.3457f},
    {-1.5f, "-1.5000", -1.5f},
    {0.00004f, "0.0000", 0.0f},
    {-0.00004f, "-0.0000", -0.0f},
    {0.00006f, "0.0001", 0.0001f},
    {1e10f, "10000000000.0000", 1e10f},
    {0.0f, "0.0000", 0.0f},
};

// 16-bit values shown and sent back unchanged.
inline constexpr std::uint16_t kShownU16Values[] = {0, 1, 9999, 32767, 32768, 65534, 65535};

// What a cell does with a typed text, by column kind: the field's bits (floats: as u32), or
// the reason it is refused, as the status line and the cell's description give it.
struct CellOutcome {
    bool taken;
    std::uint32_t bits;
    const char* reason;  // UTF-8, when refused
};
constexpr CellOutcome taken(std::uint32_t b) { return {true, b, ""}; }
constexpr CellOutcome takenFloat(float f) { return {true, bits(f), ""}; }
constexpr CellOutcome refused(const char* reason) { return {false, 0, reason}; }

struct CheckedTextCase {
    const char* text;
    CellOutcome u16, u32, f32;
};

inline constexpr const char* kNotANumber = "不是数字";
inline constexpr const char* kDecimalComma = "小数点应为\".\", 不是\",\"";
inline constexpr const char* kNotAnInteger = "应为整数";
inline constexpr const char* kU16Range = "超出范围 0–65535";
inline constexpr const char* kU32Range = "超出范围 -2147483648–4294967295";
inline constexpr const char* kFloatRange = "超出单精度浮点数范围";
inline constexpr const char* kTooSmall = "太接近0, 单精度浮点数无法表示";

// Text typed into a cell, as every page checks it before anything is sent or saved.
inline constexpr CheckedTextCase kCheckedTextCases[] = {
    // not a number at all, whatever the column
    {"", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"   ", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"abc", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"零点", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"12abc", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"0x1F", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"- 4", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"+-4", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"4 4", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"1e", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {".", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"nan", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"inf", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"-infinity", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    {"1,5", refused(kDecimalComma), refused(kDecimalComma), refused(kDecimalComma)},
    {"1,000.5", refused(kNotANumber), refused(kNotANumber), refused(kNotANumber)},
    // decimals or an exponent where an integer belongs
    {"3.9", refused(kNotAnInteger), refused(kNotAnInteger), takenFloat(3.9f)},
    {"1e3", refused(kNotAnInteger), refused(kNotAnInteger), takenFloat(1000.0f)},
    {"5.", refused(kNotAnInteger), refused(kNotAnInteger), takenFloat(5.0f)},
    {".5", refused(kNotAnInteger), refused(kNotAnInteger), takenFloat(0.5f)},
    // blanks around, signs, leading zeros
    {"  42", taken(42), taken(42), takenFloat(42.0f)},
    {"\t+7\n", taken(7), taken(7), takenFloat(7.0f)},
    {"-0", taken(0), taken(0), takenFloat(-0.0f)},
    {"007", taken(7), taken(7), takenFloat(7.0f)},
    // integer limits: 16-bit 0..65535, 32-bit signed or unsigned ("-1" is 4294967295)
    {"65535", taken(65535), taken(65535), takenFloat(65535.0f)},
    {"65536", refused(kU16Range), taken(65536), takenFloat(65536.0f)},
    {"70000", refused(kU16Range), taken(70000), takenFloat(70000.0f)},
    {"-1", refused(kU16Range), taken(4294967295u), takenFloat(-1.0f)},
    {"-2147483648", refused(kU16Range), taken(2147483648u), takenFloat(-2147483648.0f)},
    {"-2147483649", refused(kU16Range), refused(kU32Range), takenFloat(-2147483649.0f)},
    {"4294967295", refused(kU16Range), taken(4294967295u), takenFloat(4294967295.0f)},
    {"4294967296", refused(kU16Range), refused(kU32Range), takenFloat(4294967296.0f)},
    {"99999999999999999999999", refused(kU16Range), refused(kU32Range), takenFloat(1e23f)},
    // floats: finite, normal single precision, nothing made 0 or infinity
    {"20.1235", refused(kNotAnInteger), refused(kNotAnInteger), takenFloat(20.1235f)},
    {"0.0000", refused(kNotAnInteger), refused(kNotAnInteger), takenFloat(0.0f)},
    {"0e-999", refused(kNotAnInteger), refused(kNotAnInteger), takenFloat(0.0f)},
    {"3.4028235e38", refused(kNotAnInteger), refused(kNotAnInteger),
     takenFloat(std::numeric_limits<float>::max())},
    {"-340282346638528859811704183484516925440.0000", refused(kNotAnInteger),
     refused(kNotAnInteger), takenFloat(-std::numeric_limits<float>::max())},
    {"3.5e38", refused(kNotAnInteger), refused(kNotAnInteger), refused(kFloatRange)},
    {"1e999", refused(kNotAnInteger), refused(kNotAnInteger), refused(kFloatRange)},
    {"1.17549435e-38", refused(kNotAnInteger), refused(kNotAnInteger),
     takenFloat(std::numeric_limits<float>::min())},
    {"-1.17549435E-38", refused(kNotAnInteger), refused(kNotAnInteger),
     takenFloat(-std::numeric_limits<float>::min())},
    {"1e-39", refused(kNotAnInteger), refused(kNotAnInteger), refused(kTooSmall)},
    {"1e-45", refused(kNotAnInteger), refused(kNotAnInteger), refused(kTooSmall)},
    {"1e-999", refused(kNotAnInteger), refused(kNotAnInteger), refused(kTooSmall)},
};

// Texts too long to write out: "0." with 330 zeros and a 5 (the C library makes it 0), and "1"
// with 400 zeros and "e-10" (the C library makes it infinity).
inline std::string tinyLongText() { return "0." + std::string(330, '0') + "5"; }
inline std::string hugeLongText() { return "1" + std::string(400, '0') + "e-10"; }

}  // namespace kestrix::testing
