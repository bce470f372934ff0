/*
 * Reads registry export text into a document of sections and items, answers lookups, edits it and
 * writes it back. Parse decodes the bytes to UTF-8, splits them into lines and lets Parser sort
 * these into items; Serialize joins the stored lines again without looking at the parsed fields.
 * The sections act like a script run from top to bottom, where a later one adds to or removes what
 * came before, so the lookups and SetValue search from the end backwards. An edit must keep an
 * item's lines in step with its type and data, for which it calls FormatValue.
 */
#include "host/registry/reg_format.h"

#include <algorithm>
#include <cstdio>

#include "host/kernel/utf.h"

namespace kalvora::registry {
namespace {

constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegBinary = 3;
constexpr std::uint32_t kRegDword = 4;
// Longest line FormatValue writes, the continuation backslash included.
constexpr std::size_t kLineWidth = 80;

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsSpace(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// 1 to 8 hex digits, the whole of `s`.
std::optional<std::uint32_t> ParseHex32(std::string_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// Low byte first, as registry strings are stored: the letter A with its terminator gives 41 00 00
// 00.
std::vector<std::uint8_t> Utf16Bytes(std::u16string_view text, bool terminate) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2 + 2);
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xff));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (terminate) out.insert(out.end(), {0, 0});
    return out;
}

// A quoted text starting at s[pos] == '"', with the escapes \\ and \". On success `pos` is just
// past the closing quote.
std::optional<std::string> ParseQuoted(std::string_view s, std::size_t& pos) {
    std::string out;
    std::size_t i = pos + 1;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            // The text "C:\\x" is read as C:\x. A backslash before another character, or at the
            // end of the line, is refused rather than taken literally.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) return std::nullopt;
            out.push_back(s[i + 1]);
            i += 2;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return std::nullopt;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

bool PathEqual(const KeyPath& a, const KeyPath& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!EqualNoCase(a[i], b[i])) return false;
    return true;
}

// `prefix` is `key` or one of its parents.
bool IsPrefix(const KeyPath& prefix, const KeyPath& key) {
    // Compared part by part, so A\B is under A but AB is not; the empty path is a prefix of each
    // key.
    if (prefix.size() > key.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!EqualNoCase(prefix[i], key[i])) return false;
    return true;
}

// Sorts the lines into doc in one pass. Run walks them, and Header and Value store what they read
// in doc; the first failure fills error and ends the pass, leaving doc incomplete.
struct Parser {
    std::vector<std::string> lines;
    Document doc;
    ParseError error;

    // Lines count from 0 here and from 1 in the error, so 0 stays free for faults of the whole
    // file, as Damaged reports them.
    bool Fail(std::size_t index, std::string reason) {
        error = {index + 1, std::move(reason)};
        return false;
    }

    std::vector<Item>& Container() { return doc.sections.empty() ? doc.preamble : doc.sections.back().items; }

    bool Header(std::size_t index, std::string_view t) {
        // The last bracket closes the header, so a key name may hold one itself: [R\a]b] names the
        // key a]b under R.
        std::size_t close = t.rfind(']');
        if (close == std::string_view::npos) return Fail(index, "key header without ]");
        if (!TrimLeft(t.substr(close + 1)).empty()) return Fail(index, "text after the key header");
        std::string_view inner = t.substr(1, close - 1);
        Section section;
        section.header = lines[index];
        if (!inner.empty() && inner.front() == '-') {
            section.removal = true;
            inner.remove_prefix(1);
        }
        // For [-R\A\B] the root is R and the loop below collects A and B: each round cuts up to
        // the backslash and looks for the next. A trailing backslash leaves an empty part and
        // fails.
        std::size_t slash = inner.find('\\');
        std::string_view root = inner.substr(0, slash);
        if (root.empty()) return Fail(index, "key header without a root");
        // Keys under another root keep their lines for Serialize, but as currentUser is not set
        // for them the lookups pass over them.
        if (root.size() == kCurrentUser.size() && StartsWithNoCase(root, kCurrentUser)) {
            section.currentUser = true;
            while (slash != std::string_view::npos) {
                inner.remove_prefix(slash + 1);
                slash = inner.find('\\');
                std::string_view part = inner.substr(0, slash);
                if (part.empty()) return Fail(index, "empty key name in the path");
                section.path.push_back(*kernel::FromUtf8Strict(part));  // the whole text was checked as UTF-8
            }
        }
        doc.sections.push_back(std::move(section));
        return true;
    }

