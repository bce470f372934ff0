// The driver against a scripted peer: what it sends for each thing the modem offers or says,
// and the pure helpers it decides with.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "host/api/sms.h"
#include "host/sms/left_behind.h"
#include "host/sms/modem.h"
#include "tests/host/sms/fake_peer.h"
#include "tests/host/sms/test_clock.h"
#include "tests/support/plausible_time.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using testing::FakePeer;
using testing::PeerClock;

// ---- pure helpers -----------------------------------------------------------------------------

struct CnmiCase {
    const char* name;
    // The reply to AT+CNMI=? without its prefix: one parenthesised list or range of permitted
    // values for each field of the later set command, in the same order.
    const char* offer;
    // The whole command line expected, or nullopt when the offer leaves no way to get status
    // reports.
    std::optional<std::string> chosen;
};

class CnmiTest : public ::testing::TestWithParam<CnmiCase> {};

TEST_P(CnmiTest, ChoosesFromTheOffer) {
    auto offer = ParseCnmiTest(GetParam().offer);
    // An assertion that stops the test, because the next line dereferences the offer.
    ASSERT_TRUE(offer);
    EXPECT_EQ(ChooseCnmi(*offer), GetParam().chosen);
}

// The fourth field decides how reports arrive: 1 is taken when offered, as in (0-2), and 2 when
// the list is (0,2). With (0) alone there is nothing to choose and the result is nullopt. The
// first field prefers 2 but falls to 1 when (1) is the sole value. The second takes 1 where it
// can, but drops to 0 for (0,2,3), since 2 and 3 would route deliveries straight through. An offer
// with four fields still yields a five-field command ending in 0.
INSTANTIATE_TEST_SUITE_P(
    Offers, CnmiTest,
    ::testing::Values(CnmiCase{"DirectReports", "(0-2),(0-3),(0),(0-2),(0,1)", "AT+CNMI=2,1,0,1,0"},
                      CnmiCase{"IndicatedOnly", "(0-2),(0-3),(0),(0,2),(0,1)", "AT+CNMI=2,1,0,2,0"},
                      CnmiCase{"NeverRoutesDeliveries", "(1),(0,2,3),(0),(1),(0)", "AT+CNMI=1,0,0,1,0"},
                      CnmiCase{"NoBufferFlushField", "(0-3),(0-3),(0-3),(0-2)", "AT+CNMI=2,1,0,1,0"},
                      CnmiCase{"NoReports", "(0-2),(0-3),(0),(0),(0,1)", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct NitzCase {
    const char* name;
    const char* line;
    // The time converted to UTC, or nullopt when the line has no complete, valid time with a
    // usable zone.
    std::optional<sys_seconds> utc;
};

// The parsers take any well-formed time (the floor is the estimator's, below): these dates only
// need to be well formed.
const sys_seconds k0905 = sys_days{2030y / January / 3} + 9h + 5min + 7s;

class NitzTest : public ::testing::TestWithParam<NitzCase> {};

TEST_P(NitzTest, TimeInUtcOrNone) {
    EXPECT_EQ(ParseNitz(GetParam().line), GetParam().utc);
}

INSTANTIATE_TEST_SUITE_P(
    Reports, NitzTest,
    ::testing::Values(
        NitzCase{"ExtendedLocal", "+CTZE: \"+04\",0,\"2030/01/03,10:05:07\"", k0905},
        NitzCase{"ExtendedWest", "+CTZE: \"-12\",0,\"2030/01/03,06:05:07\"", k0905},
        NitzCase{"ExtendedUtc", "+CTZEU: \"+22\",0,\"2030/01/03,09:05:07\"", k0905},
        NitzCase{"VendorWithZone", "+CTZV: 30/01/03,14:35:07+22", k0905},
        NitzCase{"ZoneOnly", "+CTZV: +04", std::nullopt},
        // SIM800 series AT command manual V1.09, AT+CLTS: *PSUTTZ: <year>,<month>,
        // <day>,<hour>,<min>,<sec>,"<time zone>",<dst>, universal time.
        NitzCase{"SimcomNumbers", "*PSUTTZ: 2030,1,3,9,5,7,\"+4\",0", k0905},
        NitzCase{"SimcomTwoDigitYear", "*PSUTTZ: 30,1,3,9,5,7,\"-12\",0", k0905},
        NitzCase{"SimcomZoneOverflow", "*PSUTTZ: 2030,1,3,9,5,7,\"+999999999\",0", std::nullopt},
        // MultiTech/Cinterion AT commands for EDGE (E1) modems, nitz indicator:
        // +CIEV: nitz,"04/07/23,13:39:20",-28,1 (universal time, then the zone).
        NitzCase{"IndicatorNitz", "+CIEV: nitz,\"30/01/03,09:05:07\",-28,1", k0905},
        NitzCase{"OtherIndicator", "+CIEV: signal,3", std::nullopt},
        NitzCase{"PercentVendor", "%CTZV: \"30/01/03,10:05:07+04\",0", k0905},
        // Huawei ^NWTIME, local time and an unpadded zone; gammu's test suite has
        // "^NWTIME: 18/03/09,12:36:21+4,00" (2018: before the build day, still a
        // well-formed time here). Some firmware quotes it.
        NitzCase{"HuaweiGammuForm", "^NWTIME: 18/03/09,12:36:21+4,00", sys_days{2018y / March / 9} + 11h + 36min + 21s},
        NitzCase{"HuaweiWest", "^NWTIME: 30/01/03,06:05:07-12,00", k0905},
        NitzCase{"HuaweiQuoted", "^NWTIME: \"30/01/03,17:05:07+32,00\"", k0905},
        NitzCase{"HuaweiNoZone", "^NWTIME: 30/01/03,10:05:07,00", std::nullopt},
        NitzCase{"HuaweiZoneOverflow", "^NWTIME: 30/01/03,10:05:07+999999999,00", std::nullopt},
        // A zone field no standard range holds is no zone: refused, no arithmetic.
        NitzCase{"ZoneOverflow", "+CTZV: 999999999,\"30/01/03,10:05:07\"", std::nullopt},
        NitzCase{"ZoneOverflowNegative", "+CTZE: \"-2147483648\",0,\"2030/01/03,10:05:07\"", std::nullopt},
        // A zone field a day away is still a zone; beyond that it is refused.
        NitzCase{"ZoneADayAhead", "+CTZE: \"+96\",0,\"2030/01/04,09:05:07\"", k0905},
        NitzCase{"ZoneOverflowWest", "+CTZV: -999999999,\"30/01/03,09:05:07\"", std::nullopt},
        NitzCase{"ZoneBeyondQuarterHours", "+CTZE: \"+97\",0,\"2030/01/03,10:05:07\"", std::nullopt},
        NitzCase{"NotATime", "+CTZE: \"+04\",0,\"2030/13/03,10:05:07\"", std::nullopt},
        // Telit #NITZ, local time and its zone, the adjustment after it or left out; without a
        // zone no time (the forms of the pmoerenhout/atcommander tests: "#NITZ: 15/04/03,
        // 16:07:54+08,1", "#NITZ: 03/12/31,16:07:54").
        NitzCase{"Telit", "#NITZ: 30/01/03,10:05:07+04,0", k0905},
        NitzCase{"TelitWithoutAdjustment", "#NITZ: 30/01/03,06:05:07-12", k0905},
        NitzCase{"TelitWithoutZone", "#NITZ: 30/01/03,09:05:07", std::nullopt},
        NitzCase{"TelitZoneOverflow", "#NITZ: 30/01/03,09:05:07+97,0", std::nullopt},
        NitzCase{"NoVendorsLine", "+CCLK: \"30/01/03,10:05:07+04\"", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ParseModemTime returns the fields as written, with the zone kept beside them and not applied:
// the hour stays 10 for a +04 stamp. Two-digit years come back as 20xx, so 30 and 2030 give the
// same result.
TEST(ModemTime, ParsesClockAnswers) {
    auto t = ParseModemTime("30/01/03,10:05:07+04");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->year, 2030);
    EXPECT_EQ(t->zoneQuarters, 4);
    auto west = ParseModemTime("2030/01/03,06:05:07-12");
    ASSERT_TRUE(west);
    EXPECT_EQ(west->zoneQuarters, -12);
    // Forms from modem manuals: Motorola G24 (AT Commands Reference Manual, +CCLK) writes a blank
    // after the comma and may give no zone; four-digit years; a SIM800's factory clock.
    const struct {
        const char* text;
        int year, hour;
        // An absent zone is nullopt, which is distinct from a written +00. A caller that needs UTC
        // can tell "no zone given" from "zone zero".
        std::optional<int> zone;
    } forms[] = {{"01/01/01, 01:01:01-08", 2001, 1, -8},
                 {"02/02/02, 02:02:02+00", 2002, 2, 0},
                 {"02/02/02,02:02:02", 2002, 2, std::nullopt},
                 {"2030/01/03,10:05:07+04", 2030, 10, 4},
                 {"04/01/01,00:00:40+12", 2004, 0, 12}};
    // The text is streamed into each check because the loop would otherwise not show which form
    // failed.
    for (const auto& f : forms) {
        auto m = ParseModemTime(f.text);
        ASSERT_TRUE(m) << f.text;
        EXPECT_EQ(m->year, f.year) << f.text;
        EXPECT_EQ(m->hour, f.hour) << f.text;
        EXPECT_EQ(m->zoneQuarters, f.zone) << f.text;
    }
    // Refused in turn: a blank in place of the comma, a zone out of range, an hour past 23, and
    // text left over after the zone.
    EXPECT_FALSE(ParseModemTime("08/01/03 10:05:07"));
    EXPECT_FALSE(ParseModemTime("30/01/03,10:05:07+999"));
    EXPECT_FALSE(ParseModemTime("30/01/03,25:05:07"));
    EXPECT_FALSE(ParseModemTime("30/01/03,10:05:07+04x"));
}

struct FlagCase {
    uint8_t status;
    uint32_t flag;
};

// The status byte falls into blocks of 32: completed from 0x00, still trying from 0x20, permanent
// error from 0x40, temporary error from 0x60. In each block the upper 16 values are specific to
// the service centre, and the unnamed values below them are reserved.
TEST(StatusFlags, EveryRangeAndItsEdges) {
    // Reserved and centre-specific ranges are given by their first and last value, so an
    // off-by-one at either end shows. 0x50 to 0x5F and 0x70 to 0x7F share one flag, and from 0x80
    // up the answer is the same reserved error as for 0x4A to 0x4F.
    const FlagCase cases[] = {
        {0x00, MSG_STATUS_0_RECEIVEDBYSME},
        {0x01, MSG_STATUS_0_FORWARDEDTOSME},
        {0x02, MSG_STATUS_0_REPLACEDBYSC},
        {0x03, MSG_STATUS_0_RESERVED_COMPLETED},
        {0x0F, MSG_STATUS_0_RESERVED_COMPLETED},
        {0x10, MSG_STATUS_0_SCSPECIFIC_COMPLETED},
        {0x1F, MSG_STATUS_0_SCSPECIFIC_COMPLETED},
        {0x20, MSG_STATUS_0_CONGESTION_TRYING},
        {0x21, MSG_STATUS_0_SMEBUSY_TRYING},
        {0x22, MSG_STATUS_0_SMENOTRESPONDING_TRYING},
        {0x23, MSG_STATUS_0_SVCREJECTED_TRYING},
        {0x24, MSG_STATUS_0_QUALITYUNAVAIL_TRYING},
        {0x25, MSG_STATUS_0_SMEERROR_TRYING},
        {0x26, MSG_STATUS_0_RESERVED_TRYING},
        {0x2F, MSG_STATUS_0_RESERVED_TRYING},
        {0x30, MSG_STATUS_0_SCSPECIFIC_TRYING},
        {0x3F, MSG_STATUS_0_SCSPECIFIC_TRYING},
        {0x40, MSG_STATUS_0_REMOTEPROCERROR},
        {0x41, MSG_STATUS_0_INCOMPATIBLEDEST},
        {0x42, MSG_STATUS_0_CONNECTIONREJECTED},
        {0x43, MSG_STATUS_0_NOTOBTAINABLE},
        {0x44, MSG_STATUS_0_QUALITYUNAVAIL},
        {0x45, MSG_STATUS_0_NOINTERNETWORKING},
        {0x46, MSG_STATUS_0_VPEXPIRED},
        {0x47, MSG_STATUS_0_DELETEDBYORIGSME},
        {0x48, MSG_STATUS_0_DELETEDBYSC},
        {0x49, MSG_STATUS_0_NOLONGEREXISTS},
        {0x4A, MSG_STATUS_0_RESERVED_ERROR},
        {0x4F, MSG_STATUS_0_RESERVED_ERROR},
        {0x50, MSG_STATUS_0_SCSPECIFIC_ERROR},
        {0x5F, MSG_STATUS_0_SCSPECIFIC_ERROR},
        {0x60, MSG_STATUS_0_CONGESTION},
        {0x61, MSG_STATUS_0_SMEBUSY},
        {0x62, MSG_STATUS_0_SMENOTRESPONDING},
        {0x63, MSG_STATUS_0_SVCREJECTED},
        {0x64, MSG_STATUS_0_QUALITYUNAVAIL_TEMP},
        {0x65, MSG_STATUS_0_SMEERROR},
        {0x66, MSG_STATUS_0_RESERVED_TMPERROR},
        {0x6F, MSG_STATUS_0_RESERVED_TMPERROR},
        {0x70, MSG_STATUS_0_SCSPECIFIC_ERROR},
        {0x7F, MSG_STATUS_0_SCSPECIFIC_ERROR},
        {0x80, MSG_STATUS_0_RESERVED_ERROR},
        {0xFF, MSG_STATUS_0_RESERVED_ERROR},
    };
    // The cast to int matters for the message: a uint8_t would be streamed as a character and not
    // as a hex number.
    for (const FlagCase& c : cases)
        EXPECT_EQ(StatusFlag(c.status), c.flag) << std::hex << int(c.status);
}

// ---- scripted exchanges ------------------------------------------------------------------------

// A report for reference 7 to +15550100, stamped at the plausible time and 2 s later, in +01:00,
// status 0.
const std::string kReportPdu =
    "059151550000"
    "0607089151551000" +
    kalvora::test::StampHex(kalvora::test::PlausibleTime(), 4) +
    kalvora::test::StampHex(kalvora::test::PlausibleTime() + 2s, 4) + "00";

// Wires a driver to a scripted peer for one test. The fixture owns the peer, the clock and the
// network time, while the test body holds the modem, so the modem is destroyed before the objects
// it was started with.
struct ScriptFixture : ::testing::Test {
    // Each pair is a command and the raw reply to it. The order of the steps matters: the peer
    // must have its responder and the clock must exist before Modem::Start, which sends its first
    // commands before it returns.
    std::unique_ptr<Modem> Start(std::vector<std::pair<std::string, std::string>> replies) {
        Port port = Port::Adopt(-1);
        peer = FakePeer::OverSocketpair(&port);
        peer->SetResponder(FakePeer::Script(std::move(replies)));
        clock = std::make_unique<PeerClock>(*peer);
        auto m = Modem::Start(std::move(port), time, *clock);
        // A non-fatal check, because a fatal gtest assertion cannot be used in a function that
        // returns a value. On failure the caller gets null, so each test follows with
        // ASSERT_TRUE(m).
        EXPECT_TRUE(m);
        return m ? std::move(*m) : nullptr;
    }
    // The commands sent after `from`.
    std::vector<std::string> SentAfter(const std::string& from) {
        auto all = peer->Received();
        auto it = std::find(all.begin(), all.end(), from);
        return it == all.end() ? std::vector<std::string>{} : std::vector<std::string>(it + 1, all.end());
    }
    // The driver reports what it learns about the time into this object, and tests read it with
    // time.Now(). Being a fixture member, it starts afresh for each test.
    NetworkTime time{"", NetworkTime::SystemSource()};
    std::unique_ptr<FakePeer> peer;
    std::unique_ptr<PeerClock> clock;
};

// Both set commands must follow from the offers: the (0,2) list for reports lacks 1, so AT+CNMI
// ends in 2,0, and the range (0-3) leads to AT+CTZR=2.
TEST_F(ScriptFixture, InitialisesFromWhatTheModemOffers) {
    auto m = Start({{"AT+CNMI=?", "\r\n+CNMI: (0-2),(0-3),(0),(0,2),(0,1)\r\n\r\nOK\r\n"},
                    {"AT+CTZR=?", "\r\n+CTZR: (0-3)\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    // Startup sends more than these commands, so the checks look for membership and say nothing
    // about order or completeness.
    auto sent = peer->Received();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "ATE0"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT+CMGF=0"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT+CNMI=2,1,0,2,0"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT+CTZU=1"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT+CTZR=2"), sent.end());
}

// Sets the peer up by hand, since the fixture's Start records a failure when the modem does not
// come up, and here that is the expected result. The number in +CMS ERROR must reach the caller as
// ModemError(303), not as a general failure.
TEST_F(ScriptFixture, PduModeRefusedIsTheModemsStatus) {
    Port port = Port::Adopt(-1);
    peer = FakePeer::OverSocketpair(&port);
    peer->SetResponder(FakePeer::Script({{"AT+CMGF=0", "\r\n+CMS ERROR: 303\r\n"}}));
    clock = std::make_unique<PeerClock>(*peer);
    auto m = Modem::Start(std::move(port), time, *clock);
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error(), ModemError(303));
}

TEST_F(ScriptFixture, IndicatedReportIsReadFromItsStorageAndDeleted) {
    // The reply to AT+CPMS? names "SM" as the current storage. That is the storage the driver has
    // to select again once it has read the report from "SR".
    auto m = Start({{"AT+CPMS?", "\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n"},
                    {"AT+CMGR=3", std::string("\r\n+CMGR: 0,,23\r\n") + kReportPdu + "\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    // Drops the startup commands, so that the comparison below covers just the reaction to the
    // notice.
    peer->ClearReceived();
    peer->Send("\r\n+CDSI: \"SR\",3\r\n");
    // The notice carries only a storage and an index. The driver has to fetch the report itself
    // while it waits, then match its reference against 7.
    auto r = m->WaitReport(7, clock->Now() + 3s);
    ASSERT_TRUE(r) << std::hex << r.error();
    EXPECT_EQ(r->recipient.text, "+15550100");
    auto sent = peer->Received();
    sent.erase(std::remove(sent.begin(), sent.end(), "AT"), sent.end());  // the liveness probe
    // The exact order is the contract: select the storage, read, delete only after the read, and
    // put the old storage back so that later indexes mean what they did before.
    EXPECT_EQ(sent, (std::vector<std::string>{"AT+CPMS=\"SR\"", "AT+CMGR=3", "AT+CMGD=3", "AT+CPMS=\"SM\""}));
}

// A modem that sends 64 "+CDSI" notices with every answer, whose stored reports cannot be read,
// each read taking `readTakes`. Like every modem it answers its commands in the order given: one
// that comes while a read is still going on is answered after it.
FakePeer::Responder Flooding(std::chrono::milliseconds readTakes, PeerClock*& clock) {
    // Held by shared_ptr because the responder is a callable that may be copied: every copy then
    // sees the same busy time. It starts at the epoch, meaning not busy.
    auto busyUntil = std::make_shared<Clock::TimePoint>();
    // The clock pointer is captured by reference, so the caller's pointer variable has to stay
    // alive for as long as commands are answered.
    return [readTakes, &clock, busyUntil,
            script = FakePeer::Script({{"AT+CSCA?", "\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n"}})](
               const std::string& line) -> std::string {
        std::string flood;
        for (int i = 0; i < 64; ++i)
            flood += "\r\n+CDSI: \"SR\"," + std::to_string(i) + "\r\n";
        const bool read = line.starts_with("AT+CMGR=");
        // A read gets the flood too, so serving one notice brings 64 more. A driver that served
        // notices until none were left would never finish.
        const std::string answer = flood + (read ? std::string("\r\n+CMS ERROR: 321\r\n") : script(line));
        const auto now = clock->Now();
        const auto takes = read ? readTakes : std::chrono::milliseconds(0);
        // Answers at once when the command costs no time and no read is pending. With readTakes at
        // zero every command goes this way.
        if (takes == std::chrono::milliseconds(0) && *busyUntil <= now) return answer;
        // Behind the read in progress, a millisecond after it.
        const auto from = *busyUntil > now ? *busyUntil + std::chrono::milliseconds(1) : now;
        *busyUntil = from + takes;
        // With 1500 ms reads, a read sent at 0 is answered at 1500. A command sent at 400 finds
        // the modem busy, is placed at 1501 and so is due 1101 ms later. The empty return below
        // means there is no immediate reply.
        clock->Later(std::chrono::duration_cast<std::chrono::milliseconds>(*busyUntil - now), answer);
        return {};
    };
}

struct FloodCase {
    const char* name;
    std::chrono::milliseconds readTakes;  // how long the modem takes over each stored report
    // Says which of the two limits must end the servicing of notices: the count
    // Modem::kServicePerCall, or the ten seconds allowed to the operation.
    bool budgetBinds;                     // else the deadline does
};

class FloodTest : public ScriptFixture, public ::testing::WithParamInterface<FloodCase> {};

// A modem that keeps announcing reports must not starve the operation in progress: startup and
// each later query still finish within their deadline and with their own answer, although notices
// remain unserved.
TEST_P(FloodTest, NoticesCannotHoldAnOperation) {
    const FloodCase& c = GetParam();
    Port port = Port::Adopt(-1);
    peer = FakePeer::OverSocketpair(&port);
    clock = std::make_unique<PeerClock>(*peer);
    PeerClock* clockForPeer = clock.get();
    peer->SetResponder(Flooding(c.readTakes, clockForPeer));
    auto start = clock->Now();
    auto m = Modem::Start(std::move(port), time, *clock, ModemStart{start + 10s, false});
    ASSERT_TRUE(m) << std::hex << m.error();
    EXPECT_LE(clock->Now() - start, 10s);
    // Counts the reads since the last ClearReceived, which is why each round below clears the log
    // first.
    auto reads = [&] {
        auto all = peer->Received();
        return std::count_if(all.begin(), all.end(), [](const std::string& l) { return l.starts_with("AT+CMGR="); });
    };
    EXPECT_LE(reads(), Modem::kServicePerCall);
    // Each operation: its own deadline and budget, and its own answer.
    for (int call = 0; call < 3; ++call) {
        peer->ClearReceived();
        start = clock->Now();
        (*m)->SetDeadline(start + 10s);
        auto smsc = (*m)->Smsc();
        (*m)->SetDeadline(std::nullopt);
        ASSERT_TRUE(smsc) << std::hex << smsc.error();
        EXPECT_EQ(smsc->text, "+15550000");
        EXPECT_LE(clock->Now() - start, 10s);
        if (c.budgetBinds) {
            // Reads cost no time on the fake clock here, so the driver must use its budget in full
            // and then stop.
            EXPECT_EQ(reads(), Modem::kServicePerCall);
        } else {
            // The deadline stops it first: six reads of 1500 ms already take 9 of the 10 seconds.
            // The lower bound on elapsed time, 8.5 seconds, shows that it did not give up much
            // earlier than it had to.
            EXPECT_LT(reads(), Modem::kServicePerCall);
            EXPECT_GE(clock->Now() - start, 10s - c.readTakes);
        }
        // Running out of budget or time over notices must not mark the modem as lost, or the next
        // round could not use it.
        EXPECT_FALSE((*m)->Dead());
    }
}

// The first row costs no clock time, so only the count can end it; the second makes time run out
// before the count is reached.
INSTANTIATE_TEST_SUITE_P(Floods, FloodTest,
                         ::testing::Values(FloodCase{"QuickReads", std::chrono::milliseconds(0), true},
                                           FloodCase{"SlowReads", std::chrono::milliseconds(1500), false}),
                         [](const auto& info) { return std::string(info.param.name); });

class OwnMessageBack : public ScriptFixture, public ::testing::WithParamInterface<const char*> {};

// The SIM may give the own number in national form, and the network our message back in the
// international one, or the other way round: it is our own all the same.
TEST_P(OwnMessageBack, OnlyOurOwnMessageComingBackIsDeleted) {
    pdu::Deliver ours;
    ours.originator = *pdu::ParseNumber(GetParam());
    ours.serviceCentreTime = kalvora::test::Stamp(kalvora::test::PlausibleTime(), 4);
    ours.text = u"Message from Kalvora. Time updated.";
    pdu::Deliver theirs = ours;
    theirs.text = u"Dinner at eight?";
    auto a = pdu::EncodeDeliver(ours);
    auto b = pdu::EncodeDeliver(theirs);
    ASSERT_TRUE(a && b);
    auto reply = [](const pdu::Encoded& e) {
        return "\r\n+CMGR: 0,," + std::to_string(e.tpduLength) + "\r\n" + e.hex + "\r\n\r\nOK\r\n";
    };
    auto m = Start({{"AT+CPMS?", "\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n"},
                    {"AT+CMGR=1", reply(*a)},
                    {"AT+CMGR=2", reply(*b)}});
    ASSERT_TRUE(m);
    pdu::Submit sent;
    sent.destination =
        *pdu::ParseNumber(std::string_view(GetParam()).starts_with("+") ? "017612345678" : "+4917612345678");
    sent.text = ours.text;
    ASSERT_TRUE(m->Send(sent));
    peer->ClearReceived();
    peer->Send("\r\n+CMTI: \"SM\",1\r\n\r\n+CMTI: \"SM\",2\r\n\r\n+CDS: 23\r\n" + kReportPdu + "\r\n");
    ASSERT_TRUE(m->WaitReport(7, clock->Now() + 3s));
    auto sent2 = peer->Received();
    sent2.erase(std::remove(sent2.begin(), sent2.end(), "AT"), sent2.end());
    EXPECT_EQ(sent2, (std::vector<std::string>{"AT+CMGR=1", "AT+CMGD=1", "AT+CMGR=2"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, OwnMessageBack, ::testing::Values("+4917612345678", "017612345678"),
                         [](const auto& info) {
                             return std::string(info.param[0] == '+' ? "International" : "National");
                         });

// Runs over a state folder of their own: what a run may have left behind is recorded beside the
// network-time file.
struct StateFixture : ScriptFixture {
    void SetUp() override {
        char tmpl[] = "/tmp/kalvora-left-XXXXXX";
        dir = ::mkdtemp(tmpl);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // One run's modem: a new peer answering `responder`, the state folder's files.
    std::unique_ptr<Modem> Run(FakePeer::Responder responder) {
        kept = std::make_unique<NetworkTime>(dir + "/network-time", NetworkTime::SystemSource());
        Port port = Port::Adopt(-1);
        peer = FakePeer::OverSocketpair(&port);
        peer->SetResponder(std::move(responder));
        clock = std::make_unique<PeerClock>(*peer);
        auto m = Modem::Start(std::move(port), *kept, *clock);
        EXPECT_TRUE(m);
        return m ? std::move(*m) : nullptr;
    }
    LeftBehindFile Record() const { return LeftBehindFile(dir + "/left-behind"); }
    std::vector<std::string> StorageWork() {
        std::vector<std::string> work;
        for (const std::string& line : peer->Received())
            if (line.starts_with("AT+CMGL") || line.starts_with("AT+CMGD") || line.starts_with("AT+CMGR") ||
                line.starts_with("AT+CPMS="))
                work.push_back(line);
        return work;
    }
    std::string dir;
    std::unique_ptr<NetworkTime> kept;
};

const std::string kOwn = "+15550100";
const std::u16string kOwnText = u"Message from Kalvora. Time updated.";

pdu::Encoded DeliverFrom(const std::string& from, const std::u16string& body, sys_seconds stamp) {
    pdu::Deliver d;
    d.originator = *pdu::ParseNumber(from);
    d.serviceCentreTime = kalvora::test::Stamp(stamp, 4);
    d.text = body;
    return *pdu::EncodeDeliver(d);
}

pdu::Encoded ReportTo(const std::string& to, sys_seconds stamp, uint8_t reference = 3) {
    pdu::StatusReport r;
    r.reference = reference;
    r.recipient = *pdu::ParseNumber(to);
    r.serviceCentreTime = kalvora::test::Stamp(stamp, 4);
    r.dischargeTime = kalvora::test::Stamp(stamp + 2s, 4);
    return *pdu::EncodeStatusReport(r);
}

std::string ListEntry(int index, const pdu::Encoded& e, int status = 1) {
    return "\r\n+CMGL: " + std::to_string(index) + "," + std::to_string(status) + ",," + std::to_string(e.tpduLength) +
           "\r\n" + e.hex;
}

// A modem whose storages answer AT+CMGL=4 with `sm` and `sr`, and take every AT+CMGD.
FakePeer::Responder Storages(std::string sm, std::string sr) {
    auto storage = std::make_shared<std::string>("SM");
    return [storage, sm, sr,
            script = FakePeer::Script({{"AT+CPMS?", "\r\n+CPMS: \"SM\",5,30,\"SM\",5,30,\"SM\",5,30\r\n\r\nOK\r\n"}})](
               const std::string& line) -> std::string {
        if (line.starts_with("AT+CPMS=\"")) {
            *storage = line.substr(9, 2);
            return "\r\n+CPMS: 5,30,5,30,5,30\r\n\r\nOK\r\n";
        }
        if (line == "AT+CMGL=4") return *storage == "SR" ? sr : sm;
        if (line.starts_with("AT+CMGD=")) return "\r\nOK\r\n";
        return script(line);
    };
}

pdu::Submit OwnSubmit() {
    pdu::Submit sent;
    sent.destination = *pdu::ParseNumber(kOwn);
    sent.text = kOwnText;
    sent.statusReportRequest = true;
    return sent;
}

// An earlier run's wait ended before its report and its message came back, and it recorded so:
// the first send of the next run deletes our own message (to the letter, from our number) and the
// report on it (to our number, with the centre's stamp our message came back with), in both
// storages, and nothing else: not the user's message from our own number, not another message's
// report to it, not our text from another number. The earlier run's record is gone after.
TEST_F(StateFixture, WhatAnEarlierRunLeftIsDeletedAndNothingElse) {
    const auto then = kalvora::test::PlausibleTime();
    const std::string sm = ListEntry(1, DeliverFrom(kOwn, kOwnText, then)) +                 // ours: deleted
                           ListEntry(2, DeliverFrom(kOwn, u"Note to self", then + 1min)) +   // the user's
                           ListEntry(3, DeliverFrom("+15550999", kOwnText, then + 2min)) +   // another's
                           ListEntry(4, ReportTo(kOwn, then)) +                              // on ours: deleted
                           ListEntry(5, ReportTo(kOwn, then + 3min, 9)) + "\r\n\r\nOK\r\n";  // on another message
    const std::string sr =
        ListEntry(1, ReportTo(kOwn, then)) + ListEntry(2, ReportTo("+15550999", then)) + "\r\n\r\nOK\r\n";
    auto m = Run(Storages(sm, sr));
    ASSERT_TRUE(m);
    const LeftBehind earlier{m->Who().Key(), kOwn, 3};
    const LeftBehind elsewhere{"another/modem", kOwn, 3};
    Record().Record(elsewhere);
    Record().Record(earlier);
    peer->ClearReceived();
    ASSERT_TRUE(m->Send(OwnSubmit()));
    EXPECT_EQ(StorageWork(),
              (std::vector<std::string>{"AT+CMGL=4", "AT+CPMS=\"SR\"", "AT+CMGL=4", "AT+CPMS=\"SM\"", "AT+CMGD=1",
                                        "AT+CMGD=4", "AT+CPMS=\"SR\"", "AT+CMGD=1", "AT+CPMS=\"SM\""}));
    const auto left = Record().Find(m->Who().Key());
    EXPECT_EQ(std::count(left.begin(), left.end(), earlier), 0);
    EXPECT_EQ(Record().Find("another/modem"), std::vector<LeftBehind>{elsewhere});  // another modem's stays
    // Once per modem: the next send asks nothing of the storages.
    peer->ClearReceived();
    ASSERT_TRUE(m->Send(OwnSubmit()));
    EXPECT_EQ(StorageWork(), std::vector<std::string>{});
}

// With nothing recorded for this modem (no earlier run, one that took all it created, another
// modem's record) the storages are never listed: listing marks the user's unread messages read.
TEST_F(StateFixture, NothingLeftBehindListsNoStorage) {
    const std::string sm =
        ListEntry(1, DeliverFrom(kOwn, kOwnText, kalvora::test::PlausibleTime()), 0) + "\r\n\r\nOK\r\n";
    for (const char* recorded : {"", "another/modem"}) {
        SCOPED_TRACE(recorded);
        std::filesystem::remove(dir + "/left-behind");  // what the run before recorded of its own send
        auto m = Run(Storages(sm, "\r\nOK\r\n"));
        ASSERT_TRUE(m);
        if (*recorded) Record().Record(LeftBehind{recorded, kOwn, 7});
        peer->ClearReceived();
        ASSERT_TRUE(m->Send(OwnSubmit()));
        EXPECT_EQ(StorageWork(), std::vector<std::string>{});
    }
}

// A run whose report wait ends before anything came back leaves a record; the next run deletes
// its message and report (and not the user's unread message beside them), and once its own report
// and message came back and were taken nothing is recorded any more, so a third run lists nothing.
TEST_F(StateFixture, ARunAfterOneThatLeftItsMessageDeletesItAndNothingElse) {
    const auto then = kalvora::test::PlausibleTime();
    {
        auto first = Run(FakePeer::Script({}));
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->Send(OwnSubmit()));
        EXPECT_FALSE(first->WaitReport(7, clock->Now() + 200ms));
        EXPECT_EQ(Record().Find(first->Who().Key()), (std::vector<LeftBehind>{{first->Who().Key(), kOwn, 7}}));
    }
    const std::string sm = ListEntry(1, DeliverFrom("+15550999", u"Call me", then), 0) +  // the user's, unread
                           ListEntry(2, DeliverFrom(kOwn, kOwnText, then), 0) +           // ours
                           ListEntry(3, ReportTo(kOwn, then + 1min, 7), 0) +              // on ours, by reference
                           "\r\n\r\nOK\r\n";
    auto second = Run(Storages(sm, "\r\nOK\r\n"));
    ASSERT_TRUE(second);
    peer->ClearReceived();
    ASSERT_TRUE(second->Send(OwnSubmit()));
    EXPECT_EQ(StorageWork(), (std::vector<std::string>{"AT+CMGL=4", "AT+CPMS=\"SR\"", "AT+CMGL=4", "AT+CPMS=\"SM\"",
                                                       "AT+CMGD=2", "AT+CMGD=3"}));
    // This run's own message and its report come back and are taken: nothing stays recorded.
    const pdu::Encoded back = DeliverFrom(kOwn, kOwnText, then);
    peer->Send("\r\n+CMT: ," + std::to_string(back.tpduLength) + "\r\n" + back.hex + "\r\n\r\n+CDS: 23\r\n" +
               kReportPdu + "\r\n");
    ASSERT_TRUE(second->WaitReport(7, clock->Now() + 3s));
    EXPECT_EQ(Record().Find(second->Who().Key()), std::vector<LeftBehind>{});
    second.reset();
    auto third = Run(Storages(sm, "\r\nOK\r\n"));
    ASSERT_TRUE(third);
    peer->ClearReceived();
    ASSERT_TRUE(third->Send(OwnSubmit()));
    EXPECT_EQ(StorageWork(), std::vector<std::string>{});
}

TEST_F(ScriptFixture, StorageNamesFromTheModemNeverBecomeCommandText) {
    auto m = Start({});
    ASSERT_TRUE(m);
    peer->ClearReceived();
    // Quoted so that it splits as one field: "SR";+CMGD=9;+CPMS="SR" and the index 3.
    peer->Send("\r\n+CDSI: \"SR\";+CMGD=9;+CPMS=\"SR\",3\r\n");
    // A short wait is enough, because the notice must be dropped and no report can come of it. If
    // the name were pasted into AT+CPMS, its quotes would end the string early and +CMGD=9 would
    // run as a command.
    auto r = m->WaitReport(7, clock->Now() + 200ms);
    ASSERT_FALSE(r);
    for (const std::string& line : peer->Received())
        EXPECT_EQ(line, "AT");  // the probe, nothing else
}

TEST_F(ScriptFixture, ServiceOneAcknowledgesReportsAndDeliveries) {
    auto m = Start({{"AT+CSMS?", "\r\n+CSMS: 1,1,1,1\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    peer->ClearReceived();
    peer->Send("\r\n+CMT: ,24\r\n00040891515510000000" + kalvora::test::StampHex(kalvora::test::PlausibleTime(), 4) +
               "05E8329BFD06\r\n\r\n+CDS: 23\r\n" + kReportPdu + "\r\n");
    auto r = m->WaitReport(7, clock->Now() + 3s);
    ASSERT_TRUE(r) << std::hex << r.error();
    auto sent = peer->Received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "AT+CNMA"), 2);
}

TEST_F(ScriptFixture, PhaseTwoServiceSendsNoAcknowledgement) {
    auto m = Start({{"AT+CSMS?", "\r\n+CSMS: 0,1,1,1\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    peer->ClearReceived();
    peer->Send("\r\n+CDS: 23\r\n" + kReportPdu + "\r\n");
    ASSERT_TRUE(m->WaitReport(7, clock->Now() + 3s));
    auto sent = peer->Received();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "AT+CNMA"), 0);
}

TEST_F(ScriptFixture, OwnNumberFromThePhonebookWhenCnumHasNone) {
    // AT+CNUM succeeds without giving a number, which must count as "not known" and lead on to the
    // phonebook rather than end the search.
    auto m = Start({{"AT+CNUM", "\r\nOK\r\n"},
                    {"AT+CPBS?", "\r\n+CPBS: \"SM\",3,250\r\n\r\nOK\r\n"},
                    {"AT+CPBR=?", "\r\n+CPBR: (1-4),40,16\r\n\r\nOK\r\n"},
                    {"AT+CPBR=1,4", "\r\n+CPBR: 1,\"15550199\",145,\"Me\"\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    peer->ClearReceived();
    auto n = m->OwnNumber();
    ASSERT_TRUE(n) << std::hex << n.error();
    // The entry holds bare digits; the plus sign comes from its type, 145, which marks an
    // international number.
    EXPECT_EQ(*n, "+15550199");
    // The index range comes from the AT+CPBR=? reply, (1-4), and is not assumed. The phonebook
    // selected beforehand, "SM", is restored at the end, so the detour leaves the modem as it was.
    EXPECT_EQ(peer->Received(), (std::vector<std::string>{"AT+CNUM", "AT+CPBS?", "AT+CPBS=\"ON\"", "AT+CPBR=?",
                                                          "AT+CPBR=1,4", "AT+CPBS=\"SM\""}));
}

// A status report for reference 7, both stamps 03:55:00 +00 of the plausible day.
const sys_seconds k0355 = kalvora::test::PlausibleTime(3h + 55min);
const std::string kReport7At0355 =
    "\r\n+CDS: 23\r\n059151550000"
    "0607089151551000" +
    kalvora::test::StampHex(k0355, 0) + kalvora::test::StampHex(k0355, 0) + "00\r\n";

// The modem's clock says 09:05 (it follows the network), the report of our message says 03:55:
// the report wins, carried forward, whatever the clock says after it.
TEST_F(ScriptFixture, ReportsDischargeTimeBeatsALaterModemClock) {
    auto m = Start({{"AT+CCLK?", "\r\n+CCLK: \"" + kalvora::test::ModemTime(kalvora::test::PlausibleTime(), 4, 2) +
                                     "+04\"\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    auto first = time.Now();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->source, TimeSource::ModemClock);
    pdu::Submit sent;
    sent.destination = *pdu::ParseNumber("+15550100");
    sent.text = u"Time";
    sent.statusReportRequest = true;
    ASSERT_TRUE(m->Send(sent));
    peer->Send(kReport7At0355);
    ASSERT_TRUE(m->WaitReport(7, clock->Now() + 3s));
    m->RefreshTime();
    auto now = time.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::StatusReport);
    const auto discharge = k0355;
    EXPECT_GE(now->utc, discharge);
    EXPECT_LT(now->utc, discharge + 3s);
    EXPECT_LE(now->margin, 1000ms);
}

// A report whose discharge time (03:55) lies half an hour before the centre's stamp of the same
// message (04:25), as real centres' reports sometimes do: neither stamp is dropped; the margin
// covers both and the reading says they disagree.
TEST_F(ScriptFixture, ReportsWhoseStampsContradictWidenTheMargin) {
    auto m = Start({});
    ASSERT_TRUE(m);
    pdu::Submit sent;
    sent.destination = *pdu::ParseNumber("+15550100");
    sent.text = u"Time";
    sent.statusReportRequest = true;
    ASSERT_TRUE(m->Send(sent));
    const sys_seconds discharge = k0355;
    peer->Send(
        "\r\n+CDS: 23\r\n059151550000"
        "0607089151551000" +
        kalvora::test::StampHex(discharge + 30min, 0) +  // the centre's stamp, 04:25:00
        kalvora::test::StampHex(discharge, 0) +          // the discharge time, 03:55:00
        "00\r\n");
    ASSERT_TRUE(m->WaitReport(7, clock->Now() + 3s));
    auto now = time.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::StatusReport);
    EXPECT_LE(now->utc - now->margin, discharge);
    EXPECT_GE(now->utc + now->margin, discharge + 30min);
    EXPECT_LT(now->margin, 16min);
    EXPECT_GE(now->disagreement, 30min - 3s);
    EXPECT_NE(DescribeReading(*now).find("two stamps"), std::string::npos) << DescribeReading(*now);
}

// A report for a reference we did not send (one left in the modem from an earlier day) says
// nothing about the time now.
TEST_F(ScriptFixture, ReportsOfOtherMessagesAreNoTime) {
    // With the modem clock unavailable, the report is the one thing left that could set the time,
    // so an empty time.Now() shows it was ignored for that purpose. WaitReport still returns it.
    auto m = Start({{"AT+CCLK?", "\r\nERROR\r\n"}});
    ASSERT_TRUE(m);
    peer->Send(kReport7At0355);
    ASSERT_TRUE(m->WaitReport(7, clock->Now() + 3s));
    EXPECT_FALSE(time.Now());
}

// A modem left in UCS2 by another program answers string values in hex (27.007 5.5).
TEST_F(ScriptFixture, Ucs2AnswersAreDecoded) {
    // The attempt to choose a character set is refused, so the driver has to ask which one is in
    // force and decode accordingly.
    auto m = Start({{"AT+CSCS=", "\r\nERROR\r\n"},
                    {"AT+CSCS?", "\r\n+CSCS: \"UCS2\"\r\n\r\nOK\r\n"},
                    {"AT+CSCA?", "\r\n+CSCA: \"002B00390037003200350034003100320030003000330032\",145\r\n\r\nOK\r\n"},
                    {"AT+CNUM", "\r\n+CNUM: \"\",\"002B00310035003500350030003100300030\",145\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Charset(), gsm::at::Charset::Ucs2);
    auto smsc = m->Smsc();
    ASSERT_TRUE(smsc);
    // Four hex digits make one character: 002B is the plus sign and 0039 the digit 9.
    EXPECT_EQ(smsc->text, "+97254120032");
    auto own = m->OwnNumber();
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, "+15550100");
}

TEST_F(ScriptFixture, ZoneOnlyReportsAndFactoryClocksAreNoTime) {
    auto m = Start({{"AT+CCLK?", "\r\n+CCLK: \"80/01/01,00:00:12+00\"\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    peer->Send("\r\n+CTZV: +04\r\n");
    m->RefreshTime();
    EXPECT_FALSE(time.Now());
    const sys_seconds heard = kalvora::test::PlausibleTime();
    peer->Send("\r\n+CTZE: \"+04\",0,\"" + kalvora::test::ModemTime(heard, 4) + "\"\r\n");
    m->RefreshTime();
    auto now = time.Now();
    ASSERT_TRUE(now);
    EXPECT_GE(now->utc, heard);
    EXPECT_LT(now->utc, heard + 5s);
}

// A Huawei stick sends ^NWTIME when the network gives its time, in the middle of whatever is
// asked then (gammu's test suite feeds one before an AT+CPMS answer): it is network time, never
// the answer of the command it interrupts.
TEST_F(ScriptFixture, HuaweiTimeReportInsideAnAnswerIsNetworkTime) {
    const sys_seconds heard = kalvora::test::PlausibleTime();
    auto m = Start({{"AT+CGMI", "\r\nhuawei\r\n\r\nOK\r\n"},
                    {"AT+CGSN", "\r\n^NWTIME: " + kalvora::test::ModemTime(heard, 4, 2) +
                                    "+4,00\r\n\r\n490154203237518\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Who().serial, "490154203237518");
    auto now = time.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::NetworkReport);
    EXPECT_GE(now->utc, heard);
    EXPECT_LT(now->utc, heard + 5s);
}

// ---- extra, missing and late final results over a whole start and a time update ---------------

// A modem whose own number is only in the SIM's phonebook, so that the whole way to it is asked.
const std::vector<std::pair<std::string, std::string>> kPlainModem = {
    {"AT+CGMI", "\r\nACME\r\n\r\nOK\r\n"},
    {"AT+CGMM", "\r\nM1\r\n\r\nOK\r\n"},
    {"AT+CGSN", "\r\n356938035643809\r\n\r\nOK\r\n"},
    {"AT+CIMI", "\r\n001010123456789\r\n\r\nOK\r\n"},
    {"AT+CSMS?", "\r\n+CSMS: 0,1,1,1\r\n\r\nOK\r\n"},
    {"AT+CPMS?", "\r\n+CPMS: \"SM\",0,30,\"SM\",0,30,\"SM\",0,30\r\n\r\nOK\r\n"},
    {"AT+CNMI=?", "\r\n+CNMI: (0-2),(0-3),(0),(0-2),(0,1)\r\n\r\nOK\r\n"},
    {"AT+CNUM", "\r\nOK\r\n"},
    {"AT+CPBS?", "\r\n+CPBS: \"SM\",3,250\r\n\r\nOK\r\n"},
    {"AT+CPBR=?", "\r\n+CPBR: (1-10),20,14\r\n\r\nOK\r\n"},
    {"AT+CPBR=1,10", "\r\n+CPBR: 1,\"15550100\",145,\"Me\"\r\n\r\nOK\r\n"},
    {"AT+CSCA?", "\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n"},
};

struct FinalsCase {
    const char* name;
    const char* command;                // whose answer is changed; "" for every command's but the send's
    std::string answer = {};            // replaces that answer when not empty
    std::string extra = {};             // said after that answer
    std::chrono::milliseconds late{0};  // ... this long after it (0: with it)
    bool split = false;                 // the answer's last two bytes come in a read of their own
    std::string between = {};           // said between the start and the time update
    HRESULT start = S_OK;
    HRESULT own = S_OK;  // S_OK: +15550100, and the message goes to it
};
void PrintTo(const FinalsCase& c, std::ostream* os) {
    *os << c.name;
}

class FinalsTest : public ScriptFixture, public ::testing::WithParamInterface<FinalsCase> {};

TEST_P(FinalsTest, EndWithTheRightNumberAndPduOrAClearFailure) {
    const FinalsCase& c = GetParam();
    Port port = Port::Adopt(-1);
    peer = FakePeer::OverSocketpair(&port);
    clock = std::make_unique<PeerClock>(*peer);
    peer->SetResponder([&c, clock = clock.get(), script = FakePeer::Script(kPlainModem)](const std::string& line) {
        std::string reply = script(line);
        const bool hit = std::string_view(c.command).empty() ? !line.starts_with("AT+CMGS=") && !reply.ends_with("> ")
                                                             : line.starts_with(c.command);
        if (!hit) return reply;
        if (!c.answer.empty()) reply = c.answer;
        if (c.split) {
            clock->Later(1ms, reply.substr(reply.size() - 2));
            reply.resize(reply.size() - 2);
        }
        if (c.late > 0ms) {
            clock->Later(c.late, c.extra);
        } else {
            reply += c.extra;
        }
        return reply;
    });
    auto started = Modem::Start(std::move(port), time, *clock);
    if (c.start != S_OK) {
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error(), c.start);
        return;
    }
    ASSERT_TRUE(started) << std::hex << started.error();
    Modem& m = **started;
    EXPECT_EQ(m.Who().manufacturer, "ACME");
    EXPECT_EQ(m.Who().Key(), "356938035643809/001010123456789");
    if (!c.between.empty()) {
        peer->Send(c.between);
        clock->Advance(1s);
    }
    // The time update: the own number, the centre, the message to the own number, its report.
    auto own = m.OwnNumber();
    if (c.own != S_OK) {
        ASSERT_FALSE(own);
        EXPECT_EQ(own.error(), c.own);
        return;
    }
    ASSERT_TRUE(own) << std::hex << own.error();
    EXPECT_EQ(*own, "+15550100");
    auto smsc = m.Smsc();
    ASSERT_TRUE(smsc) << std::hex << smsc.error();
    EXPECT_EQ(smsc->text, "+15550000");
    pdu::Submit submit;
    submit.destination = *pdu::ParseNumber(*own);
    submit.text = u"Time";
    submit.statusReportRequest = true;
    auto encoded = pdu::EncodeSubmit(submit);
    ASSERT_TRUE(encoded);
    peer->ClearReceived();
    auto reference = m.Send(submit);
    ASSERT_TRUE(reference) << std::hex << reference.error();
    EXPECT_EQ(*reference, 7);
    auto sent = peer->Received();
    auto cmgs = std::find(sent.begin(), sent.end(), "AT+CMGS=" + std::to_string(encoded->tpduLength));
    ASSERT_NE(cmgs, sent.end());
    ASSERT_NE(cmgs + 1, sent.end());
    EXPECT_EQ(*(cmgs + 1), encoded->hex);
    peer->Send("\r\n+CDS: 23\r\n" + std::string(kReportPdu) + "\r\n");
    auto report = m.WaitReport(7, clock->Now() + 5s);
    ASSERT_TRUE(report) << std::hex << report.error();
    EXPECT_EQ(report->recipient.text, "+15550100");
    EXPECT_FALSE(m.Dead());
}

const std::string kOk = "\r\nOK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Modems, FinalsTest,
    ::testing::Values(
        FinalsCase{.name = "InStep", .command = "AT+CGMI"},
        FinalsCase{.name = "OkTwiceAfterTheManufacturer", .command = "AT+CGMI", .extra = kOk},
        FinalsCase{.name = "OkThenNoCarrier", .command = "AT+CGMI", .extra = "\r\nNO CARRIER\r\n"},
        FinalsCase{.name = "ErrorThenOk", .command = "AT+CSMS?", .answer = "\r\nERROR\r\n", .extra = kOk},
        FinalsCase{.name = "OkTwiceBeforeThePhonebook", .command = "AT+CPBS=\"ON\"", .extra = kOk},
        FinalsCase{.name = "OkTwiceAfterTheOwnNumber", .command = "AT+CPBR=1,10", .extra = kOk},
        FinalsCase{.name = "EveryFinalTwice", .command = "", .extra = kOk},
        FinalsCase{.name = "ALateExtraOk", .command = "AT+CGMI", .extra = kOk, .late = 100ms},
        FinalsCase{.name = "ALateErrorAfterTheCentre", .command = "AT+CSCA?", .extra = "\r\nERROR\r\n", .late = 100ms},
        FinalsCase{.name = "AnOkBetweenTwoCommands", .command = "-", .between = kOk},
        FinalsCase{.name = "AFinalSplitOverReads", .command = "AT+CPBR=1,10", .split = true},
        FinalsCase{.name = "EveryFinalSplitOverReads", .command = "", .split = true},
        // Numbers that are no subscriber's: the user is asked instead.
        FinalsCase{.name = "AShortCodeInThePhonebook",
                   .command = "AT+CPBR=1,10",
                   .answer = "\r\n+CPBR: 1,\"20\",129,\"Me\"\r\n\r\nOK\r\n",
                   .own = HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
        FinalsCase{.name = "APlusTheTypeDoesNotSay",
                   .command = "AT+CPBR=1,10",
                   .answer = "\r\n+CPBR: 1,\"+15550100\",129,\"Me\"\r\n\r\nOK\r\n",
                   .own = HRESULT_FROM_WIN32(ERROR_NOT_FOUND)},
        // The model's answer never ends: given up on, the line found again, and the rest goes on.
        FinalsCase{.name = "NoFinalAfterTheModel", .command = "AT+CGMM", .answer = "\r\nM1\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- slow modems are not dead ones -----------------------------------------------------------------

struct SlowCase {
    const char* name;
    std::optional<std::chrono::milliseconds> after;  // when the centre's address comes; none: never
    HRESULT status;                                  // S_OK: the address
    bool dead;
};
void PrintTo(const SlowCase& c, std::ostream* os) {
    *os << c.name;
}

class SlowAnswer : public ScriptFixture, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(SlowAnswer, OnlySilencePastTheDeadlineIsADeadModem) {
    const SlowCase& c = GetParam();
    Port port = Port::Adopt(-1);
    peer = FakePeer::OverSocketpair(&port);
    clock = std::make_unique<PeerClock>(*peer);
    peer->SetResponder([&c, clock = clock.get(), script = FakePeer::Script({})](const std::string& line) {
        if (!line.starts_with("AT+CSCA?")) return script(line);
        if (c.after) clock->Later(*c.after, "\r\n+CSCA: \"+15550000\",145\r\n\r\nOK\r\n");
        return std::string();
    });
    auto m = Modem::Start(std::move(port), time, *clock);
    ASSERT_TRUE(m) << std::hex << m.error();
    const auto start = clock->Now();
    (*m)->SetDeadline(start + 10s);
    auto smsc = (*m)->Smsc();
    (*m)->SetDeadline(std::nullopt);
    EXPECT_LE(clock->Now() - start, 10s);
    if (c.status == S_OK) {
        ASSERT_TRUE(smsc) << std::hex << smsc.error();
        EXPECT_EQ(smsc->text, "+15550000");
    } else {
        ASSERT_FALSE(smsc);
        EXPECT_EQ(smsc.error(), c.status);
    }
    EXPECT_EQ((*m)->Dead(), c.dead);
    if (!c.dead) {
        // And it answers the next operation in step.
        peer->SetResponder(FakePeer::Script({{"AT+CNUM", "\r\n+CNUM: \"\",\"+15550100\",145\r\n\r\nOK\r\n"}}));
        auto own = (*m)->OwnNumber();
        ASSERT_TRUE(own) << std::hex << own.error();
        EXPECT_EQ(*own, "+15550100");
    }
}

INSTANTIATE_TEST_SUITE_P(Delays, SlowAnswer,
                         ::testing::Values(SlowCase{"ALittleLate", 2100ms, S_OK, false},
                                           SlowCase{"NineSeconds", 9000ms, S_OK, false},
                                           SlowCase{"AfterTheDeadline", 12000ms, kNotConnected, true},
                                           SlowCase{"Never", std::nullopt, kNotConnected, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A modem that takes the message and then says nothing more, reports included: found out by the
// probes once it was silent for Modem::kSilence, on the driver's own clock long before the end of
// the report's wait, and every later operation fails at once.
TEST_F(ScriptFixture, SilenceAfterSendingIsFoundEarly) {
    Port port = Port::Adopt(-1);
    peer = FakePeer::OverSocketpair(&port);
    clock = std::make_unique<PeerClock>(*peer);
    auto hungUp = std::make_shared<std::atomic<bool>>(false);
    peer->SetResponder([hungUp, script = FakePeer::Script({})](const std::string& line) -> std::string {
        return *hungUp ? std::string() : script(line);
    });
    auto m = Modem::Start(std::move(port), time, *clock);
    ASSERT_TRUE(m) << std::hex << m.error();
    pdu::Submit sent;
    sent.destination = *pdu::ParseNumber("+15550100");
    sent.text = u"Time";
    sent.statusReportRequest = true;
    auto reference = (*m)->Send(sent);
    ASSERT_TRUE(reference) << std::hex << reference.error();
    *hungUp = true;  // the send's answers were its last
    peer->ClearReceived();
    const auto start = clock->Now();
    auto r = (*m)->WaitReport(*reference, start + 25s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNotConnected);
    EXPECT_TRUE((*m)->Dead());
    // Silence is counted from the first unanswered probe: not one missed answer, not the whole wait.
    const auto waited = clock->Now() - start;
    EXPECT_GE(waited, Modem::kSilence);
    EXPECT_LT(waited, 25s);
    const auto probes = peer->Received();
    EXPECT_GE(probes.size(), 1u);
    EXPECT_EQ(std::count(probes.begin(), probes.end(), "AT"), static_cast<long>(probes.size()));  // nothing but probes
    peer->ClearReceived();
    auto smsc = (*m)->Smsc();
    ASSERT_FALSE(smsc);
    EXPECT_EQ(smsc.error(), kNotConnected);
    EXPECT_EQ(peer->Received(), std::vector<std::string>{});  // a dead modem is not asked
}

// ---- vendors' answers and unsolicited results ----------------------------------------------------

// A Huawei stick that refuses the standard automatic time update: its own "AT^NWTIME?" is read
// (gammu's test data has the form), and proves that its clock follows the network.
TEST_F(ScriptFixture, HuaweiNetworkTimeIsReadWhenTheStandardUpdateIsRefused) {
    const sys_seconds heard = kalvora::test::PlausibleTime();
    auto m = Start({{"AT+CGMI", "\r\nhuawei\r\n\r\nOK\r\n"},
                    {"AT+CTZU=1", "\r\nCOMMAND NOT SUPPORT\r\n"},
                    {"AT+CTZR", "\r\nCOMMAND NOT SUPPORT\r\n"},
                    {"AT^NWTIME?", "\r\n^NWTIME: " + kalvora::test::ModemTime(heard, 4, 2) + "+4,00\r\n\r\nOK\r\n"},
                    {"AT+CCLK?", "\r\n+CCLK: \"" + kalvora::test::ModemTime(heard, 4, 2) + "+04\"\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    auto sent = peer->Received();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT^NWTIME?"), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT+CCLK?"), sent.end());
    auto now = time.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::ModemClock);
    EXPECT_GE(now->utc, heard);
    EXPECT_LT(now->utc, heard + 5s);
}

// A vendor added as a row (Telit): its modem alone is told AT#NITZ=7,1, and the #NITZ report that
// follows (local time, the zone after it, then the adjustment) is the network's time.
TEST_F(ScriptFixture, TelitReportAfterItsOwnCommandIsNetworkTime) {
    const sys_seconds heard = kalvora::test::PlausibleTime();
    auto m = Start({{"AT+CGMI", "\r\nTelit\r\n\r\nOK\r\n"},
                    {"AT#NITZ=7,1", "\r\nOK\r\n\r\n#NITZ: " + kalvora::test::ModemTime(heard, -16, 2) + "-16,1\r\n"}});
    ASSERT_TRUE(m);
    auto sent = peer->Received();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT#NITZ=7,1"), sent.end());
    auto now = time.Now();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->source, TimeSource::NetworkReport);
    EXPECT_GE(now->utc, heard);
    EXPECT_LT(now->utc, heard + 5s);
}

TEST_F(ScriptFixture, OtherModemsAreNotToldTelitsCommand) {
    auto m = Start({{"AT+CGMI", "\r\nhuawei\r\n\r\nOK\r\n"}});
    ASSERT_TRUE(m);
    auto sent = peer->Received();
    EXPECT_EQ(std::find(sent.begin(), sent.end(), "AT#NITZ=7,1"), sent.end());
}

struct IdentityCase {
    const char* name;
    const char* cgmi;  // the answer to AT+CGMI
    const char* cgmm;  // the answer to AT+CGMM
};
void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class IdentityAmongUrcs : public ScriptFixture, public ::testing::WithParamInterface<IdentityCase> {};

// Identification answers are plain text: a vendor's status line in the middle of one (as an
// E1752 sends "^RSSI:14" at any moment, gammu issue #138) is never the modem's name.
TEST_P(IdentityAmongUrcs, IsThePlainTextAnswer) {
    auto m = Start({{"AT+CGMI", GetParam().cgmi}, {"AT+CGMM", GetParam().cgmm}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Who().manufacturer, "HUAWEI");
    EXPECT_EQ(m->Who().model, "E1752");
    // Known to be Huawei: its own time command is asked.
    auto sent = peer->Received();
    EXPECT_NE(std::find(sent.begin(), sent.end(), "AT^NWTIME?"), sent.end());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, IdentityAmongUrcs,
    ::testing::Values(IdentityCase{"Plain", "\r\nhuawei\r\n\r\nOK\r\n", "\r\nE1752\r\n\r\nOK\r\n"},
                      IdentityCase{"OwnPrefix", "\r\n+CGMI: huawei\r\n\r\nOK\r\n", "\r\n+CGMM: E1752\r\n\r\nOK\r\n"},
                      IdentityCase{"RssiFirst", "\r\n^RSSI:13\r\n\r\nhuawei\r\n\r\nOK\r\n",
                                   "\r\n^MODE:5,4\r\n\r\nE1752\r\n\r\nOK\r\n"},
                      IdentityCase{"RegistrationFirst", "\r\n+CREG: 1, E006B, ABE0016\r\nhuawei\r\n\r\nOK\r\n",
                                   "\r\n^SRVST:0\r\nE1752\r\n\r\nOK\r\n"},
                      IdentityCase{"UnknownVendorLines", "\r\n^XYZSTAT: 1,2\r\nhuawei\r\n\r\nOK\r\n",
                                   "\r\n$QCSIMSTAT: 1, SIM INIT COMPLETED\r\nE1752\r\n\r\nOK\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });
// ---- the network's zone -----------------------------------------------------------------------

// A modem registered with operator 26201 whose AT+COPS format starts as `format` (nullopt: not
// registered, "+COPS: 0"), kept as AT+COPS=3,<format> sets it.
FakePeer::Responder OperatorModem(std::optional<int> format) {
    auto rest = FakePeer::Script({});
    auto current = std::make_shared<std::optional<int>>(format);
    return [rest, current](const std::string& line) -> std::string {
        if (line == "AT+COPS?") {
            if (!*current) return "\r\n+COPS: 0\r\n\r\nOK\r\n";
            const int f = **current;
            const char* name = f == 2 ? "\"26201\"" : f == 1 ? "\"Tel\"" : "\"Telekom.de\"";
            return "\r\n+COPS: 0," + std::to_string(f) + "," + name + ",7\r\n\r\nOK\r\n";
        }
        if (line.starts_with("AT+COPS=3,")) {
            *current = std::stoi(line.substr(10));
            return "\r\nOK\r\n";
        }
        return rest(line);
    };
}

TEST_F(ScriptFixture, OperatorCodeIsReadNumericAndTheFormatPutBack) {
    struct Case {
        std::optional<int> format;
        int mcc;
        std::vector<std::string> copsCommands;  // every AT+COPS command, in order
    };
    const std::vector<Case> cases = {
        {0, 262, {"AT+COPS?", "AT+COPS=3,2", "AT+COPS?", "AT+COPS=3,0"}},
        {1, 262, {"AT+COPS?", "AT+COPS=3,2", "AT+COPS?", "AT+COPS=3,1"}},
        {2, 262, {"AT+COPS?"}},
        {std::nullopt, -1, {"AT+COPS?"}},
    };
    for (const Case& c : cases) {
        Port port = Port::Adopt(-1);
        peer = FakePeer::OverSocketpair(&port);
        peer->SetResponder(OperatorModem(c.format));
        clock = std::make_unique<PeerClock>(*peer);
        auto m = Modem::Start(std::move(port), time, *clock);
        ASSERT_TRUE(m);
        EXPECT_EQ((*m)->Zone().mcc, c.mcc);
        std::vector<std::string> cops;
        for (const std::string& line : peer->Received())
            if (line.starts_with("AT+COPS")) cops.push_back(line);
        EXPECT_EQ(cops, c.copsCommands) << (c.format ? *c.format : -1);
    }
}

TEST_F(ScriptFixture, ZoneOfTheReportsAsTheyCome) {
    Port port = Port::Adopt(-1);
    peer = FakePeer::OverSocketpair(&port);
    peer->SetResponder(OperatorModem(2));
    clock = std::make_unique<PeerClock>(*peer);
    auto started = Modem::Start(std::move(port), time, *clock);
    ASSERT_TRUE(started);
    Modem& m = **started;
    EXPECT_EQ(m.Zone(), (ZoneReport{262, std::nullopt, std::nullopt}));
    // +CTZV gives the offset, +CTZDST the adjustment apart (27.007 8.41).
    peer->Send("\r\n+CTZV: -16\r\n\r\n+CTZDST: 1\r\n");
    m.RefreshTime();
    EXPECT_EQ(m.Zone(), (ZoneReport{262, -16, 1}));
    // A report with both replaces both; one with the offset alone leaves the adjustment unknown.
    peer->Send("\r\n+CTZE: \"+04\",0,\"2030/01/03,10:05:07\"\r\n");
    m.RefreshTime();
    EXPECT_EQ(m.Zone(), (ZoneReport{262, 4, 0}));
    peer->Send("\r\n+CIEV: nitz,\"30/01/03,09:05:07\",8\r\n");
    m.RefreshTime();
    EXPECT_EQ(m.Zone(), (ZoneReport{262, 8, std::nullopt}));
}

}  // namespace
}  // namespace kalvora::sms
