// The PDU codec: hand-assembled PDUs in, fields out, and the fields back to the same bytes.
#include "host/gsm/pdu.h"

#include <gtest/gtest.h>

namespace kalvora::gsm::pdu {
namespace {

using namespace std::chrono;

// Checks the PDU encoders and decoders against hex strings written out by hand, in both directions
// for submits and status reports. Parameterized tables hold the hex next to the fields it stands
// for, and one test body per table compares them. Deliver messages, truncated or malformed input
// and time zone conversion have tests of their own. Expected local times come from Stamp, which
// fixes the day at 3 January 2008 and takes the zone in quarter hours, so 4 means +01:00.
Timestamp Stamp(int h, int m, int s, int zone) {
    return Timestamp{2008, 1, 3, h, m, s, zone};
}

// ---- addresses ----------------------------------------------------------------------------------

struct NumberCase {
    // Becomes the suffix of the test's name through the lambda at the end of the table, so it must
    // be unique there and hold only characters that googletest accepts in a name.
    const char* name;
    const char* text;
    bool ok;
    // Compared only when the number is accepted, like the type below; refused rows fill both with
    // an empty string and 0.
    const char* stored;
    uint8_t type;
};

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberTest, ParsesOrRefuses) {
    const NumberCase& c = GetParam();
    auto a = ParseNumber(c.text);
    ASSERT_EQ(a.has_value(), c.ok) << (a ? a->text : a.error());
    if (c.ok) {
        EXPECT_EQ(a->text, c.stored);
        EXPECT_EQ(a->type, c.type);
    }
}

// The limit of 20 counts digits without the plus: 20 digits after a plus pass and 21 digits fail.
// Besides digits, a number may hold *, #, a, b and c, the values a semi-octet has room for next to
// the filler F, which is why 12AbC passes and 12d does not. Line breaks, blanks and quotes are
// refused, so a number cannot end the command line or the quoted string it is put into.
INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTest,
    ::testing::Values(NumberCase{"International", "+15550100", true, "+15550100", kToaInternational},
                      NumberCase{"National", "5550100", true, "5550100", kToaUnknown},
                      NumberCase{"Empty", "", true, "", kToaUnknown},
                      NumberCase{"ServiceCodes", "*101#", true, "*101#", kToaUnknown},
                      NumberCase{"UpperLettersStoredLower", "12AbC", true, "12abc", kToaUnknown},
                      NumberCase{"TwentyDigits", "+12345678901234567890", true, "+12345678901234567890",
                                 kToaInternational},
                      NumberCase{"TwentyOneDigits", "123456789012345678901", false, "", 0},
                      NumberCase{"CommandInjection", "+1555\r\nAT+CMGD=1", false, "", 0},
                      NumberCase{"SecondPlus", "+1+2", false, "", 0}, NumberCase{"Blank", "555 0100", false, "", 0},
                      NumberCase{"LetterD", "12d", false, "", 0}, NumberCase{"Quote", "1\"", false, "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- SMS-SUBMIT -----------------------------------------------------------------------------------

struct SubmitCase {
    const char* name;
    Submit submit;
    const char* hex;
    // Counts the octets after the service-centre field. In the first case the hex is 24 octets
    // long and starts with 00, an empty service-centre field of one octet, which leaves 23.
    size_t tpduLength;
};

// The number must be one that ParseNumber accepts, because its result is dereferenced without a
// check. The alphabet is left at its default here; the tests expect the encoder to choose it from
// the text.
Submit MakeSubmit(const char* number, std::u16string text, bool report, std::optional<int> cls,
                  std::optional<uint8_t> vp = std::nullopt) {
    Submit s;
    s.destination = *ParseNumber(number);
    s.text = std::move(text);
    s.statusReportRequest = report;
    s.coding.messageClass = cls;
    s.relativeValidity = vp;
    return s;
}

class SubmitTest : public ::testing::TestWithParam<SubmitCase> {};

TEST_P(SubmitTest, EncodesToTheBytesAndBack) {
    const SubmitCase& c = GetParam();
    auto e = EncodeSubmit(c.submit);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->hex, c.hex);
    EXPECT_EQ(e->tpduLength, c.tpduLength);

    // Decodes the hex from the table, not the encoder's output, so a mistake made alike in both
    // directions still shows up.
    auto d = DecodeSubmit(c.hex);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->destination, c.submit.destination);
    EXPECT_EQ(d->text, c.submit.text);
    EXPECT_EQ(d->statusReportRequest, c.submit.statusReportRequest);
    EXPECT_EQ(d->coding.messageClass, c.submit.coding.messageClass);
    EXPECT_EQ(d->relativeValidity, c.submit.relativeValidity);
    EXPECT_EQ(d->coding.alphabet, FitsGsm7(c.submit.text) ? Alphabet::Gsm7 : Alphabet::Ucs2);
}

// The second octet is 11 for a submit with a relative validity period and 21 for one that asks for
// a report and has no validity octet. The coding octet 11 means class 1 in 7-bit, 19 class 1 in
// UCS2. Digits are stored in swapped pairs, with F filling an odd end: 5550100 becomes 55 05 01 F0
// after the digit count 07. The length before the text counts septets in 7-bit (05 for hello) but
// octets in UCS2 (06 for three characters).
INSTANTIATE_TEST_SUITE_P(Submits, SubmitTest,
                         ::testing::Values(
                             // The classic: 7-bit "hellohello", relative validity AA, no report.
                             SubmitCase{"InternationalWithValidity",
                                        MakeSubmit("+46708251358", u"hellohello", false, std::nullopt, 0xAA),
                                        "0011000B916407281553F80000AA0AE8329BFD4697D9EC37", 23},
                             // What the time update sends: report requested, class 1, no validity period.
                             SubmitCase{"ReportClass1", MakeSubmit("+15550100", u"hello", true, 1),
                                        "0021000891515510000011"
                                        "05E8329BFD06",
                                        16},
                             SubmitCase{"NationalOddDigits", MakeSubmit("5550100", u"hello", true, 1),
                                        "002100078155050"
                                        "1F00011"
                                        "05E8329BFD06",
                                        16},
                             SubmitCase{"EmptyAddress", MakeSubmit("", u"hello", true, 1),
                                        "00210000810011"
                                        "05E8329BFD06",
                                        12},
                             // Extension characters take an escape each: 6 septets for 3 characters.
                             SubmitCase{"ExtensionTable", MakeSubmit("+15550100", u"[\u20AC]", true, 1),
                                        "0021000891515510000011"
                                        "061BDEA6BCF101",
                                        17},
                             SubmitCase{"Ucs2", MakeSubmit("+15550100", u"\u041F\u0440\u0438", true, 1),
                                        "0021000891515510000019"
                                        "06041F04400438",
                                        17}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Submit, RefusesTextsThatDoNotFitOneMessage) {
    // User data holds 140 octets, which is 160 septets (160 * 7 / 8 = 140) or 70 UCS2 units of two
    // octets. A longer text is refused, not split or cut.
    EXPECT_TRUE(EncodeSubmit(MakeSubmit("+1", std::u16string(160, u'a'), true, 1)));
    EXPECT_FALSE(EncodeSubmit(MakeSubmit("+1", std::u16string(161, u'a'), true, 1)));
    EXPECT_FALSE(EncodeSubmit(MakeSubmit("+1", std::u16string(81, u'{'), true, 1)));  // 162 septets
    EXPECT_TRUE(EncodeSubmit(MakeSubmit("+1", std::u16string(70, u'\u0416'), true, 1)));
    EXPECT_FALSE(EncodeSubmit(MakeSubmit("+1", std::u16string(71, u'\u0416'), true, 1)));
}

TEST(Submit, LongestMessagesRoundTrip) {
    for (const std::u16string& text : {std::u16string(160, u'@'), std::u16string(159, u'z') + u"\u00E0"}) {
        auto e = EncodeSubmit(MakeSubmit("+15550100", text, true, 1));
        ASSERT_TRUE(e);
        auto d = DecodeSubmit(e->hex);
        ASSERT_TRUE(d) << d.error();
        EXPECT_EQ(d->text, text);
    }
}

// ---- SMS-STATUS-REPORT --------------------------------------------------------------------------

struct ReportCase {
    const char* name;
    const char* hex;  // SMSC +15550000, reference 5, recipient as given
    const char* recipient;
    Timestamp scts;
    Timestamp dt;
    uint8_t status;
    // The expected instant, written down apart from the local time, so that the zone's sign and
    // size are checked and not only its digits.
    sys_seconds sctsUtc;
    // Stays nullopt when the report carries no user data.
    std::optional<std::u16string> text;
};

// Five octets follow: the type 91 (international) and the swapped digits 51 55 00 00, which read
// 15550000.
constexpr const char* kSca = "059151550000";

class ReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ReportTest, DecodesFieldsAndZones) {
    const ReportCase& c = GetParam();
    auto r = DecodeStatusReport(c.hex);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->smsc.text, "+15550000");
    EXPECT_EQ(r->reference, 5);
    EXPECT_EQ(r->recipient.text, c.recipient);
    EXPECT_EQ(r->serviceCentreTime, c.scts);
    EXPECT_EQ(r->dischargeTime, c.dt);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(ToUtc(r->serviceCentreTime), c.sctsUtc);
    EXPECT_EQ(r->text, c.text);
    // The bit in the first octet has the inverse sense: 06 is the status report type 2 plus bit 2,
    // and that bit set means no more messages are waiting.
    EXPECT_FALSE(r->moreMessages);

