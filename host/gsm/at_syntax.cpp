#include "host/gsm/at_syntax.h"

#include <cctype>
#include <charconv>
#include <climits>

#include "host/gsm/alphabet.h"
#include "host/kernel/utf.h"

namespace kalvora::gsm::at {
namespace {

// Line ends are not blanks here and stay in the result. Text of blanks alone gives an empty view.
std::string_view Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Where the field that starts `text` ends: the first comma outside quotes, or the end.
size_t FieldEnd(std::string_view text) {
    // Each quote flips the state, so in "a,b",1 the field ends at index 5, after the closing
    // quote. An unmatched quote makes the rest of the line one field.
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == ',' && !quoted) return i;
    }
    return text.size();
}

}  // namespace

std::vector<std::string> SplitFields(std::string_view text) {
    std::vector<std::string> out;
    // Needed because Fields starts with a field to read even over empty text, and would give one
    // empty field.
    if (text.empty()) return out;
    for (Fields f(text); f.More();)
        out.emplace_back(f.Next());
    return out;
}

std::optional<std::string> Unquote(std::string_view field) {
    // The size test keeps a lone quote from counting as both the opening and the closing one,
    // which would make size() - 2 wrap round.
    if (field.size() < 2 || field.front() != '"' || field.back() != '"') return std::nullopt;
    return std::string(field.substr(1, field.size() - 2));
}

std::string TextOf(std::string_view field) {
    return Unquote(field).value_or(std::string(field));
}

std::optional<int> ParseInt(std::string_view text) {
    // from_chars takes a '-' but no '+'; digits only after the sign.
    if (text.starts_with("+")) {
        text.remove_prefix(1);
        // Without this "+-5" would pass, since from_chars accepts the '-' that is left.
        if (text.starts_with("-")) return std::nullopt;
    }
    // Eleven characters are enough for the longest int, -2147483648; longer text is refused even
    // when it is only leading zeros.
    if (text.empty() || text.size() > 11) return std::nullopt;
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end test refuses trailing characters, as in "12a". Where long is as narrow as int, ec
    // reports the overflow; where it is wider, the comparisons do.
    if (ec != std::errc() || end != text.data() + text.size() || value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

// Gives one mask per parenthesised group, in order: "(0-2),(0,1,3)" gives 0x7 and 0xB. Text
// outside parentheses is passed over and adds no entry.
std::vector<uint32_t> ParseRanges(std::string_view text) {
    std::vector<uint32_t> sets;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '(') {
            ++i;
            continue;
        }
        const size_t close = text.find(')', i);
        // A group that is never closed ends the scan; the masks before it are kept.
        if (close == std::string_view::npos) break;
        uint32_t mask = 0;
        std::string_view inner = text.substr(i + 1, close - i - 1);
        size_t p = 0;
        while (p <= inner.size()) {
            size_t comma = inner.find(',', p);
            if (comma == std::string_view::npos) comma = inner.size();
            std::string_view item = inner.substr(p, comma - p);
            const size_t dash = item.find('-');
            auto lo = ParseInt(item.substr(0, dash));
            auto hi = dash == std::string_view::npos ? lo : ParseInt(item.substr(dash + 1));
            // The bounds keep the shift inside 32 bits. An item that does not parse, is out of
            // range or runs backwards adds no bits, but its group still gets an entry, so later
            // groups keep their positions.
            if (lo && hi && *lo >= 0 && *hi < 32)
                for (int v = *lo; v <= *hi; ++v)
                    mask |= 1u << v;
            p = comma + 1;
        }
        sets.push_back(mask);
        i = close + 1;
    }
    return sets;
}

std::optional<Range> ParseRange(std::string_view field) {
    if (field.starts_with("(")) field.remove_prefix(1);
    // With no ')' the whole field is kept, so "1-250" without parentheses reads the same way.
    field = field.substr(0, field.find(')'));
    // "(-5-10)" becomes "-5-10"; the search starts at index 1 and finds the dash at 2, giving -5
    // and 10. "(5)" has no dash and gives 5 for both ends.
    const size_t dash = field.find('-', 1);  // not the sign of the first value
    auto first = ParseInt(field.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : ParseInt(field.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    return Range{*first, *last};
}

// Folds ASCII letters only, whatever the locale. The name must come without its quotes, or it
// reads as Other.
Charset CharsetNamed(std::string_view name) {
    std::string upper;
    for (char c : name)
        upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "GSM") return Charset::Gsm;
    if (upper == "IRA") return Charset::Ira;
    if (upper == "UCS2") return Charset::Ucs2;
    if (upper == "HEX") return Charset::Hex;
    return Charset::Other;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// `hex` in groups of `width` digits; nullopt when it is not all hex or not whole groups.
std::optional<std::vector<unsigned>> HexGroups(std::string_view hex, size_t width) {
    // Refusing empty text here also keeps callers from treating it as decoded; they return the
    // value as it came.
    if (hex.empty() || hex.size() % width != 0) return std::nullopt;
    std::vector<unsigned> out;
    for (size_t i = 0; i < hex.size(); i += width) {
        unsigned v = 0;
        for (size_t j = 0; j < width; ++j) {
            const int d = HexDigit(hex[i + j]);
            if (d < 0) return std::nullopt;
            v = v << 4 | static_cast<unsigned>(d);
        }
        out.push_back(v);
    }
    return out;
}

}  // namespace

std::string DecodeText(std::string_view value, Charset charset) {
    if (charset == Charset::Ucs2) {
        auto units = HexGroups(value, 4);
        if (!units) return std::string(value);
        // Units are gathered first and converted together, so that the two halves of a surrogate
        // pair reach ToUtf8 side by side.
        std::u16string text;
        for (unsigned u : *units)
            text += static_cast<char16_t>(u);
        return kernel::ToUtf8(text);
    }
    if (charset == Charset::Hex) {
        auto codes = HexGroups(value, 2);
        if (!codes) return std::string(value);
        std::vector<uint8_t> septets;
        for (unsigned c : *codes) {
            // FromGsm7 would mask the top bit and read C1 as 'A'; a value with such a code is not
            // septets and is returned as it came.
            if (c > 0x7F) return std::string(value);
            septets.push_back(static_cast<uint8_t>(c));
        }
        return kernel::ToUtf8(FromGsm7(septets));
    }
    return std::string(value);
}

size_t PrefixLength(std::string_view line) {
    constexpr std::string_view kLeads = "+^*%$#";
    if (line.size() < 3 || kLeads.find(line.front()) == std::string_view::npos) return 0;
    if (!std::isalpha(static_cast<unsigned char>(line[1]))) return 0;  // a name starts with a letter
    for (size_t i = 2; i < line.size() && i <= 24; ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ':') return i + 1;
        if (!std::isalnum(c) && c != '_' && c != ' ') return 0;
    }
    return 0;
}

std::string_view AfterPrefix(std::string_view line) {
    line.remove_prefix(PrefixLength(line));
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return line;
}

std::string_view Fields::Next() {
    if (!more_) return {};
    const size_t end = FieldEnd(rest_);
    std::string_view field = rest_.substr(0, end);
    // Only a field with no comma after it is the last. "a," leaves empty text with more_ still
    // true, so a second, empty field follows.
    if (end == rest_.size()) {
        more_ = false;
        rest_ = {};
    } else {
        rest_.remove_prefix(end + 1);
    }
    return Trim(field);
}

Fields& Fields::Skip(size_t n) {
    // Going past the last field has no effect, since Next then returns empty views.
    while (n-- > 0)
        Next();
    return *this;
}

}  // namespace kalvora::gsm::at
