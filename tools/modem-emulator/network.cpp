// The network behind the modem: the service centre takes a submitted message, delivers it (to
// the own number it comes back as an incoming message) and reports on it after report-delay,
// with time stamps from its running clock in its own zone.
#include <algorithm>
#include <cstdio>

#include "host/gsm/pdu.h"
#include "tools/modem-emulator/handlers.h"
#include "tools/modem-emulator/vendor.h"

namespace kalvora::modem {

namespace pdu = kalvora::gsm::pdu;

namespace {

constexpr size_t kMaxEvents = 256;
constexpr size_t kMaxHeld = 64;

// Lets the own number match with or without its plus: "+1234" and "1234" compare equal.
std::string Digits(std::string_view number) {
    std::string digits;
    for (char c : number)
        if (c != '+') digits.push_back(c);
    return digits;
}

// An unset or unparsable service centre gives an empty address instead of an error, so messages
// can still be built without one.
pdu::Address CentreAddress(const ModemState& s) {
    auto address = pdu::ParseNumber(s.smscNumber);
    return address ? *address : pdu::Address{};
}

// The one way out for indications of messages and reports. In mode 0 they are held, up to
// kMaxHeld, and further ones are dropped; NITZ lines do not pass through here.
void Emit(ModemState& s, Unsolicited urc, std::string& out) {
    if (s.cnmi[0] == 0) {
        // Mode 0: indications stay in the modem until the terminal asks for them.
        if (s.held.size() < kMaxHeld) s.held.push_back(std::move(urc));
        return;
    }
    // Set only when the text is really written. A held indication comes through here again on the
    // flush and raises the flag then.
    if (urc.needsAck) s.ackPending = true;
    out += urc.text;
}

void Store(ModemState& s, Storage& storage, std::string pdu, size_t tpduLength, const char* announce, bool announced,
           std::string& out) {
    auto index = storage.Add(StoredMessage{0, std::move(pdu), tpduLength});
    // The message is stored even when it is not announced. With a full storage it is lost without
    // a word, as there is no index to report.
    if (!index || !announced) return;
    Emit(s, {"\r\n" + std::string(announce) + Quoted(storage.name) + "," + std::to_string(*index) + "\r\n", false},
         out);
}

// With mt 2 or 3 the PDU goes straight to the terminal and is not stored. Otherwise it goes into
// SM, announced by +CMTI for mt 1 and silently for mt 0.
void Deliver(ModemState& s, const NetworkEvent& event, std::string& out) {
    int mt = s.cnmi[1];
    if (mt == 2 || mt == 3) {
        Emit(s, {"\r\n+CMT: ," + std::to_string(event.tpduLength) + "\r\n" + event.pdu + "\r\n", s.service == 1}, out);
        return;
    }
    Store(s, s.sm, event.pdu, event.tpduLength, "+CMTI: ", mt == 1, out);
}

void Report(ModemState& s, const NetworkEvent& event, std::string& out) {
    std::string hex = s.settings.reportPdu;
    size_t tpduLength = s.settings.reportPduTpduLength;
    // A report-pdu from the settings is sent as it stands with its own length; building a report
    // is needed only without one.
    if (hex.empty()) {
        pdu::StatusReport report;
        report.smsc = CentreAddress(s);
        report.reference = static_cast<uint8_t>(event.reference);
        report.recipient = {event.recipient, event.recipientType};
        auto received = pdu::FromUtc(event.submitted, s.settings.zoneQuarters);
        // The discharge time is the moment the event was due, not when it is handled, so a report
        // delayed by a prompt or a late call carries the same stamp.
        auto discharged = pdu::FromUtc(s.NetworkNow(event.due), s.settings.zoneQuarters);
        if (!received || !discharged) return;  // a time the stamps cannot carry
        report.serviceCentreTime = *received;
        report.dischargeTime = *discharged;
        report.status = static_cast<uint8_t>(s.settings.reportStatus);
        auto encoded = pdu::EncodeStatusReport(report);
        if (!encoded) return;
        hex = encoded->hex;
        tpduLength = encoded->tpduLength;
    }
    switch (s.settings.report) {
    case ReportRoute::Cds:
        // Without ds=1 the report is not routed to the terminal.
        if (s.cnmi[3] == 1)
            Emit(s, {"\r\n+CDS: " + std::to_string(tpduLength) + "\r\n" + hex + "\r\n", s.service == 1}, out);
        break;
    // For both stored routes ds decides only about the +CDSI line; the report takes up a place in
    // the storage either way.
    case ReportRoute::CdsiSm: Store(s, s.sm, hex, tpduLength, "+CDSI: ", s.cnmi[3] == 2, out); break;
    case ReportRoute::CdsiSr: Store(s, s.sr, hex, tpduLength, "+CDSI: ", s.cnmi[3] == 2, out); break;
    case ReportRoute::None: break;
    }
}

void Nitz(ModemState& s, const NetworkEvent& event, std::string& out) {
    // While the terminal takes reports, the network sends one every nitz-every seconds: one chain
    // of them, however often reporting is switched on.
    if (event.unasked) {
        // Before registration: the local time and zone with its daylight-saving flag (+CTZE).
        const auto local = s.NetworkNow(event.due) + std::chrono::minutes(15 * s.settings.zoneQuarters);
        // The year comes from local time, since around New Year it can differ from the UTC one.
        // ClockText has only two digits of it, so the century goes in front: for 2031, 2031 / 100
        // = 20 precedes "31/...". The 17 characters kept are "yy/MM/dd,hh:mm:ss", without the
        // zone.
        const int year =
            static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(local)}.year());
        const std::string clock = ClockText(s.NetworkNow(event.due), s.settings.zoneQuarters);
        out += "\r\n+CTZE: " + Quoted(ZoneText(s.settings.zoneQuarters)) + ",0," +
               Quoted(std::to_string(year / 100) + clock.substr(0, 17)) + "\r\n";
        return;
    }
    // The running chain's event has arrived, so its mark is cleared first; otherwise the test
    // below would never schedule the next one. An event from elsewhere leaves the mark set and so
    // starts no second chain.
    if (event.periodic) s.periodicNitz = false;
    if (s.settings.nitzEvery.count() > 0 && !s.periodicNitz && (s.ctzr != 0 || s.clts == 1)) {
        NetworkEvent next;
        next.kind = NetworkEvent::Kind::Nitz;
        next.periodic = true;
        // Counted from the due time and not from the current time, so late handling does not shift
        // the rhythm. Once both ctzr and clts are off, no successor is made and the chain ends.
        next.due = event.due + s.settings.nitzEvery;
        s.periodicNitz = true;
        Schedule(s, std::move(next));
    }
    std::string zone = ZoneText(s.settings.zoneQuarters);
    const std::string dst = std::to_string(s.settings.dstHours);
    // A profile with its own report goes first. If that returns true, it replaces the standard
    // lines; if false, the ctzr forms below still apply.
    if (const VendorTimeRow* vendor = VendorTimeOf(TraitsOf(s.settings.profile));
        vendor && vendor->report && vendor->report(s, event, out))
        return;
    if (s.ctzr == 1) {
        // 27.007 8.41: the adjustment follows apart.
        out += "\r\n+CTZV: " + zone + "\r\n\r\n+CTZDST: " + dst + "\r\n";
    } else if (s.ctzr == 2) {
        // Local time, "yyyy/MM/dd,hh:mm:ss".
        std::string clock = ClockText(s.NetworkNow(event.due), s.settings.zoneQuarters);
        auto local = s.NetworkNow(event.due) + std::chrono::minutes(15 * s.settings.zoneQuarters);
        int year = static_cast<int>(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(local)}.year());
        out += "\r\n+CTZE: " + Quoted(zone) + "," + dst + "," +
               Quoted(std::to_string(year / 100) + clock.substr(0, 17)) + "\r\n";
    }
}

}  // namespace

