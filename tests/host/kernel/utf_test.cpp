// The one UTF codec: each ill-formed UTF-8 sequence is its maximal subpart, one U+FFFD in the
// lossy form, a refusal in the strict form, and the same rule as MultiByteToWideChar(CP_UTF8).
#include "host/kernel/utf.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "host/api/kernel.h"

namespace {

using kalvora::kernel::FromUtf8;
using kalvora::kernel::FromUtf8Strict;
using kalvora::kernel::ToUtf8;
using kalvora::kernel::ToUtf8Strict;

// One input with its lossy decoding; wellFormed says whether the strict form accepts it. The views
// point at string literals, which last as long as the program.
struct Utf8Case {
    const char* name;
    std::string_view bytes;
    std::u16string_view lossy;
    bool wellFormed;
};

// Some literals are split before "A" because a hex escape takes in every hex digit that follows.
// E2 82 is a valid start, so the two bytes make one U+FFFD; C0 can start nothing, so C0 and AF
// give one each. After F4 only 80 to 8F may follow, so F4 90 80 80 gives four.
const Utf8Case kUtf8Cases[] = {
    {"ascii", "Ab1", u"Ab1", true},
    {"two bytes", "\xC5\x81", u"\u0141", true},
    {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
    {"four bytes, a pair", "\xF0\x9F\x98\x80", u"\U0001F600", true},
    {"cut three-byte form is one subpart",
     "\xE2\x82"
     "A",
     u"\uFFFDA", false},
    {"lone continuation byte",
     "\x80"
     "A",
     u"\uFFFDA", false},
    {"overlong two bytes: two subparts", "\xC0\xAF", u"\uFFFD\uFFFD", false},
    {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD", false},
    {"surrogate D800 in UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", false},
    {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
    {"F5 is never a lead byte",
     "\xF5"
     "A",
     u"\uFFFDA", false},
    {"cut at the end", "A\xF0\x9F\x98", u"A\uFFFD", false},
};

TEST(Utf8Decoding, LossyAndStrictFormsFollowOneRule) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FromUtf8(c.bytes), c.lossy);
        const auto strict = FromUtf8Strict(c.bytes);
        EXPECT_EQ(strict.has_value(), c.wellFormed);
        if (strict) {
            // Where the strict form accepts the input, both forms must agree.
            EXPECT_EQ(*strict, c.lossy);
        }
    }
}

TEST(Utf8Decoding, AgreesWithTheCodePageCall) {
    for (const Utf8Case& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        WCHAR wide[16] = {};
        // The length is passed, so no null is written or counted, and n is exactly the number of
        // UTF-16 units. No row needs more than 4 of the 16.
        const int n = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), wide, 16);
        EXPECT_EQ(std::u16string_view(wide, static_cast<size_t>(n)), c.lossy);
        const int strict = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                               static_cast<int>(c.bytes.size()), wide, 16);
        // With MB_ERR_INVALID_CHARS ill-formed input gives 0. Empty input gives 0 as well, so an
        // empty row in the table would break this check.
        EXPECT_EQ(strict != 0, c.wellFormed);
    }
}

TEST(Utf16Encoding, UnpairedSurrogatesAreReplacedOrRefused) {
    struct Case {
        std::u16string_view units;
        std::string_view lossy;
        bool wellFormed;
    };
    // U+1F600 is the pair D83D DE00, and the last two rows each hold one half of it. A half alone
    // becomes EF BF BD, which is U+FFFD in UTF-8.
    const Case cases[] = {
        {u"A\u0141", "A\xC5\x81", true},
        {u"\U0001F600", "\xF0\x9F\x98\x80", true},
        {std::u16string_view(u"\xD83D"
                             "A",
                             2),
         "\xEF\xBF\xBD"
         "A",
         false},                                                     // high half alone
        {std::u16string_view(u"\xDE00", 1), "\xEF\xBF\xBD", false},  // low half alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUtf8(c.units), c.lossy);
        const auto strict = ToUtf8Strict(c.units);
        EXPECT_EQ(strict.has_value(), c.wellFormed);
        if (strict) {
            EXPECT_EQ(*strict, c.lossy);
        }
        // Only well-formed text comes back unchanged; a replaced half would return as U+FFFD.
        if (c.wellFormed) {
            EXPECT_EQ(FromUtf8(*strict), c.units);
        }
    }
}

}  // namespace

// Input read byte by byte (typed keys): a prefix waits for more, anything else is decided now.
TEST(Utf8Decoding, APrefixOfAWellFormedSequenceWaitsForMore) {
    struct Case {
        std::string_view bytes;
        bool prefix;
    };
    // E2 82 can still become E2 82 AC, so it waits. E0 80 cannot be completed, as E0 needs A0 to
    // BF next, ED needs 80 to 9F and F4 needs 80 to 8F; waiting there would hold back input that
    // no further byte can mend.
    const Case cases[] = {
        {"\xC5", true},      {"\xE2\x82", true},  {"\xF0\x9F\x98", true},  // cut before the end
        {"\xC5\x81", false}, {"A", false},        {"", false},             // complete, or nothing
        {"\xC0", false},     {"\xF5", false},     {"\x80", false},         // never a lead byte
        {"\xE0\x80", false}, {"\xED\xA0", false}, {"\xF4\x90", false},     // overlong, surrogate, too high
        {"\xE2\x41", false},                                               // broken by ASCII
    };
    for (const Case& c : cases)
        EXPECT_EQ(kalvora::kernel::IsUtf8Prefix(c.bytes), c.prefix) << testing::PrintToString(std::string(c.bytes));
}