    // A hex list from `rest` of line `index` on, joined over "\" continuation lines.
    bool HexList(std::size_t& index, std::string_view rest, std::vector<std::uint8_t>& out) {
        std::string joined;
        std::string_view part = TrimRight(rest);
        while (!part.empty() && part.back() == '\\') {
            part.remove_suffix(1);
            joined.append(part);
            if (++index >= lines.size()) return Fail(index - 1, "hex list continued past the end");
            part = TrimRight(TrimLeft(lines[index]));
        }
        joined.append(part);
        std::string_view list = TrimRight(TrimLeft(joined));
        // No bytes at all is a valid list: hex: stands for empty data.
        if (list.empty()) return true;
        while (true) {
            std::size_t comma = list.find(',');
            std::string_view token = TrimRight(TrimLeft(list.substr(0, comma)));
            // One or two digits a byte, so a is read as 0a. A comma at the end leaves an empty
            // token and fails.
            if (token.empty() || token.size() > 2) return Fail(index, "bad byte in hex list");
            std::optional<std::uint32_t> byte = ParseHex32(token);
            if (!byte) return Fail(index, "bad byte in hex list");
            out.push_back(static_cast<std::uint8_t>(*byte));
            if (comma == std::string_view::npos) return true;
            list.remove_prefix(comma + 1);
        }
    }

    bool Value(std::size_t& index, std::string_view t) {
        if (doc.sections.empty()) return Fail(index, "value before the first key");
        std::size_t start = index;
        Item item;
        item.kind = Item::Kind::Value;
        std::size_t pos = 0;
        // @ is the unnamed default value, stored under an empty name; a quoted empty name ends up
        // the same.
        if (t.front() == '@') {
            pos = 1;
        } else {
            std::optional<std::string> name = ParseQuoted(t, pos);
            if (!name) return Fail(index, "bad value name");
            item.name = *kernel::FromUtf8Strict(*name);
        }
        std::string_view rest = TrimLeft(t.substr(pos));
        if (rest.empty() || rest.front() != '=') return Fail(index, "value without =");
        rest = TrimLeft(rest.substr(1));
        if (rest.empty()) return Fail(index, "value without data");

        if (rest.front() == '-') {
            if (!TrimLeft(rest.substr(1)).empty()) return Fail(index, "text after =-");
            item.kind = Item::Kind::Removal;
        } else if (rest.front() == '"') {
            std::size_t end = 0;
            std::optional<std::string> text = ParseQuoted(rest, end);
            if (!text) return Fail(index, "bad string value");
            if (!TrimLeft(rest.substr(end)).empty()) return Fail(index, "text after the string value");
            item.type = kRegSz;
            item.data = Utf16Bytes(*kernel::FromUtf8Strict(*text), true);
        } else if (StartsWithNoCase(rest, "dword:")) {
            // Only the right side is trimmed, so a space after the colon is an error. dword:1
            // gives the bytes 01 00 00 00.
            std::optional<std::uint32_t> v = ParseHex32(TrimRight(rest.substr(6)));
            if (!v) return Fail(index, "bad dword value");
            item.type = kRegDword;
            for (int i = 0; i < 4; ++i)
                item.data.push_back(static_cast<std::uint8_t>(*v >> (8 * i)));
        } else if (StartsWithNoCase(rest, "hex:")) {
            item.type = kRegBinary;
            if (!HexList(index, rest.substr(4), item.data)) return false;
        } else if (StartsWithNoCase(rest, "hex(")) {
            std::size_t close = rest.find("):");
            if (close == std::string_view::npos) return Fail(index, "bad hex(N): type");
            // The number in the brackets is hexadecimal: hex(2): gives type 2, hex(10): type 16.
            std::optional<std::uint32_t> type = ParseHex32(rest.substr(4, close - 4));
            if (!type) return Fail(index, "bad hex(N): type");
            item.type = *type;
            if (!HexList(index, rest.substr(close + 2), item.data)) return false;
        } else {
            return Fail(index, "unknown value data");
        }
        // The source lines are kept as read, continuation lines included, so that Serialize
        // repeats the value's layout.
        item.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(start),
                          lines.begin() + static_cast<std::ptrdiff_t>(index) + 1);
        doc.sections.back().items.push_back(std::move(item));
        return true;
    }

    bool Run() {
        std::string_view version = TrimRight(lines[0]);
        if (version != kVersion5 && version != kVersion4) return Fail(0, "no version line");
        doc.version = lines[0];
        for (std::size_t i = 1; i < lines.size(); ++i) {
            std::string_view t = TrimLeft(lines[i]);
            if (t.empty() || t.front() == ';') {
                Item text;
                text.lines.push_back(lines[i]);
                Container().push_back(std::move(text));
            } else if (t.front() == '[') {
                if (!Header(i, t)) return false;
            } else if (t.front() == '"' || t.front() == '@') {
                if (!Value(i, t)) return false;
            } else {
                return Fail(i, "unrecognised line");
            }
        }
        return true;
    }
};

