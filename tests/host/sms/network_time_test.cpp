// The network-time estimator: readings ranked by their source, carried forward by a boot clock,
// refused when no network could have sent them, and kept for later runs of the same boot and
// the same modem only.
#include "host/sms/network_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kalvora::sms {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct FakeBoot {
    int64_t ns = 5'000'000'000;
    std::string id = "boot-a";
    NetworkTime::Source Source() {
        return {[this] { return ns; }, [this] { return id; }};
    }
    void Pass(milliseconds d) { ns += d.count() * 1'000'000; }
};

struct NetworkTimeTest : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/kalvora-nt-XXXXXX";
        dir = ::mkdtemp(tmpl);
        file = dir + "/network-time";
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string dir, file;
    FakeBoot boot;
    // A time after the build day, whenever the test is built.
    const NetworkTime::Utc t0 = NetworkTime::Earliest() + days{400} + 9h + 5min + 7s;
};

TEST_F(NetworkTimeTest, RunsOnWithTheBootClockAndItsMarginGrows) {
    NetworkTime t(file, boot.Source());
    EXPECT_FALSE(t.Now());
    ASSERT_TRUE(t.Learn(TimeSource::NetworkReport, t0));  // [t0, t0 + 1 s]
    boot.Pass(2500ms);
    auto now = t.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->utc, t0 + 500ms + 2500ms);
    EXPECT_EQ(now->age, 2500ms);
    EXPECT_EQ(now->margin, 500ms);  // 100 ppm of 2.5 s is below a millisecond
    boot.Pass(hours{10});
    EXPECT_EQ(t.Now()->margin, 500ms + 3600ms);
    // A fresh reading of the same source has the narrower window: it replaces the old one,
    // whatever its time.
    ASSERT_TRUE(t.Learn(TimeSource::NetworkReport, t0 - 1h));
    EXPECT_EQ(t.Now()->utc, t0 - 1h + 500ms);
}

// Each row: readings learnt in order (source, offset from t0, spread, seconds passed after), and
// what Now() answers at the end.
struct RankCase {
    const char* name;
    struct Step {
        TimeSource source;
        seconds offset;
        milliseconds spread;
        seconds after;
    };
    std::vector<Step> steps;
    TimeSource source;
    milliseconds utcFromT0;
    milliseconds margin;
};

class Ranking : public NetworkTimeTest, public ::testing::WithParamInterface<RankCase> {};

TEST_P(Ranking, MostTrustedSourceThenNarrowestWindow) {
    NetworkTime t("", boot.Source());
    for (const auto& s : GetParam().steps) {
        ASSERT_TRUE(t.Learn(s.source, t0 + s.offset, s.spread));
        boot.Pass(s.after);
    }
    auto now = t.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, GetParam().source);
    EXPECT_EQ(now->utc - t0, GetParam().utcFromT0);
    EXPECT_EQ(now->margin, GetParam().margin);
}

