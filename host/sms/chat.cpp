#include "host/sms/chat.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "host/gsm/at_syntax.h"
#include "host/kernel/trace.h"
#include "host/kernel/wait.h"

namespace kalvora::sms {
namespace {

bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

HRESULT StatusOf(const at::Event& final) {
    if (final.success) return S_OK;
    if (final.code) return ModemError(*final.code);
    return E_FAIL;
}

}  // namespace

std::string_view Chat::Answer::First() const {
    if (lines.empty()) return {};
    return gsm::at::AfterPrefix(lines.front().text);
}

Chat::Chat(Port port, Clock& clock, const at::UnsolicitedTable& unsolicited)
    : port_(std::move(port)), clock_(clock), table_(unsolicited), parser_(&unsolicited) {}

Clock::TimePoint Chat::Bounded(Clock::TimePoint deadline) {
    if (limit_ && *limit_ < deadline) deadline = *limit_;
    if (const auto close = CloseBy(); close && *close < deadline) deadline = *close;
    return deadline;
}

std::optional<Clock::TimePoint> Chat::CloseBy() {
    if (!closeBy_ && wait::CloseRequested()) {
        closeBy_ = clock_.Now() + kCloseGrace;
        trace::Line("at! close requested: the modem is waited for %lld ms more at most",
                    static_cast<long long>(kCloseGrace.count()));
    }
    return closeBy_;
}

void Chat::Cancel() {
    trace::Line("at> <ESC>");
    (void)port_.Write("\x1b", std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
}

void Chat::Dispatch(at::Event event) {
    if (event.cut)
        trace::Line("at! %s came without its PDU line, the prompt in its place: dropped", event.cut->c_str());
    if (event.pdu) {
        trace::Line("at< %s", event.text.c_str());
        trace::Line("at< %s", event.pdu->c_str());
    } else {
        trace::Line("at< %s", event.text.c_str());
    }
    // A final result when every command sent has had its own pairs with none: the modem said one
    // too many, and what it says next may be shifted by one.
    const bool unpaired = event.type == at::Event::Type::Final && owed_ == 0;
    if (event.type == at::Event::Type::Final && owed_ > 0) --owed_;
    if (event.type == at::Event::Type::Final && cmgsOpen_) {
        // The AT+CMGS has its answer (no other command goes out while the line is out of step):
        // no prompt can follow it now.
        cmgsOpen_ = false;
        parser_.ExpectPrompt(false);
    }
    if (probe_) {
        // Resynchronising: every final counts, no line answers anything.
        switch (event.type) {
        case at::Event::Type::Final:
            ++probe_->finals;
            probe_->lastOk = event.success;
            probe_->last = clock_.Now();
            return;
        case at::Event::Type::Prompt:
            cmgsOpen_ = false;
            parser_.ExpectPrompt(false);
            Cancel();  // a late prompt: the modem would take our probe for its PDU
            probe_->finals = 0;
            return;
        case at::Event::Type::Line: break;
        }
    } else if (pending_ && !pending_->final) {
        switch (event.type) {
        case at::Event::Type::Final: pending_->final = std::move(event); return;
        case at::Event::Type::Prompt:
            if (pending_->wantPrompt && !pending_->gotPrompt) {
                pending_->gotPrompt = true;
                return;
            }
            break;
        case at::Event::Type::Line:
            // The modem's echo of our own command comes before its answer.
            if (pending_->answer.lines.empty() && SameText(event.text, pending_->echo)) return;
            for (std::string_view p : pending_->prefixes) {
                // No prefix: plain text only; a line of the "X: ..." form that the table does not
                // know is some vendor's unsolicited result, never the answer.
                if (p.empty() ? !table_.Find(event.text) && gsm::at::PrefixLength(event.text) == 0
                              : std::string_view(event.text).starts_with(p)) {
                    pending_->answer.lines.push_back(std::move(event));
                    return;
                }
            }
            break;
        }
    }
    switch (event.type) {
    case at::Event::Type::Line:
        // Between commands, or a line the command does not expect: unsolicited.
        ++unsolicited_;
        if (const at::Unsolicited* u = table_.Find(event.text); u && u->handler) u->handler(event);
        break;
    case at::Event::Type::Prompt:
        // A prompt nobody waits for (of an AT+CMGS given up on): the modem would take whatever
        // comes next for the PDU. Cancel it, and find the line again before the next command.
        cmgsOpen_ = false;
        parser_.ExpectPrompt(false);
        Cancel();
        stale_ = true;
        break;
    case at::Event::Type::Final:
        if (unpaired) {
            // It answers no command: dropped, and the line found again before the next command.
            trace::Line("at! final result that answers no command dropped: %s", event.text.c_str());
            stale_ = true;
        } else {
            // The late answer of a command given up on. Dropped.
            trace::Line("at! stale final result dropped");
        }
        break;
    }
}

std::expected<bool, HRESULT> Chat::Run(Clock::TimePoint deadline, const std::function<bool()>& done) {
    std::array<char, 4096> buffer;
    for (bool first = true;; first = false) {
        // Whatever is already read goes first: a final result may be followed by a URC.
        while (!inbox_.empty()) {
            at::Parser::Step step = parser_.Next(inbox_);
            inbox_.erase(0, step.consumed);
            if (step.event) Dispatch(std::move(*step.event));
            if (done()) return true;
            if (!step.event && step.consumed == 0) break;
        }
        if (done()) return true;
        // A close request that came during the wait bounds it as it bounds every later one.
        if (const auto close = CloseBy(); close && *close < deadline) deadline = *close;
        const auto now = clock_.Now();
        if (now >= deadline && !first) {
            if (closeBy_ && deadline == *closeBy_) trace::Line("at! the wait ended by the close request");
            return false;  // one look at the device, even for no wait
        }
        // Rounded up, not past: a wait ends at its deadline (within the clock's millisecond), never
        // a whole millisecond after it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (clock_.WaitReadable(
                port_.Fd(), std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0), wait::kSlice))) {
            auto n = port_.Read(buffer, std::chrono::milliseconds(0));
            if (!n) {
                trace::Line("at! read failed: errno %d", n.error());
                gone_ = true;
                return std::unexpected(kNotConnected);
            }
            if (*n > 0) {
                lastHeard_ = clock_.Now();
                bytesHeard_ += *n;
                inbox_.append(buffer.data(), *n);
            }
        }
        wait::Pump();
    }
}

