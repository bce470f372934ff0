/*
 * Turns typed bytes into modem answers. Feed echoes each byte and passes it to the line reader,
 * whose events lead to RunLine for a command line or FinishPdu for a message body; both collect
 * information lines in a Context and end with WriteFinal. Everything is appended to one output
 * buffer that TakeOutput empties. Advance adds network events to the same buffer, but only when no
 * answer is being held, no PDU is being typed and the modem has not gone silent. The caller
 * supplies the time with each call, and NextDue says when to call again.
 */
#include "tools/modem-emulator/modem.h"

#include <algorithm>

#include "host/gsm/address.h"
#include "tools/modem-emulator/handlers.h"

namespace kalvora::modem {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;

// The name a command goes by in the fail and hangup-after settings.
std::string SettingName(const std::string& handlerName) {
    // "+CMGS" becomes "CMGS", the form used in settings. Names without the plus, such as "AT",
    // stay as they are.
    return handlerName.size() > 1 && handlerName.front() == '+' ? handlerName.substr(1) : handlerName;
}

// A failure without a code is a plain ERROR. With one, the command decides the family, so CMGS:500
// gives "+CMS ERROR: 500".
Final Forced(const Failure& failure, const std::string& handlerName) {
    if (!failure.code) return Error();
    return IsSmsCommand(handlerName) ? CmsError(*failure.code) : CmeError(*failure.code);
}

}  // namespace

// The opening line break is written once, before the first line, so several information lines
// follow each other without blank lines between them.
void Context::Info(std::string_view line) {
    if (text_.empty()) text_ = "\r\n";
    text_.append(line);
    text_.append("\r\n");
}

Modem::Modem(const Settings& settings, SteadyTime start, std::chrono::sys_time<std::chrono::milliseconds> networkTime) {
    state_.settings = settings;
    state_.start = start;
    state_.networkAtStart = networkTime;
    // With a network-offset of 5000 the network runs five seconds ahead, and true time is got by
    // taking those off again.
    state_.trueAtStart = networkTime - settings.networkOffset;
    // The receiver's power is not the terminal's setting: ATZ leaves it as it is.
    state_.gnssOn = settings.gnss != GnssState::Off;
    if (settings.gnss == GnssState::FixAfter) state_.gnssFixFrom = start + settings.gnssFixAfter;
    state_.smscNumber = settings.smsc;
    state_.smscType = gsm::TypeOfNumber(settings.smsc);
    // Comes after the settings are stored, because Reset takes the initial echo from them.
    state_.Reset();
    if (settings.powerOnNitz) {
        NetworkEvent event;
        event.kind = NetworkEvent::Kind::Nitz;
        event.unasked = true;
        event.due = start + *settings.powerOnNitz;
        Schedule(state_, std::move(event));
    }
}

void Modem::Feed(std::string_view bytes, SteadyTime now) {
    for (char byte : bytes) {
        // Tested for every byte, since a byte in this same call may complete a line that silences
        // the modem or starts a held answer. The remaining bytes are then dropped, without echo.
        if (state_.silent || answerDue_) return;
        // Has to be read before the reader gets the byte: Ctrl-Z and Esc end PDU input, and asking
        // afterwards would let them be echoed.
        bool readingPdu = reader_.ReadingPdu();
        if (state_.echo && !(readingPdu && (byte == kCtrlZ || byte == kEsc))) out_.push_back(byte);
        std::optional<LineEvent> event = reader_.Feed(byte);
        if (!event) continue;
        switch (event->kind) {
        case LineEvent::Kind::Command: RunLine(event->text, now); break;
        case LineEvent::Kind::Junk:
        case LineEvent::Kind::Overflow: WriteFinal(Error()); break;
        case LineEvent::Kind::Pdu:
        case LineEvent::Kind::PduCancelled:
        case LineEvent::Kind::PduOverflow: FinishPdu(*event, now); break;
        }
    }
    Advance(now);
}

