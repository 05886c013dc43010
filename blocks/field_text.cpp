#include "blocks/field_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <charconv>
#include <limits>

namespace kestrix::blocks {
namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The shape of a decimal number: sign, digits with at most one point, an optional exponent.
struct DecimalShape {
    bool valid = false;
    bool negative = false;
    bool integer = false;      // digits only, after the sign
    bool allZero = true;       // no digit other than 0 before the exponent
    std::int64_t magnitude = 0;  // of the first significant digit, as a power of ten
};

DecimalShape decimalShape(std::string_view t) {
    DecimalShape shape;
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) shape.negative = t[i++] == '-';
    std::size_t digits = 0;
    std::int64_t intDigits = 0;      // significant digits before the point
    std::int64_t leadingZeros = 0;   // zeros after the point before the first significant one
    bool point = false;
    for (; i < t.size() && (isDigit(t[i]) || (t[i] == '.' && !point)); ++i) {
        if (t[i] == '.') {
            point = true;
            continue;
        }
        ++digits;
        if (t[i] != '0') {
            shape.allZero = false;
        } else if (shape.allZero) {
            if (point) ++leadingZeros;
            continue;
        }
        if (!point) ++intDigits;
    }
    if (digits == 0) return shape;
    bool exponent = false;
    std::int64_t exp = 0;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        exponent = true;
        ++i;
        bool expNegative = false;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) expNegative = t[i++] == '-';
        const std::size_t expStart = i;
        for (; i < t.size() && isDigit(t[i]); ++i) exp = std::min<std::int64_t>(exp * 10 + (t[i] - '0'), 1'000'000'000);
        if (i == expStart) return shape;
        if (expNegative) exp = -exp;
    }
    if (i != t.size()) return shape;
    shape.valid = true;
    shape.integer = !point && !exponent;
    shape.magnitude = (intDigits > 0 ? intDigits - 1 : -(leadingZeros + 1)) + exp;
    return shape;
}

// A text that would be a number with a point in place of its one comma.
bool isCommaDecimal(std::string_view t) {
    const auto comma = t.find(',');
    if (comma == std::string_view::npos || t.find(',', comma + 1) != std::string_view::npos ||
        t.find('.') != std::string_view::npos)
        return false;
    std::string withPoint(t);
    withPoint[comma] = '.';
    return decimalShape(withPoint).valid;
}

TextFault notANumberFault(std::string_view t) {
    return isCommaDecimal(t) ? TextFault::DecimalComma : TextFault::NotANumber;
}

}  // namespace

std::string formatUnsigned(std::uint32_t value) { return std::to_string(value); }

std::string formatFixed(double value, int decimals) {
    // As printf("%.Nf") writes in the C locale: printf itself would take the process locale's
    // decimal comma (Qt sets the locale from the environment), which the reading side stops at,
    // so a following "写" would send 20 for "20,1235".
    char buf[64];  // "-" and 39 digits of FLT_MAX, the point and up to 20 decimals fit
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc{}) return "0";
    return std::string(buf, r.ptr);
}

std::string formatFloat4(float value) { return formatFixed(static_cast<double>(value), 4); }

std::int64_t parseCInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    bool saturated = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (kLimit + 1 - digit) / 10) {
            saturated = true;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        if (saturated || magnitude > kLimit) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (saturated || magnitude > kLimit) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(magnitude);
}

double parseCDouble(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // from_chars takes no blanks, and is locale-independent; it stops where the C library would
    // for decimal text. It would take a minus sign too, which after our sign is no number.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0.0;
    double value = 0.0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument || result.ptr == first) return 0.0;
    if (result.ec == std::errc::result_out_of_range) {
        // The C library gives HUGE_VAL for overflow and (near) zero for underflow.
        std::size_t e = 0;
        const std::string_view rest(first, static_cast<std::size_t>(last - first));
        e = rest.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < rest.size() && rest[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (negative) value = -value;
    return value;
}

float parseCFloat(std::string_view text) { return static_cast<float>(parseCDouble(text)); }

std::uint16_t parseU16Field(std::string_view text) {
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(parseCInteger(text)) & 0xFFFFu);
}

std::uint32_t parseU32Field(std::string_view text) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(parseCInteger(text)) &
                                      0xFFFFFFFFu);
}

IntegerText checkIntegerText(std::string_view text, std::int64_t min, std::int64_t max) {
    const std::string_view t = trimmed(text);
    const DecimalShape shape = decimalShape(t);
    if (!shape.valid) return {notANumberFault(t), 0};
    if (!shape.integer) return {TextFault::NotAnInteger, 0};
    // Beyond 18 digits no 64-bit limit is in reach; parseCInteger saturates there anyway.
    if (!shape.allZero && shape.magnitude > 18) return {TextFault::OutOfRange, 0};
    const std::int64_t value = parseCInteger(t);
    if (value < min || value > max) return {TextFault::OutOfRange, 0};
    return {TextFault::None, value};
}

FloatText checkFloatText(std::string_view text) {
    std::string_view t = trimmed(text);
    const DecimalShape shape = decimalShape(t);
    if (!shape.valid) return {notANumberFault(t), 0.0f};
    if (shape.allZero) return {TextFault::None, shape.negative ? -0.0f : 0.0f};
    // Far outside single precision: no need to hand thousands of digits to the conversion.
    if (shape.magnitude > 39) return {TextFault::OutOfRange, 0.0f};
    if (shape.magnitude < -39) return {TextFault::TooSmall, 0.0f};
    if (t.front() == '+') t.remove_prefix(1);  // from_chars takes a minus only
    float value = 0.0f;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range)
        return {shape.magnitude > 0 ? TextFault::OutOfRange : TextFault::TooSmall, 0.0f};
    if (r.ec != std::errc{} || r.ptr != t.data() + t.size()) return {TextFault::NotANumber, 0.0f};
    if (!std::isfinite(value)) return {TextFault::OutOfRange, 0.0f};
    if (std::fabs(value) < std::numeric_limits<float>::min()) return {TextFault::TooSmall, 0.0f};
    return {TextFault::None, value};
}

}  // namespace kestrix::blocks
