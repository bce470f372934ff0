// What a GNSS receiver says of the time: NMEA sentences and the vendors' AT answers, read from
// lines captured from real receivers (each case names where it was published), and the lines a
// receiver gives before its fix.
#include "host/gsm/nmea.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kalvora::gsm::nmea {
namespace {

using namespace std::chrono;

Utc At(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
    return Utc(sys_days(year(y) / mo / d)) + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms);
}

struct Case {
    const char* source;  // where the line was published, or how it was made from one
    std::string line;
    bool parsed;
    std::optional<Utc> utc;
    std::optional<bool> fix;
};

void Check(const std::function<std::optional<Reading>(std::string_view)>& parse, const Case& c) {
    SCOPED_TRACE(std::string(c.source) + ": " + c.line);
    const auto r = parse(c.line);
    ASSERT_EQ(r.has_value(), c.parsed);
    if (!r) return;
    EXPECT_EQ(r->utc, c.utc);
    EXPECT_EQ(r->fix, c.fix);
}

TEST(Nmea, Sentences) {
    const Case cases[] = {
        // Quectel MC60 GNSS, AT+QGNSSRD? (Edragon/edragon.github.io, chip-cn/Quectel-AT/quectel-GNSS-AT.md).
        {"edragon quectel-GNSS-AT.md", "$GNRMC,092220.000,A,2234.2803,N,11353.2519,E,0.09,178.55,170323,,,A*7C", true,
         At(2023, 3, 17, 9, 22, 20), true},
        {"edragon quectel-GNSS-AT.md, checksum one off",
         "$GNRMC,092220.000,A,2234.2803,N,11353.2519,E,0.09,178.55,170323,,,A*7D",
         false,
         {},
         {}},
        {"edragon quectel-GNSS-AT.md, a digit changed",
         "$GNRMC,092221.000,A,2234.2803,N,11353.2519,E,0.09,178.55,170323,,,A*7C",
         false,
         {},
         {}},
        {"edragon quectel-GNSS-AT.md, checksum left off",
         "$GNRMC,092220.000,A,2234.2803,N,11353.2519,E,0.09,178.55,170323,,,A",
         false,
         {},
         {}},
        {"edragon quectel-GNSS-AT.md, with its line end",
         "$GNRMC,092220.000,A,2234.2803,N,11353.2519,E,0.09,178.55,170323,,,A*7c\r\n", true, At(2023, 3, 17, 9, 22, 20),
         true},
        {"edragon quectel-GNSS-AT.md", "$GNGGA,092220.000,2234.2803,N,11353.2519,E,1,4,2.00,25.2,M,-2.9,M,,*68", true,
         std::nullopt, true},
        // Quectel GNSS AT manual, AT+QGPSGNMEA="GGA" (CursedHardware/at-manual, gnss-example.md).
        {"at-manual gnss-example.md", "$GPGGA,103647.0,3150.721154,N,11711.925873,E,1,02,4.7,59.8,M,-2.0,M,,*77", true,
         std::nullopt, true},
        // A SIMCom A7670 before its fix: status V, the date already known
        // (Xinyuan-LilyGO/LilyGo-Modem-Series issue 25).
        {"LilyGo-Modem-Series#25", "$GNRMC,172922.00,V,,,,,,,070223,,,N,V*10", true, At(2023, 2, 7, 17, 29, 22), false},
        {"LilyGo-Modem-Series#25", "$GNGGA,172922.00,,,,,0,00,99.99,,,,,,*75", true, std::nullopt, false},
        // GGA without a fix and without a position (Scottz0r/Arduino-GPS, src/GPSLib/_tests.cpp).
        {"Arduino-GPS _tests.cpp", "$GPGGA,153845.307,,,,,0,00,,,M,,M,,*72", true, std::nullopt, false},
        // ZDA, the NMEA 0183 reference's example (gpsinformation.org, "NMEA data", ZDA).
        {"NMEA data reference, ZDA", "$GPZDA,201530.00,04,07,2002,00,00*60", true, At(2002, 7, 4, 20, 15, 30),
         std::nullopt},
        {"NMEA data reference, ZDA, day 32", "$GPZDA,201530.00,32,07,2002,00,00*65", false, {}, {}},
        // A receiver before its fix at the GPS epoch: status V, 1980-01-06 (made here in the form
        // of the A7670 line above; checksum computed).
        {"made here: V at the GPS epoch", "$GPRMC,000012.00,V,,,,,,,060180,,,N*71", true, At(1980, 1, 6, 0, 0, 12),
         false},
        // Empty time and date fields: no time.
        {"made here: empty RMC", "$GPRMC,,V,,,,,,,,,,N*53", true, std::nullopt, false},
        {"made here: not a time sentence", "$GPGSA,A,1,,,,,,,,,,,,,99.99,99.99,99.99*30", false, {}, {}},
        {"made here: hour 24", "$GPRMC,240000.00,A,,,,,,,070223,,,A*67", false, {}, {}},
        {"made here: status X", "$GPRMC,172922.00,X,,,,,,,070223,,,N*7A", false, {}, {}},
        {"made here: no dollar", "GPRMC,172922.00,V,,,,,,,070223,,,N*4C", false, {}, {}},
    };
    for (const Case& c : cases)
        Check(ParseSentence, c);
}

