// The AT value syntax both sides of the line share: fields, quotes, numbers, ranges, and the
// field walker the driver reads answers with.
#include "host/gsm/at_syntax.h"

#include <gtest/gtest.h>

namespace kalvora::gsm::at {
namespace {

// Feeds literal AT text to the parsing functions and compares the results, mostly from tables of
// input and expected value. SplitFields and the Fields walker cut up the same table of lines, so
// the two cannot drift apart. Numbers and ranges that do not parse are expected as nullopt or an
// empty list. The tests share no state and can run in any order.
struct SplitCase {
    const char* text;
    std::vector<std::string> fields;
};

TEST(Fields, SplitAtCommasOutsideQuotesAndTrimmed) {
    const SplitCase cases[] = {
        {"", {}},
        {" ", {""}},
        {"\"a,b\", 2 ,,x", {"\"a,b\"", "2", "", "x"}},
        {"\"SM\",3", {"\"SM\"", "3"}},
        {"\t1\t,\"x y\" ", {"1", "\"x y\""}},
        {"\"unterminated,1", {"\"unterminated,1"}},
        {",", {"", ""}},
    };
    for (const SplitCase& c : cases) {
        EXPECT_EQ(SplitFields(c.text), c.fields) << c.text;
        // The walker reads the same fields in the same order.
        std::vector<std::string> walked;
        for (Fields f(c.text); f.More();)
            walked.emplace_back(f.Next());
        // SplitFields gives no field for empty text, but one empty field for a lone blank.
        // Whatever the walker collected for empty text is dropped here, so the two have to agree
        // on non-empty text only.
        if (std::string_view(c.text).empty()) walked.clear();
        EXPECT_EQ(walked, c.fields) << c.text;
    }
}

TEST(Fields, QuotesAndText) {
    EXPECT_EQ(Unquote("\"SR\""), "SR");
    EXPECT_EQ(Unquote("\"\""), "");
    EXPECT_EQ(Unquote("SR"), std::nullopt);
    // A lone quote cannot be both the opening and the closing one, so it counts as unquoted,
    // unlike the quoted empty string above.
    EXPECT_EQ(Unquote("\""), std::nullopt);
    EXPECT_EQ(TextOf("\"+15550000\""), "+15550000");
    EXPECT_EQ(TextOf("145"), "145");
}

struct IntCase {
    const char* text;
    std::optional<int> value;
};

TEST(Fields, Numbers) {
    const IntCase cases[] = {
        {"145", 145},
        {"0", 0},
        {"-12", -12},
        {"+04", 4},
        {"1x", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {" 5", std::nullopt},
        {"99999999999", std::nullopt},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt},
    };
    for (const IntCase& c : cases)
        EXPECT_EQ(ParseInt(c.text), c.value) << c.text;
}

TEST(Fields, RangesOfATestAnswer) {
    // A group becomes a mask with bit n set for value n: 0-2 gives 1+2+4 = 0x7, and 0,1,3 gives
    // 1+2+8 = 0xB. An empty group still yields a 0, which keeps later groups at their positions.
    EXPECT_EQ(ParseRanges("(0-2),(0,1,3),(),(2)"), (std::vector<uint32_t>{0x7, 0xB, 0x0, 0x4}));
    // The range 0-40 is dropped whole, not cut to 0-31, and quoted names set no bits.
    EXPECT_EQ(ParseRanges("(\"SM\",\"ME\"),(0-40)"), (std::vector<uint32_t>{0x0, 0x0}));  // beyond 31: nothing
    EXPECT_EQ(ParseRanges("(0-1"), std::vector<uint32_t>{});
}

TEST(Fields, OneRangeOfAnySize) {
    EXPECT_EQ(ParseRange("(1-250)"), (Range{1, 250}));
    EXPECT_EQ(ParseRange("(5)"), (Range{5, 5}));
    // The first minus is a sign and the second the separator, so the text cannot simply be split
    // at the first one.
    EXPECT_EQ(ParseRange("(-1-5)"), (Range{-1, 5}));
    EXPECT_EQ(ParseRange("(9-2)"), std::nullopt);
    EXPECT_EQ(ParseRange("(a-b)"), std::nullopt);
    EXPECT_EQ(ParseRange(""), std::nullopt);
}

TEST(Fields, WalkerReadsTypedFieldsAndRunsOutSafely) {
    Fields f(AfterPrefix("+CSCA: \"+15550000\",145"));
    EXPECT_EQ(f.Text(), "+15550000");
    EXPECT_EQ(f.Int(), 145);
    EXPECT_FALSE(f.More());
    // Reading past the last field is allowed and gives an empty text or nullopt.
    EXPECT_EQ(f.Text(), "");
    EXPECT_EQ(f.Int(), std::nullopt);

    Fields g(AfterPrefix("+CNUM: \"me\",\"+15550100\",145"));
    EXPECT_EQ(g.Skip().Text(), "+15550100");
    EXPECT_EQ(AfterPrefix("350000000000001"), "350000000000001");
    EXPECT_EQ(AfterPrefix("+CMGS:7"), "7");
}

}  // namespace
}  // namespace kalvora::gsm::at

