/*
 * Turns the bytes a terminal types into commands in two stages. LineReader is a state machine that
 * collects a command line or, once ExpectPdu has been called, PDU text, and reports an event at
 * the byte that ends it. SplitCommandLine then cuts the text of a command line into names, forms
 * and raw arguments, without knowing which commands exist. Oversized input is read to its end
 * before it is reported, so its tail is not taken for a new command.
 */
#include "tools/modem-emulator/command_line.h"

#include <cctype>

namespace kalvora::modem {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr char kEsc = 0x1B;
constexpr char kBackspace = 0x08;

bool IsPrintable(char c) {
    return c > 0x20 && c < 0x7F;
}

// The cast matters: toupper is undefined for negative values, which a plain char may hold.
char Up(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// '=', '?' and ';' are absent, so a name ends where its form or the next command begins.
bool IsNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '!' || c == '%' || c == '-' || c == '.' || c == '/' ||
           c == ':' || c == '_';
}

}  // namespace

std::optional<LineEvent> LineReader::Feed(char byte) {
    switch (state_) {
    case State::Idle:
    case State::SawA:
        if (state_ == State::SawA && (byte == 'T' || byte == 't')) {
            state_ = State::Line;
            text_.clear();
            overflow_ = false;
            printable_ = false;
            return std::nullopt;
        }
        // A second 'A' starts the match again, so "AAT" opens a line, and so does "xAT". "ABT"
        // does not, and is junk at its CR.
        state_ = State::Idle;
        if (byte == 'A' || byte == 'a') {
            state_ = State::SawA;
            printable_ = true;
        } else if (byte == '\r') {
            // A CR with nothing printable before it gives no event, so empty lines go unanswered.
            bool junk = printable_;
            printable_ = false;
            if (junk) return LineEvent{LineEvent::Kind::Junk, {}};
        } else if (IsPrintable(byte)) {
            printable_ = true;
        }
        return std::nullopt;

    case State::Line:
        if (byte == '\r') {
            state_ = State::Idle;
            if (overflow_) return LineEvent{LineEvent::Kind::Overflow, {}};
            // text_ is left moved-from here; it is cleared before the next line or PDU is
            // collected.
            return LineEvent{LineEvent::Kind::Command, std::move(text_)};
        }
        if (byte == kBackspace) {
            // After an overflow, characters have already been lost, so deleting some can't make
            // the line valid again.
            if (!text_.empty() && !overflow_) text_.pop_back();
            return std::nullopt;
        }
        // Line feeds (of a CR LF line end) and other control characters are not part of a line.
        if (static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F) return std::nullopt;
        // The 1025th character sets the flag but the state stays Line, so the rest is swallowed up
        // to the CR.
        if (text_.size() >= kMaxCommandLine)
            overflow_ = true;
        else
            text_.push_back(byte);
        return std::nullopt;

    case State::Pdu:
        if (byte == kCtrlZ) {
            state_ = State::Idle;
            if (overflow_) return LineEvent{LineEvent::Kind::PduOverflow, {}};
            return LineEvent{LineEvent::Kind::Pdu, std::move(text_)};
        }
        if (byte == kEsc) {
            state_ = State::Idle;
            return LineEvent{LineEvent::Kind::PduCancelled, {}};
        }
        if (byte == '\r' || byte == '\n' || byte == ' ' || byte == '\t') return std::nullopt;
        if (text_.size() >= kMaxPduText)
            overflow_ = true;
        else
            text_.push_back(byte);
        return std::nullopt;
    }
    return std::nullopt;
}

// Needed before each PDU, because Ctrl-Z and Esc both return the reader to Idle.
void LineReader::ExpectPdu() {
    state_ = State::Pdu;
    text_.clear();
    overflow_ = false;
}

