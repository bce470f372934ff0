#include "host/sms/modem.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "host/kernel/trace.h"
#include "host/kernel/wait.h"
#include "src/platform/sms.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono_literals;

// Time-outs. Local commands answer at once; sending waits for the network.
constexpr auto kCommandTimeout = 2000ms;
constexpr auto kSendTimeout = 60000ms;
constexpr auto kProbeTimeout = 2000ms;
// While waiting for a report, a silent modem is asked whether it is still there this often.
constexpr auto kProbeInterval = 5000ms;

bool Bit(uint32_t set, int value) { return set & (1u << value); }

// Storage and phonebook names go back into commands: only the two capital letters they are
// ("SM", "SR", "ME", "ON"), never other text from the modem's lines.
bool IsMemoryName(std::string_view name) {
    return name.size() == 2 && std::isupper(static_cast<unsigned char>(name[0])) &&
           std::isupper(static_cast<unsigned char>(name[1]));
}

}  // namespace

// ---- the driver ------------------------------------------------------------------------------------

Modem::Modem(Port port, NetworkTime& time) : chat_(std::move(port)), time_(time) {
    chat_.SetHandler([this](const at::Event& e) { OnUnsolicited(e); });
}

std::expected<std::unique_ptr<Modem>, HRESULT> Modem::Start(Port port, NetworkTime& time) {
    std::unique_ptr<Modem> m(new Modem(std::move(port), time));
    if (auto r = m->Initialise(); !r) return std::unexpected(r.error());
    return m;
}

std::expected<Chat::Answer, HRESULT> Modem::Command(std::string_view command,
                                                    std::initializer_list<std::string_view> prefixes,
                                                    std::chrono::milliseconds timeout) {
    if (dead_) return std::unexpected(kNotConnected);
    // Inside a wait, no command may outlast the wait's own deadline; one cut short that way says
    // nothing about the modem.
    bool cut = false;
    if (deadline_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now());
        if (left.count() <= 0) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        if (left < timeout) {
            timeout = left;
            cut = true;
        }
    }
    auto r = chat_.Command(command, prefixes, timeout);
    if (!r && r.error() == kNotConnected) {
        if (cut) return std::unexpected(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        dead_ = true;
    }
    return r;
}

std::expected<void, HRESULT> Modem::Initialise() {
    // A modem may be in the middle of something, or still echoing: the first "AT" may be lost.
    auto alive = Command("AT", {}, 1000ms);
    if (!alive && alive.error() == kNotConnected) {
        dead_ = false;
        alive = Command("AT", {}, 1000ms);
    }
    if (!alive && alive.error() == kNotConnected) return std::unexpected(kNotConnected);
    (void)Command("ATE0", {}, kCommandTimeout);  // the echo is coped with if it stays on
    (void)Command("AT+CMEE=1", {}, kCommandTimeout);
    if (auto r = Command("AT+CMGF=0", {}, kCommandTimeout); !r) return std::unexpected(r.error());
    if (dead_) return std::unexpected(kNotConnected);

    if (auto r = Command("AT+CSMS?", {"+CSMS:"}, kCommandTimeout)) {
        auto f = SplitFields(r->First());
        service_ = ParseInt(f[0]).value_or(0);
    }
    if (auto r = Command("AT+CPMS?", {"+CPMS:"}, kCommandTimeout)) {
        std::string mem1 = Unquote(SplitFields(r->First())[0]);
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
        if (choice) (void)Command("AT+CTZR=" + std::to_string(choice), {}, kCommandTimeout);
    }
    if (dead_) return std::unexpected(kNotConnected);
    clockFollowsNetwork_ = ctzu;
    RefreshTime();
    if (dead_) return std::unexpected(kNotConnected);
    Service();
    return {};
}

