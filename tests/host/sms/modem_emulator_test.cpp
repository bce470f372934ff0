// The driver against the real modem emulator over a pty: every report route, failures the
// network gives, a modem that stops answering, the own number and the network time.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/api/sms.h"
#include "host/sms/modem.h"
#include "tests/support/plausible_time.h"
#include "tools/modem-emulator/emulator.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono_literals;

// What one test owns. Members are destroyed in reverse order, so the driver goes first, then the
// NetworkTime it was started with, then the emulator at the far end of its pty; keep this order
// when adding members. NetworkTime sits behind a pointer, so its address stays the same when a Rig
// is returned or moved.
struct Rig {
    std::unique_ptr<modem::Emulator> emulator;
    std::unique_ptr<NetworkTime> time;
    std::unique_ptr<Modem> modem;
    // Set only when Modem::Start itself fails. A null modem with S_OK here means that an earlier
    // step failed: the settings, the emulator or the port.
    HRESULT startStatus = S_OK;
};

// Starts the emulator with `settings` (fast reports unless given) and the driver on its pty.
Rig Start(std::vector<std::string> settings) {
    // Each failure returns the rig as far as it was built, with modem null, so callers must assert
    // rig.modem before using it. The checks are EXPECT because gtest's ASSERT macros return
    // without a value and cannot be used in a function that returns a Rig. A driver that does not
    // start is not recorded as a failure here, only by the caller's assertion.
    Rig rig;
    bool delay = false;
    for (auto& s : settings)
        delay = delay || s.starts_with("report-delay=");
    // Appended only if no setting has this prefix, so a case that names its own delay keeps it.
    if (!delay) settings.push_back("report-delay=20");
    auto parsed = modem::ParseSettings(settings);
    EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    if (!parsed) return rig;
    auto e = modem::Emulator::Start(*parsed);
    EXPECT_TRUE(e) << (e ? "" : e.error());
    if (!e) return rig;
    rig.emulator = std::move(*e);
    rig.time = std::make_unique<NetworkTime>("", NetworkTime::SystemSource());
    auto port = Port::Open(rig.emulator->DevicePath(), 115200);
    EXPECT_TRUE(port);
    if (!port) return rig;
    auto m = Modem::Start(std::move(*port), *rig.time);
    if (m) {
        rig.modem = std::move(*m);
    } else {
        rig.startStatus = m.error();
    }
    return rig;
}

// `to` must be a number ParseNumber accepts, since its result is dereferenced unchecked. The
// status report request is what the tests that call WaitReport depend on.
pdu::Submit Message(const std::string& to) {
    pdu::Submit s;
    s.destination = *pdu::ParseNumber(to);
    s.statusReportRequest = true;
    s.coding.messageClass = 1;
    s.text = u"Message from Kalvora. Time updated.";
    return s;
}

struct RouteCase {
    // Becomes the last part of the gtest test name, so it must be unique within its suite and hold
    // only letters, digits and underscores.
    const char* name;
    std::vector<std::string> settings;
    uint8_t status;
};

class RouteTest : public ::testing::TestWithParam<RouteCase> {};

// Sends twice through one driver, so the second report must be matched while the first exchange is
// already behind it.
TEST_P(RouteTest, ReportArrivesAndMatchesTheReference) {
    Rig rig = Start(GetParam().settings);
    ASSERT_TRUE(rig.modem) << std::hex << rig.startStatus;
    auto ref = rig.modem->Send(Message("+15550100"));
    ASSERT_TRUE(ref) << std::hex << ref.error();
    // WaitReport takes a point in time, not a duration. It is worked out after Send returns, so a
    // slow send does not use up the five seconds.
    auto report = rig.modem->WaitReport(*ref, SteadyClock().Now() + 5s);
    ASSERT_TRUE(report) << std::hex << report.error();
    EXPECT_EQ(report->reference, *ref);
    EXPECT_EQ(report->recipient.text, "+15550100");
    // A failed delivery is still a report that arrived: with 0x46 WaitReport succeeds and the
    // failure shows only in this field.
    EXPECT_EQ(report->status, GetParam().status);
    // The discharge time is network time: known now.
    auto now = rig.time->Now();
    ASSERT_TRUE(now);
    // A second message gets its own reference and its own report.
    auto ref2 = rig.modem->Send(Message("5550123"));
    ASSERT_TRUE(ref2);
    EXPECT_NE(*ref2, *ref);
    auto report2 = rig.modem->WaitReport(*ref2, SteadyClock().Now() + 5s);
    ASSERT_TRUE(report2) << std::hex << report2.error();
    // The number was sent without a plus and must come back without one, whereas the first
    // recipient keeps its plus.
    EXPECT_EQ(report2->recipient.text, "5550123");
}

