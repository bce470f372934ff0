// The network's zone: what the time reports say of the offset and DST, the operator's country
// code, and the rule that names a zone from them by the system's tzdata (Debian's tzdata package;
// the instants lie after its release, so that its rules for them are the ones in force).
#include "host/sms/zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "host/gsm/mcc.h"
#include "host/sms/modem_text.h"
#include "tests/support/require.h"

namespace {

using namespace kalvora::sms;
using namespace std::chrono;
using Kind = ZoneAnswer::Kind;

// ---- the zone fields of the time reports ----------------------------------------------------------

struct FieldCase {
    const char* name;
    const char* line;
    std::optional<int> quarters, dst;
};

class ZoneFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(ZoneFields, OffsetAndAdjustmentAsReported) {
    const NitzZone z = ParseNitzZone(GetParam().line);
    EXPECT_EQ(z.quarters, GetParam().quarters);
    EXPECT_EQ(z.dstHours, GetParam().dst);
}

INSTANTIATE_TEST_SUITE_P(Reports, ZoneFields,
                         ::testing::Values(
                             // 27.007 8.41: +CTZE: <tz>,<dst>,[<time>]; +CTZV: <tz> with +CTZDST: <dst> apart.
                             FieldCase{"Extended", "+CTZE: \"+08\",1,\"2030/07/03,10:05:07\"", 8, 1},
                             FieldCase{"ExtendedUtc", "+CTZEU: \"-16\",1,\"2030/07/03,09:05:07\"", -16, 1},
                             FieldCase{"ZoneAlone", "+CTZV: +04", 4, std::nullopt},
                             FieldCase{"ZoneInTime", "+CTZV: 30/01/03,14:35:07+22", 22, std::nullopt},
                             FieldCase{"ZoneThenTime", "+CTZV: -28,\"30/07/03,02:05:07\"", -28, std::nullopt},
                             FieldCase{"AdjustmentAlone", "+CTZDST: 1", std::nullopt, 1},
                             // SIM800 series manual, AT+CLTS: *PSUTTZ: ...,"<time zone>",<dst>, then "DST: <dst>".
                             FieldCase{"Simcom", "*PSUTTZ: 2030,7,3,9,5,7,\"+40\",0", 40, 0},
                             FieldCase{"SimcomAdjustment", "DST: 1", std::nullopt, 1},
                             // +CIEV: nitz,"04/07/23,13:39:20",-28,1 (MultiTech/Cinterion E1 manual).
                             FieldCase{"Indicator", "+CIEV: nitz,\"04/07/23,13:39:20\",-28,1", -28, 1},
                             FieldCase{"OtherIndicator", "+CIEV: signal,3", std::nullopt, std::nullopt},
                             // Huawei ^NWTIME (gammu's test suite: "^NWTIME: 18/03/09,12:36:21+4,00"), Quectel +QLTS.
                             FieldCase{"Huawei", "^NWTIME: 18/03/09,12:36:21+4,00", 4, 0},
                             FieldCase{"Quectel", "+QLTS: \"2030/07/03,09:05:07+22,0\"", 22, 0},
                             // Telit #NITZ (pmoerenhout/atcommander's test: "#NITZ: 15/04/03,16:07:54+08,1").
                             FieldCase{"Telit", "#NITZ: 15/04/03,16:07:54+08,1", 8, 1},
                             FieldCase{"TelitWithoutAdjustment", "#NITZ: 15/04/03,16:07:54+08", 8, std::nullopt},
                             // 10.5.3.8 has no "unknown" value; 128 is what broken firmware sends: kept as given, for
                             // the rule to refuse.
                             FieldCase{"Unknown128", "+CTZV: 128", 128, std::nullopt},
                             FieldCase{"NoNumber", "+CTZV: foo", std::nullopt, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the mobile country codes ---------------------------------------------------------------------

TEST(MobileCountryCodes, OneCountryOrAllThatShareTheCode) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(kalvora::gsm::CountriesOfMcc(262), V{"DE"});
    EXPECT_EQ(kalvora::gsm::CountriesOfMcc(250), V{"RU"});
    EXPECT_EQ(kalvora::gsm::CountriesOfMcc(316), V{"US"});
    EXPECT_EQ(kalvora::gsm::CountriesOfMcc(647), (V{"RE", "YT"}));
    EXPECT_EQ(kalvora::gsm::CountriesOfMcc(362), (V{"CW", "SX", "BQ"}));
    EXPECT_TRUE(kalvora::gsm::CountriesOfMcc(1).empty());    // the test network
    EXPECT_TRUE(kalvora::gsm::CountriesOfMcc(901).empty());  // international
    EXPECT_EQ(kalvora::gsm::MccOfOperator("26201"), 262);
    EXPECT_EQ(kalvora::gsm::MccOfOperator("310410"), 310);
    EXPECT_EQ(kalvora::gsm::MccOfOperator("2620"), -1);
    EXPECT_EQ(kalvora::gsm::MccOfOperator("26201x"), -1);
}

// ---- the rule ---------------------------------------------------------------------------------------

struct RuleCase {
    const char* name;
    ZoneReport report;
    sys_seconds at;
    Kind kind;
    const char* zone;                   // Claimed: the zone; NotCertain: "" or one of `distinct`
    std::vector<std::string> includes;  // among the candidates
};

constexpr auto kJanuary = sys_days{2027y / January / 15} + 12h;
constexpr auto kJuly = sys_days{2027y / July / 15} + 12h;

class ZoneRule : public ::testing::TestWithParam<RuleCase> {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(std::ifstream(std::string(kZoneInfo) + "/zone.tab").good(), "needs tzdata");
    }
};

TEST_P(ZoneRule, NamesAZoneOnlyWhenItCannotBeWrongForAYear) {
    const RuleCase& c = GetParam();
    const ZoneAnswer a = DecideZone(c.report, c.at);
    EXPECT_EQ(a.kind, c.kind) << a.why;
    EXPECT_EQ(a.zone, c.kind == Kind::Claimed ? c.zone : "") << a.why;
    if (c.kind == Kind::NotCertain && *c.zone) {
        EXPECT_GE(a.distinct.size(), 2u) << a.why;
        EXPECT_NE(std::find(a.distinct.begin(), a.distinct.end(), c.zone), a.distinct.end()) << a.why;
    }
    for (const std::string& z : c.includes) {
        EXPECT_NE(std::find(a.candidates.begin(), a.candidates.end(), z), a.candidates.end()) << z << ": " << a.why;
    }
    if (c.kind == Kind::Unknown) {
        EXPECT_TRUE(a.candidates.empty());
    }
    EXPECT_FALSE(a.why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Networks, ZoneRule,
    ::testing::Values(
        // Busingen keeps Berlin's rules: the first of the two is claimed.
        RuleCase{"GermanyWinter", {262, 4, 0}, kJanuary, Kind::Claimed, "Europe/Berlin", {"Europe/Busingen"}},
        // No German zone keeps daylight saving in January: a wrong report names nothing.
        RuleCase{"GermanyWinterWithDst", {262, 4, 1}, kJanuary, Kind::NotCertain, "", {}},
        RuleCase{"GermanyAtFiveHours", {262, 20, 0}, kJanuary, Kind::NotCertain, "", {}},
        RuleCase{"ArizonaSummer", {310, -28, 0}, kJuly, Kind::Claimed, "America/Phoenix", {}},
        RuleCase{"PacificSummer", {311, -28, 1}, kJuly, Kind::Claimed, "America/Los_Angeles", {}},
        // Detroit and the Indiana and Kentucky zones keep New York's rules now.
        RuleCase{"EasternSummer",
                 {310, -16, 1},
                 kJuly,
                 Kind::Claimed,
                 "America/New_York",
                 {"America/Detroit", "America/Indiana/Indianapolis", "America/Kentucky/Louisville"}},
        // Queensland keeps +10 all year; New South Wales moves to +11 in October.
        RuleCase{"AustraliaWinter",
                 {505, 40, 0},
                 kJuly,
                 Kind::NotCertain,
                 "Australia/Brisbane",
                 {"Australia/Sydney", "Australia/Brisbane"}},
        RuleCase{"AustraliaWinterNoDstSaid",
                 {505, 40, std::nullopt},
                 kJuly,
                 Kind::NotCertain,
                 "Australia/Brisbane",
                 {"Australia/Sydney"}},
        RuleCase{"India", {404, 22, std::nullopt}, kJuly, Kind::Claimed, "Asia/Kolkata", {}},
        // 647 is Reunion's and Mayotte's: the offset tells them apart.
        RuleCase{"SharedCodeReunion", {647, 16, 0}, kJuly, Kind::Claimed, "Indian/Reunion", {}},
        RuleCase{"SharedCodeMayotte", {647, 12, 0}, kJuly, Kind::Claimed, "Indian/Mayotte", {}},
        // 362's three islands keep -04:00 all year: the first listed is claimed.
        RuleCase{"SharedCodeAlike",
                 {362, -16, 0},
                 kJuly,
                 Kind::Claimed,
                 "America/Curacao",
                 {"America/Lower_Princes", "America/Kralendijk"}},
        RuleCase{"Offset128", {262, 128, 0}, kJanuary, Kind::Unknown, "", {}},
        RuleCase{"Offset99", {262, 99, 0}, kJanuary, Kind::Unknown, "", {}},
        RuleCase{"NoOffset", {262, std::nullopt, 0}, kJanuary, Kind::Unknown, "", {}},
        RuleCase{"NoOperator", {-1, 4, 0}, kJanuary, Kind::Unknown, "", {}},
        RuleCase{"TestNetwork", {1, 4, 0}, kJanuary, Kind::Unknown, "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZoneRule, ClauseForTheStatusRow) {
    ZoneAnswer claimed{Kind::Claimed, "Europe/Berlin", {"Europe/Berlin", "Europe/Busingen"}, {}, {"DE"}, "w"};
    EXPECT_EQ(ZoneClause(claimed), "zone Europe/Berlin");
    ZoneAnswer several{Kind::NotCertain, "", {"A/B", "A/C", "A/D"}, {"A/B", "A/D"}, {"AU"}, "w"};
    EXPECT_EQ(ZoneClause(several), "zone not certain: A/B, A/D");
    ZoneAnswer none{Kind::NotCertain, "", {}, {}, {"DE"}, "w"};
    EXPECT_EQ(ZoneClause(none), "zone not certain: none fits");
    EXPECT_EQ(ZoneClause(ZoneAnswer{}), "");
}

// The rule reads each zone with TZ set for a moment: the process's own TZ is as it was after,
// set or not, and the C library reads it again.
TEST(ZoneRule, PutsTheProcessZoneBack) {
    KALVORA_REQUIRE(std::ifstream(std::string(kZoneInfo) + "/zone.tab").good(), "needs tzdata");
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
    auto offsetNow = [] {
        const time_t t = static_cast<time_t>(kJuly.time_since_epoch().count());
        std::tm out{};
        localtime_r(&t, &out);
        return out.tm_gmtoff;
    };
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    (void)DecideZone({505, 40, 0}, kJuly);
    EXPECT_STREQ(std::getenv("TZ"), "Asia/Tokyo");
    EXPECT_EQ(offsetNow(), 9 * 3600);
    ::unsetenv("TZ");
    ::tzset();
    (void)DecideZone({262, 4, 0}, kJanuary);
    EXPECT_EQ(std::getenv("TZ"), nullptr);
    if (before)
        ::setenv("TZ", before->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
