#include "host/sms/modem.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "host/gsm/address.h"
#include "host/gsm/mcc.h"
#include "host/kernel/trace.h"
#include "host/kernel/wait.h"
#include "host/sms/vendor.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono_literals;

// Time-outs. Local commands answer at once, but a busy modem may take seconds: a command waits
// for its answer as long as a modem may be silent (within the operation's deadline). Sending
// waits for the network (the prompt for the PDU must come within Chat::kPromptTimeout of them).
constexpr auto kCommandTimeout = std::chrono::duration_cast<std::chrono::milliseconds>(Modem::kSilence);
constexpr auto kSendTimeout = 30000ms;
constexpr auto kProbeTimeout = 2000ms;
// While waiting for a report, a silent modem is asked whether it is still there this often.
constexpr auto kProbeInterval = 5000ms;

bool Bit(uint32_t set, int value) {
    return set & (1u << value);
}

// Storage and phonebook names go back into commands: only the two capital letters they are
// ("SM", "SR", "ME", "ON"), never other text from the modem's lines.
bool IsMemoryName(std::string_view name) {
    return name.size() == 2 && std::isupper(static_cast<unsigned char>(name[0])) &&
           std::isupper(static_cast<unsigned char>(name[1]));
}

// The TPDU length a PDU-bearing header announces in its last field; nullopt when it gives none.
std::optional<size_t> AnnouncedLength(std::string_view header) {
    std::optional<int> last;
    for (Fields f(AfterPrefix(header)); f.More();)
        last = f.Int();
    if (last && *last > 0) return static_cast<size_t>(*last);
    return std::nullopt;
}

}  // namespace

// The vendors' GNSS receivers: whether it runs (the state answer's first field is 1), how it is
// started, and how its last fix is read. The first row whose manufacturer (and one of whose
// models, when it names some) the modem's identity holds is the modem's. Every reading is the
// time of the receiver's last fix, made at most one update interval (1 s, the receivers' default)
// before its answer: its window is that second and the command's round trip, no lag known
// beyond it (none of these manuals gives one).
struct GnssRow {
    const char* manufacturer;  // in AT+CGMI, upper case
    const char* models;        // words one of which is in AT+CGMM; empty: any model
    const char* state;
    const char* statePrefix;
    const char* start;
    const char* read;
    const char* readPrefix;
    std::optional<gsm::nmea::Reading> (*parse)(std::string_view line);
    NetworkTime::GnssWindow window;
};

