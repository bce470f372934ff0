// The PDU decoder against PDUs from outside: captured from real modems and networks and published
// in other projects' test suites and the standards' examples. Each case names its source and the
// values that source gives; hand-made variants say what they change.
#include <gtest/gtest.h>

#include "host/gsm/alphabet.h"
#include "host/gsm/pdu.h"

namespace kalvora::gsm::pdu {
namespace {

using namespace std::chrono;

struct ReportVector {
    const char* name;
    const char* source;
    const char* hex;
    std::optional<size_t> tpduLength;  // as the +CDS header would announce it
    const char* smsc;
    uint8_t reference;
    const char* recipient;
    uint8_t recipientType;
    sys_seconds scts;  // UTC
    sys_seconds dt;    // UTC
    int dtZone;        // quarter hours
    uint8_t status;
    std::optional<uint8_t> parameterIndicator;
};

constexpr sys_seconds At(year_month_day d, hours h, minutes m, seconds s) {
    return sys_days{d} + h + m + s;
}

class ReportVectorTest : public ::testing::TestWithParam<ReportVector> {};

TEST_P(ReportVectorTest, Decodes) {
    const ReportVector& v = GetParam();
    auto r = DecodeStatusReport(v.hex, v.tpduLength);
    ASSERT_TRUE(r) << v.source << ": " << r.error();
    EXPECT_EQ(r->smsc.text, v.smsc);
    EXPECT_EQ(r->reference, v.reference);
    EXPECT_EQ(r->recipient.text, v.recipient);
    EXPECT_EQ(r->recipient.type, v.recipientType);
    EXPECT_EQ(ToUtc(r->serviceCentreTime), v.scts);
    EXPECT_EQ(ToUtc(r->dischargeTime), v.dt);
    EXPECT_EQ(r->dischargeTime.zoneQuarters, v.dtZone);
    EXPECT_EQ(r->status, v.status);
    EXPECT_EQ(r->parameterIndicator, v.parameterIndicator);
}

INSTANTIATE_TEST_SUITE_P(
    Public, ReportVectorTest,
    ::testing::Values(
        // python-gsmmodem, test/test_pdu.py (TestSmsPdu.test_decode): reference 214, recipient
        // +31628870634, no service-centre address (length octet 0).
        ReportVector{"GsmmodemReport", "python-gsmmodem test_pdu.py",
                     "0006D60B911326880736F4111011719551401110117195714000", std::nullopt, "", 214, "+31628870634",
                     0x91, At(2011y / January / 11, 16h, 59min, 15s), At(2011y / January / 11, 16h, 59min, 17s), 4,
                     0x00, std::nullopt},
        // python-gsmmodem, same table: "semi-invalid status report captured from a ZTE modem",
        // reference 28, 15 semi-octets starting with 0xB, stamps 2013-07-26 14:29:27 and
        // 14:29:31 +02:00. python-gsmmodem reads the number "+b08427829207025" (the semi-octet B
        // as a hex digit); TS 23.040 9.1.2.3 reads B as '#'.
        ReportVector{"ZteOddDigits", "python-gsmmodem test_pdu.py (ZTE capture)",
                     "0297F1061C0F910B487228297020F5317062419272803170624192138000", std::nullopt, "+1", 28,
                     "+#08427829207025", 0x91, At(2013y / July / 26, 12h, 29min, 27s),
                     At(2013y / July / 26, 12h, 29min, 31s), 8, 0x00, std::nullopt},
        // fkgi/sms statusreport_test.go: a TPDU without service-centre address, reference 0,
        // recipient "1234" of type 0x80, both stamps 2011-03-22 14:25:40 +09:00.
        ReportVector{"NationalUnknownPlan", "fkgi/sms statusreport_test.go",
                     "060004802143113022415204631130224152046300", 21, "", 0, "1234", 0x80,
                     At(2011y / March / 22, 5h, 25min, 40s), At(2011y / March / 22, 5h, 25min, 40s), 36, 0x00,
                     std::nullopt},
        // Hand-made from the python-gsmmodem report: its discharge zone octet made E1. The
        // non-decimal semi-octet E reads as 0 (TS 23.040 9.2.3.11), the tens digit 1 stays: +10
        // quarter hours.
        ReportVector{"ZoneE1", "python-gsmmodem report, zone octet made E1",
                     "0006D60B911326880736F4"
                     "11101171955140"
                     "111011719571E1"
                     "00",
                     std::nullopt, "", 214, "+31628870634", 0x91, At(2011y / January / 11, 16h, 59min, 15s),
                     At(2011y / January / 11, 15h, 29min, 17s), 10, 0x00, std::nullopt},
        // The same with TP-PI variants (TS 23.040 9.2.3.27): no parameters; an extension octet.
        ReportVector{"ParameterIndicatorZero", "python-gsmmodem report + TP-PI 00",
                     "0006D60B911326880736F4111011719551401110117195714000"
                     "00",
                     std::nullopt, "", 214, "+31628870634", 0x91, At(2011y / January / 11, 16h, 59min, 15s),
                     At(2011y / January / 11, 16h, 59min, 17s), 4, 0x00, uint8_t{0x00}},
        ReportVector{"ParameterIndicatorExtended", "python-gsmmodem report + TP-PI 80 00",
                     "0006D60B911326880736F4111011719551401110117195714000"
                     "8000",
                     std::nullopt, "", 214, "+31628870634", 0x91, At(2011y / January / 11, 16h, 59min, 15s),
                     At(2011y / January / 11, 16h, 59min, 17s), 4, 0x00, uint8_t{0x80}},
        // A report whose user data is announced but cut off keeps what came before.
        ReportVector{"ParameterIndicatorBrokenTail", "python-gsmmodem report + TP-PI 04, no user data",
                     "0006D60B911326880736F4111011719551401110117195714000"
                     "04",
                     std::nullopt, "", 214, "+31628870634", 0x91, At(2011y / January / 11, 16h, 59min, 15s),
                     At(2011y / January / 11, 16h, 59min, 17s), 4, 0x00, uint8_t{0x04}},
        // 17-digit recipient (TS 23.040 allows 20), negative quarter-hour zone -03:30 (-14).
        ReportVector{"SeventeenDigitsMinusThreeThirty", "hand-assembled: 17 digits, zone octet 49 (-14)",
                     "00"
                     "0607"
                     "11"
                     "91"
                     "2143658709214365F7"
                     "32103190410049"
                     "32103190412049"
                     "00",
                     std::nullopt, "", 7, "+12345678901234567", 0x91, At(2023y / January / 13, 12h, 44min, 0s),
                     At(2023y / January / 13, 12h, 44min, 2s), -14, 0x00, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Zone octets with a non-decimal semi-octet (A0, E1, 0A, F8), hand-made from the python-gsmmodem
// report: the digit reads as 0 (TS 23.040 9.2.3.11), the rest of the field is kept, and so are
// the octets.
TEST(Stamp, NonDecimalSemiOctetsReadAsZero) {
    struct Case {
        const char* zone;
        int quarters;
    };
    for (const Case c : {Case{"A0", 0}, Case{"E1", 10}, Case{"0A", -20}, Case{"F8", 0}}) {
        const std::string hex =
            std::string("0006D60B911326880736F4") + "11101171955140" + "111011719571" + c.zone + "00";
        auto r = DecodeStatusReport(hex);
        ASSERT_TRUE(r) << c.zone << ": " << r.error();
        EXPECT_EQ(r->dischargeTime.zoneQuarters, c.quarters) << c.zone;
        EXPECT_EQ(ToHex(r->dischargeTime.octets).substr(12), c.zone);
        EXPECT_EQ(r->dischargeTime.second, 17);
    }
    // In the time's own digits too: minutes "2A" (tens digit A, units 2) read as 2.
    auto d = DecodeDeliver(
        "06917228195339040B917228214365F70000"
        "313080512A6180"
        "05D4F29C2E03");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->serviceCentreTime.minute, 2);
    EXPECT_EQ(d->text, u"Test2");
}

struct DeliverVector {
    const char* name;
    const char* source;
    const char* hex;
    const char* smsc;
    const char* originator;
    uint8_t originatorType;
    sys_seconds scts;
    int zone;
    std::u16string text;
};

class DeliverVectorTest : public ::testing::TestWithParam<DeliverVector> {};

TEST_P(DeliverVectorTest, Decodes) {
    const DeliverVector& v = GetParam();
    auto d = DecodeDeliver(v.hex);
    ASSERT_TRUE(d) << v.source << ": " << d.error();
    EXPECT_EQ(d->smsc.text, v.smsc);
    EXPECT_EQ(d->originator.text, v.originator);
    EXPECT_EQ(d->originator.type, v.originatorType);
    EXPECT_EQ(ToUtc(d->serviceCentreTime), v.scts);
    EXPECT_EQ(d->serviceCentreTime.zoneQuarters, v.zone);
    EXPECT_EQ(d->text, v.text);
}

INSTANTIATE_TEST_SUITE_P(
    Public, DeliverVectorTest,
    ::testing::Values(
        // python-gsmmodem test_pdu.py: "Test2" from +27821234567, 2013-03-08 15:02:16 +02:00.
        DeliverVector{"Gsmmodem", "python-gsmmodem test_pdu.py",
                      "06917228195339040B917228214365F700003130805120618005D4F29C2E03", "+2782913593", "+27821234567",
                      0x91, At(2013y / March / 8, 13h, 2min, 16s), 8, u"Test2"},
        // python-gsmmodem test_pdu.py (a widely published example): 2007-04-12 23:25:42 +08:00.
        DeliverVector{"HongKong", "python-gsmmodem test_pdu.py",
                      "07915892000000F0040B915892214365F700007040213252242331493A283D0795C3F33C88FE06C9CB6132885EC6D341"
                      "EDF27C1E3E97E7207B3A0C0A5241E377BB1D7693E72E",
                      "+85290000000", "+85291234567", 0x91, At(2007y / April / 12, 15h, 25min, 42s), 32,
                      u"It is easy to read text messages via AT commands."},
        // python-gsmmodem test_pdu.py: a national originator "2781188" and a concatenation header.
        DeliverVector{"NationalWithHeader", "python-gsmmodem test_pdu.py",
                      "0591721891F1400781721881F800003160526104848059050003C30101916536FB1DCABEEB2074D85E064941B19CAB06"
                      "0319A5C522289C96D3D3ED32286C0FA7D96131BBEC024941B19CAB0603DDD36C36A88C87A7E565D0DB0D82C55EB0DB4B"
                      "068BCD5C20",
                      "+2781191", "2781188", 0x81, At(2013y / June / 25, 14h, 40min, 48s), 8,
                      u"Hello!You have R 19.50 FREE airtime available. R 19.50 will expire on 01/07/2013. "},
        // An alphanumeric originator "FRANCOIS" (the address field of python-gsmmodem's
        // TestSmsPduAddressFields) in the Gsmmodem message above, and the negative zone octet 2B
        // of its TestTimestamp (2007-04-12 23:25:42 -08:00).
        DeliverVector{"AlphanumericMinusEight", "python-gsmmodem address and time stamp vectors",
                      "06917228195339040ED04669D0397C26A700007040213252242B05D4F29C2E03", "+2782913593", "FRANCOIS",
                      0xD0, At(2007y / April / 13, 7h, 25min, 42s), -32, u"Test2"},
        // python-gsmmodem test_pdu.py: a UCS2 part (concatenation header 56 02 01) from the
        // alphanumeric "Megafon", centre +79262000331, 2014-05-27 14:01:48 +04:00.
        DeliverVector{"MegafonUcs2Part", "python-gsmmodem test_pdu.py",
                      "07919762020033F1400DD0CDF2396C7EBB010008415072411084618C0500035602010053004D005300200063006F"
                      "00640065003A00200034003800350036002C00200063006F006E006600690072006D006100740069006F006E0020"
                      "006F00660020006100730073006F00630069006100740069006F006E0020006200650074007700650065006E0020"
                      "006100630063006F0075006E007400200061006E00640020004D00650067",
                      "+79262000331", "Megafon", 0xD0, At(2014y / May / 27, 10h, 1min, 48s), 16,
                      u"SMS code: 4856, confirmation of association between account and Meg"},
        // Hand-made from the "Test2" message above (stamp 31 30 80 51 20 61 80, 15:02:16 +02:00):
        // non-decimal semi-octets read as 0 (TS 23.040 9.2.3.11) and the stamp is kept. Zone
        // octet E1: +10 quarter hours; A0: +00; seconds octet 6B: 06.
        DeliverVector{"ZoneE1", "python-gsmmodem Test2, zone octet made E1",
                      "06917228195339040B917228214365F70000313080512061E105D4F29C2E03", "+2782913593", "+27821234567",
                      0x91, At(2013y / March / 8, 12h, 32min, 16s), 10, u"Test2"},
        DeliverVector{"ZoneA0", "python-gsmmodem Test2, zone octet made A0",
                      "06917228195339040B917228214365F70000313080512061A005D4F29C2E03", "+2782913593", "+27821234567",
                      0x91, At(2013y / March / 8, 15h, 2min, 16s), 0, u"Test2"},
        DeliverVector{"SecondsTensB", "python-gsmmodem Test2, seconds octet made 6B",
                      "06917228195339040B917228214365F7000031308051206B8005D4F29C2E03", "+2782913593", "+27821234567",
                      0x91, At(2013y / March / 8, 13h, 2min, 6s), 8, u"Test2"}),
    [](const auto& info) { return std::string(info.param.name); });

// TS 23.038 6.2.1.1: a code with no entry in the extension table shows as the default alphabet's
// character of that code; ESC ESC is the escape to a further table, shown as a space.
TEST(Gsm7Escape, FallsBackToTheDefaultAlphabet) {
    struct Case {
        std::vector<uint8_t> septets;
        std::u16string text;
    };
    for (const Case& c : {Case{{0x1B, 0x41}, u"A"}, Case{{0x1B, 0x00}, u"@"}, Case{{0x1B, 0x1B, 0x41}, u" A"},
                          Case{{0x41, 0x1B}, u"A "}, Case{{0x1B, 0x65}, u"\u20AC"}, Case{{0x1B, 0x0A}, u"\f"},
                          Case{{0x1B, 0x61, 0x62}, u"ab"}})
        EXPECT_EQ(FromGsm7(c.septets), c.text);
}

}  // namespace
}  // namespace kalvora::gsm::pdu
