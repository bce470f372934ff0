/*
 * Checks MultiByteToWideChar for code page 1250 and UTF-8: which units come out, how malformed
 * input is replaced or refused, and how lengths, small buffers and bad arguments are reported.
 * Conversions expected to succeed go through Convert, which passes an explicit length; the others
 * call the function directly, because they look at the return value, the last error and the
 * untouched part of the buffer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/api/kernel.h"

namespace {

// Converts bytes (no terminator) and returns the UTF-16 text; fails the test on a 0 result.
std::u16string Convert(UINT codePage, const std::string& bytes, DWORD flags = 0) {
    WCHAR out[256];
    // The explicit length means no terminator is converted or counted. An empty string would fail
    // here, since a length of zero is refused as an invalid argument.
    int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out, 256);
    EXPECT_GT(n, 0) << "error " << GetLastError();
    // After a failure the result is an empty string, so the uninitialised buffer is not read.
    return std::u16string(out, n > 0 ? static_cast<size_t>(n) : 0);
}

TEST(CodePage1250, DocumentedPoints) {
    struct Point {
        unsigned char byte;
        char16_t unit;
    };
    const Point points[] = {
        {0xB9, u'\u0105'}, {0x8A, u'\u0160'}, {0x9A, u'\u0161'}, {0x80, u'\u20AC'}, {0x8E, u'\u017D'},
        {0x9E, u'\u017E'}, {0xA5, u'\u0104'}, {0xA3, u'\u0141'}, {0xB3, u'\u0142'}, {0xC8, u'\u010C'},
        {0xE8, u'\u010D'}, {0xF8, u'\u0159'}, {0xD5, u'\u0150'}, {0xFB, u'\u0171'}, {0xA0, u'\u00A0'},
        {0xDF, u'\u00DF'}, {0xFF, u'\u02D9'}, {0x96, u'\u2013'}, {0x99, u'\u2122'}, {0x84, u'\u201E'},
    };
    for (const auto& p : points) {
        EXPECT_EQ(Convert(1250, std::string(1, static_cast<char>(p.byte))), std::u16string(1, p.unit))
            << "byte 0x" << std::hex << int(p.byte);
    }
    // The ANSI code page is 1250 here.
    EXPECT_EQ(Convert(CP_ACP, "\xB9\x8A"), u"\u0105\u0160");
}

TEST(CodePage1250, AsciiIsIdentityAndEveryByteGivesOneUnit) {
    std::string all;
    // Zero is left out, so byte b ends up at index b - 1 and the total is 255.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::u16string wide = Convert(1250, all);
    ASSERT_EQ(wide.size(), 255u);
    for (int b = 1; b < 0x80; ++b)
        EXPECT_EQ(wide[b - 1], static_cast<char16_t>(b));
    // No byte maps to a C1 control character.
    for (char16_t u : wide)
        EXPECT_FALSE(u >= 0x80 && u < 0xA0) << std::hex << int(u);
}

TEST(CodePage1250, UndefinedBytes) {
    // Bytes with no character in this code page. By default only the byte itself becomes U+FFFD
    // and its neighbours survive; with MB_ERR_INVALID_CHARS the same text makes the whole call
    // return 0.
    for (unsigned char b : {0x81, 0x83, 0x88, 0x90, 0x98}) {
        std::string text = {'a', static_cast<char>(b), 'z'};
        EXPECT_EQ(Convert(1250, text), u"a\uFFFDz");
        WCHAR out[8];
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(1250, MB_ERR_INVALID_CHARS, text.data(), 3, out, 8), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

TEST(Utf8, WellAndIllFormed) {
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string expected;
    };
    // The number of U+FFFD shows where decoding resumes. E2 82 is a correct beginning that lacks
    // its last byte, so both bytes together give one. In E0 80 AF the 80 may not follow E0, so E0
    // is rejected alone and the two stray continuation bytes add one each, three in all. The
    // literal before "A" is split because the hex escape would otherwise take the A as another
    // digit.
    const std::vector<Case> cases = {
        {"ascii", "Kalvora", u"Kalvora"},
        {"two bytes", "\xC5\xBE", u"\u017E"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"cut at the end", "ab\xE2\x82", u"ab\uFFFD"},
        {"cut by ascii",
         "\xE2\x82"
         "A",
         u"\uFFFDA"},
        {"stray continuation", "\x80x", u"\uFFFDx"},
        {"invalid lead", "\xFF", u"\uFFFD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Convert(CP_UTF8, c.bytes), c.expected) << c.name;
    WCHAR out[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", 2, out, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
}

TEST(MultiByteToWideChar, LengthsTerminatorAndSmallBuffers) {
    WCHAR out[16];
    // -1: the terminator is converted and counted.
    EXPECT_EQ(MultiByteToWideChar(1250, 0, "abc", -1, out, 16), 4);
    // Building the string without a length relies on the terminator having been written.
    EXPECT_EQ(std::u16string(out), u"abc");
    // wideMax 0: the count needed, nothing written.
    out[0] = u'#';
    EXPECT_EQ(MultiByteToWideChar(1250, 0, "abc", -1, out, 0), 4);
    // The character needs a surrogate pair, so the count is two units plus the terminator. A null
    // output is fine when only the size is asked for.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, nullptr, 0), 3);
    EXPECT_EQ(out[0], u'#');
    // Too small: 0 and ERROR_INSUFFICIENT_BUFFER, nothing past wideMax.
    for (auto& u : out)
        u = 0xFFFF;
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(1250, 0, "abcdef", 6, out, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Units from index 4 on still hold the 0xFFFF fill unless something was written past the
    // limit.
    for (int i = 4; i < 16; ++i)
        EXPECT_EQ(out[i], 0xFFFF);
}

// The log's narrow path converts up to 672 bytes into 666 units: an over-long text comes back
// refused but terminated within the buffer, never unterminated.
TEST(MultiByteToWideChar, OverlongTerminatedInputStaysTerminated) {
    // 671 bytes and the terminator need 672 units, six more than the 666 offered.
    std::string text(671, '\xB9');
    // The eight extra units are a guard area that must keep its fill.
    std::vector<WCHAR> out(666 + 8, 0xFFFF);
    EXPECT_EQ(MultiByteToWideChar(1250, 0, text.c_str(), -1, out.data(), 666), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The last unit offered is given to the terminator, leaving 665 for text.
    EXPECT_EQ(out[665], 0);
    EXPECT_EQ(out[0], u'\u0105');
    for (size_t i = 666; i < out.size(); ++i)
        EXPECT_EQ(out[i], 0xFFFF);
    // A surrogate pair is never split by the cut.
    WCHAR pair[2] = {0xFFFF, 0xFFFF};
    // Three units are needed and two offered. With one kept for the terminator, only half the pair
    // would fit, so the text is cut to nothing.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xF0\x9F\x98\x80", -1, pair, 2), 0);
    EXPECT_EQ(pair[0], 0);
}

TEST(MultiByteToWideChar, InvalidArguments) {
    struct Case {
        const char* name;
        UINT codePage;
        DWORD flags;
        const char* text;
        int length;
        DWORD error;
    };
    // Only -1 has a meaning as a negative length, so -2 is refused. MB_PRECOMPOSED is a known flag
    // but not accepted with UTF-8.
    const Case cases[] = {
        {"null text", 1250, 0, nullptr, -1, ERROR_INVALID_PARAMETER},
        {"zero length", 1250, 0, "a", 0, ERROR_INVALID_PARAMETER},
        {"negative length", 1250, 0, "a", -2, ERROR_INVALID_PARAMETER},
        {"unknown code page", 1252, 0, "a", 1, ERROR_INVALID_PARAMETER},
        {"flags on utf-8", CP_UTF8, MB_PRECOMPOSED, "a", 1, ERROR_INVALID_FLAGS},
        {"unknown flag", 1250, 0x100, "a", 1, ERROR_INVALID_FLAGS},
    };
    for (const auto& c : cases) {
        WCHAR out[4];
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, c.flags, c.text, c.length, out, 4), 0) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

}  // namespace