// The status in a case's settings and the one in its last column must agree, as in FailedDelivery.
// Cases without a report= setting run on the emulator's default route.
INSTANTIATE_TEST_SUITE_P(Routes, RouteTest,
                         ::testing::Values(RouteCase{"Cds", {"report=cds"}, 0x00},
                                           RouteCase{"CdsEchoOff", {"echo=off"}, 0x00},
                                           RouteCase{"CdsiSm", {"report=cdsi-sm"}, 0x00},
                                           RouteCase{"CdsiSr", {"report=cdsi-sr"}, 0x00},
                                           RouteCase{"FailedDelivery", {"report-status=0x46"}, 0x46}),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages to our own number come back and are stored; ours are deleted, so that more runs than
// the SIM holds messages still get their reports through the same storage.
TEST(ModemEmulator, OwnMessagesComingBackDoNotFillTheSim) {
    // The recipient below must be the emulator's default own number, the one
    // ServiceCentreAndOwnNumber expects; with another number nothing would come back to be stored.
    Rig rig = Start({"report=cdsi-sm"});
    ASSERT_TRUE(rig.modem);
    for (int i = 0; i < 40; ++i) {
        auto ref = rig.modem->Send(Message("+15550100"));
        ASSERT_TRUE(ref) << i;
        auto report = rig.modem->WaitReport(*ref, SteadyClock().Now() + 5s);
        ASSERT_TRUE(report) << "message " << i << ": " << std::hex << report.error();
    }
}

TEST(ModemEmulator, NoReportTimesOut) {
    Rig rig = Start({"report=none"});
    ASSERT_TRUE(rig.modem);
    auto ref = rig.modem->Send(Message("+15550100"));
    ASSERT_TRUE(ref);
    // The send was accepted, so only the wait can fail, and it must fail with the time-out code
    // rather than as a lost connection.
    auto r = rig.modem->WaitReport(*ref, SteadyClock().Now() + 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
}

TEST(ModemEmulator, NetworkRefusalIsTheCmsCode) {
    Rig rig = Start({"fail=CMGS:500"});
    ASSERT_TRUE(rig.modem);
    auto ref = rig.modem->Send(Message("+15550100"));
    ASSERT_FALSE(ref);
    // The low 16 bits of an HRESULT hold its code, so this compares the CMS number 500 (0x01F4)
    // and leaves the severity and facility bits unchecked.
    EXPECT_EQ(ref.error() & 0xFFFF, 500);
    // A refusal is an answer, so it must not mark the modem as one that stopped answering.
    EXPECT_FALSE(rig.modem->Dead());
}

TEST(ModemEmulator, ServiceCentreAndOwnNumber) {
    Rig rig = Start({"smsc=+4915550000"});
    ASSERT_TRUE(rig.modem);
    auto smsc = rig.modem->Smsc();
    ASSERT_TRUE(smsc);
    EXPECT_EQ(smsc->text, "+4915550000");
    auto own = rig.modem->OwnNumber();
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "+15550100");
}

TEST(ModemEmulator, NoOwnNumberAnywhere) {
    Rig rig = Start({"own-number="});
    ASSERT_TRUE(rig.modem);
    auto own = rig.modem->OwnNumber();
    ASSERT_FALSE(own);
    // A missing number is reported as an error of its own, not as a success with empty text.
    EXPECT_EQ(own.error(), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
}

struct TimeCase {
    const char* name;
    std::vector<std::string> settings;
    bool known;
};

class TimeTest : public ::testing::TestWithParam<TimeCase> {};

// RefreshTime has to run before Now is read, as no message is sent here that could bring a time.
// The unknown case matters as much as the others: a factory clock must leave Now empty.
TEST_P(TimeTest, NetworkTimeOnlyFromTheNetwork) {
    std::vector<std::string> settings = GetParam().settings;
    settings.push_back(kalvora::test::NetworkTimeSetting());
    Rig rig = Start(settings);
    ASSERT_TRUE(rig.modem);
    rig.modem->RefreshTime();
    auto now = rig.time->Now();
    ASSERT_EQ(now.has_value(), GetParam().known);
    if (now) {
        const auto expected = kalvora::test::PlausibleTime();
        // The window includes its start and excludes its end: a time 4 s after the expected one
        // passes, one exactly 5 s after fails. It is compared in UTC, so the tz=-12 case has to
        // meet the same window as the others.
        EXPECT_GE(now->utc, expected);
        EXPECT_LT(now->utc, expected + 5s);
    }
}

INSTANTIATE_TEST_SUITE_P(Times, TimeTest,
                         ::testing::Values(TimeCase{"Nitz", {"nitz=on", "cclk=factory"}, true},
                                           TimeCase{"NitzWestOfUtc", {"nitz=on", "tz=-12", "cclk=factory"}, true},
                                           TimeCase{"ClockFollowingNetwork", {"nitz=off", "cclk=network"}, true},
                                           TimeCase{"FactoryClockOnly", {"nitz=off", "cclk=factory"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ModemEmulator, DischargeTimeIsNetworkTime) {
    Rig rig = Start({"nitz=off", "cclk=factory", kalvora::test::NetworkTimeSetting()});
    ASSERT_TRUE(rig.modem);
    // With NITZ off and a factory clock nothing is known yet, which shows that the time read after
    // the report came from the report.
    EXPECT_FALSE(rig.time->Now());
    auto ref = rig.modem->Send(Message("+15550100"));
    ASSERT_TRUE(ref);
    ASSERT_TRUE(rig.modem->WaitReport(*ref, SteadyClock().Now() + 5s));
    auto now = rig.time->Now();
    ASSERT_TRUE(now);
    // Only the day is compared: floor drops the time of day, so 10:15:07 and 00:00:00 of one date
    // are equal.
    EXPECT_EQ(std::chrono::floor<std::chrono::days>(now->utc), kalvora::test::PlausibleDay());
}

// The driver against every profile of the emulator: where "Get time(No SMS)" takes its time
// from (or that none is known), and that a status report's discharge time then wins. The
// network is at a plausible time (tests/support/plausible_time.h).
struct ProfileTimeCase {
    const char* name;
    std::vector<std::string> settings;
    // The source expected after RefreshTime and before any message is sent; once the report is in,
    // every case expects StatusReport.
    std::optional<TimeSource> heard;  // nullopt: no time is known
};

class ProfileTime : public ::testing::TestWithParam<ProfileTimeCase> {};

TEST_P(ProfileTime, NoSmsFromTheDocumentedSourceThenTheReportWins) {
    std::vector<std::string> settings = GetParam().settings;
    settings.push_back(kalvora::test::NetworkTimeSetting());
    Rig rig = Start(settings);
    ASSERT_TRUE(rig.modem) << std::hex << rig.startStatus;
    rig.modem->RefreshTime();
    const auto expected = kalvora::test::PlausibleTime();
    auto now = rig.time->Now();
    ASSERT_EQ(now.has_value(), GetParam().heard.has_value());
    if (now) {
        EXPECT_EQ(now->source, *GetParam().heard);
        EXPECT_GE(now->utc, expected - 1s);
        EXPECT_LT(now->utc, expected + 5s);
    }
    // Sent only after the first reading was checked, because the report replaces the source that
    // reading is about.
    auto ref = rig.modem->Send(Message("+15550100"));
    ASSERT_TRUE(ref) << std::hex << ref.error();
    ASSERT_TRUE(rig.modem->WaitReport(*ref, SteadyClock().Now() + 5s));
    // The earlier value is a reading from before the report, so it has to be taken again.
    now = rig.time->Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::StatusReport);
    EXPECT_GE(now->utc, expected - 1s);
    EXPECT_LT(now->utc, expected + 5s);
}

// Turning NITZ off in a profile shows what the driver falls back on: the modem's clock where it
// can be used (Kalvora, G24), otherwise no time at all (Sim800, Quectel with a factory clock,
// Huawei).
INSTANTIATE_TEST_SUITE_P(
    Profiles, ProfileTime,
    ::testing::Values(ProfileTimeCase{"Kalvora", {"profile=kalvora", "cclk=factory"}, TimeSource::NetworkReport},
                      ProfileTimeCase{"KalvoraClockOnly", {"profile=kalvora", "nitz=off"}, TimeSource::ModemClock},
                      // *PSUTTZ after AT+CLTS=1; without it only the factory clock 04/01/01,00:00:40+12.
                      ProfileTimeCase{"Sim800", {"profile=sim800"}, TimeSource::NetworkReport},
                      ProfileTimeCase{"Sim800FactoryClock", {"profile=sim800", "nitz=off"}, std::nullopt},
                      // +CTZE 100 ms after AT+CTZR=2 (within the listen), and AT+QLTS=1.
                      ProfileTimeCase{"Quectel", {"profile=quectel", "cclk=factory"}, TimeSource::NetworkReport},
                      ProfileTimeCase{
                          "QuectelNeverHeardTheNetwork", {"profile=quectel", "nitz=off", "cclk=factory"}, std::nullopt},
                      // Its clock has no zone: never network time, whatever ^NWTIME says.
                      ProfileTimeCase{"Huawei", {"profile=huawei"}, TimeSource::NetworkReport},
                      ProfileTimeCase{"HuaweiClockWithoutZone", {"profile=huawei", "nitz=off"}, std::nullopt},
                      // The blank after the comma is read.
                      ProfileTimeCase{"G24ClockOnly", {"profile=g24", "nitz=off"}, TimeSource::ModemClock}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kalvora::sms
