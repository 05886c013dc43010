/*
 * Checks the way between a cell's text and the number it stands for, in both directions. The first
 * tests cover the lenient reading, which takes the leading number, ignores what follows and gives
 * 0 when there is none, and the fixed-decimal text that floats are shown in. The last ones cover
 * the strict check, which refuses a text and names the fault instead of cutting or rounding it.
 * Shared case tables drive both, and floats from them are compared by their bits.
 */
#include "blocks/field_text.h"

#include "blocks/block_layout.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "tests/support/conversion_cases.h"

using namespace kestrix::blocks;

namespace {

TEST(FieldText, IntegerReadingInTheCLibraryManner) {
    // Reading skips leading blanks, takes one sign and stops at the first character that is not a
    // decimal digit, so "0x1F" is 0 and "3.9" is 3. Numbers too long for 64 bits stop at the
    // nearest end of the range.
    struct Case {
        const char* text;
        std::int64_t value;
    } cases[] = {
        {"", 0},         {"abc", 0},    {"  42", 42},  {"\t-7", -7},  {"+15", 15},
        {"12abc", 12},   {"3.9", 3},    {"- 4", 0},    {"--4", 0},    {"0x1F", 0},
        {"65536", 65536}, {"99999999999999999999999", std::numeric_limits<std::int64_t>::max()},
        {"-99999999999999999999999", std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) EXPECT_EQ(parseCInteger(c.text), c.value) << '"' << c.text << '"';
}

// A number too large for its field is cut to the field's width, not clamped: 65537 leaves 1, 70000
// leaves 4464, and -1 sets all the bits.
TEST(FieldText, FieldsKeepTheLowBits) {
    EXPECT_EQ(parseU16Field("-1"), 65535);
    EXPECT_EQ(parseU16Field("65536"), 0);
    EXPECT_EQ(parseU16Field("65537"), 1);
    EXPECT_EQ(parseU16Field("70000"), 70000 % 65536);
    EXPECT_EQ(parseU32Field("-1"), 4294967295u);
    EXPECT_EQ(parseU32Field("4294967296"), 0u);
    EXPECT_EQ(parseU16Field("not a number"), 0);
}

TEST(FieldText, FloatReading) {
    // An exponent without digits is dropped, so "1e" is 1, and a comma ends the number, so "1,5"
    // is 1.
    struct Case {
        const char* text;
        float value;
    } cases[] = {
        {"", 0.0f},          {"x", 0.0f},         {"  1.5", 1.5f},     {"-2.25", -2.25f},
        {"+3", 3.0f},        {"1e3", 1000.0f},    {"2.5E-1", 0.25f},   {"7.5kg", 7.5f},
        {"1e", 1.0f},        {".5", 0.5f},        {"-.5", -0.5f},      {"1,5", 1.0f},
        {"20.1235", 20.1235f},
    };
    for (const Case& c : cases) EXPECT_EQ(parseCFloat(c.text), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::isinf(parseCFloat("1e999")));
    EXPECT_EQ(parseCFloat("1e-999"), 0.0f);
}

TEST(FieldText, FourDecimalsAndBack) {
    EXPECT_EQ(formatFloat4(20.123456f), "20.1235");
    EXPECT_EQ(parseCFloat(formatFloat4(20.123456f)), 20.1235f)
        << "a write sends the shown value, not the value read";
    EXPECT_EQ(formatFloat4(0.00004f), "0.0000");
    EXPECT_EQ(parseCFloat(formatFloat4(0.00004f)), 0.0f);
    // The sign stays even when all the shown digits are zero.
    EXPECT_EQ(formatFloat4(-0.00004f), "-0.0000");
    EXPECT_EQ(formatFloat4(100.0f), "100.0000");
    // The largest float has 39 digits before the point; the point and four decimals make 44, so a
    // buffer for shown floats must hold that many.
    EXPECT_EQ(formatFloat4(std::numeric_limits<float>::max()).size(), 44u);
    EXPECT_EQ(formatUnsigned(4294967295u), "4294967295");
}

TEST(FieldText, EveryU16ValueRoundTrips) {
    // The counter is wider than 16 bits; a 16-bit one would wrap after 65535 and the loop would
    // not end.
    for (std::uint32_t v = 0; v <= 65535; ++v) {
        ASSERT_EQ(parseU16Field(formatUnsigned(v)), v);
    }
}

// The table that the module pages' tests drive through each page's cells as well.
TEST(FieldText, TypedTextIntoEachFieldType) {
    for (const auto& c : kestrix::testing::kTypedTextCases) {
        EXPECT_EQ(parseU16Field(c.text), c.u16) << '"' << c.text << '"';
        EXPECT_EQ(parseU32Field(c.text), c.u32) << '"' << c.text << '"';
        // Compared as bits because == would take -0 and 0 for equal.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(parseCFloat(c.text)), c.f32Bits)
            << '"' << c.text << '"';
    }
}

TEST(FieldText, ShownFloatsGoBackAsShown) {
    for (const auto& c : kestrix::testing::kShownFloatCases) {
        EXPECT_EQ(formatFloat4(c.read), c.shown);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(parseCFloat(formatFloat4(c.read))),
                  std::bit_cast<std::uint32_t>(c.sent))
            << c.shown;
    }
}

// Sets LC_NUMERIC to a locale whose decimal point is a comma, building one into a temporary
// folder when none is installed; false when neither works on this machine.
bool useCommaLocale(const std::filesystem::path& folder) {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name)) return true;
    }
    // The locale is compiled into the test's own folder, so nothing is installed on the machine;
    // LOCPATH then tells the C library to look there.
    const std::string build = "localedef -i de_DE -f UTF-8 '" + folder.string() +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) return false;
    ::setenv("LOCPATH", folder.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

// The program runs in the user's locale (Qt takes it from the environment): a German one must
// neither show "20,1235" nor let a following "写" send 20.
TEST(FieldText, ShownFloatsIgnoreTheProcessLocale) {
    char pattern[] = "/tmp/kestrix-locale-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    // Setting the locale is not enough: the test means something only if the decimal point has
    // really become a comma.
    const bool comma = useCommaLocale(folder) && *std::localeconv()->decimal_point == ',';
    if (comma) {
        for (const auto& c : kestrix::testing::kShownFloatCases) {
            EXPECT_EQ(formatFloat4(c.read), c.shown);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(parseCFloat(formatFloat4(c.read))),
                      std::bit_cast<std::uint32_t>(c.sent))
                << c.shown;
        }
        EXPECT_EQ(parseCFloat("1,5"), 1.0f) << "reading stays the C locale's too";
        // The calibration pages' "%.2f" and "%.6f" cells go the same way.
        EXPECT_EQ(formatFixed(4.5, 2), "4.50");
        EXPECT_EQ(formatFixed(220.061081, 6), "220.061081");
    }
    // Undone before the skip below, which leaves the function, and also when no comma was found,
    // because LOCPATH may have been set by then. Later tests run in the same process and would
    // inherit both.
    std::setlocale(LC_NUMERIC, "C");
    ::unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma can be set up here";
}

}  // namespace