void Modem::RefreshTime() {
    if (dead_) return;
    (void)chat_.Poll(0ms);
    Service();
    if (!clockFollowsNetwork_) return;
    auto r = Command("AT+CCLK?", {"+CCLK:"}, kCommandTimeout);
    if (!r) {
        if (!dead_) clockFollowsNetwork_ = false;
        return;
    }
    auto t = ParseModemTime(Unquote(r->First()));
    // A clock that never heard the network shows its factory epoch (1980, 2000, 2080 ...) or has
    // no zone: it is not the network's time.
    if (!t || !t->zoneQuarters || t->year <= 2000 || t->year >= 2080) {
        trace::Line("sms: modem clock is not network time");
        clockFollowsNetwork_ = false;
        return;
    }
    time_.Learn(std::chrono::time_point_cast<std::chrono::milliseconds>(UtcOf(*t, *t->zoneQuarters)));
}

void Modem::TakeReport(std::string_view header, const std::string& hex) {
    std::optional<size_t> length;
    if (auto f = SplitFields(header.substr(header.find(':') + 1)); !f.empty())
        if (auto n = ParseInt(f.back()); n && *n > 0) length = static_cast<size_t>(*n);
    auto report = pdu::DecodeStatusReport(hex, length);
    if (!report) {
        trace::Line("sms: status report not understood: %s", report.error().c_str());
        return;
    }
    trace::Line("sms: status report for reference %u, status 0x%02X", report->reference, report->status);
    time_.Learn(std::chrono::time_point_cast<std::chrono::milliseconds>(pdu::ToUtc(report->dischargeTime)));
    reports_[report->reference] = std::move(*report);
    // A flood of reports for messages we never sent cannot grow without bound.
    while (reports_.size() > 64) reports_.erase(reports_.begin());
}

void Modem::OnUnsolicited(const at::Event& e) {
    std::string_view t = e.text;
    if (t.starts_with("+CDS:")) {
        if (e.pdu) TakeReport(t, *e.pdu);
        if (service_ == 1) ++acksDue_;
    } else if (t.starts_with("+CMT:")) {
        // An incoming message (our own, when sent to our own number): it is the user's, not ours;
        // with service 1 the network waits for its acknowledgement.
        if (service_ == 1) ++acksDue_;
    } else if (t.starts_with("+CMTI:")) {
        auto f = SplitFields(t.substr(6));
        if (lastSent_ && f.size() >= 2 && IsMemoryName(Unquote(f[0])))
            if (auto index = ParseInt(f[1]); index && *index >= 0 && storedDeliveries_.size() < 64)
                storedDeliveries_.emplace_back(Unquote(f[0]), *index);
    } else if (t.starts_with("+CDSI:")) {
        auto f = SplitFields(t.substr(6));
        if (f.size() >= 2 && IsMemoryName(Unquote(f[0])))
            if (auto index = ParseInt(f[1]); index && *index >= 0 && storedReports_.size() < 64)
                storedReports_.emplace_back(Unquote(f[0]), *index);
    } else if (t.starts_with("+CTZV:") || t.starts_with("+CTZE:") || t.starts_with("+CTZEU:")) {
        if (auto utc = ParseNitz(t)) {
            time_.Learn(std::chrono::time_point_cast<std::chrono::milliseconds>(*utc));
        } else {
            trace::Line("sms: NITZ report without a time");
        }
    }
}

void Modem::WithStorage(const std::string& storage, const std::function<void()>& work) {
    const bool switchStorage = !storage.empty() && storage != readStorage_;
    if (switchStorage && !Command("AT+CPMS=\"" + storage + "\"", {"+CPMS:"}, kCommandTimeout)) return;
    work();
    if (switchStorage && !readStorage_.empty() && !dead_)
        (void)Command("AT+CPMS=\"" + readStorage_ + "\"", {"+CPMS:"}, kCommandTimeout);
}

