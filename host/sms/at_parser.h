// The terminal's side of the AT framing (V.250, 27.005, 27.007): a pure state machine fed the
// modem's bytes. It recognises lines, the PDU line that follows a PDU-bearing header, the "> "
// prompt of AT+CMGS, and final results from one table; which unsolicited results carry a PDU
// it reads in the driver's table of them (unsolicited.h). It owns no descriptor and knows no clock;
// what a line means for the current command is the conversation's business.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::sms::at {

// Lines longer than this are cut here (the rest of the line is dropped).
inline constexpr size_t kMaxLine = 2048;

struct Event {
    enum class Type {
        Line,    // an information text or unsolicited result; `pdu` set for a PDU-bearing header
        Final,   // a final result: `success`, and `code` for +CMS ERROR / +CME ERROR
        Prompt,  // "> ": the modem waits for the PDU
    };
    Type type = Type::Line;
    std::string text;                // the line without its terminator
    std::optional<std::string> pdu;  // Line: the hex line that followed the header
    bool success = false;            // Final
    std::optional<int> code;         // Final: the numeric error code, when given as a number
    std::optional<std::string> cut;  // Prompt: a PDU-bearing header the prompt came in place of
                                     // its PDU line (dropped)
};

// The final results: each text with its success flag; "+CMS ERROR:" and "+CME ERROR:" carry a
// code after them.
struct FinalResult {
    std::string_view text;
    bool success;
    bool prefix;  // text is a prefix followed by a code
};
const FinalResult* FindFinal(std::string_view line);

class UnsolicitedTable;

// True for the headers that a PDU line follows in PDU mode, when their last field (the length) is
// a positive number: the answers "+CMGR:" and "+CMGL:", and the unsolicited results that
// `unsolicited` marks as PDU-bearing ("+CMT:", "+CDS:", "+CBM:" in the driver's table).
bool BearsPdu(std::string_view line, const UnsolicitedTable* unsolicited);

class Parser {
public:
    // `unsolicited` (not owned, may be null: then only answers bear PDUs) must outlive the parser.
    explicit Parser(const UnsolicitedTable* unsolicited = nullptr) : unsolicited_(unsolicited) {}

    struct Step {
        size_t consumed = 0;         // bytes of the input used
        std::optional<Event> event;  // what they completed, if anything
    };

    // Reads from `bytes` up to and including the byte that completes an event (or all of them).
    // Call again with the rest.
    Step Next(std::string_view bytes);

    // While set, a line start of "> " is the prompt (set by the conversation after AT+CMGS=n),
    // and so is a line of ">" alone, whose blank may come after unsolicited lines (it is then
    // dropped). A PDU-bearing header right before the prompt has lost its PDU line: the prompt
    // names it as cut.
    void ExpectPrompt(bool on) { expectPrompt_ = on; }
    void Reset();

private:
    std::optional<Event> EndLine();
    Event Prompt();
    std::optional<Event> Classify(std::string text);

    const UnsolicitedTable* unsolicited_;
    std::string line_;
    bool expectPrompt_ = false;
    bool blankDue_ = false;              // a prompt came as ">" alone: its blank is still to come
    std::optional<std::string> header_;  // a PDU-bearing header waiting for its PDU line
    std::optional<Event> pending_;       // completed, handed out by the next call
};

}  // namespace kalvora::sms::at
