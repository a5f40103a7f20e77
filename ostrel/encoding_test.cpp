/*
 * Tests the encoding helpers against tables of byte strings: IsUTF8's detection rule, SplitUTF8's
 * in-place cut, CopyTo's bounded copy and space count, EncodeConvert's conversions and fallbacks,
 * and LocalToUtf8_1's buffer bound. The convert helper surrounds each output buffer with canary
 * bytes, so any write past the capacity and its NUL is caught. The expected results rely on the
 * system's iconv providing GBK and UTF-8 converters.
 */
#include "ostrel/encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// 北京 in GBK and in UTF-8.
const std::string kBeijingGbk = "\xb1\xb1\xbe\xa9";
const std::string kBeijingUtf8 = "\xe5\x8c\x97\xe4\xba\xac";

struct TextCase {
    const char* name;
    std::string text;
    int expected;
};

TEST(IsUTF8, NeedsValidUtf8WithACharacterOfThreeOrMoreBytes)
{
    // "two-byte characters only" and "empty" give 0 because found is set only by a lead byte
    // announcing two or more continuation bytes. "embedded NUL" gives 0 because the scan stops at
    // the NUL with i below len.
    const std::vector<TextCase> cases = {
        {"chinese text", "city " + kBeijingUtf8, 1},
        {"four-byte character", "\xf0\x9f\x98\x80", 1},
        {"pure ascii", "1380571,hangzhou", 0},
        {"two-byte characters only", "caf\xc3\xa9", 0},
        {"empty", "", 0},
        {"allowed controls", "\a\b\t\n\f\r\x1b" + kBeijingUtf8, 1},
        {"vertical tab is not text", kBeijingUtf8 + "\x0b", 0},
        {"delete is not text", kBeijingUtf8 + "\x7f", 0},
        {"embedded NUL", kBeijingUtf8 + std::string("\0a", 2), 0},
        {"gbk bytes", kBeijingGbk, 0},
        {"character cut at the end", kBeijingUtf8.substr(0, 5), 0},
        {"missing continuation byte",
         "\xe5\x8c"
         "a",
         0},
        {"stray continuation byte", kBeijingUtf8 + "\x80", 0},
        {"0xFE", kBeijingUtf8 + "\xfe", 0},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(c.expected, IsUTF8(c.text.data(), static_cast<unsigned int>(c.text.size()))) << c.name;

    // Only len bytes count: the character after them is not looked at.
    const std::string text = "ab" + kBeijingUtf8;
    // text is "ab" followed by a 6-byte character pair. With len 2 the text is ASCII only, so 0.
    // With len 4 the lead byte at index 2 needs a continuation byte at index 4, which is not below
    // len, so 0. With len 5 bytes 2 to 4 form one character, so i reaches 5 and the result is 1.
    EXPECT_EQ(0, IsUTF8(text.data(), 2));
    EXPECT_EQ(0, IsUTF8(text.data(), 4));
    EXPECT_EQ(1, IsUTF8(text.data(), 5));
}

struct SplitCase {
    const char* name;
    std::string text;
    int expected;
    std::string kept;
};

TEST(SplitUTF8, CutsBeforeTheFirstByteThatCannotBeKept)
{
    // In "character cut at the end" len is 6: the first character covers bytes 2 to 4, and the
    // lead byte at 5 leaves len - i = 1, which cannot hold its 2 continuation bytes, so the NUL
    // goes at index 5.
    const std::vector<SplitCase> cases = {
        {"whole text", "ab" + kBeijingUtf8, 1, "ab" + kBeijingUtf8},
        {"character cut at the end", "ab" + kBeijingUtf8.substr(0, 4), 0, "ab" + kBeijingUtf8.substr(0, 3)},
        {"lead byte last", "ab\xe5", 0, "ab"},
        {"control byte",
         "ab\x01"
         "cd",
         0, "ab"},
        {"stray continuation byte",
         "ab\x80"
         "cd",
         0, "ab"},
        {"0xFF", "ab\xff", 0, "ab"},
        {"empty", "", 1, ""},
    };
    for (const SplitCase& c : cases) {
        std::string buffer = c.text;
        // SplitUTF8 writes a NUL only when it cuts, so the added terminator lets c_str read whole
        // texts too.
        buffer.push_back('\0');
        EXPECT_EQ(c.expected, SplitUTF8(&buffer[0], static_cast<unsigned int>(c.text.size()))) << c.name;
        EXPECT_EQ(c.kept, std::string(buffer.c_str())) << c.name;
    }
}

TEST(CopyTo, CopiesAtMostTheCapacityCutsTheTailAndCountsTheSpaceLeft)
{
    const std::string text = "ab" + kBeijingUtf8;
    char dst[16];
    memset(dst, 'x', sizeof dst);

    // 8 bytes fit in a room of 10, leaving 2.
    unsigned int room = 10;
    EXPECT_EQ(0, CopyTo(text.data(), static_cast<int>(text.size()), dst, &room));
    EXPECT_EQ(text, std::string(dst));
    EXPECT_EQ(10u - text.size(), room);

    // Five bytes fit: the second character is cut whole.
    room = 5;
    memset(dst, 'x', sizeof dst);
    CopyTo(text.data(), static_cast<int>(text.size()), dst, &room);
    EXPECT_EQ("ab\xe5\x8c\x97", std::string(dst));
    EXPECT_EQ(0u, room);
    // Four bytes copy "ab" and the first two bytes of a 3-byte character; SplitUTF8 cuts at that
    // lead byte, so only 2 bytes count and 2 of the 4 remain.
    room = 4;
    CopyTo(text.data(), static_cast<int>(text.size()), dst, &room);
    EXPECT_EQ("ab", std::string(dst));
    EXPECT_EQ(2u, room);

    // The copy stops at a NUL; the same buffer is left alone.
    room = 10;
    // strnlen stops the copy at the NUL after "ab".
    CopyTo("ab\0cd", 5, dst, &room);
    EXPECT_EQ("ab", std::string(dst));
    room = 10;
    // src equal to dst returns at once, so room stays 10.
    EXPECT_EQ(0, CopyTo(dst, 2, dst, &room));
    EXPECT_EQ(10u, room);

    // No text at all still leaves a terminated, empty buffer.
    memset(dst, 'x', sizeof dst);
    room = 10;
    CopyTo(nullptr, 5, dst, &room);
    EXPECT_EQ("", std::string(dst));
    memset(dst, 'x', sizeof dst);
    // A null src makes srclen 0 whatever was passed, so only the terminator is written.
    EXPECT_EQ(0, EncodeConvert(nullptr, 5, dst, &room, "GBK", "UTF-8"));
    EXPECT_EQ("", std::string(dst));
}

// Runs EncodeConvert into a buffer of capacity cap (and one byte for the NUL)
// guarded by canary bytes.
struct Converted {
    int result;
    std::string text;
    unsigned int left;
};

Converted convert(const std::string& src, const char* from, const char* to, unsigned int cap)
{
    // cap text bytes, 1 byte for the NUL, and 8 canary bytes after them.
    std::vector<char> buffer(cap + 1 + 8, '#');
    unsigned int left = cap;
    Converted out;
    out.result =
        EncodeConvert(src.data(), static_cast<unsigned int>(src.size()), buffer.data(), &left, from, to);
    // strnlen is bounded by cap + 1 so that a missing terminator cannot read into the canaries.
    out.text = std::string(buffer.data(), strnlen(buffer.data(), cap + 1));
    out.left = left;
    EXPECT_EQ(std::string(8, '#'), std::string(buffer.data() + cap + 1, 8)) << "written past the buffer";
    EXPECT_LE(out.text.size(), cap);
    return out;
}

struct ConvertCase {
    const char* name;
    std::string src;
    const char* from;
    const char* to;
    unsigned int cap;
    int result;
    std::string text;
};

TEST(EncodeConvert, ConvertsOrFallsBackToACutCopy)
{
    // In "unsupported pair" neither iconv_open succeeds, so -1 is returned and the copy is cut at
    // the first GBK byte, which is no UTF-8 lead byte. In "output too small" the 4 ASCII bytes
    // plus 6 UTF-8 bytes exceed a capacity of 6, so the result is -3 and the fallback copy is cut
    // to "abcd".
    const std::vector<ConvertCase> cases = {
        {"gbk to utf-8", "0571," + kBeijingGbk, "GBK", "utf-8", 64, 0, "0571," + kBeijingUtf8},
        {"ascii through gbk", "1380571,abc", "GBK", "utf-8", 64, 0, "1380571,abc"},
        {"same encoding in other case: copy", "ab" + kBeijingUtf8, "UTF-8", "utf-8", 64, 0,
         "ab" + kBeijingUtf8},
        {"no source encoding: copy", "abc", "", "utf-8", 64, 0, "abc"},
        {"no target encoding: copy", "abc", "GBK", nullptr, 64, 0, "abc"},
        {"unsupported pair: cut copy", "ab" + kBeijingGbk, "NO-SUCH-CODE", "utf-8", 64, -1, "ab"},
        {"invalid byte dropped", kBeijingGbk.substr(0, 2) + "\xff" + "A" + kBeijingGbk.substr(2), "GBK",
         "utf-8", 64, 0, kBeijingUtf8.substr(0, 3) + "A" + kBeijingUtf8.substr(3)},
        {"output too small: cut copy", "abcd" + kBeijingGbk, "GBK", "utf-8", 6, -3, "abcd"},
        {"empty text", "", "GBK", "utf-8", 8, 0, ""},
        // A character cut at the end is dropped like any invalid sequence; the
        // rest of the row stays converted.
        {"cut character at the end", "0571," + kBeijingGbk + "\xc4", "GBK", "utf-8", 64, 0,
         "0571," + kBeijingUtf8},
    };
    for (const ConvertCase& c : cases) {
        const Converted out = convert(c.src, c.from, c.to, c.cap);
        EXPECT_EQ(c.result, out.result) << c.name;
        EXPECT_EQ(c.text, out.text) << c.name;
        // In every path, success or fallback, the space left is the capacity minus the length of
        // the text written.
        EXPECT_EQ(c.cap - out.text.size(), out.left) << c.name;
    }
}

TEST(EncodeConvert, ConvertsInPlace)
{
    char buffer[32] = {0};
    const std::string gbk = "hz," + kBeijingGbk;
    memcpy(buffer, gbk.data(), gbk.size());
    // A capacity of 31 leaves one byte for the NUL. Since src equals dst, EncodeConvert converts
    // from a private copy.
    unsigned int left = sizeof buffer - 1;
    EXPECT_EQ(0, EncodeConvert(buffer, static_cast<unsigned int>(gbk.size()), buffer, &left, "GBK", "UTF-8"));
    EXPECT_EQ("hz," + kBeijingUtf8, std::string(buffer));
    EXPECT_EQ(sizeof buffer - 1 - strlen(buffer), left);
}

TEST(LocalToUtf8_1, NeverWritesBeyondTheBuffer)
{
    const std::string gbk = "0571" + kBeijingGbk;
    // The 8 GBK bytes convert to 4 + 6 = 10 UTF-8 bytes, which fit only when cap - 1 >= 10, that
    // is cap >= 11. Below that the result is -3 and the copy keeps at most "0571". With cap 1 the
    // room is 0 and only the NUL is written.
    for (unsigned int cap = 1; cap <= 12; ++cap) {
        std::vector<char> buffer(cap + 4, '#');
        LocalToUtf8_1(gbk.c_str(), buffer.data(), cap);
        const std::string out(buffer.data(), strnlen(buffer.data(), cap));
        ASSERT_LT(out.size(), cap) << "no terminator within " << cap << " bytes";
        EXPECT_EQ("####", std::string(buffer.data() + cap, 4)) << cap;
        // Too small for the whole conversion: the raw text is copied and cut
        // at its first GBK byte.
        if (cap >= 11)
            EXPECT_EQ("0571" + kBeijingUtf8, out);
        else
            EXPECT_EQ(std::string("0571").substr(0, cap - 1), out) << cap;
    }
}

}  // namespace
