#include "host/sms/at_parser.h"

#include <array>
#include <cctype>

#include "host/gsm/at_syntax.h"
#include "host/sms/unsolicited.h"

namespace kalvora::sms::at {
namespace {

// Final result codes, verbose form (the driver sets ATV1 implicitly: every modem starts so).
constexpr std::array<FinalResult, 9> kFinals = {{
    {"OK", true, false},
    {"ERROR", false, false},
    {"+CMS ERROR:", false, true},
    {"+CME ERROR:", false, true},
    {"NO CARRIER", false, false},
    {"NO ANSWER", false, false},
    {"NO DIALTONE", false, false},
    {"BUSY", false, false},
    {"COMMAND NOT SUPPORT", false, false},  // some modems' own word for ERROR
}};

// Answers that a PDU line follows (the unsolicited ones are in the driver's table).
constexpr std::array<std::string_view, 2> kPduAnswers = {"+CMGR:", "+CMGL:"};

bool IsHexLine(std::string_view s) {
    if (s.empty() || s.size() % 2 != 0) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

std::optional<int> ParseCode(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    if (s.empty() || s.size() > 9) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

const FinalResult* FindFinal(std::string_view line) {
    for (const FinalResult& f : kFinals) {
        if (f.prefix ? line.starts_with(f.text) : line == f.text) return &f;
    }
    return nullptr;
}

bool BearsPdu(std::string_view line, const UnsolicitedTable* unsolicited) {
    bool header = false;
    for (std::string_view h : kPduAnswers)
        header = header || line.starts_with(h);
    if (!header && unsolicited) {
        const Unsolicited* u = unsolicited->Find(line);
        header = u && u->pdu;
    }
    if (!header) return false;
    std::optional<int> length;  // the last field
    for (gsm::at::Fields f(gsm::at::AfterPrefix(line)); f.More();)
        length = f.Int();
    return length && *length > 0;
}

void Parser::Reset() {
    line_.clear();
    pending_.reset();
    expectPrompt_ = false;
    blankDue_ = false;
    header_.reset();
}

Event Parser::Prompt() {
    line_.clear();
    expectPrompt_ = false;
    Event e{Event::Type::Prompt, "> ", std::nullopt, false, std::nullopt, std::move(header_)};
    header_.reset();
    return e;
}

std::optional<Event> Parser::Classify(std::string text) {
    if (const FinalResult* f = FindFinal(text)) {
        blankDue_ = false;
        Event e;
        e.type = Event::Type::Final;
        e.success = f->success;
        if (f->prefix) e.code = ParseCode(std::string_view(text).substr(f->text.size()));
        e.text = std::move(text);
        return e;
    }
    if (BearsPdu(text, unsolicited_)) {  // its PDU is the next line
        header_ = std::move(text);
        return std::nullopt;
    }
    Event e;
    e.text = std::move(text);
    return e;
}

std::optional<Event> Parser::EndLine() {
    std::string text = std::move(line_);
    line_.clear();
    if (text.empty()) return std::nullopt;  // the blank line in front of every answer
    if (expectPrompt_ && text == ">") {
        blankDue_ = true;
        return Prompt();
    }
    if (!header_) return Classify(std::move(text));

    Event e;
    e.text = std::move(*header_);
    header_.reset();
    if (IsHexLine(text)) {
        e.pdu = std::move(text);
    } else {
        // A modem that sent the header without its PDU: the header stands alone, and this line
        // is read as what it is, after it.
        pending_ = Classify(std::move(text));
    }
    return e;
}

Parser::Step Parser::Next(std::string_view bytes) {
    Step step;
    if (pending_) {
        step.event = std::move(pending_);
        pending_.reset();
        return step;
    }
    while (step.consumed < bytes.size()) {
        const char c = bytes[step.consumed++];
        // CR ends a line (an echo ends with it alone), LF ends one; Ctrl-Z ends an echoed PDU.
        if (c == '\r' || c == '\n' || c == '\x1a') {
            step.event = EndLine();
            if (step.event) return step;
            continue;
        }
        if (c == '\0') continue;  // some modems send NUL after a reset
        if (expectPrompt_ && c == ' ' && line_ == ">") {
            step.event = Prompt();
            return step;
        }
        if (blankDue_ && c == ' ' && line_.empty()) {  // the blank of a prompt given already
            blankDue_ = false;
            continue;
        }
        if (line_.size() < kMaxLine) line_ += c;  // the rest of an overlong line is dropped
    }
    return step;
}

}  // namespace kalvora::sms::at