ParseOutcome Damaged(std::string reason) {
    return {std::nullopt, {0, std::move(reason)}};
}

// The bytes are a string and its terminator, and nothing in it would break a line of the file.
std::optional<std::string> StringForm(const std::vector<std::uint8_t>& data) {
    if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
    std::u16string text;
    // Stops before the last two bytes, the terminator. A zero or line break further in is refused,
    // and FormatValue then writes the bytes as hex(1).
    for (std::size_t i = 0; i + 2 < data.size(); i += 2) {
        char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c < 0x20 || c == 0x7F) return std::nullopt;
        text.push_back(c);
    }
    if (data[data.size() - 2] != 0 || data[data.size() - 1] != 0) return std::nullopt;
    return kernel::ToUtf8Strict(text);
}

}  // namespace

// Simple upper-casing for ASCII, Latin, Greek and Cyrillic letters; characters outside the ranges
// come back unchanged. One unit gives one unit, so EqualNoCase can compare lengths first.
char16_t FoldCase(char16_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    // 0xF7 is the division sign, which sits among the lower-case letters but has no upper case.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
    if (c == 0xFF) return 0x178;
    // Here upper case is even and lower case the odd number after it, so clearing the low bit
    // folds both: 0x101 gives 0x100.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return static_cast<char16_t>(c & ~1u);
    // The pairs are the other way round, odd upper case first: 0x13A gives 0x139.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return (c % 2 == 0) ? static_cast<char16_t>(c - 1) : c;
    // Final sigma shares its upper case with the ordinary one, 0x3C3; the subtraction below would
    // give 0x3A2, which is no letter.
    if (c == 0x3C2) return 0x3A3;
    if (c >= 0x3B1 && c <= 0x3CB) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
    if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
    return c;
}

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

namespace {

bool IsUtf8(std::string_view text) {
    return kernel::FromUtf8Strict(text).has_value();
}

}  // namespace

