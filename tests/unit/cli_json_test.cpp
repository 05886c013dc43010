// The client's JSON and GBK pieces: what scripts feed it and what modules send.

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cstring>
#include <string>

#include "cli/gbk.h"
#include "cli/json.h"
#include "cli/page_json.h"

using kestrix::cli::fromHex;
using kestrix::cli::gbkToUtf8;
using kestrix::cli::Json;
using kestrix::cli::jsonInteger;

namespace {

TEST(CliJson, MalformedInputIsRefusedWithAReason) {
    for (const char* text : {"", "{", "{\"a\":1,}", "[1 2]", "{\"a\" 1}", "01", "1.", "-", "1e",
                             "\"abc", "\"\\x\"", "\"\\ud800\"", "\"\\udc00\"", "{\"a\":1,\"a\":2}",
                             "{} {}", "tru", "\"tab\there\"", "nan"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(Json::parse(text, &error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(CliJson, StringsAndNumbersReadBackAsWritten) {
    const std::string text =
        R"({"k":"PI\u8ba1\u6570 \ud83d\ude00 \"q\" \\ \n","n":[0,-12,4294967295,1.5e-3,null,true]})";
    std::string error;
    const auto j = Json::parse(text, &error);
    ASSERT_TRUE(j) << error;
    EXPECT_EQ(j->find("k")->text(), "PI计数 \xF0\x9F\x98\x80 \"q\" \\ \n");
    const auto& n = j->find("n")->items();
    EXPECT_EQ(jsonInteger(n[1]), -12);
    EXPECT_EQ(jsonInteger(n[2]), 4294967295);
    EXPECT_FALSE(jsonInteger(n[3]));  // not an integer
    EXPECT_TRUE(n[4].isNull());
    // Written again and read again: the same value.
    const auto again = Json::parse(j->dump(), &error);
    ASSERT_TRUE(again) << error;
    EXPECT_EQ(again->dump(), j->dump());
}

TEST(CliJson, FloatsPrintSoThatTheyReadBackToTheSameFloat) {
    for (const float f :
         {0.1f, 20.123456f, -3.4028235e38f, FLT_MIN, 1e-45f, 123456789.0f, -0.0f, 16777217.0f}) {
        SCOPED_TRACE(f);
        const Json j = Json::floatNumber(f);
        float back = 1;
        const std::string& t = j.text();
        ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), back).ec, std::errc());
        EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f)) << t;
    }
    EXPECT_TRUE(Json::floatNumber(std::bit_cast<float>(0x7FC00000u)).isNull());  // NaN
}

TEST(CliGbk, ModuleTextsDecodeAndBadBytesAreMarked) {
    EXPECT_EQ(gbkToUtf8("\xC4\xA3\xBF\xE9 V1.1"), "模块 V1.1");
    EXPECT_EQ(gbkToUtf8(""), "");
    // A lead byte without its trail at the end, and a byte that is never GBK.
    EXPECT_EQ(gbkToUtf8("AB\xC4"), "AB\xEF\xBF\xBD");
    EXPECT_EQ(gbkToUtf8("\xFF"
                        "A\xC4\xA3"),
              "\xEF\xBF\xBD"
              "A模");
}

TEST(CliHex, BytesAndSeparators) {
    EXPECT_EQ(fromHex("01 89:a7"), (std::vector<std::uint8_t>{0x01, 0x89, 0xA7}));
    EXPECT_FALSE(fromHex("0"));
    EXPECT_FALSE(fromHex("0 1"));
    EXPECT_FALSE(fromHex("0g"));
    EXPECT_EQ(kestrix::cli::toHex(std::vector<std::uint8_t>{0x0A, 0xFF}), "0AFF");
}

}  // namespace

namespace {

// Text of any bytes becomes valid UTF-8 JSON: well-formed sequences as they are, every other
// byte as U+FFFD.
TEST(JsonText, BytesThatAreNotUtf8AreWrittenAsReplacementCharacters) {
    struct Case {
        const char* bytes;
        const char* json;
    };
    const Case cases[] = {
        {"192.168.0.1", "\"192.168.0.1\""},
        {"\xff\xfe\x80", "\"\\ufffd\\ufffd\\ufffd\""},
        {"\xe6\xa8\xa1\xe5\x9d\x97", "\"\xe6\xa8\xa1\xe5\x9d\x97\""},  // 模块
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},                          // overlong "/"
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},               // a surrogate
        {"\xe4\xb8", "\"\\ufffd\\ufffd\""},                          // cut short
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},    // above U+10FFFF
        {"1\xff" "2", "\"1\\ufffd2\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(Json::string(c.bytes).dump(), c.json);
    }
}

}  // namespace