using S = TimeSource;
INSTANTIATE_TEST_SUITE_P(Sources, Ranking,
                         ::testing::Values(
                             // "Get time from SMSC": the report's discharge time, then a modem clock 4 minutes ahead.
                             RankCase{"ReportBeatsALaterModemClock",
                                      {{S::StatusReport, 0s, 2000ms, 3s}, {S::ModemClock, 250s, 1000ms, 2s}},
                                      S::StatusReport,
                                      6000ms,
                                      1000ms},
                             // Our own message come back carries the centre's stamp too; the report's times win.
                             RankCase{"ReportBeatsALaterCentreStamp",
                                      {{S::StatusReport, 0s, 2000ms, 1s}, {S::CentreStamp, 30s, 1000ms, 0s}},
                                      S::StatusReport,
                                      2000ms,
                                      1000ms},
                             RankCase{"CentreStampBeatsNetworkReport",
                                      {{S::NetworkReport, 0s, 1000ms, 0s}, {S::CentreStamp, 30s, 1500ms, 0s}},
                                      S::CentreStamp,
                                      30750ms,
                                      750ms},
                             RankCase{"ReportBeatsALaterNetworkReport",
                                      {{S::StatusReport, 0s, 2000ms, 1s}, {S::NetworkReport, 30s, 1000ms, 0s}},
                                      S::StatusReport,
                                      2000ms,
                                      1000ms},
                             RankCase{"NetworkReportBeatsModemClock",
                                      {{S::ModemClock, 100s, 1000ms, 0s}, {S::NetworkReport, 0s, 1000ms, 0s}},
                                      S::NetworkReport,
                                      500ms,
                                      500ms},
                             // A wide window heard later does not replace a narrow one heard just before.
                             RankCase{"NarrowerWindowOfTheSameSourceStays",
                                      {{S::StatusReport, 0s, 1200ms, 1s}, {S::StatusReport, 5s, 2000ms, 0s}},
                                      S::StatusReport,
                                      1600ms,
                                      600ms},
                             RankCase{
                                 "ModemClockAlone", {{S::ModemClock, 0s, 1000ms, 60s}}, S::ModemClock, 60500ms, 506ms}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkTimeTest, TimesNoNetworkSendsAreRefused) {
    using std::chrono::year;
    const struct {
        const char* what;
        NetworkTime::Utc utc;
    } refused[] = {
        {"1970 (a broken report)", sys_days{year{1970} / 1 / 1} + 5s},
        {"1980, factory clock", sys_days{year{1980} / 1 / 6}},
        {"2000, factory clock", sys_days{year{2000} / 1 / 1} + 12s},
        {"2002, factory clock (Motorola G24)", sys_days{year{2002} / 2 / 2} + 2h + 2min + 2s},
        {"2004, factory clock (SIM800)", sys_days{year{2003} / 12 / 31} + 21h + 40s},
        {"2080, factory clock", sys_days{year{2080} / 1 / 1}},
        {"9999 (a broken report)", sys_days{year{9999} / 12 / 31}},
        {"the day before the floor", NetworkTime::Earliest() - 1ms},
        {"15 years after it", NetworkTime::Latest() + days{1}},
    };
    for (const auto& r : refused) {
        NetworkTime t("", boot.Source());
        EXPECT_FALSE(NetworkTime::Plausible(r.utc)) << r.what;
        for (TimeSource s : {S::ModemClock, S::NetworkReport, S::CentreStamp, S::StatusReport})
            EXPECT_FALSE(t.Learn(s, r.utc)) << r.what;
        EXPECT_FALSE(t.Now()) << r.what;
    }
    EXPECT_TRUE(NetworkTime::Plausible(NetworkTime::Earliest()));
    EXPECT_TRUE(NetworkTime::Plausible(NetworkTime::Latest() + 23h));
    // A window reaching past the last day, or a negative one, is no reading either.
    NetworkTime t("", boot.Source());
    EXPECT_FALSE(t.Learn(S::NetworkReport, NetworkTime::Latest() + 23h, 2h));
    EXPECT_FALSE(t.Learn(S::NetworkReport, t0, -1ms));
}

TEST_F(NetworkTimeTest, LaterRunOfTheSameBootAndModemReadsIt) {
    {
        NetworkTime first(file, boot.Source());
        first.UseModem("356938035643809/001010123456789");
        first.Learn(TimeSource::StatusReport, t0, 2000ms);
        first.Learn(TimeSource::ModemClock, t0 + 300s);
    }
    boot.Pass(60s);
    NetworkTime later(file, boot.Source());
    later.UseModem("356938035643809/001010123456789");
    auto now = later.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::StatusReport);
    EXPECT_EQ(now->utc, t0 + 1s + 60s);
}

