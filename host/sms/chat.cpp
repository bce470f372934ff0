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

void Chat::Dispatch(at::Event event) {
    if (event.pdu) {
        trace::Line("at< %s", event.text.c_str());
        trace::Line("at< %s", event.pdu->c_str());
    } else {
        trace::Line("at< %s", event.text.c_str());
    }
    if (pending_ && !pending_->final) {
        switch (event.type) {
        case at::Event::Type::Final:
            pending_->final = std::move(event);
            return;
        case at::Event::Type::Prompt:
            if (pending_->wantPrompt) pending_->gotPrompt = true;
            return;
        case at::Event::Type::Line:
            // The modem's echo of our own command comes before its answer.
            if (pending_->answer.lines.empty() && SameText(event.text, pending_->echo)) return;
            for (std::string_view p : pending_->prefixes) {
                if (p.empty() ? !table_.Find(event.text) : std::string_view(event.text).starts_with(p)) {
                    pending_->answer.lines.push_back(std::move(event));
                    return;
                }
            }
            break;
        }
    }
    // Between commands, or a line the command does not expect: unsolicited. A final result
    // nobody waits for (the late answer of a command given up on) is dropped.
    if (event.type == at::Event::Type::Line) {
        ++unsolicited_;
        if (const at::Unsolicited* u = table_.Find(event.text); u && u->handler) u->handler(event);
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
        const auto now = clock_.Now();
        if (now >= deadline && !first) return false;  // one look at the device, even for no wait
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                          std::chrono::milliseconds(1);
        if (clock_.WaitReadable(port_.Fd(), std::clamp<std::chrono::milliseconds>(left, std::chrono::milliseconds(0),
                                                                                 wait::kSlice))) {
            auto n = port_.Read(buffer, std::chrono::milliseconds(0));
            if (!n) {
                trace::Line("at! read failed: errno %d", n.error());
                return std::unexpected(kNotConnected);
            }
            if (*n > 0) {
                lastHeard_ = clock_.Now();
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
        return std::unexpected(kNotConnected);
    }
    return {};
}

std::expected<Chat::Answer, HRESULT> Chat::Command(std::string_view command,
                                                   std::initializer_list<std::string_view> prefixes,
                                                   std::chrono::milliseconds timeout) {
    const auto deadline = clock_.Now() + timeout;
    Pending pending{command, prefixes, {}, false, false, std::nullopt};
    trace::Line("at> %.*s", static_cast<int>(command.size()), command.data());
    std::string line(command);
    line += '\r';
    if (auto s = Send(line, deadline); !s) return std::unexpected(s.error());
    pending_ = &pending;
    auto r = Run(deadline, [&] { return pending.final.has_value(); });
    pending_ = nullptr;
    if (!r) return std::unexpected(r.error());
    if (!*r) {
        trace::Line("at! no answer to %.*s", static_cast<int>(command.size()), command.data());
        return std::unexpected(kNotConnected);
    }
    if (HRESULT hr = StatusOf(*pending.final); FAILED(hr)) return std::unexpected(hr);
    return std::move(pending.answer);
}

std::expected<Chat::Answer, HRESULT> Chat::SendPdu(size_t tpduLength, std::string_view hex,
                                                   std::chrono::milliseconds timeout) {
    const auto deadline = clock_.Now() + timeout;
    const std::string command = "AT+CMGS=" + std::to_string(tpduLength);
    const std::initializer_list<std::string_view> prefixes = {"+CMGS:"};
    Pending pending{command, prefixes, {}, true, false, std::nullopt};
    trace::Line("at> %s", command.c_str());
    if (auto s = Send(command + "\r", deadline); !s) return std::unexpected(s.error());
    parser_.ExpectPrompt(true);
    pending_ = &pending;
    auto r = Run(deadline, [&] { return pending.gotPrompt || pending.final.has_value(); });
    if (r && *r && pending.gotPrompt && !pending.final) {
        trace::Line("at> %.*s", static_cast<int>(hex.size()), hex.data());
        std::string body(hex);
        body += '\x1a';
        pending.echo = hex;
        if (auto s = Send(body, deadline); !s) {
            pending_ = nullptr;
            parser_.ExpectPrompt(false);
            return std::unexpected(s.error());
        }
        r = Run(deadline, [&] { return pending.final.has_value(); });
    }
    pending_ = nullptr;
    parser_.ExpectPrompt(false);
    if (!r) return std::unexpected(r.error());
    if (!*r) {
        // Leave the modem's PDU input, should it still be in it, without sending anything.
        (void)port_.Write("\x1b", std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
        trace::Line("at! no answer to %s", command.c_str());
        return std::unexpected(kNotConnected);
    }
    if (HRESULT hr = StatusOf(*pending.final); FAILED(hr)) return std::unexpected(hr);
    return std::move(pending.answer);
}

std::expected<void, HRESULT> Chat::Poll(std::chrono::milliseconds wait) {
    // Back as soon as something was said: the caller looks at once whether it was what it waits for.
    const uint64_t seen = unsolicited_;
    auto r = Run(clock_.Now() + wait, [&] { return unsolicited_ != seen; });
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace kalvora::sms