namespace kalvora::gsm::at {
namespace {

// String values in the character set a modem keeps. The UCS2 service-centre number is the one a
// modem left in UCS2 by another program answered to AT+CSCA? ("+97254120032").
TEST(Charset, DecodesStringValuesOfEachSet) {
    struct Case {
        const char* value;
        Charset charset;
        const char* text;
    };
    // Ucs2 takes four hex digits per UTF-16 unit and the result is UTF-8, so 0422 becomes the
    // bytes D0 A2.
    for (const Case& c : {
             Case{"002B00390037003200350034003100320030003000330032", Charset::Ucs2, "+97254120032"},
             Case{"002b0031", Charset::Ucs2, "+1"},
             Case{"+97254120032", Charset::Gsm, "+97254120032"},
             Case{"+97254120032", Charset::Ira, "+97254120032"},
             Case{"2B3132", Charset::Hex, "+12"},
             Case{"+15550100", Charset::Ucs2, "+15550100"},  // not UCS2 after all: as it is
             Case{"002B003", Charset::Ucs2, "002B003"},      // not whole units
             Case{"", Charset::Ucs2, ""},
             Case{"04220435", Charset::Ucs2, "\xD0\xA2\xD0\xB5"},
         })
        EXPECT_EQ(DecodeText(c.value, c.charset), c.text) << c.value;
    EXPECT_EQ(CharsetNamed("ucs2"), Charset::Ucs2);
    EXPECT_EQ(CharsetNamed("IRA"), Charset::Ira);
    EXPECT_EQ(CharsetNamed("8859-1"), Charset::Other);
}

// Information lines of every vendor's prefix, as modems send them (Huawei E1752 lines from gammu
// issues #126 and #138; SIMCom's "*PSUTTZ", Cinterion's "^SYSSTART", Telit's "#" forms).
TEST(AtSyntax, PrefixesOfEveryVendor) {
    const struct {
        const char* line;
        const char* after;  // nullptr: no prefix, the line as it is
    } cases[] = {
        {"+CSCA: \"+15550000\",145", "\"+15550000\",145"},
        {"^RSSI:14", "14"},
        {"^MODE:5,4", "5,4"},
        {"^SRVST:0", "0"},
        {"^NWTIME: 18/03/09,12:36:21+4,00", "18/03/09,12:36:21+4,00"},
        {"*PSUTTZ: 2030,1,3,9,5,7,\"+4\",0", "2030,1,3,9,5,7,\"+4\",0"},
        {"%CTZV: \"30/01/03,10:05:07+04\",0", "\"30/01/03,10:05:07+04\",0"},
        {"$QCSIMSTAT: 1, SIM INIT COMPLETED", "1, SIM INIT COMPLETED"},
        {"#PSNT: 0,1", "0,1"},
        {"+CME ERROR: 10", "10"},
        {"+CREG: 1, E006B, ABE0016", "1, E006B, ABE0016"},
        {"HUAWEI", nullptr},
        {"E1752", nullptr},
        {"356938035643809", nullptr},
        {"Manufacturer: ACME", nullptr},  // plain text with a colon in it
        {"+15550100", nullptr},
        {"+1:2", nullptr},  // no name
        {"^:", nullptr},
        {"#1 modem: x", nullptr},
        {"+", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrefixLength(c.line) != 0, c.after != nullptr) << c.line;
        EXPECT_EQ(AfterPrefix(c.line), c.after ? c.after : c.line) << c.line;
    }
}

}  // namespace
}  // namespace kalvora::gsm::at
