// The host and number rules of the probe fields: WideToNarrow and the decimal field value.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "src/probes/probes.h"

namespace {

// Checks, without opening a dialog, the two conversions that turn probe field text into arguments:
// WideToNarrow for the host and DecimalFieldValue for the number. Tables of cases cover the
// conversion rules, and a separate test covers the size limit of the narrow buffer. The cases
// share no state, so each can run alone.
struct NarrowCase {
    const char* name;
    std::u16string source;
    std::string expected;
};

// Shown by name in test listings.
void PrintTo(const NarrowCase& c, std::ostream* os) {
    *os << c.name;
}

class WideToNarrowTest : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(WideToNarrowTest, KeepsTheLowByteOfEachUnit) {
    const NarrowCase& c = GetParam();
    char out[PROBE_FIELD_CHARS];
    // Filling with a nonzero byte makes a forgotten terminator visible, as the text would then run
    // on into the 0x55 bytes.
    memset(out, 0x55, sizeof(out));
    WideToNarrow(out, sizeof(out), c.source.c_str());
    EXPECT_EQ(std::string(out), c.expected);
}

// Units up to U+00FF keep their value, so U+00E9 gives the byte 0xE9. Above that only the low byte
// remains, and a low byte of 0 ends the text: U+0200 in first place leaves it empty.
INSTANTIATE_TEST_SUITE_P(Cases, WideToNarrowTest,
                         ::testing::Values(NarrowCase{"Empty", u"", ""},
                                           NarrowCase{"Ascii", u"host.example", "host.example"},
                                           NarrowCase{"LatinOneKeepsItsValue", u"h\u00e9st", "h\xe9st"},
                                           NarrowCase{"AboveFFBecomesItsLowByte", u"a\u0141b", "aAb"},
                                           NarrowCase{"U0100EndsTheText", u"ab\u0100cd", "ab"},
                                           NarrowCase{"U0200EndsTheText", u"\u0200abc", ""}),
                         [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

// The size counts the terminator, so 5 gives four characters and a 0 in out[4], with out[5]
// untouched. Size 0 must write nothing at all, not even a terminator, so the first call's a is
// still there.
TEST(WideToNarrow, NeverWritesPastTheDestination) {
    char out[8];
    memset(out, 0x55, sizeof(out));
    WideToNarrow(out, 5, u"abcdefgh");
    EXPECT_EQ(std::string(out), "abcd");
    EXPECT_EQ(out[5], 0x55);
    WideToNarrow(out, 0, u"xyz");
    EXPECT_EQ(out[0], 'a');
}

struct DecimalCase {
    const char* name;
    std::u16string text;
    int expected;
};

// Shown by name in test listings.
void PrintTo(const DecimalCase& c, std::ostream* os) {
    *os << c.name;
}

class DecimalFieldTest : public ::testing::TestWithParam<DecimalCase> {};

TEST_P(DecimalFieldTest, ConvertsLikeADecimalField) {
    EXPECT_EQ(DecimalFieldValue(GetParam().text.c_str()), GetParam().expected);
}

// Leading blanks and one sign are accepted, then digits up to the first other character. A second
// sign or a blank after the sign gives 0, and values out of range stop at the int limits instead
// of wrapping. The minimum is written as a subtraction because 2147483648 doesn't fit in an int.
INSTANTIATE_TEST_SUITE_P(Cases, DecimalFieldTest,
                         ::testing::Values(DecimalCase{"Empty", u"", 0}, DecimalCase{"NoDigits", u"abc", 0},
                                           DecimalCase{"Default", u"128", 128}, DecimalCase{"Large", u"300", 300},
                                           DecimalCase{"Negative", u"-1", -1}, DecimalCase{"PlusSign", u"+40", 40},
                                           DecimalCase{"LeadingSpace", u" \t 12", 12},
                                           DecimalCase{"StopsAtNonDigit", u"12ab3", 12},
                                           DecimalCase{"TwoSigns", u"--5", 0}, DecimalCase{"SpaceAfterSign", u"- 5", 0},
                                           DecimalCase{"HeldAtMax", u"99999999999999999999", 2147483647},
                                           DecimalCase{"HeldAtMin", u"-99999999999999999999", -2147483647 - 1},
                                           DecimalCase{"MinExactly", u"-2147483648", -2147483647 - 1}),
                         [](const ::testing::TestParamInfo<DecimalCase>& info) {
                             // This becomes part of the test's name, so names must be unique
                             // within the table and made of letters and digits.
                             return std::string(info.param.name);
                         });

}  // namespace