void Modem::ReadStoredReport(const std::string& storage, int index) {
    WithStorage(storage, [&] {
        const std::string i = std::to_string(index);
        if (auto r = Command("AT+CMGR=" + i, {"+CMGR:"}, kCommandTimeout); r && !r->lines.empty() && r->lines[0].pdu)
            TakeReport(r->lines[0].text, *r->lines[0].pdu);
        (void)Command("AT+CMGD=" + i, {}, kCommandTimeout);
    });
}

namespace {

// The same number, however written: equal digits, or one ending in the other's national part.
bool SameNumber(std::string_view a, std::string_view b) {
    if (!a.empty() && a.front() == '+') a.remove_prefix(1);
    if (!b.empty() && b.front() == '+') b.remove_prefix(1);
    if (a == b) return !a.empty();
    if (a.size() < b.size()) std::swap(a, b);
    return b.size() >= 7 && a.ends_with(b);
}

}  // namespace

void Modem::CheckStoredDelivery(const std::string& storage, int index) {
    if (!lastSent_) return;
    WithStorage(storage, [&] {
        const std::string i = std::to_string(index);
        auto r = Command("AT+CMGR=" + i, {"+CMGR:"}, kCommandTimeout);
        if (!r || r->lines.empty() || !r->lines[0].pdu) return;
        std::optional<size_t> length;
        if (auto f = SplitFields(r->lines[0].text.substr(r->lines[0].text.find(':') + 1)); !f.empty())
            if (auto n = ParseInt(f.back()); n && *n > 0) length = static_cast<size_t>(*n);
        auto d = pdu::DecodeDeliver(*r->lines[0].pdu, length);
        // Only our own message, to the letter: anything else is the user's and stays.
        if (!d || d->text != lastSent_->text || !SameNumber(d->originator.text, lastSent_->destination.text)) return;
        trace::Line("sms: our own message came back as message %d: deleted", index);
        (void)Command("AT+CMGD=" + i, {}, kCommandTimeout);
    });
}

void Modem::Service() {
    // Bounded: each round handles what was due when it started.
    for (int round = 0; round < 8 && !dead_ && (acksDue_ > 0 || !storedReports_.empty() || !storedDeliveries_.empty());
         ++round) {
        while (acksDue_ > 0 && !dead_) {
            --acksDue_;
            (void)Command("AT+CNMA", {}, kCommandTimeout);
        }
        std::deque<std::pair<std::string, int>> due;
        due.swap(storedReports_);
        for (auto& [storage, index] : due)
            if (!dead_) ReadStoredReport(storage, index);
        due.clear();
        due.swap(storedDeliveries_);
        for (auto& [storage, index] : due)
            if (!dead_) CheckStoredDelivery(storage, index);
    }
}

std::expected<uint8_t, HRESULT> Modem::Send(const pdu::Submit& submit) {
    if (dead_) return std::unexpected(kNotConnected);
    auto encoded = pdu::EncodeSubmit(submit);
    if (!encoded) return std::unexpected(E_INVALIDARG);
    wait::Scope scope("Sending message", kSendTimeout);
    auto r = chat_.SendPdu(encoded->tpduLength, encoded->hex, kSendTimeout);
    if (!r) {
        if (r.error() == kNotConnected) dead_ = true;
        return std::unexpected(r.error());
    }
    lastSent_ = submit;
    Service();
    auto f = SplitFields(r->First());
    auto mr = ParseInt(f[0]);
    if (!mr || *mr < 0 || *mr > 255) return std::unexpected(E_FAIL);
    return static_cast<uint8_t>(*mr);
}

std::expected<pdu::StatusReport, HRESULT> Modem::WaitReport(uint8_t reference, Clock::time_point deadline) {
    // The first look is at once: a modem that went silent right after taking the message is
    // found out in a probe's time, not at the end of the wait.
    std::optional<Clock::time_point> lastProbe;
    deadline_ = deadline;
    struct Clear {
        std::optional<Clock::time_point>& d;
        ~Clear() { d.reset(); }
    } clear{deadline_};
    for (;;) {
        Service();
        if (auto it = reports_.find(reference); it != reports_.end()) {
            pdu::StatusReport r = std::move(it->second);
            reports_.erase(it);
            return r;
        }
        if (dead_) return std::unexpected(kNotConnected);
        const auto now = Clock::now();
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
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (auto p = chat_.Poll(std::min<std::chrono::milliseconds>(left, wait::kSlice)); !p) {
            dead_ = true;
            return std::unexpected(p.error());
        }
    }
}

