// TS 27.005 commands (PDU mode): service, storages, service centre, new-message indications,
// sending, reading, listing and deleting.
#include <algorithm>
#include <array>

#include "host/gsm/address.h"
#include "host/gsm/pdu.h"
#include "tools/modem-emulator/handlers.h"

namespace kalvora::modem {

namespace {

// Turns a field into a number within low..high, both ends included. Text that ParseInt refuses and
// a number out of range both give nullopt, so callers need a single check before they choose their
// error code.
std::optional<int> IntIn(std::string_view arg, int low, int high) {
    auto value = ParseInt(arg);
    if (!value || *value < low || *value > high) return std::nullopt;
    return value;
}

Final MessageService(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: c.Info("+CSMS: (0,1)"); return Ok();
    case Form::Query: c.Info("+CSMS: " + std::to_string(c.state.service) + ",1,1,1"); return Ok();
    // Both values get the same answer line, but the stored one matters later: with service 1,
    // directly delivered messages and reports set ackPending, which +CNMA then clears.
    case Form::Set: {
        auto v = IntIn(cmd.args, 0, 1);
        if (!v) return CmsError(kCmsNotSupported);
        c.state.service = *v;
        c.Info("+CSMS: 1,1,1");
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

std::string StorageCounts(const Storage& s) {
    return std::to_string(s.messages.size()) + "," + std::to_string(s.capacity);
}

// The three memories are kept by name and looked up on each use. The lookups are dereferenced
// without a check, which holds because only names FindStorage knows are ever stored here, and
// Reset puts "SM" in all three.
Final PreferredStorage(Context& c, const Command& cmd) {
    ModemState& s = c.state;
    switch (cmd.form) {
    case Form::Test: c.Info("+CPMS: (\"SM\",\"SR\"),(\"SM\"),(\"SM\")"); return Ok();
    case Form::Query: {
        std::string line = "+CPMS: ";
        for (size_t i = 0; i < s.memories.size(); ++i) {
            if (i) line += ",";
            // One group per memory: with 2 messages in a storage of 10, a group reads "SM",2,10.
            // The answer to the set form below has the counts without the names.
            line += Quoted(s.memories[i]) + "," + StorageCounts(*s.FindStorage(s.memories[i]));
        }
        c.Info(line);
        return Ok();
    }
    case Form::Set: {
        auto args = SplitFields(cmd.args);
        if (args.empty() || args.size() > 3) return CmsError(kCmsNotSupported);
        // The names are gathered in a copy, so a bad second or third field leaves the current
        // choice untouched. Fields not given keep their old value: AT+CPMS="SR" changes only the
        // first memory, the one that +CMGR, +CMGL and +CMGD work on.
        std::array<std::string, 3> chosen = s.memories;
        for (size_t i = 0; i < args.size(); ++i) {
            auto name = Unquote(args[i]);
            // mem2 (writing, sending) and mem3 (receiving) are "SM" only.
            if (!name || !s.FindStorage(*name) || (i > 0 && *name != "SM")) return CmsError(kCmsNotSupported);
            chosen[i] = *name;
        }
        s.memories = chosen;
        std::string line = "+CPMS: ";
        for (size_t i = 0; i < s.memories.size(); ++i) {
            if (i) line += ",";
            line += StorageCounts(*s.FindStorage(s.memories[i]));
        }
        c.Info(line);
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

// PDU mode only.
Final MessageFormat(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: c.Info("+CMGF: (0)"); return Ok();
    case Form::Query: c.Info("+CMGF: 0"); return Ok();
    case Form::Set: return cmd.args == "0" ? Ok() : CmsError(kCmsNotSupported);
    case Form::Plain: return Ok();
    }
    return Error();
}

// The default service centre, which SubmitPdu falls back on when a PDU carries no centre address
// of its own. ATZ does not restore it, since Reset leaves both fields alone.
Final ServiceCentre(Context& c, const Command& cmd) {
    ModemState& s = c.state;
    switch (cmd.form) {
    case Form::Test: return Ok();
    case Form::Query: c.Info("+CSCA: " + Quoted(s.smscNumber) + "," + std::to_string(s.smscType)); return Ok();
    case Form::Set: {
        auto args = SplitFields(cmd.args);
        auto number = args.empty() ? std::nullopt : Unquote(args[0]);
        if (!number || args.size() > 2) return CmsError(kCmsNotSupported);
        auto address = gsm::pdu::ParseNumber(*number);
        if (!address) return CmsError(kCmsNotSupported);
        // The type is derived from the number unless a second field gives it outright. Number and
        // type are stored only after both have passed, so an error never leaves a new number with
        // an old type.
        int type = gsm::TypeOfNumber(*number);
        if (args.size() == 2) {
            auto t = IntIn(args[1], 0, 255);
            if (!t) return CmsError(kCmsNotSupported);
            type = *t;
        }
        s.smscNumber = *number;
        s.smscType = type;
        return Ok();
    }
    case Form::Plain: return Error();
    }
    return Error();
}

// The status-report routes this network offers: ds=1 (+CDS) or ds=2 (+CDSI) as set up.
std::string OfferedDs(const ModemState& s) {
    switch (s.settings.report) {
    case ReportRoute::Cds: return "(0,1)";
    case ReportRoute::CdsiSm:
    case ReportRoute::CdsiSr: return "(0,2)";
    case ReportRoute::None: return "(0)";
    }
    return "(0)";
}

// Must agree with OfferedDs, which prints the same choice for the test form. ds=0 fits every
// route, so the value after a reset passes whatever the report setting is.
bool DsOffered(const ModemState& s, int ds) {
    if (ds == 0) return true;
    switch (s.settings.report) {
    case ReportRoute::Cds: return ds == 1;
    case ReportRoute::CdsiSm:
    case ReportRoute::CdsiSr: return ds == 2;
    case ReportRoute::None: return false;
    }
    return false;
}

Final NewMessageIndications(Context& c, const Command& cmd) {
    ModemState& s = c.state;
    switch (cmd.form) {
    // Every mode, mt and bm of TS 27.005; without data mode, mode 3 works as 2, and no cell
    // broadcast ever arrives whatever bm says.
    case Form::Test: c.Info("+CNMI: (0-3),(0-3),(0-3)," + OfferedDs(s) + ",(0,1)"); return Ok();
    case Form::Query: {
        std::string line = "+CNMI: ";
        for (size_t i = 0; i < s.cnmi.size(); ++i)
            line += (i ? "," : "") + std::to_string(s.cnmi[i]);
        c.Info(line);
        return Ok();
    }
    case Form::Set: {
        auto args = SplitFields(cmd.args);
        if (args.empty() || args.size() > 5) return CmsError(kCmsNotSupported);
        static constexpr std::array<int, 5> kHigh{3, 3, 3, 2, 1};
        // Starts from the current values, so both trailing fields and empty ones keep theirs:
        // after 0,0,0,0,0 the command AT+CNMI=2,1 gives 2,1,0,0,0, and a following AT+CNMI=,,,1
        // changes only ds.
        std::array<int, 5> values = s.cnmi;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i].empty()) continue;  // left out: unchanged
            auto v = IntIn(args[i], 0, kHigh[i]);
            if (!v) return CmsError(kCmsNotSupported);
            values[i] = *v;
        }
        // Checked on the merged values and before the assignment, so a refused ds leaves all five
        // as they were. With report=cds a ds of 1 passes and 2 is refused; with either cdsi route
        // it is the other way round.
        if (!DsOffered(s, values[3])) return CmsError(kCmsNotSupported);
        s.cnmi = values;
        // Leaving mode 0: the indications kept meanwhile are flushed (bfr 0) or dropped (bfr 1).
        if (s.cnmi[0] != 0 && s.cnmi[4] == 1) s.held.clear();
        return Ok();
    }
    case Form::Plain: return Ok();
    }
    return Error();
}

// Emit sets ackPending when it writes an indication that wants an acknowledgement. It is a flag
// and not a count, so one +CNMA settles it and a second one in a row gets the error.
Final Acknowledge(Context& c, const Command& cmd) {
    ModemState& s = c.state;
    if (cmd.form == Form::Test) {
        if (s.service == 1) c.Info("+CNMA: (0-2)");
        return Ok();
    }
    if (cmd.form == Form::Query) return Error();
    if (s.service != 1 || !s.ackPending) return CmsError(kCmsNoAckExpected);
    s.ackPending = false;
    return Ok();
}

// Only the first half of sending: it notes the announced length and asks for the prompt. RunLine
// then switches the reader to PDU input, and SubmitPdu checks the PDU against pduLength once it is
// complete.
Final Send(Context& c, const Command& cmd) {
    switch (cmd.form) {
    case Form::Test: return Ok();
    case Form::Set: {
        auto args = SplitFields(cmd.args);
        auto length = args.size() == 1 ? IntIn(args[0], 1, 255) : std::nullopt;
        if (!length) return CmsError(kCmsInvalidPdu);
        c.state.pduLength = static_cast<size_t>(*length);
        return Prompt();
    }
    default: return Error();
    }
}

// The first memory chosen with +CPMS. The reference points into the state, so changes made through
// it are lasting.
Storage& ReadStorage(ModemState& s) {
    return *s.FindStorage(s.memories[0]);
}

// The caller supplies the start of the header, as +CMGL puts an index there and +CMGR does not. An
// unread message with a 25-octet TPDU gives "+CMGR: 0,,25" and then its PDU on a line of its own.
void InfoMessage(Context& c, std::string header, const StoredMessage& m) {
    c.Info(header + std::to_string(m.stat) + ",," + std::to_string(m.tpduLength));
    c.Info(m.pdu);
}

Final Read(Context& c, const Command& cmd) {
    Storage& storage = ReadStorage(c.state);
    if (cmd.form == Form::Test) return Ok();
    if (cmd.form != Form::Set) return Error();
    auto index = IntIn(cmd.args, 1, static_cast<int>(storage.capacity));
    if (!index) return CmsError(kCmsInvalidIndex);
    auto found = storage.messages.find(*index);
    if (found == storage.messages.end()) return CmsError(kCmsInvalidIndex);
    InfoMessage(c, "+CMGR: ", found->second);
    // Marked read only after the header is written, so the first +CMGR still shows status 0 and
    // the next one shows 1.
    found->second.stat = 1;
    return Ok();
}

Final Delete(Context& c, const Command& cmd) {
    Storage& storage = ReadStorage(c.state);
    if (cmd.form == Form::Test) {
        c.Info("+CMGD: (1-" + std::to_string(storage.capacity) + "),(0-4)");
        return Ok();
    }
    if (cmd.form != Form::Set) return Error();
    auto args = SplitFields(cmd.args);
    if (args.empty() || args.size() > 2) return CmsError(kCmsInvalidIndex);
    // Without a second field the flag is 0, which deletes the one message at the index. Flags 1 to
    // 4 work on the whole storage, and the index field is then not looked at.
    int flag = 0;
    if (args.size() == 2) {
        auto f = IntIn(args[1], 0, 4);
        if (!f) return CmsError(kCmsNotSupported);
        flag = *f;
    }
    if (flag == 0) {
        auto index = IntIn(args[0], 1, static_cast<int>(storage.capacity));
        if (!index) return CmsError(kCmsInvalidIndex);
        // Erasing an index that holds nothing is no error: any index within the capacity is
        // answered with OK.
        storage.messages.erase(*index);
        return Ok();
    }
    // 1: all read; 2, 3: also sent and unsent (none are kept); 4: all.
    std::erase_if(storage.messages, [&](const auto& m) { return flag == 4 || m.second.stat == 1; });
    return Ok();
}

Final List(Context& c, const Command& cmd) {
    Storage& storage = ReadStorage(c.state);
    switch (cmd.form) {
    case Form::Test: c.Info("+CMGL: (0-4)"); return Ok();
    case Form::Set:
    case Form::Plain: {
        // Plain AT+CMGL lists the unread messages, as AT+CMGL=0 does. A 4 lists all of them.
        int stat = 0;
        if (cmd.form == Form::Set) {
            auto v = IntIn(cmd.args, 0, 4);
            if (!v) return CmsError(kCmsNotSupported);
            stat = *v;
        }
        for (auto& [index, message] : storage.messages) {
            if (stat != 4 && message.stat != stat) continue;
            InfoMessage(c, "+CMGL: " + std::to_string(index) + ",", message);
            // Listing marks a message as read, so repeating AT+CMGL=0 at once lists nothing.
            // Changing the status in the loop is harmless to the iteration, as the map is ordered
            // by index.
            message.stat = 1;
        }
        return Ok();
    }
    case Form::Query: return Error();
    }
    return Error();
}

// Text-mode parameters: accepted (and unused) so that clients that always set them go on.
Final TextParameters(Context& c, const Command& cmd) {
    if (cmd.form == Form::Query) c.Info("+CSMP: 17,167,0,0");
    return cmd.form == Form::Plain ? Error() : Ok();
}

}  // namespace

// Decides how a forced failure is worded: Forced gives these commands a +CMS ERROR and the others
// a +CME ERROR. The list is therefore wider than the handler table below; +CMSS, for one, has no
// handler but can still be made to fail elsewhere.
bool IsSmsCommand(std::string_view name) {
    static constexpr std::array<std::string_view, 19> kNames{
        "+CSMS", "+CPMS", "+CMGF", "+CSCA", "+CSMP", "+CSDH", "+CSCB", "+CSAS", "+CRES", "+CNMI",
        "+CMGL", "+CMGR", "+CNMA", "+CMGS", "+CMSS", "+CMGW", "+CMGD", "+CMGC", "+CMMS"};
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

void AddSmsHandlers(std::map<std::string, Handler, std::less<>>& t) {
    t["+CSMS"] = MessageService;
    t["+CPMS"] = PreferredStorage;
    t["+CMGF"] = MessageFormat;
    t["+CSCA"] = ServiceCentre;
    t["+CNMI"] = NewMessageIndications;
    t["+CNMA"] = Acknowledge;
    t["+CMGS"] = Send;
    t["+CMGR"] = Read;
    t["+CMGD"] = Delete;
    t["+CMGL"] = List;
    t["+CSMP"] = TextParameters;
}

// Built on the first call and shared from then on; initialisation of a local static is
// thread-safe. The Sms group assigns by key, so it would replace an entry of the same name from
// the Basic group before it.
const std::map<std::string, Handler, std::less<>>& Handlers() {
    static const auto table = [] {
        std::map<std::string, Handler, std::less<>> t;
        AddBasicHandlers(t);
        AddSmsHandlers(t);
        AddGnssHandlers(t);
        return t;
    }();
    return table;
}

}  // namespace kalvora::modem