// Takes the lowest free index, counting from 1: with 1 and 3 in use the message gets 2. A full
// storage gives nullopt and stays unchanged.
std::optional<int> Storage::Add(StoredMessage message) {
    for (int index = 1; index <= static_cast<int>(capacity); ++index) {
        if (messages.contains(index)) continue;
        messages.emplace(index, std::move(message));
        return index;
    }
    return std::nullopt;
}

// Restores the terminal's settings only. Stored messages, the service centre, scheduled events and
// the message reference counter live on.
void ModemState::Reset() {
    echo = settings.echo;
    cmee = 0;
    service = 0;
    cnmi = {0, 0, 0, 0, 0};
    charset = "IRA";
    phonebook = "SM";
    memories = {"SM", "SM", "SM"};
    ctzu = 0;
    ctzr = 0;
    copsFormat = 0;
    clts = 0;
    creg = 0;
    cgreg = 0;
    held.clear();
    ackPending = false;
}

// Checks the PDU, answers with +CMGS and schedules what the network does next: up to two incoming
// messages and a status report. All checks come before the first change, so a refused PDU uses up
// no reference.
Final SubmitPdu(Context& c, std::string_view hex) {
    ModemState& s = c.state;
    if (!s.settings.sim) return CmsError(kCmsSimNotInserted);
    auto bytes = pdu::FromHex(hex);
    if (!bytes || bytes->empty()) return CmsError(kCmsInvalidPdu);
    // The announced length counts the octets after the service-centre address; some terminals
    // leave that address out altogether.
    size_t total = bytes->size();
    // With an announced length of 20 and a first octet of 7, the PDU may have 1 + 7 + 20 = 28
    // octets, or just 20 when the centre address is left out.
    if (total != s.pduLength && total != 1 + size_t{(*bytes)[0]} + s.pduLength) return CmsError(kCmsInvalidPdu);
    auto submit = pdu::DecodeSubmit(hex, s.pduLength);
    if (!submit) return CmsError(kCmsInvalidPdu);
    if (submit->smsc.text.empty() && s.smscNumber.empty()) return CmsError(kCmsSmscUnknown);
    if (submit->destination.text.empty()) return CmsError(kCmsUnassignedNumber);

    // A fixed report-pdu already contains a reference, so +CMGS has to give the same one for the
    // terminal to match the two. Otherwise references count up and go from 255 back to 0.
    int reference = s.settings.reportPdu.empty() ? s.nextReference : s.settings.reportPduReference;
    s.nextReference = (s.nextReference + 1) % 256;
    auto submitted = s.NetworkNow(c.now);
    // The report delay starts at the answer, not at the PDU: a submit-delay of 500 and a
    // report-delay of 2000 make the report due 2500 ms from now.
    SteadyTime due = c.now + s.settings.submitDelay + s.settings.reportDelay;

    const std::string& own = s.settings.ownNumber;
    if (!own.empty() && Digits(own) == Digits(submit->destination.text)) {
        pdu::Deliver deliver;
        deliver.smsc = submit->smsc.text.empty() ? CentreAddress(s) : submit->smsc;
        deliver.originator = pdu::ParseNumber(own).value_or(pdu::Address{});
        deliver.protocolId = submit->protocolId;
        deliver.coding = submit->coding;
        deliver.autoAlphabet = false;
        deliver.text = submit->text;
        auto stamp = pdu::FromUtc(submitted, s.settings.zoneQuarters);
        // If the time or the message cannot be encoded, only the incoming copy is left out; the
        // submission itself still succeeds.
        if (stamp) {
            deliver.serviceCentreTime = *stamp;
            auto encoded = pdu::EncodeDeliver(deliver);
            if (encoded) {
                NetworkEvent event;
                event.kind = NetworkEvent::Kind::Deliver;
                event.due = due;
                event.pdu = encoded->hex;
                event.tpduLength = encoded->tpduLength;
                Schedule(s, std::move(event));
            }
        }
    }
    if (s.settings.incoming && !s.incomingSent) {
        // Set before the encoding, so the message is tried once per run of the modem, and ATZ does
        // not bring it back.
        s.incomingSent = true;
        pdu::Deliver deliver;
        deliver.smsc = CentreAddress(s);
        deliver.originator = pdu::ParseNumber(kIncomingFrom).value_or(pdu::Address{});
        deliver.text = kIncomingText;
        if (auto stamp = pdu::FromUtc(submitted, s.settings.zoneQuarters)) {
            deliver.serviceCentreTime = *stamp;
            if (auto encoded = pdu::EncodeDeliver(deliver)) {
                NetworkEvent event;
                event.kind = NetworkEvent::Kind::Deliver;
                event.due = c.now + s.settings.submitDelay + *s.settings.incoming;
                event.pdu = encoded->hex;
                event.tpduLength = encoded->tpduLength;
                Schedule(s, std::move(event));
            }
        }
    }
    // A report comes only if the PDU asks for one and the network has a route for it. The
    // recipient and submission time are copied into the event, as the PDU is gone when the report
    // is built.
    if (submit->statusReportRequest && s.settings.report != ReportRoute::None) {
        NetworkEvent event;
        event.kind = NetworkEvent::Kind::StatusReport;
        event.due = due;
        event.reference = reference;
        event.recipient = submit->destination.text;
        event.recipientType = submit->destination.type;
        event.submitted = submitted;
        Schedule(s, std::move(event));
    }
    c.Info("+CMGS: " + std::to_string(reference));
    return Ok();
}

