// The value syntax of AT commands and their answers (ITU-T V.250 5.4, 27.007 4.1): fields split at
// commas outside double quotes, quoted strings, decimal numbers and the value ranges of test
// commands. Both sides use it: the driver reading a modem's answers, the emulator reading a
// command's arguments. Pure functions over text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::gsm::at {

// Splits at commas outside double quotes; each field trimmed of blanks and tabs. The empty text
// has no field ("a,,b" has three, the middle one empty).
std::vector<std::string> SplitFields(std::string_view text);
// A quoted field without its quotes; nullopt when it is not quoted.
std::optional<std::string> Unquote(std::string_view field);
// `text` as a string value: in double quotes (V.250 strings hold no quote of their own).
inline std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}
// A field's text: without its quotes when it has them, as it is otherwise.
std::string TextOf(std::string_view field);
// A decimal with an optional sign; nullopt when it is not one or is beyond int.
std::optional<int> ParseInt(std::string_view text);
// "(0-2),(0,1,3)": the value sets of a test command's answer, values 0..31 as bit masks.
std::vector<uint32_t> ParseRanges(std::string_view text);
// One range field of any size, "(1-250)" or "(5)": its first and last value; nullopt when the
// field is no such range or its last value is below its first.
struct Range {
    int first, last;
    bool operator==(const Range&) const = default;
};
std::optional<Range> ParseRange(std::string_view field);

// The TE character set a modem keeps (AT+CSCS, 27.007 5.5) and the text of string values in it.
// "GSM" and "IRA" carry digits and '+' as they are; "UCS2" writes each unit as four hex digits
// ("002B0039" is "+9"); "HEX" writes each GSM 7-bit code as two hex digits.
enum class Charset { Gsm, Ira, Ucs2, Hex, Other };
Charset CharsetNamed(std::string_view name);
// A string value's text in UTF-8; as it is when the character set writes text plainly, or when
// it is not valid in the set named (a modem that changed its set in between).
std::string DecodeText(std::string_view value, Charset charset);

// The length of an information line's "+NAME:" prefix, colon included: '+' or a vendor's '^',
// '*', '%', '$' or '#', then a name (a letter, then letters, digits, '_' and blanks) ("+CME ERROR:"); 0 for a
// line without one (plain text, such as an identification answer).
size_t PrefixLength(std::string_view line);
// The text of an information line after its prefix and the blanks after it; a line without
// such a prefix as it is.
std::string_view AfterPrefix(std::string_view line);

// Walks the fields of one answer line (after AfterPrefix) in place, in order. A field that is
// missing reads as empty: no index can run past the end.
class Fields {
public:
    explicit Fields(std::string_view text) : rest_(text), more_(true) {}

    // True while a field is left to read.
    bool More() const { return more_; }
    // The next field as written (quotes kept), trimmed of blanks and tabs.
    std::string_view Next();
    // The next field's text, quotes removed.
    std::string Text() { return TextOf(Next()); }
    // The next field as a number; nullopt when it is empty or not a number.
    std::optional<int> Int() { return ParseInt(Next()); }
    // Skips `n` fields.
    Fields& Skip(size_t n = 1);

private:
    std::string_view rest_;
    bool more_;
};

}  // namespace kalvora::gsm::at
