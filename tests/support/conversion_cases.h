#pragma once

// One table of grid-text conversions that serves the field conversions and every module page:
// what a cell's text becomes in a 16-bit, a 32-bit and a float field, and what a float field
// shows and sends back after a read.

#include <bit>
#include <cstdint>
#include <limits>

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

}  // namespace kestrix::testing