std::optional<std::vector<Command>> SplitCommandLine(std::string_view line) {
    // Blanks outside strings carry no meaning on a command line.
    std::string text;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') quoted = !quoted;
        if (!quoted && c == ' ') continue;
        text.push_back(c);
    }
    // An odd number of quotes means that a string was never closed.
    if (quoted) return std::nullopt;

    // "E0+CMGF=0;+CSCA?" gives three commands: E with "0", +CMGF as Set with "0", and +CSCA as
    // Query. One bad part rejects the whole line, so none of it is run.
    std::vector<Command> commands;
    size_t pos = 0;
    while (pos < text.size()) {
        char c = Up(text[pos]);
        Command command;
        if (c == ';') {
            ++pos;
            continue;
        }
        if (c == '+' || c == '^' || c == '$' || c == '%') {
            // Extended command: prefix and name, then "=?", "?", "=args" or nothing, up to ';'.
            size_t start = pos++;
            while (pos < text.size() && IsNameChar(text[pos]))
                ++pos;
            if (pos == start + 1) return std::nullopt;
            for (size_t i = start; i < pos; ++i)
                command.name.push_back(Up(text[i]));
            // Must be tested before a plain '=', or "+CNMI=?" would become a Set with the argument
            // "?".
            if (text.compare(pos, 2, "=?") == 0) {
                command.form = Form::Test;
                pos += 2;
            } else if (pos < text.size() && text[pos] == '?') {
                command.form = Form::Query;
                ++pos;
            } else if (pos < text.size() && text[pos] == '=') {
                command.form = Form::Set;
                size_t argStart = ++pos;
                bool inString = false;
                // A ';' inside quotes belongs to the string and doesn't end the command.
                while (pos < text.size() && (inString || text[pos] != ';')) {
                    if (text[pos] == '"') inString = !inString;
                    ++pos;
                }
                command.args = text.substr(argStart, pos - argStart);
            }
            // Only ';' or the end may follow an extended command: "+CSCA?1" is refused.
            if (pos < text.size() && text[pos] != ';') return std::nullopt;
        } else if (c == '&' || std::isalpha(static_cast<unsigned char>(c))) {
            // Basic command: a letter (or '&' and a letter) and its digits; S-registers and D
            // take their own forms.
            if (c == '&') {
                if (pos + 1 >= text.size() || !std::isalpha(static_cast<unsigned char>(text[pos + 1])))
                    return std::nullopt;
                command.name = std::string("&") + Up(text[pos + 1]);
                pos += 2;
            } else {
                command.name = std::string(1, c);
                ++pos;
            }
            // A dial string takes the rest of the line, any ';' included, so D is the last command
            // on its line.
            if (command.name == "D") {
                command.args = text.substr(pos);
                pos = text.size();
            } else if (command.name == "S") {
                size_t start = pos;
                while (pos < text.size() && IsDigit(text[pos]))
                    ++pos;
                // The register number is part of the name: "S0=3" gives "S0" with "3", while a
                // bare "S" is refused.
                if (pos == start) return std::nullopt;
                command.name += text.substr(start, pos - start);
                if (pos < text.size() && text[pos] == '?') {
                    command.form = Form::Query;
                    ++pos;
                } else if (pos < text.size() && text[pos] == '=') {
                    command.form = Form::Set;
                    size_t argStart = ++pos;
                    while (pos < text.size() && IsDigit(text[pos]))
                        ++pos;
                    command.args = text.substr(argStart, pos - argStart);
                }
            } else {
                // The digits may be missing, which leaves args empty. Basic commands need no
                // separator, so "E1V1" splits at the 'V'.
                size_t start = pos;
                while (pos < text.size() && IsDigit(text[pos]))
                    ++pos;
                command.args = text.substr(start, pos - start);
                if (pos < text.size() && text[pos] == '?') {
                    command.form = Form::Query;
                    ++pos;
                }
            }
        } else {
            return std::nullopt;
        }
        commands.push_back(std::move(command));
    }
    return commands;
}

}  // namespace kalvora::modem