void Schedule(ModemState& s, NetworkEvent event) {
    if (s.events.size() >= kMaxEvents) return;  // a flood of messages: the rest go unreported
    // Inserts before the first event that is strictly later, so events due at the same time keep
    // their order of scheduling. A message to the own number thus arrives before its status
    // report, which has the same due time.
    auto at = std::find_if(s.events.begin(), s.events.end(), [&](const NetworkEvent& e) { return e.due > event.due; });
    s.events.insert(at, std::move(event));
}

void RunDueEvents(ModemState& s, SteadyTime now, std::string& out) {
    // Once the mode is no longer 0, held indications go out first and in their old order, ahead of
    // newer events. They are swapped into a local queue because Emit may itself append to s.held.
    if (s.cnmi[0] != 0 && !s.held.empty()) {
        std::deque<Unsolicited> held;
        held.swap(s.held);
        for (Unsolicited& urc : held)
            Emit(s, std::move(urc), out);
    }
    while (!s.events.empty() && s.events.front().due <= now) {
        // Moved out and removed before it is handled, since Nitz may insert into the same queue
        // and would invalidate a reference to its front. An event added that way runs in this same
        // loop if it is already due.
        NetworkEvent event = std::move(s.events.front());
        s.events.pop_front();
        switch (event.kind) {
        case NetworkEvent::Kind::StatusReport: Report(s, event, out); break;
        case NetworkEvent::Kind::Deliver: Deliver(s, event, out); break;
        case NetworkEvent::Kind::Nitz: Nitz(s, event, out); break;
        }
    }
}

}  // namespace kalvora::modem