TEST_F(NetworkTimeTest, AnotherModemSimBootOrADamagedFileKnowsNothing) {
    const std::string modem = "356938035643809/001010123456789";
    {
        NetworkTime t(file, boot.Source());
        t.UseModem(modem);
        t.Learn(TimeSource::NetworkReport, t0);
    }
    auto knows = [&](const std::string& who) {
        NetworkTime t(file, boot.Source());
        t.UseModem(who);
        return t.Now().has_value();
    };
    EXPECT_TRUE(knows(modem));
    EXPECT_FALSE(knows("490154203237518/001010123456789"));  // another modem
    EXPECT_FALSE(knows("356938035643809/262019876543210"));  // another SIM
    EXPECT_FALSE(knows(""));                                 // a modem that gives no identity
    boot.id = "boot-b";
    EXPECT_FALSE(knows(modem));
    boot.id = "boot-a";
    const int64_t was = boot.ns;
    boot.ns = 1;  // a boot clock behind the stored one is another boot too
    EXPECT_FALSE(knows(modem));
    boot.ns = was;
    std::ofstream(file) << "garbage";
    EXPECT_FALSE(knows(modem));
}

TEST_F(NetworkTimeTest, SwitchingModemsInOneRunForgets) {
    NetworkTime t(file, boot.Source());
    t.UseModem("A");
    t.Learn(TimeSource::StatusReport, t0);
    t.UseModem("A");  // the same modem again (opened after it was lost): still known
    EXPECT_TRUE(t.Now());
    t.UseModem("B");
    EXPECT_FALSE(t.Now());
}

TEST_F(NetworkTimeTest, KeptTimeOutsideTheCalendarIsDamage) {
    // A kept reading of this boot and modem whose time no source could have given: nothing is
    // known, and carrying it forward must not overflow.
    {
        NetworkTime t(file, boot.Source());
        t.UseModem("A");
        t.Learn(TimeSource::NetworkReport, t0);
    }
    std::string header;
    long long rank = 0, at = 0, ms = 0, spread = 0;
    {
        std::ifstream in(file);
        std::getline(in, header);
        ASSERT_TRUE(in >> rank >> at >> ms >> spread);
    }
    struct Case {
        std::string ms;
        bool known;
    };
    const Case cases[] = {
        {"9223372036854775807", false},  // the largest 64-bit number
        {"9223372036854775808", false},  // one past it: not a number we read
        {"253402300800000", false},      // 10000-01-01T00:00:00Z
        {"0", false},                    // 1970-01-01T00:00:00Z: a zeroed file
        {"-1", false},
        {std::to_string(ms), true},  // as it was written
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        std::ofstream(file, std::ios::trunc) << header << '\n'
                                             << rank << ' ' << at << ' ' << c.ms << ' ' << spread << '\n';
        NetworkTime t(file, boot.Source());
        t.UseModem("A");
        auto now = t.Now();
        ASSERT_EQ(now.has_value(), c.known);
        if (now) {
            EXPECT_EQ(now->utc, t0 + 500ms);
        }
    }
}

TEST_F(NetworkTimeTest, UnwritableFolderStillKnowsItForThisRun) {
    NetworkTime t(dir + "/missing/network-time", boot.Source());
    t.Learn(TimeSource::NetworkReport, t0);
    t.Flush();
    EXPECT_EQ(t.Now()->utc, t0 + 500ms);
}

TEST_F(NetworkTimeTest, ReadingsNameTheirSource) {
    NetworkTime t("", boot.Source());
    t.Learn(TimeSource::ModemClock, t0);
    boot.Pass(3s);
    EXPECT_EQ(DescribeReading(*t.Now()), "the modem's clock read 3 s ago");
    t.Learn(TimeSource::NetworkReport, t0);
    EXPECT_EQ(DescribeReading(*t.Now()), "network time heard 0 s ago");
    t.Learn(TimeSource::StatusReport, t0);
    EXPECT_EQ(DescribeReading(*t.Now()), "the service centre's stamp heard 0 s ago");
    t.Learn(TimeSource::Gnss, t0);
    boot.Pass(3s);
    EXPECT_EQ(DescribeReading(*t.Now()), "GNSS (fix 3 s ago)");
}

