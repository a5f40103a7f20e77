/*
 * Tests for CStringConvertor. A table of cases sets an encoding pair and checks both the
 * length-taking convert and the C-string operator() against the expected bytes. Separate tests
 * cover copying without an encoding, output longer than the converter's internal buffer, a pair
 * iconv rejects, equal names that keep the earlier pair, and a stateful target encoding.
 */
#include "mervo/stringconvertor.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct ConvertCase {
    const char* name;
    const char* from;
    const char* to;
    std::string input;
    std::string expected;
};

// "你好" in GBK and in UTF-8.
const std::string kNihaoGbk = "\xC4\xE3\xBA\xC3";
const std::string kNihaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";

// Hex escapes are split into separate literals, as in "\xFF" "a", because \xFFa would be read as a
// single escape.
const ConvertCase kCases[] = {
    {"equal names copy bytes, even invalid ones", "utf-8", "UTF-8", "a\xFF\xC3(b", "a\xFF\xC3(b"},
    {"GBK to UTF-8", "GBK", "UTF-8", "x" + kNihaoGbk + "y", "x" + kNihaoUtf8 + "y"},
    {"invalid GBK bytes are skipped", "GBK", "UTF-8",
     "\xFF"
     "a\xFF" +
         kNihaoGbk +
         "\xFF"
         "b",
     "a" + kNihaoUtf8 + "b"},
    {"GBK cut off in a character drops it", "GBK", "UTF-8", "ab" + kNihaoGbk + "\xC4", "ab" + kNihaoUtf8},
    {"UTF-8 to GBK", "UTF-8", "GBK", kNihaoUtf8 + "!", kNihaoGbk + "!"},
    {"invalid UTF-8 is skipped", "UTF-8", "GBK", "a\xC3(b\x80" + kNihaoUtf8, "a(b" + kNihaoGbk},
    {"characters GBK lacks are skipped", "UTF-8", "GBK",
     "a\xF0\x9F\x98\x80"
     "b",
     "ab"},
    {"UTF-8 cut off in a character drops it", "UTF-8", "UTF-16LE", "ab\xE4\xBD", std::string("a\0b\0", 4)},
    {"only invalid input gives an empty text", "UTF-8", "GBK", "\xFF\xFE\x80", ""},
    {"empty input", "GBK", "UTF-8", "", ""},
};

TEST(StringConvertor, ConvertsSkipsInvalidAndDropsCutOffCharacters)
{
    for (const ConvertCase& c : kCases) {
        CStringConvertor conv;
        conv.setEncoding(c.from, c.to);
        // Starting from "stale" shows that convert replaces the output rather than appending to
        // it.
        std::string out = "stale";
        EXPECT_EQ(conv.convert(c.input.data(), c.input.size(), out), c.expected) << c.name;
        // The C-string form stops at the first NUL, so only inputs without one can be checked
        // through it.
        if (c.input.find('\0') == std::string::npos) {
            EXPECT_EQ(conv(c.input.c_str()), c.expected) << c.name;
        }
    }
}

TEST(StringConvertor, WithoutEncodingCopiesLengthBytes)
{
    CStringConvertor conv;
    std::string out;
    // Without an encoding, exactly `length` bytes are copied, NULs included, and a null text
    // yields an empty one.
    EXPECT_EQ(conv.convert("a\0b", 3, out), std::string("a\0b", 3));
    EXPECT_EQ(conv("plain"), "plain");
    EXPECT_EQ(conv(nullptr, out), "");
}

TEST(StringConvertor, LongResultIsWhole)
{
    std::string gbk, utf8;
    // 3000 repetitions give 18000 bytes of UTF-8, several times the 4096-byte output buffer. So
    // the output comes from many iconv calls, and invalid bytes are skipped along the way.
    for (int i = 0; i < 3000; ++i) {
        gbk += kNihaoGbk + "\xFF";  // an invalid byte every few characters
        utf8 += kNihaoUtf8;
    }
    CStringConvertor conv;
    conv.setEncoding("GBK", "UTF-8");
    std::string out;
    conv.convert(gbk.c_str(), out);
    EXPECT_EQ(out.size(), utf8.size());
    EXPECT_EQ(out, utf8);
}

TEST(StringConvertor, UnknownEncodingThrowsNamingBothAndLeavesACopier)
{
    CStringConvertor conv;
    conv.setEncoding("GBK", "UTF-8");
    try {
        conv.setEncoding("no-such-charset", "UTF-8");
        FAIL() << "no exception";
    } catch (const CStringConvertor::CBadEncoding& e) {
        EXPECT_STREQ(e.what(), "can't convert from no-such-charset to UTF-8");
    }
    EXPECT_EQ(conv(kNihaoGbk.c_str()), kNihaoGbk);
}

TEST(StringConvertor, EqualNamesKeepTheEarlierConversion)
{
    CStringConvertor conv;
    conv.setEncoding("GBK", "UTF-8");
    // Equal names return early, so the GBK-to-UTF-8 conversion set before stays in effect.
    conv.setEncoding("utf-8", "UTF-8");
    EXPECT_EQ(conv(kNihaoGbk.c_str()), kNihaoUtf8);
}

// A stateful target: each text must end back in the initial shift state,
// so that it stands on its own and the next text converts the same way.
TEST(StringConvertor, StatefulTargetEndsEachTextInInitialState)
{
    CStringConvertor conv;
    conv.setEncoding("UTF-8", "ISO-2022-JP");
    const std::string nihon = "\xE6\x97\xA5\xE6\x9C\xAC";  // "日本"
    const std::string expected = "\x1B$BF|K\\\x1B(B";
    EXPECT_EQ(conv(nihon.c_str()), expected);
    EXPECT_EQ(conv(nihon.c_str()), expected);
    // Plain ASCII that follows the earlier texts comes out unchanged, with no escape sequence,
    // because each of them ended in the initial state.
    EXPECT_EQ(conv("ab"), "ab");
}

}  // namespace