ParseOutcome Parse(std::string_view bytes) {
    if (bytes.empty()) return {Document{}, {}};
    Document doc;
    std::string text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        doc.encoding = Encoding::Utf16LeBom;
        bytes.remove_prefix(2);
        if (bytes.size() % 2 != 0) return Damaged("UTF-16 file of odd length");
        std::u16string units(bytes.size() / 2, u'\0');
        for (std::size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                             (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
        std::optional<std::string> utf8 = kernel::ToUtf8Strict(units);
        if (!utf8) return Damaged("not UTF-16");
        text = std::move(*utf8);
    } else {
        if (bytes.starts_with("\xEF\xBB\xBF")) {
            doc.encoding = Encoding::Utf8Bom;
            bytes.remove_prefix(3);
        }
        if (!IsUtf8(bytes)) return Damaged("not UTF-8");
        text.assign(bytes);
    }
    // Runs on the decoded text, so the zero high bytes of UTF-16 do not trip it.
    if (text.find('\0') != std::string::npos) return Damaged("zero byte in the text");
    // Serialize ends each line with a line end, so a last line without one could not be written
    // back unchanged.
    if (text.empty() || text.back() != '\n') return Damaged("the file ends within a line");

    // The first line decides the line ends. In a CR LF document each line loses one CR before its
    // LF; anywhere else a CR is part of the line (and counts as white space), so that writing the
    // document back gives the same lines again.
    Parser parser;
    const std::size_t firstEnd = text.find('\n');
    doc.crlf = firstEnd > 0 && text[firstEnd - 1] == '\r';
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        std::string line = text.substr(begin, end - begin);
        if (doc.crlf && !line.empty() && line.back() == '\r') line.pop_back();
        parser.lines.push_back(std::move(line));
        begin = end + 1;
    }
    parser.doc = std::move(doc);
    if (!parser.Run()) return {std::nullopt, parser.error};
    return {std::move(parser.doc), {}};
}

