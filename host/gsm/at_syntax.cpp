#include "host/gsm/at_syntax.h"

#include <charconv>
#include <climits>

namespace kalvora::gsm::at {
namespace {

std::string_view Trim(std::string_view s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Where the field that starts `text` ends: the first comma outside quotes, or the end.
size_t FieldEnd(std::string_view text) {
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
    if (text.empty()) return out;
    for (Fields f(text); f.More();)
        out.emplace_back(f.Next());
    return out;
}

std::optional<std::string> Unquote(std::string_view field) {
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
        if (text.starts_with("-")) return std::nullopt;
    }
    if (text.empty() || text.size() > 11) return std::nullopt;
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > INT_MAX || value < INT_MIN)
        return std::nullopt;
    return static_cast<int>(value);
}

std::vector<uint32_t> ParseRanges(std::string_view text) {
    std::vector<uint32_t> sets;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '(') {
            ++i;
            continue;
        }
        const size_t close = text.find(')', i);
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
    field = field.substr(0, field.find(')'));
    const size_t dash = field.find('-', 1);  // not the sign of the first value
    auto first = ParseInt(field.substr(0, dash));
    auto last = dash == std::string_view::npos ? first : ParseInt(field.substr(dash + 1));
    if (!first || !last || *last < *first) return std::nullopt;
    return Range{*first, *last};
}

std::string_view AfterPrefix(std::string_view line) {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && !line.empty() && line.front() == '+') line.remove_prefix(colon + 1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return line;
}

std::string_view Fields::Next() {
    if (!more_) return {};
    const size_t end = FieldEnd(rest_);
    std::string_view field = rest_.substr(0, end);
    if (end == rest_.size()) {
        more_ = false;
        rest_ = {};
    } else {
        rest_.remove_prefix(end + 1);
    }
    return Trim(field);
}

Fields& Fields::Skip(size_t n) {
    while (n-- > 0)
        Next();
    return *this;
}

}  // namespace kalvora::gsm::at
