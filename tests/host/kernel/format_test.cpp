/*
 * Checks WideFormat, a printf-like formatter into a UTF-16 buffer, and WideLength. One table fixes
 * the exact text per conversion, a second test compares numbers with snprintf, and the rest cover
 * cutting at the end of the buffer, where a guard region reveals stray writes. A result that fits
 * returns its length without the terminator; one that does not returns -1 and leaves a terminated
 * beginning.
 */
#include "host/api/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// Copies each char to one unit without decoding, so it is right for ASCII only, which is all that
// the number formats and their output contain.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The call is kept as a function because each row passes different arguments; the loop supplies
// the buffer and its size. The expected text also gives the expected return value.
struct FormatCase {
    const char* name;
    std::function<int(WCHAR*, size_t)> call;
    std::u16string expected;
};

TEST(WideFormat, ConversionsTable) {
    // A typed variable, so that %s receives a null const WCHAR* as its argument.
    const WCHAR* nullText = nullptr;
    // With %hd only the low 16 bits count: 70000 - 65536 = 4464, and 0x12345 becomes 2345. Unknown
    // conversions are copied as they stand and must not use up an argument: in "%q %n %d" the 42
    // still belongs to %d. In particular %n writes nothing through a pointer, unlike in C.
    const std::vector<FormatCase> cases = {
        {"hex upper padded", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%02X", 0x0A); }, u"0A"},
        {"hex upper wide value", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%02X", 0x1FF); }, u"1FF"},
        {"hex of minus one", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%x", -1); }, u"ffffffff"},
        {"low 16 bits",
         [](WCHAR* b, size_t n) { return WideFormat(b, n, u"C: 0x%x F: %s\r\n", 0x5b4, u"SmsGetMessageStatus"); },
         u"C: 0x5b4 F: SmsGetMessageStatus\r\n"},
        {"int min", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%d", INT_MIN); }, u"-2147483648"},
        {"int max", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%i", INT_MAX); }, u"2147483647"},
        {"unsigned max", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%u", UINT_MAX); }, u"4294967295"},
        {"long is 32-bit",
         [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%ld %lx", int32_t{-5}, uint32_t{0xdeadbeef}); },
         u"-5 deadbeef"},
        {"long long", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%lld", static_cast<long long>(INT64_MIN)); },
         u"-9223372036854775808"},
        {"I64 hex", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%I64X", 0x123456789ABCDEFull); },
         u"123456789ABCDEF"},
        {"short wraps", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%hd %hx", 70000, 0x12345); }, u"4464 2345"},
        {"char", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"[%c%c]", u'\u0105', u'x'); }, u"[\u0105x]"},
        {"percent", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"100%% %d%%", 5); }, u"100% 5%"},
        {"string", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"<%s>", u"Pozdrav \u0161\u010d"); },
         u"<Pozdrav \u0161\u010d>"},
        {"null string", [nullText](WCHAR* b, size_t n) { return WideFormat(b, n, u"%s|", nullText); }, u"(null)|"},
        {"string width", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"[%5s][%-5s]", u"ab", u"cd"); },
         u"[   ab][cd   ]"},
        {"string precision", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"[%.2s]", u"abcdef"); }, u"[ab]"},
        {"star width", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"[%*d]", 4, 7); }, u"[   7]"},
        {"time line", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%d:%d:%d %d/%d/%d", 9, 5, 7, 3, 1, 2008); },
         u"9:5:7 3/1/2008"},
        {"unknown conversion copied, no argument read",
         [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%q %n %d", 42); }, u"%q %n 42"},
        {"trailing percent", [](WCHAR* b, size_t n) { return WideFormat(b, n, u"50%"); }, u"50%"},
        {"empty", [](WCHAR* b, size_t n) { return WideFormat(b, n, u""); }, u""},
    };
    for (const auto& c : cases) {
        WCHAR buffer[128];
        int n = c.call(buffer, 128);
        EXPECT_EQ(std::u16string(buffer), c.expected) << c.name;
        EXPECT_EQ(n, static_cast<int>(c.expected.size())) << c.name;
    }
}