std::expected<pdu::Address, HRESULT> Modem::Smsc() {
    auto r = Command("AT+CSCA?", {"+CSCA:"}, kCommandTimeout);
    Service();
    if (!r) return std::unexpected(r.error());
    auto f = SplitFields(r->First());
    pdu::Address a;
    a.text = Unquote(f[0]);
    const int type = f.size() > 1 ? ParseInt(f[1]).value_or(129) : 129;
    a.type = static_cast<uint8_t>(type);
    if ((type & 0x70) == 0x10 && !a.text.empty() && a.text.front() != '+') a.text.insert(0, "+");
    if (a.text.empty()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    return a;
}

std::expected<std::string, HRESULT> Modem::OwnNumber() {
    auto numberOf = [](const std::vector<std::string>& f, size_t at) -> std::string {
        if (f.size() <= at) return {};
        std::string n = Unquote(f[at]);
        const int type = f.size() > at + 1 ? ParseInt(f[at + 1]).value_or(129) : 129;
        if ((type & 0x70) == 0x10 && !n.empty() && n.front() != '+') n.insert(0, "+");
        return n;
    };
    // +CNUM: [<alpha>],<number>,<type>[,...]
    auto r = Command("AT+CNUM", {"+CNUM:"}, kCommandTimeout);
    if (!r && r.error() == kNotConnected) return std::unexpected(kNotConnected);
    if (r) {
        for (const at::Event& line : r->lines) {
            Chat::Answer one{{line}};
            if (std::string n = numberOf(SplitFields(one.First()), 1); !n.empty()) return n;
        }
    }
    // The SIM's own-number phonebook, restoring the phonebook that was selected.
    std::string previous;
    if (auto b = Command("AT+CPBS?", {"+CPBS:"}, kCommandTimeout)) previous = Unquote(SplitFields(b->First())[0]);
    std::string found;
    if (Command("AT+CPBS=\"ON\"", {}, kCommandTimeout)) {
        int lo = 1, hi = 10;
        if (auto t = Command("AT+CPBR=?", {"+CPBR:"}, kCommandTimeout)) {
            // +CPBR: (<first>-<last>),<nlength>,<tlength>; the own numbers are few.
            const std::string answer = t->First();
            std::string_view range = answer;
            if (range.starts_with("(")) range.remove_prefix(1);
            range = range.substr(0, range.find(')'));
            const size_t dash = range.find('-');
            auto first = ParseInt(range.substr(0, dash));
            auto last = dash == std::string_view::npos ? first : ParseInt(range.substr(dash + 1));
            if (first && last && *first >= 0 && *last >= *first) {
                lo = *first;
                hi = std::min(*last, *first + 9);
            }
        }
        if (auto e = Command("AT+CPBR=" + std::to_string(lo) + "," + std::to_string(hi), {"+CPBR:"}, kCommandTimeout)) {
            // +CPBR: <index>,<number>,<type>,<text>
            for (const at::Event& line : e->lines) {
                Chat::Answer one{{line}};
                if (std::string n = numberOf(SplitFields(one.First()), 1); !n.empty()) {
                    found = n;
                    break;
                }
            }
        }
        if (IsMemoryName(previous) && previous != "ON") (void)Command("AT+CPBS=\"" + previous + "\"", {}, kCommandTimeout);
    }
    Service();
    if (dead_) return std::unexpected(kNotConnected);
    if (found.empty()) return std::unexpected(HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    return found;
}

}  // namespace kalvora::sms