    // Encoding the fields gives the same bytes back.
    auto e = EncodeStatusReport(*r);
    ASSERT_TRUE(e) << e.error();
    // Comparing whole PDUs also covers what has no check of its own above, such as the parameter
    // indicator and the coding octet.
    EXPECT_EQ(e->hex, c.hex);
}

// 09:05:07 UTC, the one instant that all the reports below give in different zones.
const sys_seconds k0905 = sys_days{2008y / January / 3} + 9h + 5min + 7s;

// Stamps are swapped digit pairs too: 80 10 30 01 50 70 40 reads 08-01-03 10:05:07, zone 04. The
// zone counts quarter hours, and bit 3 of its octet is the sign: 29 has the tens digit 9, which is
// the sign plus 1, and the units digit 2, so it is -12 or -03:00. The octet 22 is +22, or +05:30.
// In the last case the indicator 07 announces all three optional parts, protocol, coding and user
// data.
INSTANTIATE_TEST_SUITE_P(
    Reports, ReportTest,
    ::testing::Values(ReportCase{"PlusOneHour",
                                 "059151550000"
                                 "0605"
                                 "089151551000"
                                 "80103001507040"
                                 "80103001509040"
                                 "00",
                                 "+15550100", Stamp(10, 5, 7, 4), Stamp(10, 5, 9, 4), 0x00, k0905, std::nullopt},
                      ReportCase{"MinusThreeHours",
                                 "059151550000"
                                 "0605"
                                 "089151551000"
                                 "80103060507029"
                                 "80103060509029"
                                 "00",
                                 "+15550100", Stamp(6, 5, 7, -12), Stamp(6, 5, 9, -12), 0x00, k0905, std::nullopt},
                      ReportCase{"PlusFiveThirty",
                                 "059151550000"
                                 "0605"
                                 "089151551000"
                                 "80103041537022"
                                 "80103041539022"
                                 "46",
                                 "+15550100", Stamp(14, 35, 7, 22), Stamp(14, 35, 9, 22), 0x46, k0905, std::nullopt},
                      ReportCase{"NationalRecipient",
                                 "059151550000"
                                 "0605"
                                 "0781550501F0"
                                 "80103001507040"
                                 "80103001509040"
                                 "00",
                                 "5550100", Stamp(10, 5, 7, 4), Stamp(10, 5, 9, 4), 0x00, k0905, std::nullopt},
                      // The optional parameter indicator: PID, DCS and user data present.
                      ReportCase{"WithParameters",
                                 "059151550000"
                                 "0605"
                                 "089151551000"
                                 "80103001507040"
                                 "80103001509040"
                                 "20"
                                 "07"
                                 "00"
                                 "00"
                                 "05E8329BFD06",
                                 "+15550100", Stamp(10, 5, 7, 4), Stamp(10, 5, 9, 4), 0x20, k0905, u"hello"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Report, ParameterIndicatorWithoutParameters) {
    auto r = DecodeStatusReport(std::string(kSca) +
                                "0605089151551000"
                                "80103001507040"
                                "80103001509040"
                                "00"
                                "00");
    ASSERT_TRUE(r) << r.error();
    // An indicator of 0 is present but announces nothing, so it must come back as 0 and not as
    // nullopt.
    EXPECT_EQ(r->parameterIndicator, uint8_t{0});
    EXPECT_FALSE(r->protocolId);
    EXPECT_FALSE(r->text);
}

TEST(Report, WithoutServiceCentreAddressWhenTheLengthSaysSo) {
    const std::string tpdu =
        "0605089151551000"
        "80103001507040"
        "80103001509040"
        "00";
    // The length is in octets, two hex digits each. As it covers the whole string, nothing is left
    // for a service-centre field, and the leading 06 must be taken as the first octet of the
    // message, not as an address length.
    auto r = DecodeStatusReport(tpdu, tpdu.size() / 2);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->smsc.text, "");
    EXPECT_EQ(r->reference, 5);
    EXPECT_EQ(r->recipient.text, "+15550100");
}

TEST(Report, BrokenInputIsAnErrorNeverARead) {
    const std::string good = std::string(kSca) +
                             "0605089151551000"
                             "80103001507040"
                             "80103001509040"
                             "00";
    // Steps by whole octets from the empty string to one octet short of the full report, so a cut
    // at any field border or inside a field has to fail, even if only the status is missing.
    for (size_t n = 0; n < good.size(); n += 2)
        EXPECT_FALSE(DecodeStatusReport(good.substr(0, n))) << n;
    EXPECT_FALSE(DecodeStatusReport(good.substr(0, good.size() - 1)));  // odd digits
    EXPECT_FALSE(
        DecodeStatusReport("059151550000"
                           "0405"));  // a DELIVER
    EXPECT_FALSE(DecodeStatusReport(std::string(kSca) + "0605089151551000803130015070"
                                                        "40"
                                                        "80103001509040"
                                                        "00"));                // month 13
    EXPECT_FALSE(DecodeStatusReport(std::string(kSca) + "0605FF9151551000"));  // address longer than the field
    EXPECT_FALSE(DecodeStatusReport("zz"));
}

// ---- SMS-DELIVER ------------------------------------------------------------------------------------

TEST(Deliver, RoundTripsAndDecodesAlphanumericOriginators) {
    Deliver d;
    d.smsc = *ParseNumber("+15550000");
    d.originator = *ParseNumber("+15550100");
    d.serviceCentreTime = Stamp(10, 5, 7, 4);
    d.text = u"Message from Kalvora. Time updated.";
    auto e = EncodeDeliver(d);
    ASSERT_TRUE(e) << e.error();
    // The last octet compared, 23, is the text's length of 35 septets. The packed text after it is
    // checked only by decoding it again.
    EXPECT_TRUE(
        e->hex.starts_with("059151550000"
                           "04"
                           "0891515510000000"
                           "80103001507040"
                           "23"));
    auto back = DecodeDeliver(e->hex);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->originator, d.originator);
    EXPECT_EQ(back->text, d.text);
    EXPECT_EQ(back->serviceCentreTime, d.serviceCentreTime);
    EXPECT_EQ(PeekKind(e->hex, true), Kind::Deliver);

    Deliver alpha = d;
    // Set directly, since ParseNumber refuses letters such as d.
    alpha.originator = Address{"Kalvora", kToaAlphanumeric};
    auto a = EncodeDeliver(alpha);
    ASSERT_TRUE(a) << a.error();
    auto ab = DecodeDeliver(a->hex);
    ASSERT_TRUE(ab) << ab.error();
    // Seven characters take 49 bits but occupy 7 octets, or 56 bits. Reading all of those would
    // add an eighth septet of zero, an @ at the end, so the decoder has to go by the address
    // length.
    EXPECT_EQ(ab->originator.text, "Kalvora");
}

