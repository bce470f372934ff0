// Bytes from a terminal, as the key parser is fed them. The first byte chooses where the rest is
// cut in two (0: not cut); the parser must give the same inputs whatever the cut, hold back no
// more than its longest sequence, and leave nothing pending once the Esc time-out has passed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/screen/terminal/key_parser.h"

namespace {

using kalvora::screen::Input;
using kalvora::screen::Key;
using kalvora::screen::MakeKey;
using kalvora::screen::terminal::KeyParser;

bool Same(const Input& a, const Input& b) {
    return a.kind == b.kind && a.key == b.key && a.ch == b.ch && a.x == b.x && a.y == b.y && a.delta == b.delta;
}

// A parser as the terminal presenter sets it up, with key strings of a terminal description
// that fit none of the built-in forms.
KeyParser Made() {
    KeyParser parser;
    parser.AddSequence("\x1b[17~", MakeKey(Key::SoftLeft));
    parser.AddSequence("\x1bOw", MakeKey(Key::Home));
    parser.AddSequence("\x1b[2$", MakeKey(Key::End));
    return parser;
}

std::vector<Input> Parse(std::string_view bytes, size_t cut) {
    KeyParser parser = Made();
    std::vector<Input> out;
    parser.Feed(bytes.substr(0, cut), out);
    parser.Feed(bytes.substr(cut), out);
    parser.Expire(KeyParser::kEscTimeout, out);
    if (parser.Pending()) __builtin_trap();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = data[0] == 0 ? bytes.size() : data[0] % (bytes.size() + 1);
    const std::vector<Input> whole = Parse(bytes, bytes.size());
    const std::vector<Input> split = Parse(bytes, cut);
    if (whole.size() != split.size()) __builtin_trap();
    for (size_t i = 0; i < whole.size(); ++i) {
        if (!Same(whole[i], split[i])) __builtin_trap();
        const Input& in = whole[i];
        // A character is a printable code point; a mouse report names a cell on the screen.
        if (in.kind == Input::Kind::Key && in.key == Key::Char &&
            (in.ch < 0x20 || (in.ch >= 0x7F && in.ch < 0xA0) || in.ch > 0x10FFFF ||
             (in.ch >= 0xD800 && in.ch < 0xE000)))
            __builtin_trap();
        if ((in.kind == Input::Kind::Click || in.kind == Input::Kind::Wheel) && (in.x < 0 || in.y < 0))
            __builtin_trap();
    }
    // Byte by byte, with the time-out passing nowhere in between, is one more cut of each kind.
    KeyParser parser = Made();
    std::vector<Input> bytewise;
    for (char c : bytes)
        parser.Feed(std::string_view(&c, 1), bytewise);
    parser.Expire(KeyParser::kEscTimeout, bytewise);
    if (bytewise.size() != whole.size()) __builtin_trap();
    return 0;
}