TEST(Nmea, ChecksumIsTheXorBetweenDollarAndStar) {
    EXPECT_EQ(Checksum("$GPZDA,201530.00,04,07,2002,00,00*60"), 0x60u);
    EXPECT_EQ(Checksum("$*00"), 0u);
}

TEST(Nmea, VendorAnswers) {
    const Case quectel[] = {
        // LooUQ LTEmC driver's capture of AT+QGPSLOC=2 (its gnss source).
        {"LooUQ LTEmC gnss.c", "+QGPSLOC: 113355.0,44.74770,-85.56527,1.2,192.0,2,277.11,0.0,0.0,250420,10", true,
         At(2020, 4, 25, 11, 33, 55), true},
        // Quectel GNSS AT manual, AT+QGPSLOC? (mode 0: position in ddmm.mmmm; the time alike).
        {"at-manual gnss-example.md", "+QGPSLOC: 061951.0,3150.7223N,11711.9293E,0.7,62.2,2,0.0,0.0,0.0,110513,09",
         true, At(2013, 5, 11, 6, 19, 51), true},
        {"made here: fix 3, milliseconds", "+QGPSLOC: 061951.250,31.82246,117.11778,1.0,34.0,3,0.00,0.0,0.0,110513,09",
         true, At(2013, 5, 11, 6, 19, 51, 250), true},
        {"made here: fix 1 is none",
         "+QGPSLOC: 061951.0,31.82246,117.11778,1.0,34.0,1,0.00,0.0,0.0,110513,09",
         false,
         {},
         {}},
        {"made here: a field short",
         "+QGPSLOC: 061951.0,31.82246,117.11778,1.0,34.0,3,0.00,0.0,0.0,110513",
         false,
         {},
         {}},
        {"made here: empty date", "+QGPSLOC: 061951.0,31.82246,117.11778,1.0,34.0,3,0.00,0.0,0.0,,09", false, {}, {}},
    };
    for (const Case& c : quectel)
        Check(ParseQgpsloc, c);

    const Case simcom[] = {
        // A SIM7600E's answer (Xinyuan-LilyGO/T-SIM7600X issue 69), and its empty answer before a
        // fix (issue 42).
        {"T-SIM7600X#69", "+CGPSINFO: 4854.642423,N,00250.293354,E,241023,131719.20,17.6,0.0,", true,
         At(2023, 10, 24, 13, 17, 19, 200), true},
        {"T-SIM7600X#42", "+CGPSINFO: ,,,,,,,,", true, std::nullopt, false},
        {"T-SIM7600X#69, the firmware's cut line",
         "+CGPSINFO: 48,N,00250.293354,E,241023,131719.70,17.6",
         false,
         {},
         {}},
        {"made here: a 2000 date", "+CGPSINFO: 4854.642423,N,00250.293354,E,010100,000000.0,17.6,0.0,", true,
         At(2000, 1, 1, 0, 0, 0), true},
    };
    for (const Case& c : simcom)
        Check(ParseCgpsinfo, c);

    const Case sim7000[] = {
        // SIM7000 (lperdereau/shield-sim7000, src/clients/mqtt/at_commands.rs).
        {"shield-sim7000 at_commands.rs",
         "+CGNSINF: 1,1,20220112234948.000,47.211150,-1.566408,31.500,0.00,224.1,1,,1.9,2.1,1.0,,13,4,,,,42,,", true,
         At(2022, 1, 12, 23, 49, 48), true},
        // Powered, no fix yet; and not powered (Xinyuan-LilyGO/LilyGo-Modem-Series issues 507, 419).
        {"LilyGo-Modem-Series#507", "+CGNSINF: 1,0,,,,,,,0,,,,,,,,,,,,", true, std::nullopt, false},
        {"LilyGo-Modem-Series#419", "+CGNSINF: 0,,,,,,,,,,,,,,,,,,,,", true, std::nullopt, false},
        // SIM808 before its fix: the GPS epoch (made here in the SIM7000 line's form).
        {"made here: the GPS epoch", "+CGNSINF: 1,0,19800106000149.000,,,,0.00,0.0,0,,,,,,0,0,,,,,", true,
         At(1980, 1, 6, 0, 1, 49), false},
        {"made here: month 13",
         "+CGNSINF: 1,1,20221312234948.000,47.2,-1.5,31.5,0.00,224.1,1,,1.9,2.1,1.0,,13,4,,,,42,,",
         false,
         {},
         {}},
    };
    for (const Case& c : sim7000)
        Check(ParseCgnsinf, c);
}