// Numbers agree with the C library's narrow printf for the flags, widths and precisions both
// support.
TEST(WideFormat, NumbersAgreeWithSnprintf) {
    // Each format takes exactly one int, as the loop passes a single value. "%.0d" is the odd one:
    // for the value 0 it prints no digits at all.
    const char* formats[] = {"%d", "%5d",  "%-5d|", "%05d", "%.3d", "%8.3d", "%-08d|", "%x",
                             "%X", "%02X", "%08x",  "%u",   "%10u", "%.0d",  "%i"};
    const int values[] = {0, 1, -1, 9, 10, 255, -255, 65535, 123456789, INT_MIN, INT_MAX};
    for (const char* f : formats) {
        for (int v : values) {
            char narrow[64];
            // The C library's output is the expected value, so nothing here has to be worked out
            // by hand, including INT_MIN and negative values read as unsigned by %x and %u.
            std::snprintf(narrow, sizeof narrow, f, v);
            WCHAR wide[64];
            int n = WideFormat(wide, 64, Widen(f).c_str(), v);
            EXPECT_EQ(std::u16string(wide), Widen(narrow)) << f << " of " << v;
            EXPECT_EQ(n, static_cast<int>(std::string(narrow).size())) << f << " of " << v;
        }
    }
}

// A buffer with a guard region behind `count`: nothing may be written there.
struct Guarded {
    // U+FFFF is not a character and occurs in none of the expected texts, so a changed unit means
    // that something was written there.
    static constexpr WCHAR kGuard = 0xFFFF;
    WCHAR units[64];
    Guarded() {
        for (auto& u : units)
            u = kGuard;
    }
    bool GuardIntactFrom(size_t from) const {
        for (size_t i = from; i < 64; ++i) {
            if (units[i] != kGuard) return false;
        }
        return true;
    }
};

TEST(WideFormat, CutsAtTheBufferAndTerminates) {
    struct Cut {
        const char* name;
        size_t count;
        std::function<int(WCHAR*, size_t)> call;
        int result;
        std::u16string text;
    };
    // The terminator always takes one of the count units. "abc" therefore needs 4: with 4 the
    // result is 3, with 3 it is -1 and "ab" remains. Padding is cut like text, so "%100d" in 10
    // units leaves nine blanks and never reaches the 7.
    const std::vector<Cut> cases = {
        {"literal longer than buffer", 8, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"0123456789abcdef"); }, -1,
         u"0123456"},
        {"exact fit", 4, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"abc"); }, 3, u"abc"},
        {"one unit short", 3, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"abc"); }, -1, u"ab"},
        {"string argument cut", 6, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"<%s>", u"long host name"); }, -1,
         u"<long"},
        {"number cut", 4, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%d", -123456); }, -1, u"-12"},
        {"width wider than buffer", 10, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%100d", 7); }, -1,
         u"         "},
        {"zero padding cut", 5, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"%08X", 0xAB); }, -1, u"0000"},
        {"count one", 1, [](WCHAR* b, size_t n) { return WideFormat(b, n, u"x"); }, -1, u""},
        {"count one, empty", 1, [](WCHAR* b, size_t n) { return WideFormat(b, n, u""); }, 0, u""},
    };
    for (const auto& c : cases) {
        Guarded g;
        int n = c.call(g.units, c.count);
        EXPECT_EQ(n, c.result) << c.name;
        // Also proves the terminator: without it the string would run on into the guard units and
        // differ.
        EXPECT_EQ(std::u16string(g.units), c.text) << c.name;
        EXPECT_TRUE(g.GuardIntactFrom(c.count)) << c.name << ": wrote past count";
    }
}

TEST(WideFormat, NothingWrittenForEmptyBufferOrNullFormat) {
    Guarded g;
    // With a count of 0 there is no room even for a terminator, so -1 comes back and the buffer
    // stays as it was.
    EXPECT_EQ(WideFormat(g.units, 0, u"abc"), -1);
    EXPECT_TRUE(g.GuardIntactFrom(0));
    EXPECT_EQ(WideFormat(nullptr, 0, u"abc"), -1);
    EXPECT_EQ(WideFormat(g.units, 8, nullptr), -1);
    // A null format with room in the buffer still leaves an empty, terminated string, so only the
    // first unit changes.
    EXPECT_EQ(g.units[0], 0);
    EXPECT_TRUE(g.GuardIntactFrom(1));
}

// Null and an empty string both give 0, so the result alone does not tell them apart.
TEST(WideLength, CountsUnitsToTheTerminator) {
    EXPECT_EQ(WideLength(u""), 0u);
    EXPECT_EQ(WideLength(u"Smartphone 2003"), 15u);
    EXPECT_EQ(WideLength(u"\U0001F600"), 2u);  // a surrogate pair is two units
    EXPECT_EQ(WideLength(nullptr), 0u);
}

}  // namespace