namespace {

using kestrix::testing::CellOutcome;

// Brings a check into the form of the table's outcomes. A refused text counts as bits 0, so the
// bits can be compared in either case.
CellOutcome outcomeOf(FieldType type, std::string_view text) {
    const FieldCheck c = checkFieldText(type, text);
    return {c.ok(), c.ok() ? c.bits : 0u, ""};
}

TEST(CheckedFieldText, EveryKindTakesOnlyAWholeNumberInItsRange) {
    for (const auto& c : kestrix::testing::kCheckedTextCases) {
        // Each text is tried as all three kinds, since one may take what another refuses.
        const std::pair<FieldType, const CellOutcome*> kinds[] = {
            {FieldType::U16, &c.u16}, {FieldType::U32, &c.u32}, {FieldType::F32, &c.f32}};
        for (const auto& [type, want] : kinds) {
            const CellOutcome got = outcomeOf(type, c.text);
            EXPECT_EQ(got.taken, want->taken) << '"' << c.text << "\" as " << int(type);
            EXPECT_EQ(got.bits, want->bits) << '"' << c.text << "\" as " << int(type);
        }
    }
}

TEST(CheckedFieldText, FaultsNameWhatIsWrong) {
    // "2,5" is a decimal comma even for an integer field, and "2.0" is refused there although its
    // value is whole. 1e39 lies above the largest float, about 3.4e38; -1e-40 is not zero but lies
    // below the smallest normal float, about 1.2e-38.
    const struct {
        FieldType type;
        const char* text;
        TextFault fault;
    } cases[] = {
        {FieldType::U16, "", TextFault::NotANumber},
        {FieldType::F32, "nan", TextFault::NotANumber},
        {FieldType::F32, "2,5", TextFault::DecimalComma},
        {FieldType::U16, "2,5", TextFault::DecimalComma},
        {FieldType::U32, "2.0", TextFault::NotAnInteger},
        {FieldType::U16, "65536", TextFault::OutOfRange},
        {FieldType::F32, "1e39", TextFault::OutOfRange},
        {FieldType::F32, "-1e-40", TextFault::TooSmall},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checkFieldText(c.type, c.text).fault, c.fault) << '"' << c.text << '"';
}

// Long texts that the unchecked reading turned into infinity and 0 are refused as what they are.
TEST(CheckedFieldText, LongTextsAreRefusedNotRoundedToZeroOrInfinity) {
    EXPECT_EQ(checkFloatText(kestrix::testing::tinyLongText()).fault, TextFault::TooSmall);
    EXPECT_EQ(checkFloatText(kestrix::testing::hugeLongText()).fault, TextFault::OutOfRange);
    // Neither 5000 digits nor, below, exponents of twenty digits fit a 64-bit integer, yet the
    // fault must still tell too large from too small.
    EXPECT_EQ(checkIntegerText(std::string(5000, '9'), 0, 65535).fault, TextFault::OutOfRange);
    EXPECT_EQ(checkFloatText("1e99999999999999999999").fault, TextFault::OutOfRange);
    EXPECT_EQ(checkFloatText("1e-99999999999999999999").fault, TextFault::TooSmall);
}

}  // namespace
