#include "blocks/field_text.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace kestrix::blocks {
namespace {

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

}  // namespace kestrix::blocks
