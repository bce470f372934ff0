// The registry file format: a `.reg` text document, parsed from bytes and written back to bytes.
// Pure: no descriptor, no global state. The file layer (store.h) and the fuzz target build on it.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Kalvora]
//   "DestPhoneNumber"=hex:2b,00,31,00,32,00,00
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000002a
//   "Other"=hex(7):41,00,00,00,   <- a list too long for one line ends in a backslash here
//     00,00                         <- and goes on in the next line
//
// Every line that is not rewritten is kept as it was read: comments, blank lines, sections of other
// roots, values this system never touches, their order and spelling. Only a value that is set is
// formatted anew, and only a key that is added gets a new header line. The document remembers its
// encoding (UTF-8, UTF-8 with a byte-order mark, UTF-16 LE with a byte-order mark as Windows'
// own export writes it) and its line ends (LF or CR LF) and is written back the same way.
//
// Semantics follow an import of the file from top to bottom: a later assignment of a value wins over
// an earlier one, `"Name"=-` removes a value, a `[-KEY]` section removes the key and its sub-keys, and
// a section for a key implies that its parents exist. Key paths and value names compare without
// regard to case (simple upper-case mapping of Latin, Greek and Cyrillic letters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::registry {

// A key below HKEY_CURRENT_USER, one element per level ("Software", "Kalvora"); empty is the root.
using KeyPath = std::vector<std::u16string>;

enum class Encoding : std::uint8_t { Utf8, Utf8Bom, Utf16LeBom };

struct Item {
    enum class Kind : std::uint8_t {
        Text,     // blank line or comment
        Value,    // "Name"=data
        Removal,  // "Name"=-
    };
    Kind kind = Kind::Text;
    std::vector<std::string> lines;  // the item's text (UTF-8, no line ends); continuation lines too
    std::u16string name;             // Value and Removal; empty for the default value "@"
    std::uint32_t type = 0;          // Value: REG_SZ, REG_BINARY, ...
    std::vector<std::uint8_t> data;  // Value: the bytes as a query returns them
};

struct Section {
    std::string header;        // the header line as written, "[HKEY_CURRENT_USER\Software]"
    bool removal = false;      // "[-...]": removes the key and everything below it
    bool currentUser = false;  // under HKEY_CURRENT_USER; other roots are kept but never looked at
    KeyPath path;              // below the root (currentUser only)
    std::vector<Item> items;
};

struct Document {
    Encoding encoding = Encoding::Utf8;
    bool crlf = false;
    std::string version = "Windows Registry Editor Version 5.00";
    std::vector<Item> preamble;  // Text items between the version line and the first section
    std::vector<Section> sections;
};

struct ParseError {
    std::size_t line = 0;  // 1-based; 0 for the whole file (encoding, truncation)
    std::string reason;
};

// A parse yields either a document or the reason the bytes are not one (`document` is empty then).
struct ParseOutcome {
    std::optional<Document> document;
    ParseError error;
};

// The version lines this system reads; new documents carry the first.
inline constexpr std::string_view kVersion5 = "Windows Registry Editor Version 5.00";
inline constexpr std::string_view kVersion4 = "REGEDIT4";
inline constexpr std::string_view kCurrentUser = "HKEY_CURRENT_USER";

// Zero bytes are an empty document (a file that was created but never written). Anything else must
// be a whole document: the version line first, every line recognised, the last line ended by a line
// feed (a file cut short in the middle of a line is damaged, not read as far as it goes).
ParseOutcome Parse(std::string_view bytes);
std::string Serialize(const Document& document);

// Lookup and change, with the import semantics above.
bool KeyExists(const Document& document, const KeyPath& key);
// The item that gives the value its current content, or null when the value does not exist.
const Item* FindValue(const Document& document, const KeyPath& key, std::u16string_view name);
// Adds a section for `key` at the end when the key does not exist; returns whether it did.
bool AddKey(Document& document, const KeyPath& key);
// Creates or replaces a value. A value that exists is rewritten where it stands (keeping its
// name's spelling); a new one goes after the last value of the key's latest section, or into a
// new section at the end.
void SetValue(Document& document, const KeyPath& key, std::u16string_view name, std::uint32_t type,
              std::vector<std::uint8_t> data);

// The lines a value is written as: strings as "text" when the bytes are exactly a string and its
// terminator, 4-byte REG_DWORD as dword:, REG_BINARY as hex:, everything else as hex(N):, long hex
// lists continued with "\" so that no line exceeds 80 characters.
std::vector<std::string> FormatValue(std::u16string_view name, std::uint32_t type,
                                     const std::vector<std::uint8_t>& data);
// "HKEY_CURRENT_USER\A\B" for a section header of `key`.
std::string KeyName(const KeyPath& key);

// Text helpers shared with the API layer.
// Simple case folding used for key and value names.
char16_t FoldCase(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace kalvora::registry