// A ZDA has no fix flag: it takes that of the RMC or GGA of its second, else it has none. An
// RMC is a reading by itself; a GGA only tells the fix.
TEST(Nmea, StreamGivesZdaTheFixOfItsSecond) {
    // The NMEA lines of one receiver's two seconds (made here in the form of the captures above).
    struct Step {
        const char* line;
        bool reading;
        std::optional<bool> fix;
    };
    const Step steps[] = {
        {"$GNGGA,172922.00,,,,,0,00,99.99,,,,,,*75", false, {}},
        {"$GPZDA,172922.00,07,02,2023,00,00*6D", true, false},
        {"$GNGGA,172923.00,2234.2803,N,11353.2519,E,1,4,2.00,25.2,M,-2.9,M,,*5F", false, {}},
        {"$GPZDA,172923.00,07,02,2023,00,00*6C", true, true},
        {"$GPZDA,172924.00,07,02,2023,00,00*6B", true, false},  // no fix flag for this second
        {"$GNRMC,172925.00,A,2234.2803,N,11353.2519,E,0.09,178.55,070223,,,A*4D", true, true},
        {"$GNRMC,172926.00,V,,,,,,,070223,,,N,V*14", true, false},
        {"$GPZDA,172926.50,07,02,2023,00,00*6C", true, false},
        {"$GPZDA,172926.50,07,02,2023,00,00*6D", false, {}},  // checksum off
    };
    Stream s;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        auto r = s.Line(step.line);
        ASSERT_EQ(r.has_value(), step.reading);
        if (r) {
            EXPECT_EQ(r->fix, step.fix);
        }
    }
}

// A receiver 1024 weeks behind is moved forward once into the first 512 weeks after the floor;
// the GPS epoch, a stale clock and anything too old for one step stay as they are, and a date on
// or after the floor is never moved.
TEST(Nmea, WeekRollover) {
    const sys_days floor = sys_days(year(2026) / 12 / 31);
    const Utc right = Utc(floor) + days(40) + hours(5);
    EXPECT_EQ(WeekRolloverUndone(right - kRolloverWeeks, floor), right);
    EXPECT_EQ(WeekRolloverUndone(right, floor), right);
    EXPECT_EQ(WeekRolloverUndone(Utc(floor), floor), Utc(floor));
    // A step that still falls short of the floor is not taken.
    const Utc early = Utc(floor) - milliseconds(1) - kRolloverWeeks;
    EXPECT_EQ(WeekRolloverUndone(early, floor), early);
    // A day short of the floor is a stale clock, not a rollover: moving it would land 19.6 years on.
    EXPECT_EQ(WeekRolloverUndone(Utc(floor) - days(1), floor), Utc(floor) - days(1));
    const Utc late = Utc(floor) + kRolloverWeeks / 2 - milliseconds(1);
    EXPECT_EQ(WeekRolloverUndone(late - kRolloverWeeks, floor), late);
    EXPECT_EQ(WeekRolloverUndone(late + milliseconds(1) - kRolloverWeeks, floor),
              late + milliseconds(1) - kRolloverWeeks);
    const Utc epoch = At(1980, 1, 6, 0, 0, 0);
    EXPECT_EQ(WeekRolloverUndone(epoch, floor), epoch);
    EXPECT_EQ(WeekRolloverUndone(Utc(floor) - 2 * kRolloverWeeks, floor), Utc(floor) - 2 * kRolloverWeeks);
}

}  // namespace
}  // namespace kalvora::gsm::nmea
