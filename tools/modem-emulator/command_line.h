// The modem's side of the AT command line (ITU-T V.250): a byte-fed reader that finds command
// lines ("AT" ... CR) and, after a "> " prompt, PDU text ended by Ctrl-Z or cancelled by Esc; and
// a splitter that turns one command line into its commands. Pure: no descriptor, no clock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/gsm/at_syntax.h"

namespace kalvora::modem {

// The longest command line (after "AT") and the longest PDU text kept. Longer input is read to
// its end and then answered with ERROR.
inline constexpr size_t kMaxCommandLine = 1024;
inline constexpr size_t kMaxPduText = 1024;

struct LineEvent {
    enum class Kind {
        Command,       // text: the command line after "AT" (possibly empty)
        Junk,          // a line of printable text that did not start with "AT"
        Overflow,      // a command line longer than kMaxCommandLine
        Pdu,           // text: the hex of a PDU (Ctrl-Z seen)
        PduCancelled,  // Esc while reading a PDU
        PduOverflow,   // PDU text longer than kMaxPduText (Ctrl-Z seen)
    };
    Kind kind;
    std::string text;
};

class LineReader {
public:
    // Feeds one byte; gives the event it completes, if any.
    std::optional<LineEvent> Feed(char byte);
    // The next bytes are PDU text (after the modem has sent its prompt).
    void ExpectPdu();
    bool ReadingPdu() const { return state_ == State::Pdu; }

private:
    enum class State { Idle, SawA, Line, Pdu };
    State state_ = State::Idle;
    std::string text_;
    bool overflow_ = false;
    bool printable_ = false;  // Idle: the current junk line has a printable character
};

// One command of a command line.
enum class Form {
    Plain,  // "AT+CNUM", "ATZ", "ATE1" (the digits of a basic command are its argument)
    Query,  // "AT+CSCA?"
    Test,   // "AT+CNMI=?"
    Set,    // "AT+CMGS=23"
};

struct Command {
    std::string name;  // upper case: "+CMGS", "E", "&F", "S0"
    Form form = Form::Plain;
    std::string args;  // as typed, quotes included (basic commands: their digits)

    bool operator==(const Command&) const = default;
};

// Splits the text after "AT" into commands. Blanks outside quotes are ignored, extended
// commands are separated by ';'. Nothing when the line does not parse: an unterminated string,
// or a character that starts no command.
std::optional<std::vector<Command>> SplitCommandLine(std::string_view text);

// A command's arguments are read with the AT value syntax of the GSM library.
using gsm::at::ParseInt;
using gsm::at::SplitFields;
using gsm::at::TextOf;
using gsm::at::Unquote;

}  // namespace kalvora::modem
