// The client's options: one strict integer syntax for every number.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/integer_text.h"
#include "cli/options.h"

using kestrix::cli::parseArguments;
using kestrix::cli::parseStrictInteger;

namespace {

// An empty value means the text must be refused.
struct IntegerCase {
    const char* text;
    std::optional<long long> value;
};

constexpr long long kMin = std::numeric_limits<long long>::min();
constexpr long long kMax = std::numeric_limits<long long>::max();

// Leading zeros stay decimal, so "007" is 7, and a sign goes before the 0x prefix: "-0x10" is -16,
// while "0x-1" is refused. Both ends of long long are accepted and the next number beyond each is
// refused rather than clamped.
const IntegerCase kIntegers[] = {
    {"0", 0},
    {"7", 7},
    {"007", 7},
    {"+7", 7},
    {"-1", -1},
    {"0x1F", 31},
    {"0XfF", 255},
    {"-0x10", -16},
    {"9223372036854775807", kMax},
    {"-9223372036854775808", kMin},
    {"0x7fffffffffffffff", kMax},
    {"", std::nullopt},
    {"-", std::nullopt},
    {"+", std::nullopt},
    {"--1", std::nullopt},
    {"+-1", std::nullopt},
    {"-+1", std::nullopt},
    {"++1", std::nullopt},
    {" 1", std::nullopt},
    {"1 ", std::nullopt},
    {"1\t", std::nullopt},
    {"1 2", std::nullopt},
    {"0x", std::nullopt},
    {"0x-1", std::nullopt},
    {"0x+1", std::nullopt},
    {"0x 1", std::nullopt},
    {"1e3", std::nullopt},
    {"1.0", std::nullopt},
    {"12abc", std::nullopt},
    {"0b101", std::nullopt},
    {"9223372036854775808", std::nullopt},
    {"-9223372036854775809", std::nullopt},
    {"99999999999999999999999", std::nullopt},
    {"0x10000000000000000", std::nullopt},
    {"\xd9\xa3", std::nullopt},  // an Arabic-Indic digit three
};

TEST(StrictInteger, AcceptsOnlyOneSignAndDigitsThatFit) {
    for (const IntegerCase& c : kIntegers) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        EXPECT_EQ(parseStrictInteger(c.text), c.value);
    }
}

// Every numeric option takes the same syntax, and refuses what does not fit its range with a
// usage error that names it.
TEST(StrictInteger, EveryNumericOptionUsesIt) {
    // Each option here is tried with every refused text of the table, in both spellings of an
    // option's value.
    const char* const options[] = {"--baud",      "--station", "--address",     "--timeout",
                                   "--interval",  "--count",   "--block",       "--command",
                                   "--expect",    "--length-byte", "--log-size", "--log-files"};
    for (const char* option : options) {
        for (const IntegerCase& c : kIntegers) {
            // Accepted texts are left out because a number that parses may still lie outside an
            // option's own range.
            if (c.value) continue;
            for (const bool inlined : {false, true}) {
                const std::string text = c.text;
                std::vector<std::string> words;
                // For the empty text this gives "--baud=", while the other branch passes an empty
                // word of its own.
                if (inlined) {
                    words = {std::string(option) + "=" + text};
                } else {
                    words = {option, text};
                }
                // --count is tried with read, which gets the further word "pi"; the others go with
                // send.
                words.push_back(std::string(option) == "--count" ? "read" : "send");
                if (words.back() == "read") words.push_back("pi");
                // The views point into the strings of words, so they are taken only after the last
                // push_back, which could move those strings.
                std::vector<std::string_view> args(words.begin(), words.end());
                SCOPED_TRACE(std::string(option) + " \"" + text + "\"");
                std::string error;
                EXPECT_FALSE(parseArguments(args, &error));
                EXPECT_NE(error.find(option), std::string::npos) << error;
            }
        }
    }
    // In range, also at the edges of an int.
    std::string error;
    // The two long numbers are -2^31 and 2^31 - 1, the ends of a 32-bit int.
    for (const char* ok : {"--station=-2147483648", "--station=2147483647", "--station=+5",
                           "--address=0xFF"}) {
        std::vector<std::string_view> args{ok, "read", "pi"};
        EXPECT_TRUE(parseArguments(args, &error)) << ok << ": " << error;
    }
    // The station numbers fit a long long but not an int, so they must fail on range, not on
    // syntax. The --tcp texts show that a port refuses a double sign or a leading space too.
    for (const char* bad : {"--station=-9223372036854775808", "--station=2147483648",
                            "--tcp=127.0.0.1:+-1", "--tcp=127.0.0.1:--5020", "--tcp=127.0.0.1: 1"}) {
        std::vector<std::string_view> args{bad, "read", "pi"};
        EXPECT_FALSE(parseArguments(args, &error)) << bad;
    }
}

}  // namespace
