#pragma once

#include <optional>
#include <string_view>

namespace kestrix::cli {

// The one integer syntax of the client's options: an optional single sign, then decimal digits
// or "0x" and hexadecimal digits, and nothing else (no blanks, no second sign, no exponent).
// Nothing when the text is not such a number or does not fit a 64-bit signed integer.
std::optional<long long> parseStrictInteger(std::string_view text);

}  // namespace kestrix::cli