// The length octet 09 counts the header in septets too: 6 header octets are 48 bits, one fill bit
// makes 49 or 7 septets, and the two letters make 9. The fill bit shifts h (68) to D0 and leaves i
// as 69.
TEST(Deliver, SkipsAUserDataHeader) {
    // UDHI with a 5-octet concatenation header (UDHL 05), then "hi" after one fill bit.
    const std::string hex = std::string(kSca) +
                            "44"
                            "0891515510000000"
                            "80103001507040"
                            "09"
                            "050003010201"
                            "D069";
    auto d = DecodeDeliver(hex);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->text, u"hi");
}

// ---- time stamps ------------------------------------------------------------------------------------

TEST(Time, ZonesBothWaysAcrossMidnight) {
    // Shortly after midnight on New Year's Day, so that a zone to the west changes day, month and
    // year at once: 01:02:03 less 3 hours is 22:02:03 on 31 December 2008. To the east, 22
    // quarters add 5 hours 30 minutes and give 06:32:03.
    const sys_seconds utc = sys_days{2009y / January / 1} + 1h + 2min + 3s;
    auto west = FromUtc(utc, -12);
    ASSERT_TRUE(west);
    EXPECT_EQ(*west, (Timestamp{2008, 12, 31, 22, 2, 3, -12}));
    EXPECT_EQ(ToUtc(*west), utc);
    auto east = FromUtc(utc, 22);
    ASSERT_TRUE(east);
    EXPECT_EQ(*east, (Timestamp{2009, 1, 1, 6, 32, 3, 22}));
    // A stamp keeps only two digits of the year, so a date before 2000 is refused instead of
    // wrapping to 2099.
    EXPECT_FALSE(FromUtc(sys_days{1999y / December / 31}, 0));
}

}  // namespace
}  // namespace kalvora::gsm::pdu