namespace {

const GnssRow kGnssRows[] = {
    // Quectel GNSS AT Commands Manual (EC25/EG25): AT+QGPS? "+QGPS: <GNSS state>", AT+QGPS=1,
    // AT+QGPSLOC=2 (degrees as decimals; "+CME ERROR: 516", not fixed now, before a fix).
    {"QUECTEL",
     "",
     "AT+QGPS?",
     "+QGPS:",
     "AT+QGPS=1",
     "AT+QGPSLOC=2",
     "+QGPSLOC:",
     gsm::nmea::ParseQgpsloc,
     {0ms, 1000ms}},
    // SIM7000 series and SIM808 AT manuals: AT+CGNSPWR? / AT+CGNSPWR=1, AT+CGNSINF (run and fix
    // status, then UTC yyyyMMddhhmmss.sss).
    {"SIMCOM",
     "SIM7000 SIM7070 SIM7080 SIM808",
     "AT+CGNSPWR?",
     "+CGNSPWR:",
     "AT+CGNSPWR=1",
     "AT+CGNSINF",
     "+CGNSINF:",
     gsm::nmea::ParseCgnsinf,
     {0ms, 1000ms}},
    // SIM7500/SIM7600 series AT manual: AT+CGPS? "+CGPS: <on/off>,<mode>", AT+CGPS=1,
    // AT+CGPSINFO (empty fields before a fix).
    {"SIMCOM",
     "",
     "AT+CGPS?",
     "+CGPS:",
     "AT+CGPS=1",
     "AT+CGPSINFO",
     "+CGPSINFO:",
     gsm::nmea::ParseCgpsinfo,
     {0ms, 1000ms}},
};

bool HasModel(std::string_view models, std::string_view model) {
    if (models.empty()) return true;
    for (size_t start = 0; start < models.size();) {
        size_t end = models.find(' ', start);
        if (end == std::string_view::npos) end = models.size();
        if (model.find(models.substr(start, end - start)) != std::string_view::npos) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// ---- the driver ------------------------------------------------------------------------------------

Modem::Modem(Port port, NetworkTime& time, Clock& clock)
    : clock_(clock),
      leftBehind_(LeftBehindFile::Beside(time.File())),
      unsolicited_(Unsolicited(this, {})),
      chat_(std::move(port), clock, unsolicited_),
      time_(time) {}

at::UnsolicitedTable Modem::Unsolicited(Modem* self, const at::Handler& each) {
    auto by = [&](void (Modem::*handle)(const at::Event&)) -> at::Handler {
        if (!self) return each;
        if (!handle) return {};
        return [self, handle](const at::Event& e) { (self->*handle)(e); };
    };
    // Every unsolicited result a modem may send us (27.005 3.4.1, 27.007, and every vendor's time
    // reports), PDU-bearing ones marked. A result missing here would be taken as the answer of a
    // command without a prefix.
    std::vector<at::Unsolicited> table({
        {"+CDS:", true, by(&Modem::OnStatusReport)},
        {"+CMT:", true, by(&Modem::OnDelivery)},
        {"+CBM:", true, by(nullptr)},
        {"+CDSI:", false, by(&Modem::OnStoredReport)},
        {"+CMTI:", false, by(&Modem::OnStoredDelivery)},
        {"+CBMI:", false, by(nullptr)},
        {"+CREG:", false, by(nullptr)},
        {"+CGREG:", false, by(nullptr)},
        {"+CEREG:", false, by(nullptr)},
        {"RING", false, by(nullptr)},
        {"+CRING:", false, by(nullptr)},
        {"+CUSD:", false, by(nullptr)},
        {"+CLIP:", false, by(nullptr)},
        {"+CCWA:", false, by(nullptr)},
        {"+CSSI:", false, by(nullptr)},
        {"+CSSU:", false, by(nullptr)},
        {"+NITZ", false, by(nullptr)},
        {"+CGEV:", false, by(nullptr)},
        // Vendors' own (Huawei's status reports, e.g. "^RSSI:14", "^SRVST:0", "^MODE:5,4" as an
        // E1752 sends them between answers: gammu issues #126 and #138).
        {"^RSSI:", false, by(nullptr)},
        {"^HCSQ:", false, by(nullptr)},
        {"^BOOT:", false, by(nullptr)},
        {"^MODE:", false, by(nullptr)},
        {"^DSFLOWRPT:", false, by(nullptr)},
        {"^SRVST:", false, by(nullptr)},
        {"^SIMST:", false, by(nullptr)},
        {"^SYSSTART", false, by(nullptr)},
        {"^CEND:", false, by(nullptr)},
        {"^ORIG:", false, by(nullptr)},
        {"^CONF:", false, by(nullptr)},
        {"^CONN:", false, by(nullptr)},
        {"^STIN:", false, by(nullptr)},
        {"^NDISSTAT:", false, by(nullptr)},
        {"+PACSP", false, by(nullptr)},
        {"+CPIN:", false, by(nullptr)},
    });
    for (const VendorRow& row : VendorRows())
        for (const char* prefix : row.reports)
            if (prefix) table.push_back({prefix, false, by(&Modem::OnNitz)});
    return at::UnsolicitedTable(std::move(table));
}

at::UnsolicitedTable Modem::KnownUnsolicited(const at::Handler& each) {
    return Unsolicited(nullptr, each);
}

std::expected<std::unique_ptr<Modem>, HRESULT> Modem::Start(Port port, NetworkTime& time, Clock& clock,
                                                            ModemStart how) {
    std::unique_ptr<Modem> m(new Modem(std::move(port), time, clock));
    m->SetDeadline(how.deadline);
    auto r = m->Initialise(how);
    m->SetDeadline(std::nullopt);
    if (!r) return std::unexpected(r.error());
    return m;
}

void Modem::SetDeadline(std::optional<TimePoint> deadline) {
    deadline_ = deadline;
    chat_.SetLimit(deadline);
}

std::expected<Chat::Answer, HRESULT> Modem::Command(std::string_view command,
                                                    std::initializer_list<std::string_view> prefixes,
                                                    std::chrono::milliseconds timeout) {
    if (dead_) return std::unexpected(kNotConnected);
    // No command may outlast the operation's deadline (the conversation is limited to it); one
    // cut short that way says nothing about the modem.
    if (Overdue()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    const Asked asked = Ask();
    auto r = chat_.Command(command, prefixes, timeout);
    if (!r && r.error() == kNotConnected) return std::unexpected(Unanswered(asked));
    silentFrom_.reset();
    return r;
}

HRESULT Modem::Unanswered(Asked asked) {
    if (chat_.Gone()) {
        dead_ = true;
        return kNotConnected;
    }
    if (chat_.BytesHeard() != asked.heard) {
        // It speaks, only not the answer in time (slow, out of step, a final missing): the line
        // is found again before the next command; the modem is not gone.
        silentFrom_.reset();
        return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    }
    if (!silentFrom_) silentFrom_ = asked;
    if (SilentTooLong()) return kNotConnected;
    return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
}

bool Modem::SilentTooLong() {
    if (!dead_ && silentFrom_ && chat_.BytesHeard() == silentFrom_->heard &&
        clock_.Now() - silentFrom_->at >= kSilence) {
        trace::Line("sms: the modem said nothing for %lld ms",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - silentFrom_->at).count()));
        dead_ = true;
    }
    return dead_;
}

std::expected<void, HRESULT> Modem::Initialise(const ModemStart& how) {
    const bool afterFailure = how.afterFailure;
    BeginCall();
    if (afterFailure) {
        // What the device still holds (the late answers of the commands given up on) is not for
        // the commands to come.
        if (auto r = chat_.Resync(true); !r) {
            if (Overdue()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
            return std::unexpected(kNotConnected);
        }
    }
    // A modem may be in the middle of something, or still echoing: the first "AT" may be lost.
    // A modem that says nothing at all to either is not there.
    const uint64_t opened = chat_.BytesHeard();
    const HRESULT noAnswer = HRESULT_FROM_WIN32(ERROR_TIMEOUT);
    auto alive = Command("AT", {}, 1000ms);
    if (!alive && alive.error() == noAnswer && !Overdue()) alive = Command("AT", {}, 1000ms);
    if (!alive && (alive.error() == kNotConnected || alive.error() == noAnswer)) {
        if (dead_) return std::unexpected(kNotConnected);
        if (Overdue()) return std::unexpected(noAnswer);
        if (chat_.BytesHeard() == opened) {
            dead_ = true;
            return std::unexpected(kNotConnected);
        }
    }
    (void)Command("ATE0", {}, kCommandTimeout);  // the echo is coped with if it stays on
    (void)Command("AT+CMEE=1", {}, kCommandTimeout);
    if (auto r = Command("AT+CMGF=0", {}, kCommandTimeout); !r) return std::unexpected(r.error());
    if (dead_) return std::unexpected(kNotConnected);
    Identify();
    if (dead_) return std::unexpected(kNotConnected);

    if (auto r = Command("AT+CSMS?", {"+CSMS:"}, kCommandTimeout)) {
        service_ = Fields(r->First()).Int().value_or(0);
    }
    if (auto r = Command("AT+CPMS?", {"+CPMS:"}, kCommandTimeout)) {
        std::string mem1 = Fields(r->First()).Text();
        if (IsMemoryName(mem1)) readStorage_ = mem1;
    }

    std::optional<std::string> cnmi;
    if (auto r = Command("AT+CNMI=?", {"+CNMI:"}, kCommandTimeout))
        if (auto offer = ParseCnmiTest(r->First())) cnmi = ChooseCnmi(*offer);
    if (dead_) return std::unexpected(kNotConnected);
    // No usable answer to the test: the common setting, which most modems take.
    if (!cnmi || !Command(*cnmi, {}, kCommandTimeout)) (void)Command("AT+CNMI=2,1,0,1,0", {}, kCommandTimeout);

    // Network time: automatic zone/time update, then the richest report the modem offers.
    const bool ctzu = Command("AT+CTZU=1", {}, kCommandTimeout).has_value();
    if (auto r = Command("AT+CTZR=?", {"+CTZR:"}, kCommandTimeout)) {
        auto sets = ParseRanges(r->First());
        const uint32_t offer = sets.empty() ? 0 : sets[0];
        const int choice = Bit(offer, 2) ? 2 : Bit(offer, 3) ? 3 : Bit(offer, 1) ? 1 : 0;
        if (choice && Command("AT+CTZR=" + std::to_string(choice), {}, kCommandTimeout)) listen_ = true;
    }
    // The vendor's own command that makes its clock follow the network and its reports come.
    for (const VendorRow& row : VendorRows())
        if (row.follow && VendorMatches(row, who_.manufacturer) && Command(row.follow, {}, kCommandTimeout))
            listen_ = true;
    if (dead_) return std::unexpected(kNotConnected);
    clockFollowsNetwork_ = ctzu;
    FindGnss(how.gnss);
    if (dead_) return std::unexpected(kNotConnected);
    RefreshTime();
    if (dead_) return std::unexpected(kNotConnected);
    Service();
    return {};
}

void Modem::Identify() {
    // Digits and '+' as they are in string values: GSM where the modem takes it, else IRA (27.007
    // 5.5). A modem that keeps another set (UCS2, HEX) has its answers decoded.
    if (!Command("AT+CSCS=\"GSM\"", {}, kCommandTimeout)) (void)Command("AT+CSCS=\"IRA\"", {}, kCommandTimeout);
    if (auto r = Command("AT+CSCS?", {"+CSCS:"}, kCommandTimeout))
        charset_ = gsm::at::CharsetNamed(Fields(r->First()).Text());
    // Plain text, or (some modems) "+CGMI: <text>" with the command's own name; never another
    // "X: ..." line that came in the middle.
    auto line = [&](const char* command) -> std::string {
        const std::string own = std::string(command).substr(2) + ":";
        auto r = Command(command, {own, ""}, kCommandTimeout);
        if (!r || r->lines.empty()) return {};
        std::string text(AfterPrefix(r->lines[0].text));
        // Identities are short printable words; nothing else is kept.
        text = TextOf(text);
        if (text.size() > 64) text.resize(64);
        for (char& c : text)
            if (c < 0x20 || c > 0x7E) c = '?';
        return text;
    };
    who_.manufacturer = line("AT+CGMI");
    for (char& c : who_.manufacturer)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    who_.model = line("AT+CGMM");
    who_.serial = line("AT+CGSN");
    who_.subscriber = line("AT+CIMI");
    trace::Line("sms: modem %s %s", who_.manufacturer.c_str(), who_.model.c_str());
    // What was heard from another modem, or another SIM, is not this one's.
    time_.UseModem(who_.Key());
    identified_ = true;
    for (const auto& [utc, at] : heardEarly_)
        if (!time_.Learn(TimeSource::NetworkReport, utc, std::chrono::seconds(1), at))
            trace::Line("sms: network time report refused");
    heardEarly_.clear();
}

void Modem::AskVendorTime() {
    for (const VendorRow& row : VendorRows()) {
        if (!row.query || !VendorMatches(row, who_.manufacturer)) continue;
        auto r = Command(row.query, {row.answer}, kCommandTimeout);
        if (!r) continue;
        const std::string_view line = r->lines.empty() ? std::string_view() : std::string_view(r->lines[0].text);
        TakeZone(line);
        const VendorReading reading = row.parse(line);
        if (!reading.utc) continue;
        const auto utc = std::chrono::time_point_cast<std::chrono::milliseconds>(*reading.utc);
        switch (row.proof) {
        case VendorAnswer::TimeNow:
            if (!time_.Learn(TimeSource::NetworkReport, utc))
                trace::Line("sms: vendor network time refused: %s", std::string(line).c_str());
            clockFollowsNetwork_ = true;
            break;
        case VendorAnswer::LastHeard: clockFollowsNetwork_ = NetworkTime::Plausible(utc); break;
        case VendorAnswer::None: break;
        }
    }
}

void Modem::FindGnss(GnssUse use) {
    gnss_ = nullptr;
    if (use == GnssUse::Off) return;
    for (const GnssRow& row : kGnssRows) {
        if (who_.manufacturer.find(row.manufacturer) == std::string::npos || !HasModel(row.models, who_.model))
            continue;
        // A modem without the receiver refuses the state query: nothing to read.
        auto r = Command(row.state, {row.statePrefix}, kCommandTimeout);
        if (!r) return;
        bool on = Fields(r->First()).Int() == 1;
        if (!on && use == GnssUse::Start) on = Command(row.start, {}, kCommandTimeout).has_value();
        trace::Line("sms: GNSS receiver %s", on ? "on" : "off, left off");
        if (on) gnss_ = &row;
        return;
    }
}

void Modem::AskGnssTime() {
    if (!gnss_ || dead_) return;
    const int64_t sent = time_.Mark();
    auto r = Command(gnss_->read, {gnss_->readPrefix}, kCommandTimeout);
    const int64_t arrived = time_.Mark();
    if (!r || r->lines.empty()) {
        // Quectel's "not fixed now" (516), or a receiver switched off since.
        if (!dead_) trace::Line("sms: GNSS gives no fix");
        return;
    }
    auto reading = gnss_->parse(r->lines[0].text);
    if (!reading || reading->fix != true) {
        trace::Line("sms: GNSS gives no fix");
        return;
    }
    NetworkTime::GnssWindow window = gnss_->window;
    window.spread += std::chrono::milliseconds((arrived - sent) / 1'000'000);
    if (!time_.LearnGnss(*reading, window, arrived))
        trace::Line("sms: GNSS time refused: %s", r->lines[0].text.c_str());
}

void Modem::RefreshTime() {
    if (dead_) return;
    BeginCall();
    (void)chat_.Poll(0ms);
    Service();
    if (listen_) {
        // Time reports come a moment after they were enabled: wait a bounded while for one.
        listen_ = false;
        const auto until = clock_.Now() + kListen;
        auto heard = [&] {
            auto n = time_.Now();
            return n && n->source >= TimeSource::NetworkReport;
        };
        // A wait for what may never come: a close request ends it at once.
        while (!heard() && !dead_ && !Overdue() && !wait::CloseRequested()) {
            const auto now = clock_.Now();
            if (now >= until) break;
            if (!chat_.Poll(std::chrono::duration_cast<std::chrono::milliseconds>(until - now))) dead_ = true;
        }
        Service();
    }
    AskVendorTime();
    AskGnssTime();
    if (!dead_) ReadOperator();
    if (!clockFollowsNetwork_ || dead_) return;
    auto r = Command("AT+CCLK?", {"+CCLK:"}, kCommandTimeout);
    if (!r) {
        if (!dead_) clockFollowsNetwork_ = false;
        return;
    }
    auto t = ParseModemTime(TextOf(r->First()));
    // A clock that never heard the network shows its factory epoch (1980, 2000, 2004, 2080 ...)
    // or has no zone: it is not the network's time.
    if (!t || !t->zoneQuarters ||
        !time_.Learn(TimeSource::ModemClock,
                     std::chrono::time_point_cast<std::chrono::milliseconds>(UtcOf(*t, *t->zoneQuarters)))) {
        trace::Line("sms: modem clock is not network time");
        clockFollowsNetwork_ = false;
    }
}

void Modem::TakeIn() {
    if (dead_) return;
    BeginCall();
    // One line per poll; a burst of lines is bounded so that a chattering modem cannot hold the
    // caller.
    for (int i = 0; i < kServicePerCall && !dead_; ++i) {
        const auto before = chat_.LastHeard();
        if (!chat_.Poll(0ms)) dead_ = true;
        if (chat_.LastHeard() == before) break;
    }
    if (!dead_) Service();
}

std::optional<Modem::Window> Modem::SubmitWindow(const pdu::Timestamp& stamp) const {
    if (!sentAt_ || !answeredAt_ || *answeredAt_ < *sentAt_) return std::nullopt;
    // The centre stamped the message between our send and its answer, truncated to the second.
    const auto roundTrip = std::chrono::milliseconds((*answeredAt_ - *sentAt_) / 1'000'000);
    return Window{std::chrono::time_point_cast<std::chrono::milliseconds>(pdu::ToUtc(stamp)),
                  std::chrono::milliseconds(1000) + roundTrip, *answeredAt_};
}

void Modem::LearnFromReport(const pdu::StatusReport& report) {
    using std::chrono::milliseconds;
    const int64_t arrived = time_.Mark();
    Window best{std::chrono::time_point_cast<milliseconds>(pdu::ToUtc(report.dischargeTime)),
                milliseconds(1000) + kReportTravel, arrived};
    milliseconds disagreement{0};
    if (auto w = SubmitWindow(report.serviceCentreTime); w && arrived >= w->at) {
        const Window moved{w->earliest + milliseconds((arrived - w->at) / 1'000'000), w->spread, arrived};
        const auto lo = std::max(best.earliest, moved.earliest);
        const auto hi = std::min(best.earliest + best.spread, moved.earliest + moved.spread);
        if (lo <= hi) {
            best = Window{lo, hi - lo, arrived};
        } else {
            // The two stamps contradict each other (real centres do this: a discharge time half an
            // hour before the stamp of the message it delivered). Neither is known to be the
            // wrong one: the window covers both, and the reading says why it is wide.
            disagreement = lo - hi;
            const auto from = std::min(best.earliest, moved.earliest);
            const auto to = std::max(best.earliest + best.spread, moved.earliest + moved.spread);
            best = Window{from, to - from, arrived};
            trace::Line("sms: the status report's discharge time and centre stamp disagree by %lld ms",
                        static_cast<long long>(disagreement.count()));
        }
    }
    if (!time_.Learn(TimeSource::StatusReport, best.earliest, best.spread, best.at, disagreement))
        trace::Line("sms: status report's time refused");
}

bool Modem::IsOwnMessage(const pdu::Deliver& d) const {
    return lastSent_ && d.text == lastSent_->text && gsm::SameNumber(d.originator.text, lastSent_->destination.text);
}

void Modem::TakeOwnDelivery(const pdu::Deliver& d) {
    awaitingOwn_ = false;
    ForgetSentWhenTaken();
    if (auto w = SubmitWindow(d.serviceCentreTime);
        w && !time_.Learn(TimeSource::CentreStamp, w->earliest, w->spread, w->at))
        trace::Line("sms: service centre's stamp refused");
}

void Modem::TakeReport(std::string_view header, const std::string& hex) {
    auto report = pdu::DecodeStatusReport(hex, AnnouncedLength(header));
    if (!report) {
        trace::Line("sms: status report not understood: %s", report.error().c_str());
        return;
    }
    trace::Line("sms: status report for reference %u, status 0x%02X", report->reference, report->status);
    if (lastReference_ && report->reference == *lastReference_) {
        LearnFromReport(*report);
        awaitingReport_ = false;
        ForgetSentWhenTaken();
    }
    reports_[report->reference] = std::move(*report);
    // A flood of reports for messages we never sent cannot grow without bound.
    while (reports_.size() > 64)
        reports_.erase(reports_.begin());
}

void Modem::OnStatusReport(const at::Event& e) {
    if (e.pdu) TakeReport(e.text, *e.pdu);
    if (service_ == 1) ++acksDue_;
}

void Modem::OnDelivery(const at::Event& e) {
    // An incoming message (our own, when sent to our own number): it is the user's, not ours;
    // with service 1 the network waits for its acknowledgement. Our own carries the centre's
    // stamp of when it took it.
    if (service_ == 1) ++acksDue_;
    if (e.pdu && lastSent_)
        if (auto d = pdu::DecodeDeliver(*e.pdu, AnnouncedLength(e.text)); d && IsOwnMessage(*d)) TakeOwnDelivery(*d);
}

void Modem::OnStoredDelivery(const at::Event& e) {
    Fields f(AfterPrefix(e.text));
    const std::string storage = f.Text();
    const auto index = f.Int();
    if (lastSent_ && IsMemoryName(storage) && index && *index >= 0 && storedDeliveries_.size() < 64)
        storedDeliveries_.emplace_back(storage, *index);
}

void Modem::OnStoredReport(const at::Event& e) {
    Fields f(AfterPrefix(e.text));
    const std::string storage = f.Text();
    const auto index = f.Int();
    if (IsMemoryName(storage) && index && *index >= 0 && storedReports_.size() < 64)
        storedReports_.emplace_back(storage, *index);
}

void Modem::TakeZone(std::string_view report) {
    const VendorRow* row = VendorOfLine(report);
    if (!row) return;
    const VendorReading reading = row->parse(report);
    const NitzZone& z = reading.zone;
    if (z.quarters) zone_.quarters = z.quarters;
    if (z.dstHours) zone_.dstHours = z.dstHours;
    // A new offset without an adjustment of its own leaves the adjustment unknown, unless the
    // report's own adjustment follows apart (+CTZV, then +CTZDST).
    if (z.quarters && !z.dstHours && !reading.adjustmentApart) zone_.dstHours.reset();
}

void Modem::ReadOperator() {
    // +COPS: <mode>[,<format>,<oper>[,<AcT>]]: no format when not registered.
    auto r = Command("AT+COPS?", {"+COPS:"}, kCommandTimeout);
    if (!r) return;
    Fields f(r->First());
    f.Skip();
    const auto format = f.Int();
    std::string oper = gsm::at::DecodeText(f.Text(), charset_);
    if (!format || *format < 0 || *format > 2) {
        mcc_ = -1;
        return;
    }
    if (*format != 2) {
        oper.clear();
        if (Command("AT+COPS=3,2", {}, kCommandTimeout)) {
            if (auto n = Command("AT+COPS?", {"+COPS:"}, kCommandTimeout)) {
                Fields g(n->First());
                g.Skip();
                if (g.Int() == 2) oper = gsm::at::DecodeText(g.Text(), charset_);
            }
            // The format the user (or another program) chose is theirs.
            (void)Command("AT+COPS=3," + std::to_string(*format), {}, kCommandTimeout);
        }
    }
    const int mcc = gsm::MccOfOperator(oper);
    if (mcc != mcc_) trace::Line("sms: operator %s", mcc < 0 ? "unknown" : oper.substr(0, 6).c_str());
    mcc_ = mcc;
}

void Modem::OnNitz(const at::Event& e) {
    TakeZone(e.text);
    const VendorRow* row = VendorOfLine(e.text);
    if (!row) return;
    const VendorReading reading = row->parse(e.text);
    if (reading.timeless) return;  // the adjustment alone, another indicator
    if (const auto& utc = reading.utc) {
        if (!identified_) {
            if (heardEarly_.size() < 4)
                heardEarly_.emplace_back(std::chrono::time_point_cast<std::chrono::milliseconds>(*utc), time_.Mark());
            return;
        }
        if (!time_.Learn(TimeSource::NetworkReport, std::chrono::time_point_cast<std::chrono::milliseconds>(*utc)))
            trace::Line("sms: network time report refused: %s", e.text.c_str());
    } else {
        trace::Line("sms: network time report without a time");
    }
}

void Modem::WithStorage(const std::string& storage, const std::function<void()>& work) {
    const bool switchStorage = !storage.empty() && storage != readStorage_;
    if (switchStorage && !Command("AT+CPMS=" + gsm::at::Quoted(storage), {"+CPMS:"}, kCommandTimeout)) return;
    work();
    if (switchStorage && !readStorage_.empty() && !dead_)
        (void)Command("AT+CPMS=" + gsm::at::Quoted(readStorage_), {"+CPMS:"}, kCommandTimeout);
}

void Modem::ReadStoredReport(const std::string& storage, int index) {
    WithStorage(storage, [&] {
        const std::string i = std::to_string(index);
        if (auto r = Command("AT+CMGR=" + i, {"+CMGR:"}, kCommandTimeout); r && !r->lines.empty() && r->lines[0].pdu)
            TakeReport(r->lines[0].text, *r->lines[0].pdu);
        (void)Command("AT+CMGD=" + i, {}, kCommandTimeout);
    });
}

void Modem::CheckStoredDelivery(const std::string& storage, int index) {
    if (!lastSent_) return;
    WithStorage(storage, [&] {
        const std::string i = std::to_string(index);
        auto r = Command("AT+CMGR=" + i, {"+CMGR:"}, kCommandTimeout);
        if (!r || r->lines.empty() || !r->lines[0].pdu) return;
        auto d = pdu::DecodeDeliver(*r->lines[0].pdu, AnnouncedLength(r->lines[0].text));
        // Only our own message, to the letter: anything else is the user's and stays.
        if (!d || !IsOwnMessage(*d)) return;
        TakeOwnDelivery(*d);
        trace::Line("sms: our own message came back as message %d: deleted", index);
        (void)Command("AT+CMGD=" + i, {}, kCommandTimeout);
    });
}

void Modem::SweepLeftovers() {
    swept_ = true;
    if (!lastSent_ || !earlier_ || earlier_->empty()) return;
    // What an earlier run left (its wait ended before the report or our message came back, or
    // the program closed): our own message, to the letter, from the number we send to or the one
    // it was sent to, and the reports on those very messages (to that number, with the reference
    // it was given or the centre's stamp our message came back with). Anything else stays.
    auto recorded = [&](const std::string& number, std::optional<int> reference) {
        return std::any_of(earlier_->begin(), earlier_->end(), [&](const LeftBehind& l) {
            return gsm::SameNumber(number, l.number) && (!reference || *reference == l.reference);
        });
    };
    struct Entry {
        std::string storage;
        int index;
        bool own;  // our message come back; else a report to our number
        pdu::Timestamp stamp;
        bool referenced = false;  // a report with the reference the earlier run's message got
    };
    std::vector<Entry> found;
    std::vector<std::string> storages{readStorage_};
    if (readStorage_ != "SR") storages.emplace_back("SR");  // where some modems keep reports
    for (const std::string& storage : storages) {
        if (dead_ || Overdue()) return;
        WithStorage(storage, [&] {
            auto r = Command("AT+CMGL=4", {"+CMGL:"}, kCommandTimeout);
            if (!r) return;
            for (const at::Event& line : r->lines) {
                const auto index = Fields(AfterPrefix(line.text)).Int();
                if (!line.pdu || !index || *index < 0) continue;
                const auto length = AnnouncedLength(line.text);
                if (auto d = pdu::DecodeDeliver(*line.pdu, length);
                    d &&
                    (IsOwnMessage(*d) || (d->text == lastSent_->text && recorded(d->originator.text, std::nullopt)))) {
                    found.push_back(Entry{storage, *index, true, d->serviceCentreTime});
                } else if (auto s = pdu::DecodeStatusReport(*line.pdu, length);
                           s && (gsm::SameNumber(s->recipient.text, lastSent_->destination.text) ||
                                 recorded(s->recipient.text, std::nullopt))) {
                    found.push_back(
                        Entry{storage, *index, false, s->serviceCentreTime, recorded(s->recipient.text, s->reference)});
                }
            }
        });
    }
    auto ours = [&](const Entry& e) {
        return e.own || e.referenced ||
               std::any_of(found.begin(), found.end(), [&](const Entry& o) { return o.own && o.stamp == e.stamp; });
    };
    for (const std::string& storage : storages) {
        if (dead_ || Overdue()) return;
        if (std::none_of(found.begin(), found.end(), [&](const Entry& e) { return e.storage == storage && ours(e); }))
            continue;
        WithStorage(storage, [&] {
            for (const Entry& e : found) {
                if (e.storage != storage || !ours(e) || dead_ || Overdue()) continue;
                trace::Line("sms: left by an earlier run in %s: %s %d, deleted", storage.c_str(),
                            e.own ? "our own message" : "the report on it", e.index);
                (void)Command("AT+CMGD=" + std::to_string(e.index), {}, kCommandTimeout);
            }
        });
    }
    if (dead_ || Overdue()) return;  // cut short: the record stays for the next run
    for (const LeftBehind& l : *earlier_)
        leftBehind_.Forget(l);
    earlier_->clear();
    if (recorded_) leftBehind_.Record(*recorded_);  // this run's own, should it equal an earlier one
}

void Modem::RecordSent(const pdu::Submit& submit, int reference) {
    recorded_ = LeftBehind{who_.Key(), submit.destination.text, reference};
    leftBehind_.Record(*recorded_);
    awaitingReport_ = reference >= 0;
    // Our message comes back when it went to our own number; with that number unknown, it may.
    awaitingOwn_ = ownNumber_.empty() || gsm::SameNumber(submit.destination.text, ownNumber_);
    if (reference < 0) awaitingReport_ = awaitingOwn_ = true;  // nothing of it can be recognised here
}

void Modem::ForgetSentWhenTaken() {
    if (!recorded_ || awaitingReport_ || awaitingOwn_) return;
    leftBehind_.Forget(*recorded_);
    recorded_.reset();
}

void Modem::Service() {
    // Acknowledgements first, then stored reports, then stored deliveries; each costs one unit of
    // the operation's budget. What the budget or the deadline leaves stays queued, and so does
    // everything once the user asked the program to close: none of it is the step's own work.
    while (!dead_ && budget_ > 0 && !Overdue() && !wait::CloseRequested() &&
           (acksDue_ > 0 || !storedReports_.empty() || !storedDeliveries_.empty())) {
        --budget_;
        if (acksDue_ > 0) {
            --acksDue_;
            (void)Command("AT+CNMA", {}, kCommandTimeout);
        } else if (!storedReports_.empty()) {
            const auto [storage, index] = storedReports_.front();
            storedReports_.pop_front();
            ReadStoredReport(storage, index);
        } else {
            const auto [storage, index] = storedDeliveries_.front();
            storedDeliveries_.pop_front();
            CheckStoredDelivery(storage, index);
        }
    }
}

std::expected<uint8_t, HRESULT> Modem::Send(const pdu::Submit& submit) {
    if (dead_) return std::unexpected(kNotConnected);
    BeginCall();
    auto encoded = pdu::EncodeSubmit(submit);
    if (!encoded) return std::unexpected(E_INVALIDARG);
    if (Overdue()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    wait::Scope scope("Sending message", kSendTimeout);
    if (!earlier_) earlier_ = leftBehind_.Find(who_.Key());
    const int64_t sentAt = time_.Mark();
    const Asked asked = Ask();
    auto r = chat_.SendPdu(encoded->tpduLength, encoded->hex, kSendTimeout);
    const int64_t answeredAt = time_.Mark();
    // A send without an answer may have gone all the same: what comes of it is not known here.
    if (!r && (r.error() == kNotConnected || r.error() == HRESULT_FROM_WIN32(ERROR_TIMEOUT))) RecordSent(submit, -1);
    if (!r) {
        if (r.error() == kNotConnected) return std::unexpected(Unanswered(asked));
        silentFrom_.reset();
        return std::unexpected(r.error());
    }
    silentFrom_.reset();
    lastSent_ = submit;
    auto mr = Fields(r->First()).Int();
    if (!mr || *mr < 0 || *mr > 255) {
        RecordSent(submit, -1);
        Service();
        return std::unexpected(E_FAIL);
    }
    sentAt_ = sentAt;
    answeredAt_ = answeredAt;
    lastReference_ = static_cast<uint8_t>(*mr);
    RecordSent(submit, *mr);
    if (!swept_) SweepLeftovers();
    Service();
    return static_cast<uint8_t>(*mr);
}

std::expected<pdu::StatusReport, HRESULT> Modem::WaitReport(uint8_t reference, TimePoint deadline) {
    // The first look is at once: a modem that went silent right after taking the message is
    // found out in a probe's time, not at the end of the wait.
    std::optional<TimePoint> lastProbe;
    BeginCall();
    // The wait's deadline bounds every command inside it, within the operation's own.
    const std::optional<TimePoint> outer = deadline_;
    SetDeadline(outer && *outer < deadline ? *outer : deadline);
    struct Restore {
        Modem& m;
        std::optional<TimePoint> outer;
        ~Restore() { m.SetDeadline(outer); }
    } restore{*this, outer};
    deadline = *deadline_;
    for (;;) {
        Service();
        if (auto it = reports_.find(reference); it != reports_.end()) {
            pdu::StatusReport r = std::move(it->second);
            reports_.erase(it);
            return r;
        }
        if (dead_ || SilentTooLong()) return std::unexpected(kNotConnected);
        const auto now = clock_.Now();
        // A close request ends the wait as its time-out would.
        if (now >= deadline || wait::CloseRequested()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        // A modem that stopped answering is found out early instead of at the end of the wait.
        if ((!lastProbe || now - std::max(chat_.LastHeard(), *lastProbe) >= kProbeInterval) &&
            deadline - now > kProbeTimeout) {
            lastProbe = now;
            if (auto p = Command("AT", {}, kProbeTimeout); !p && p.error() == kNotConnected)
                return std::unexpected(kNotConnected);
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (auto p = chat_.Poll(std::min<std::chrono::milliseconds>(left, wait::kSlice)); !p) {
            dead_ = true;
            return std::unexpected(p.error());
        }
    }
}

std::expected<pdu::Address, HRESULT> Modem::Smsc() {
    BeginCall();
    auto r = Command("AT+CSCA?", {"+CSCA:"}, kCommandTimeout);
    Service();
    if (!r) return std::unexpected(r.error());
    Fields f(r->First());
    pdu::Address a;
    // A modem left in UCS2 (by another program) answers "002B0039...": decoded, it is "+9...".
    a.text = gsm::at::DecodeText(f.Text(), charset_);
    const int type = f.Int().value_or(gsm::kToaUnknown);
    a.type = static_cast<uint8_t>(type);
    a.text = gsm::WrittenNumber(std::move(a.text), static_cast<unsigned>(type));
    if (a.text.empty()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    return a;
}

std::expected<std::string, HRESULT> Modem::OwnNumber() {
    BeginCall();
    // The number and its type in the second and third fields of a +CNUM or +CPBR line; empty
    // when it is no subscriber's number (a short code, another line's field).
    auto numberOf = [this](const at::Event& line) -> std::string {
        Fields f(AfterPrefix(line.text));
        std::string n = gsm::at::DecodeText(f.Skip().Text(), charset_);
        const std::optional<int> type = f.Int();
        if (type && (*type < 0 || *type > 255)) return {};
        const std::optional<unsigned> toa = type ? std::optional<unsigned>(static_cast<unsigned>(*type)) : std::nullopt;
        std::string written = gsm::WrittenNumber(std::move(n), toa.value_or(gsm::kToaUnknown));
        if (written.empty()) return {};
        if (!gsm::PlausibleOwnNumber(written, toa)) {
            trace::Line("sms: own number not taken: %s", line.text.c_str());
            return {};
        }
        return written;
    };
    // +CNUM: [<alpha>],<number>,<type>[,...]
    auto r = Command("AT+CNUM", {"+CNUM:"}, kCommandTimeout);
    if (!r && r.error() == kNotConnected) return std::unexpected(kNotConnected);
    if (r) {
        for (const at::Event& line : r->lines) {
            if (std::string n = numberOf(line); !n.empty()) return ownNumber_ = n;
        }
    }
    // The SIM's own-number phonebook, restoring the phonebook that was selected.
    std::string previous;
    if (auto b = Command("AT+CPBS?", {"+CPBS:"}, kCommandTimeout)) previous = Fields(b->First()).Text();
    std::string found;
    if (Command("AT+CPBS=\"ON\"", {}, kCommandTimeout)) {
        int lo = 1, hi = 10;
        if (auto t = Command("AT+CPBR=?", {"+CPBR:"}, kCommandTimeout)) {
            // +CPBR: (<first>-<last>),<nlength>,<tlength>; the own numbers are few.
            if (auto range = gsm::at::ParseRange(Fields(t->First()).Next()); range && range->first >= 0) {
                lo = range->first;
                hi = std::min(range->last, range->first + 9);
            }
        }
        if (auto e = Command("AT+CPBR=" + std::to_string(lo) + "," + std::to_string(hi), {"+CPBR:"}, kCommandTimeout)) {
            // +CPBR: <index>,<number>,<type>,<text>
            for (const at::Event& line : e->lines) {
                if (std::string n = numberOf(line); !n.empty()) {
                    found = n;
                    break;
                }
            }
        }
        if (IsMemoryName(previous) && previous != "ON")
            (void)Command("AT+CPBS=" + gsm::at::Quoted(previous), {}, kCommandTimeout);
    }
    Service();
    if (dead_) return std::unexpected(kNotConnected);
    if (found.empty() && Overdue()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    if (found.empty()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    return ownNumber_ = found;
}

}  // namespace kalvora::sms