std::expected<void, HRESULT> Chat::Send(std::string_view text, Clock::TimePoint deadline) {
    // The port waits on the steady clock: the time left, there.
    auto w = port_.Write(text, std::chrono::steady_clock::now() + (deadline - clock_.Now()));
    if (!w) {
        trace::Line("at! write failed: errno %d", w.error());
        gone_ = true;
        return std::unexpected(kNotConnected);
    }
    return {};
}

std::expected<void, HRESULT> Chat::Drain() {
    std::array<char, 4096> buffer;
    for (int reads = 0;; ++reads) {
        while (!inbox_.empty()) {
            at::Parser::Step step = parser_.Next(inbox_);
            inbox_.erase(0, step.consumed);
            if (step.event) Dispatch(std::move(*step.event));
            if (!step.event && step.consumed == 0) break;
        }
        // What the device holds now came before the command too; a modem that keeps talking
        // cannot hold the command back for long.
        if (reads >= 16 || !clock_.WaitReadable(port_.Fd(), std::chrono::milliseconds(0))) return {};
        auto n = port_.Read(buffer, std::chrono::milliseconds(0));
        if (!n) {
            trace::Line("at! read failed: errno %d", n.error());
            gone_ = true;
            return std::unexpected(kNotConnected);
        }
        if (*n == 0) return {};
        lastHeard_ = clock_.Now();
        bytesHeard_ += *n;
        inbox_.append(buffer.data(), *n);
    }
}

std::expected<void, HRESULT> Chat::BeforeCommand() {
    if (auto d = Drain(); !d) return d;
    if (stale_) return Resync(false);
    return {};
}

std::expected<void, HRESULT> Chat::Resync(bool flush) {
    if (flush) {
        port_.DiscardInput();
        inbox_.clear();
        parser_.Reset();
        cmgsOpen_ = false;
        owed_ = 1;  // whatever was given up on before: unknown, so the line must also fall quiet
    }
    trace::Line("at! finding the line again");
    Probe probe;
    for (int attempt = 0; attempt < kResyncAttempts; ++attempt) {
        const auto deadline = Bounded(clock_.Now() + kProbeAnswer);
        probe = Probe{};
        trace::Line("at> AT");
        if (auto s = Send("AT\r", deadline); !s) return s;
        ++owed_;
        probe_ = &probe;
        // Done once the last final was an OK and nothing followed it for kQuiet: a modem that
        // says one final too many says it within that, and what the modem still owed earlier
        // commands is lost then.
        auto r = Run(deadline + kQuiet,
                     [&] { return probe.finals > 0 && probe.lastOk && clock_.Now() - probe.last >= kQuiet; });
        probe_ = nullptr;
        if (!r) return std::unexpected(r.error());
        if (*r) {
            owed_ = 0;
            stale_ = false;
            return {};
        }
        if (limit_ && clock_.Now() >= *limit_) break;
    }
    trace::Line("at! the line was not found again");
    stale_ = true;
    return std::unexpected(kNotConnected);
}

