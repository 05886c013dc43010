#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Text <-> field conversions of the pages' grids, in the C library's manner.
namespace kestrix::blocks {

// "%u"
std::string formatUnsigned(std::uint32_t value);

// "%.<decimals>f" as the C locale writes it, whatever the process locale.
std::string formatFixed(double value, int decimals);

// "%.4f" of the single-precision value widened to double.
std::string formatFloat4(float value);

// A decimal integer as the C library reads one: leading blanks, one optional sign, digits up to
// the first character that is not one; 0 when no digit follows. Numbers beyond 64 bits saturate.
std::int64_t parseCInteger(std::string_view text);

// A decimal floating-point number as the C library reads one (blanks, sign, digits, decimal
// point, exponent; stops at the first character that does not fit; 0 when nothing fits),
// independent of the process locale.
double parseCDouble(std::string_view text);
// The same, then rounded to single precision.
float parseCFloat(std::string_view text);

// The low 16 / 32 bits of the number in `text`.
std::uint16_t parseU16Field(std::string_view text);
std::uint32_t parseU32Field(std::string_view text);

// Checked reading of what an engineer typed: the whole text (blanks around it allowed) must be
// one decimal number of the wanted kind, or it is refused with its reason. Nothing is cut off,
// wrapped, rounded to zero or to infinity, and the process locale plays no part.
enum class TextFault {
    None,
    NotANumber,    // empty, letters, "nan", "inf", hexadecimal, ...
    DecimalComma,  // "1,5": a number once the comma is a decimal point
    NotAnInteger,  // a number with decimals or an exponent where an integer belongs
    OutOfRange,    // an integer beyond its limits, or a float beyond single precision
    TooSmall,      // not zero, but below the smallest normal single-precision number
};

struct IntegerText {
    TextFault fault = TextFault::None;
    std::int64_t value = 0;
};
struct FloatText {
    TextFault fault = TextFault::None;
    float value = 0.0f;
};

// A decimal integer within [min, max].
IntegerText checkIntegerText(std::string_view text, std::int64_t min, std::int64_t max);
// A decimal number that single precision holds as typed: zero, or a finite normal number.
FloatText checkFloatText(std::string_view text);

}  // namespace kestrix::blocks