std::string Serialize(const Document& document) {
    const char* eol = document.crlf ? "\r\n" : "\n";
    std::string out = document.version + eol;
    auto items = [&](const std::vector<Item>& list) {
        for (const Item& item : list)
            for (const std::string& line : item.lines)
                out.append(line).append(eol);
    };
    items(document.preamble);
    for (const Section& section : document.sections) {
        out.append(section.header).append(eol);
        items(section.items);
    }
    switch (document.encoding) {
    case Encoding::Utf8: return out;
    case Encoding::Utf8Bom: return "\xEF\xBB\xBF" + out;
    case Encoding::Utf16LeBom: {
        std::optional<std::u16string> units = kernel::FromUtf8Strict(out);
        std::string bytes = "\xFF\xFE";
        if (!units) return bytes;  // cannot happen: every line was read or formatted as UTF-8
        for (char16_t c : *units) {
            bytes.push_back(static_cast<char>(c & 0xff));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        return bytes;
    }
    }
    return out;
}

std::string KeyName(const KeyPath& key) {
    std::string name(kCurrentUser);
    for (const std::u16string& part : key)
        name.append("\\").append(kernel::ToUtf8Strict(part).value_or("?"));
    return name;
}

// Gives lines, without their line ends, that Parse reads back to the same type and data. The short
// forms are used only when they hold the data in full: a dword of other than four bytes goes out
// as hex(4).
std::vector<std::string> FormatValue(std::u16string_view name, std::uint32_t type,
                                     const std::vector<std::uint8_t>& data) {
    std::string line = name.empty() ? std::string("@") : Quote(kernel::ToUtf8Strict(name).value_or("?"));
    line.push_back('=');
    if (type == kRegSz) {
        if (std::optional<std::string> text = StringForm(data)) return {line + Quote(*text)};
    }
    if (type == kRegDword && data.size() == 4) {
        char buf[16];
        std::uint32_t v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<std::uint32_t>(data[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08x", v);
        return {line + buf};
    }
    if (type == kRegBinary) {
        line.append("hex:");
    } else {
        char buf[24];
        std::snprintf(buf, sizeof buf, "hex(%x):", type);
        line.append(buf);
    }
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < data.size(); ++i) {
        char token[4];
        std::snprintf(token, sizeof token, "%02x%s", data[i], i + 1 < data.size() ? "," : "");
        // A continuation line starts with two spaces and takes 25 bytes at three characters each,
        // 77 in all; the next token would pass 78, so the line is closed with a backslash.
        if (line.size() + std::char_traits<char>::length(token) > kLineWidth - 2) {
            lines.push_back(line + "\\");
            line = "  ";
        }
        line.append(token);
    }
    lines.push_back(std::move(line));
    return lines;
}

// The latest section that matters decides. With [R\A\B] followed by [-R\A], key A is gone; in the
// other order it exists, because a section creates the parents of its key too.
bool KeyExists(const Document& document, const KeyPath& key) {
    if (key.empty()) return true;
    for (auto s = document.sections.rbegin(); s != document.sections.rend(); ++s) {
        if (!s->currentUser) continue;
        if (s->removal && IsPrefix(s->path, key)) return false;
        if (!s->removal && IsPrefix(key, s->path)) return true;
    }
    return false;
}

// The result points into document and may be void once items or sections are added. Null stands
// for both never set and removed later.
const Item* FindValue(const Document& document, const KeyPath& key, std::u16string_view name) {
    for (auto s = document.sections.rbegin(); s != document.sections.rend(); ++s) {
        if (!s->currentUser) continue;
        if (s->removal && IsPrefix(s->path, key)) return nullptr;
        if (s->removal || !PathEqual(s->path, key)) continue;
        for (auto it = s->items.rbegin(); it != s->items.rend(); ++it) {
            if (it->kind == Item::Kind::Text || !EqualNoCase(it->name, name)) continue;
            // The first match from the end settles it: a removal item hides the values above it.
            return it->kind == Item::Kind::Value ? &*it : nullptr;
        }
    }
    return nullptr;
}

namespace {

void AppendSection(Document& document, const KeyPath& key) {
    // This reference may dangle once a section is pushed, so the blank line goes in first.
    std::vector<Item>& last = document.sections.empty() ? document.preamble : document.sections.back().items;
    bool blank = !last.empty() && last.back().kind == Item::Kind::Text && last.back().lines.size() == 1 &&
                 TrimLeft(last.back().lines[0]).empty();
    if (!blank) last.push_back(Item{Item::Kind::Text, {""}, {}, 0, {}});
    Section section;
    section.header = "[" + KeyName(key) + "]";
    section.currentUser = true;
    section.path = key;
    // The closing blank line also lets the next AppendSection see that it needs to add none.
    section.items.push_back(Item{Item::Kind::Text, {""}, {}, 0, {}});
    document.sections.push_back(std::move(section));
}

}  // namespace

bool AddKey(Document& document, const KeyPath& key) {
    if (KeyExists(document, key)) return false;
    AppendSection(document, key);
    return true;
}

// Overwrites the value where it stands if it is still in force, keeping its place and the spelling
// of its name; else adds it to the latest live section of the key, or to a new one at the end.
void SetValue(Document& document, const KeyPath& key, std::u16string_view name, std::uint32_t type,
              std::vector<std::uint8_t> data) {
    Section* live = nullptr;  // the latest section of the key that no removal follows
    bool removed = false;
    for (auto s = document.sections.rbegin(); s != document.sections.rend() && !removed; ++s) {
        if (!s->currentUser) continue;
        // Sections above this removal no longer count, so a value there must not be changed: it
        // would still be deleted.
        if (s->removal && IsPrefix(s->path, key)) break;
        if (s->removal || !PathEqual(s->path, key)) continue;
        if (!live) live = &*s;
        for (auto it = s->items.rbegin(); it != s->items.rend(); ++it) {
            if (it->kind == Item::Kind::Text || !EqualNoCase(it->name, name)) continue;
            if (it->kind == Item::Kind::Removal) {
                // Ends both loops. The value goes into live, which is this section or a later one,
                // and behind its last item, so the removal cannot undo it.
                removed = true;
                break;
            }
            it->type = type;
            it->lines = FormatValue(it->name, type, data);
            it->data = std::move(data);
            return;
        }
    }
    if (!live) {
        AppendSection(document, key);
        live = &document.sections.back();
    }
    // Braces evaluate from left to right, so FormatValue reads data before it is moved.
    Item item{Item::Kind::Value, FormatValue(name, type, data), std::u16string(name), type, std::move(data)};
    // Finds the last item that is not text; base() is the place right after it. The value thus
    // goes before the trailing blank line, or to the front if the section holds text only.
    auto after = std::find_if(live->items.rbegin(), live->items.rend(),
                              [](const Item& i) { return i.kind != Item::Kind::Text; });
    live->items.insert(after.base(), std::move(item));
}

}  // namespace kalvora::registry