// Runs the commands of one line in order and writes a single final result for all of them. The
// first result other than OK stops the line; information from the commands before it is still
// written.
void Modem::RunLine(const std::string& line, SteadyTime now) {
    auto commands = SplitCommandLine(line);
    if (!commands) {
        WriteFinal(Error());
        return;
    }
    Context context(state_, now);
    Final final = Ok();
    std::string lastName = "AT";
    bool hangup = commands->empty() && state_.settings.hangupAfter == "AT";
    for (const Command& command : *commands) {
        auto handler = Handlers().find(command.name);
        lastName = SettingName(command.name);
        // Noted before the command runs, so the modem also goes silent after a command that fails
        // or is unknown.
        if (lastName == state_.settings.hangupAfter) hangup = true;
        if (handler == Handlers().end()) {
            final = Unsupported();
            break;
        }
        auto failure = state_.settings.fail.find(lastName);
        // AT+CMGS fails only once its PDU is in, as a network refusal does.
        if (failure != state_.settings.fail.end() && command.name != "+CMGS") {
            final = Forced(failure->second, command.name);
            break;
        }
        final = handler->second(context, command);
        if (final.kind != Final::Kind::Ok) break;
    }
    // A bare AT has no command for the loop to visit, so its fail setting is applied here.
    if (commands->empty() && state_.settings.fail.contains("AT")) final = Forced(state_.settings.fail.at("AT"), "AT");
    out_ += context.Text();
    if (final.kind == Final::Kind::Prompt) {
        out_ += "\r\n> ";
        reader_.ExpectPdu();
        // Returns without a final result, which FinishPdu writes later along with its own
        // hangup-after check for CMGS.
        return;
    }
    WriteFinal(final);
    if (hangup) state_.silent = true;
}

// The order of the tests matters: Esc gives OK and an overlong PDU its own error even when CMGS is
// set to fail.
void Modem::FinishPdu(const LineEvent& event, SteadyTime now) {
    Context context(state_, now);
    Final final = Ok();
    auto failure = state_.settings.fail.find("CMGS");
    if (event.kind == LineEvent::Kind::PduCancelled) {
        final = Ok();  // Esc: nothing is sent
    } else if (event.kind == LineEvent::Kind::PduOverflow) {
        final = CmsError(kCmsInvalidPdu);
    } else if (failure != state_.settings.fail.end()) {
        final = Forced(failure->second, "+CMGS");
    } else {
        final = SubmitPdu(context, event.text);
    }
    // The network takes its time to accept the message (a cancelled PDU is answered at once).
    const bool slow = state_.settings.submitDelay.count() > 0 && event.kind != LineEvent::Kind::PduCancelled;
    std::string before;
    // Sets aside what is already written, such as the echo of the PDU, so that only the answer is
    // held. The swaps below put the answer in heldAnswer_ and the earlier output back in out_,
    // where it can leave at once.
    if (slow) before.swap(out_);
    out_ += context.Text();
    WriteFinal(final);
    if (slow) {
        heldAnswer_.swap(out_);
        out_.swap(before);
        answerDue_ = now + state_.settings.submitDelay;
    }
    // A held answer still comes out after this, as Advance releases it before it looks at silent.
    if (state_.settings.hangupAfter == "CMGS") state_.silent = true;
}

void Modem::WriteFinal(const Final& final) {
    switch (final.kind) {
    case Final::Kind::Ok: out_ += "\r\nOK\r\n"; break;
    case Final::Kind::Error: out_ += "\r\nERROR\r\n"; break;
    case Final::Kind::CmsError: out_ += "\r\n+CMS ERROR: " + std::to_string(final.code) + "\r\n"; break;
    case Final::Kind::CmeError:
        // With cmee 0 the code is kept back and the terminal sees only ERROR.
        if (state_.cmee == 0)
            out_ += "\r\nERROR\r\n";
        else
            out_ += "\r\n+CME ERROR: " + std::to_string(final.code) + "\r\n";
        break;
    case Final::Kind::Unsupported:
        out_ += std::string("\r\n") + TraitsOf(state_.settings.profile).unsupported + "\r\n";
        break;
    case Final::Kind::Prompt: break;
    }
}

void Modem::Advance(SteadyTime now) {
    // Nothing interrupts the "> " prompt; what falls due meanwhile follows the answer.
    if (answerDue_) {
        if (now < *answerDue_) return;
        answerDue_.reset();
        out_ += heldAnswer_;
        heldAnswer_.clear();
    }
    if (state_.silent || reader_.ReadingPdu()) return;
    RunDueEvents(state_, now, out_);
}

std::optional<SteadyTime> Modem::NextDue() const {
    if (answerDue_) return answerDue_;
    if (state_.events.empty() || state_.silent) return std::nullopt;
    // The front event is the earliest because Schedule keeps the queue ordered by due time.
    return state_.events.front().due;
}

std::string Modem::TakeOutput() {
    std::string out;
    out.swap(out_);
    return out;
}

}  // namespace kalvora::modem