std::expected<Chat::Answer, HRESULT> Chat::Command(std::string_view command,
                                                   std::initializer_list<std::string_view> prefixes,
                                                   std::chrono::milliseconds timeout) {
    if (auto s = BeforeCommand(); !s) return std::unexpected(s.error());
    const auto deadline = Bounded(clock_.Now() + timeout);
    Pending pending{command, prefixes, {}, false, false, std::nullopt};
    trace::Line("at> %.*s", static_cast<int>(command.size()), command.data());
    std::string line(command);
    line += '\r';
    if (auto s = Send(line, deadline); !s) return std::unexpected(s.error());
    ++owed_;
    pending_ = &pending;
    auto r = Run(deadline, [&] { return pending.final.has_value(); });
    pending_ = nullptr;
    if (!r) return std::unexpected(r.error());
    if (!*r) {
        trace::Line("at! no answer to %.*s", static_cast<int>(command.size()), command.data());
        stale_ = true;
        return std::unexpected(kNotConnected);
    }
    if (HRESULT hr = StatusOf(*pending.final); FAILED(hr)) return std::unexpected(hr);
    return std::move(pending.answer);
}

std::expected<Chat::Answer, HRESULT> Chat::SendPdu(size_t tpduLength, std::string_view hex,
                                                   std::chrono::milliseconds timeout) {
    if (auto s = BeforeCommand(); !s) return std::unexpected(s.error());
    const auto deadline = Bounded(clock_.Now() + timeout);
    const std::string command = "AT+CMGS=" + std::to_string(tpduLength);
    const std::initializer_list<std::string_view> prefixes = {"+CMGS:"};
    Pending pending{command, prefixes, {}, true, false, std::nullopt};
    trace::Line("at> %s", command.c_str());
    if (auto s = Send(command + "\r", deadline); !s) return std::unexpected(s.error());
    ++owed_;
    cmgsOpen_ = true;
    parser_.ExpectPrompt(true);
    pending_ = &pending;
    auto r = Run(std::min(deadline, clock_.Now() + kPromptTimeout),
                 [&] { return pending.gotPrompt || pending.final.has_value(); });
    bool pduSent = false;
    if (r && *r && pending.gotPrompt && !pending.final) {
        trace::Line("at> %.*s", static_cast<int>(hex.size()), hex.data());
        std::string body(hex);
        body += '\x1a';
        pending.echo = hex;
        if (auto s = Send(body, deadline); !s) {
            pending_ = nullptr;
            return std::unexpected(s.error());
        }
        pduSent = true;
        r = Run(deadline, [&] { return pending.final.has_value(); });
    }
    pending_ = nullptr;
    if (!r) return std::unexpected(r.error());
    if (!*r) {
        // No prompt, or no answer to the PDU: leave the PDU input, should the modem be in it or
        // come to it, without sending anything; its late answer is stale.
        Cancel();
        trace::Line("at! no answer to %s%s", command.c_str(), pduSent ? " and its PDU" : "");
        stale_ = true;
        return std::unexpected(kNotConnected);
    }
    if (HRESULT hr = StatusOf(*pending.final); FAILED(hr)) return std::unexpected(hr);
    if (!pending.gotPrompt) {
        // A success without the PDU ever going out answered something else: out of step.
        trace::Line("at! %s answered without its prompt", command.c_str());
        stale_ = true;
        return std::unexpected(E_FAIL);
    }
    return std::move(pending.answer);
}

std::expected<void, HRESULT> Chat::Poll(std::chrono::milliseconds wait) {
    // Back as soon as something was said: the caller looks at once whether it was what it waits for.
    const uint64_t seen = unsolicited_;
    auto r = Run(Bounded(clock_.Now() + wait), [&] { return unsolicited_ != seen; });
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace kalvora::sms
