// A receiver's NMEA port over a real pty: the sentences a receiver sends before its fix (status V,
// the GPS epoch) teach nothing; the first fixed RMC, or a ZDA of a fixed second, is learnt with
// half a second's window, a date 1024 weeks early moved on once.
#include "host/sms/gnss_port.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "host/gsm/nmea.h"
#include "tests/support/plausible_time.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// "$<body>*hh" with its checksum and line end.
std::string Sentence(const std::string& body) {
    char sum[8];
    std::snprintf(sum, sizeof sum, "*%02X\r\n", gsm::nmea::Checksum("$" + body));
    return "$" + body + sum;
}

// "ddmmyy" and "hhmmss.00" of a time.
std::string ShortDate(sys_seconds t) {
    const year_month_day d{floor<days>(t)};
    char text[64];
    std::snprintf(text, sizeof text, "%02u%02u%02d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                  static_cast<int>(d.year()) % 100);
    return text;
}
std::string LongDate(sys_seconds t) {
    const year_month_day d{floor<days>(t)};
    char text[64];
    std::snprintf(text, sizeof text, "%02u,%02u,%04d", static_cast<unsigned>(d.day()), static_cast<unsigned>(d.month()),
                  static_cast<int>(d.year()));
    return text;
}
std::string TimeOfDay(sys_seconds t) {
    const hh_mm_ss hms{t - floor<days>(t)};
    char text[64];
    std::snprintf(text, sizeof text, "%02ld%02ld%02ld.00", static_cast<long>(hms.hours().count()),
                  static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
    return text;
}
std::string Rmc(sys_seconds t, char status) {
    return Sentence("GNRMC," + TimeOfDay(t) + "," + status + ",2234.2803,N,11353.2519,E,0.09,178.55," + ShortDate(t) +
                    ",,,A");
}
std::string Gga(sys_seconds t, int quality) {
    return Sentence("GNGGA," + TimeOfDay(t) + ",2234.2803,N,11353.2519,E," + std::to_string(quality) +
                    ",4,2.00,25.2,M,-2.9,M,,");
}
std::string Zda(sys_seconds t) {
    return Sentence("GPZDA," + TimeOfDay(t) + "," + LongDate(t) + ",00,00");
}

struct Case {
    const char* name;
    std::function<std::string(sys_seconds)> lines;  // what the receiver sends, around true time t
    std::optional<milliseconds> learnt;             // the reading's middle against t, if one is learnt
};

TEST(GnssPort, FirstFixedReadingIsLearnt) {
    const sys_seconds epoch = sys_days(year(1980) / 1 / 6);
    const Case cases[] = {
        {"FixedRmc", [](sys_seconds t) { return Rmc(t, 'A'); }, 250ms},
        {"NoFixAtTheEpochThenAFix", [&](sys_seconds t) { return Rmc(epoch, 'V') + Gga(epoch, 0) + Rmc(t, 'A'); },
         250ms},
        {"ZdaOfAFixedSecond", [](sys_seconds t) { return Gga(t, 1) + Zda(t); }, 250ms},
        {"ZdaOfAnotherSecondsFix", [](sys_seconds t) { return Gga(t - 1s, 1) + Zda(t); }, std::nullopt},
        {"NoFix", [](sys_seconds t) { return Rmc(t, 'V') + Gga(t, 0) + Zda(t); }, std::nullopt},
        {"FixedAtTheEpoch", [&](sys_seconds) { return Rmc(epoch, 'A'); }, std::nullopt},
        {"WeekRollover", [](sys_seconds t) { return Rmc(t - gsm::nmea::kRolloverWeeks, 'A'); }, 250ms},
        {"CutAndNoise", [](sys_seconds t) { return "$GNRMC,1729\r\n\x01\x02garbage\n" + Rmc(t, 'A'); }, 250ms},
    };
    const sys_seconds t = test::PlausibleTime();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        char name[64];
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        auto port = Port::Open(name, 9600);
        ASSERT_TRUE(port) << port.error();
        ::close(slave);
        const std::string bytes = c.lines(t);
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // A boot clock that stands still: the reading's age is nought.
        NetworkTime time("", {[] { return int64_t{7'000'000'000}; }, [] { return std::string("boot"); }});
        EXPECT_EQ(ReadNmea(*port, time, 300ms), c.learnt.has_value());
        auto now = time.Now();
        ASSERT_EQ(now.has_value(), c.learnt.has_value());
        if (now) {
            EXPECT_EQ(now->source, TimeSource::Gnss);
            EXPECT_EQ(now->utc - NetworkTime::Utc(t), *c.learnt);
            EXPECT_EQ(now->margin, 250ms);
        }
        ::close(master);
    }
}

}  // namespace
}  // namespace kalvora::sms
