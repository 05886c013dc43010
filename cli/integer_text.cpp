/*
 * Parses a signed 64-bit integer by stripping the sign and prefix, then building the magnitude
 * digit by digit against a limit that depends on the sign.
 */
#include "cli/integer_text.h"

#include <limits>

namespace kestrix::cli {

namespace {

int digitValue(char c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // In base 10 an 'a' gives 10, which is not below the base, so it becomes -1.
    return v < base ? v : -1;
}

}  // namespace

std::optional<long long> parseStrictInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // A bare "0x" stays decimal and fails at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) return std::nullopt;
    // The magnitude in an unsigned type, so that the most negative value has room and no step
    // overflows a signed one.
    constexpr unsigned long long kLimitPositive = std::numeric_limits<long long>::max();
    const unsigned long long limit = negative ? kLimitPositive + 1 : kLimitPositive;
    unsigned long long magnitude = 0;
    for (const char c : text) {
        const int d = digitValue(c, base);
        if (d < 0) return std::nullopt;
        // Tested before multiplying: at 922337203685477580 a further 7 still fits, while 8 lowers
        // the quotient to 922337203685477579 and is refused.
        if (magnitude > (limit - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            return std::nullopt;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (!negative) return static_cast<long long>(magnitude);
    // This magnitude has no positive signed counterpart to negate.
    if (magnitude == kLimitPositive + 1) return std::numeric_limits<long long>::min();
    return -static_cast<long long>(magnitude);
}

}  // namespace kestrix::cli