// A receiver's reading as the parser gives it.
gsm::nmea::Reading Gnss(NetworkTime::Utc utc, std::optional<bool> fix) {
    return {utc, milliseconds(0), fix};
}

// Satellite time with a fix outranks a service centre's stamp heard at the same moment, and its
// window is the reading's, moved by the lag: [utc + lag, utc + lag + spread].
TEST_F(NetworkTimeTest, GnssWithAFixOutranksTheCentresStamp) {
    NetworkTime t("", boot.Source());
    const int64_t at = boot.ns;
    ASSERT_TRUE(t.Learn(TimeSource::StatusReport, t0 + 60s, 1000ms, at));
    ASSERT_TRUE(t.LearnGnss(Gnss(t0, true), {100ms, 500ms}, at));
    auto now = t.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::Gnss);
    EXPECT_EQ(now->utc, t0 + 350ms);
    EXPECT_EQ(now->margin, 250ms);
}

// Without a fix (status V, quality 0, an empty vendor answer, a ZDA that does not say), or
// without a date, a reading is never used, whatever its time; the network's stays.
TEST_F(NetworkTimeTest, GnssWithoutAFixOrADateIsNeverUsed) {
    NetworkTime t("", boot.Source());
    ASSERT_TRUE(t.Learn(TimeSource::NetworkReport, t0 + 60s));
    EXPECT_FALSE(t.LearnGnss(Gnss(t0, false), {}));
    EXPECT_FALSE(t.LearnGnss(Gnss(t0, std::nullopt), {}));
    EXPECT_FALSE(t.LearnGnss({std::nullopt, milliseconds(1000), true}, {}));
    EXPECT_FALSE(t.LearnGnss(Gnss(t0, true), {-1ms, 500ms}));
    EXPECT_EQ(t.Now()->source, TimeSource::NetworkReport);
}

// The dates receivers make up: the GPS epoch and a year before the build are refused even with
// a fix; a date 1024 weeks early is moved forward once and taken.
TEST_F(NetworkTimeTest, GnssDatesAreJudgedAfterTheWeekRollover) {
    using std::chrono::year;
    NetworkTime t("", boot.Source());
    const NetworkTime::Utc epoch{sys_days(year(1980) / 1 / 6)};
    EXPECT_FALSE(t.LearnGnss(Gnss(epoch, true), {}));
    EXPECT_FALSE(t.LearnGnss(Gnss(NetworkTime::Utc(NetworkTime::Earliest()) - days(1), true), {}));
    EXPECT_FALSE(t.LearnGnss(Gnss(NetworkTime::Utc(NetworkTime::Latest()) + days(2), true), {}));
    EXPECT_FALSE(t.Now());
    ASSERT_TRUE(t.LearnGnss(Gnss(t0 - gsm::nmea::kRolloverWeeks, true), {0ms, 500ms}));
    EXPECT_EQ(t.Now()->utc, t0 + 250ms);
}

// A fix lost later: the last reading runs on with the boot clock, its margin growing, and still
// outranks what the network says meanwhile.
TEST_F(NetworkTimeTest, GnssFixLostCarriesTheLastReadingForward) {
    NetworkTime t("", boot.Source());
    ASSERT_TRUE(t.LearnGnss(Gnss(t0, true), {0ms, 500ms}));
    boot.Pass(hours{2});
    EXPECT_FALSE(t.LearnGnss(Gnss(t0 + 2h, false), {0ms, 500ms}));
    ASSERT_TRUE(t.Learn(TimeSource::StatusReport, t0 + 2h + 30s));
    auto now = t.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::Gnss);
    EXPECT_EQ(now->utc, t0 + 2h + 250ms);
    EXPECT_EQ(now->margin, 250ms + 720ms);
    EXPECT_EQ(now->age, hours{2});
    boot.Pass(hours{2});
    EXPECT_EQ(t.Now()->margin, 250ms + 1440ms);
}

}  // namespace
}  // namespace kalvora::sms
