#include "host/screen/terminal/key_parser.h"

#include <charconv>

#include "host/kernel/utf.h"

namespace kalvora::screen::terminal {
namespace {

constexpr unsigned char kEsc = 0x1B;

Input ClickInput(int x, int y) {
    Input in;
    in.kind = Input::Kind::Click;
    in.x = x;
    in.y = y;
    return in;
}

Input WheelInput(int x, int y, int delta) {
    Input in = ClickInput(x, y);
    in.kind = Input::Kind::Wheel;
    in.delta = delta;
    return in;
}

// A mouse report's button code (SGR form, or X10 less 32) at a 0-based cell: button 1 pressed is
// a click, the wheel (64 up, 65 down) scrolls; Shift, Meta and Ctrl (4, 8, 16) may be held.
// Motion (32), releases and other buttons mean nothing here.
void MouseReport(int button, int x, int y, std::vector<Input>& out) {
    const int base = button & ~(4 | 8 | 16);
    if (base == 0)
        out.push_back(ClickInput(x, y));
    else if (base == 64)
        out.push_back(WheelInput(x, y, -1));
    else if (base == 65)
        out.push_back(WheelInput(x, y, 1));
}

// The numeric parameters of a CSI sequence ("1;5" -> {1, 5}); an empty field is 0.
std::vector<int> Params(std::string_view text) {
    std::vector<int> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string_view::npos) end = text.size();
        int value = 0;
        std::from_chars(text.data() + start, text.data() + end, value);
        out.push_back(value);
        start = end + 1;
    }
    return out;
}

// A key reported by its character code (CSI code u, and xterm's modifyOtherKeys form
// CSI 27 ; mod ; code ~). Control and Alt combinations of characters mean nothing here.
void CodeKey(int code, int modifiers, std::vector<Input>& out) {
    const bool ctrlOrAlt = modifiers > 1 && ((modifiers - 1) & (2 | 4)) != 0;
    switch (code) {
    case 13: out.push_back(MakeKey(Key::Action)); return;
    case 27: out.push_back(MakeKey(Key::Escape)); return;
    case 9: out.push_back(MakeKey((modifiers - 1) & 1 ? Key::BackTab : Key::Tab)); return;
    case 127:
    case 8: out.push_back(MakeKey(Key::Back)); return;
    default: break;
    }
    if (ctrlOrAlt) return;
    if (code == '[')
        out.push_back(MakeKey(Key::SoftLeft));
    else if (code == ']')
        out.push_back(MakeKey(Key::SoftRight));
    else if ((code >= 0x20 && code < 0x7F) ||
             (code >= 0xA0 && code <= 0x10FFFF && !kernel::IsSurrogate(static_cast<char32_t>(code))))
        out.push_back(MakeKey(Key::Char, static_cast<char32_t>(code)));
}

// A complete CSI sequence: `params` are the parameter bytes, `final` the last byte.
void CsiKey(std::string_view params, char final, std::vector<Input>& out) {
    if (!params.empty() && (params[0] == '<' || params[0] == '=' || params[0] == '>' || params[0] == '?')) {
        // SGR mouse report: ESC [ < button ; column ; row M (press) or m (release), 1-based.
        if (params[0] == '<' && final == 'M') {
            const std::vector<int> p = Params(params.substr(1));
            if (p.size() == 3 && p[1] >= 1 && p[2] >= 1) MouseReport(p[0], p[1] - 1, p[2] - 1, out);
        }
        return;  // other private reports (focus, device attributes) are swallowed
    }
    const std::vector<int> p = Params(params);
    switch (final) {
    case 'A': out.push_back(MakeKey(Key::Up)); return;
    case 'B': out.push_back(MakeKey(Key::Down)); return;
    case 'C': out.push_back(MakeKey(Key::Right)); return;
    case 'D': out.push_back(MakeKey(Key::Left)); return;
    case 'H': out.push_back(MakeKey(Key::Home)); return;
    case 'F': out.push_back(MakeKey(Key::End)); return;
    case 'Z': out.push_back(MakeKey(Key::BackTab)); return;    // Shift-Tab
    case 'P': out.push_back(MakeKey(Key::SoftLeft)); return;   // F1 with modifiers: CSI 1 ; m P
    case 'Q': out.push_back(MakeKey(Key::SoftRight)); return;  // F2 with modifiers: CSI 1 ; m Q
    case 'u': CodeKey(p[0], p.size() > 1 ? p[1] : 1, out); return;
    case '~':
        switch (p[0]) {
        case 1:
        case 7: out.push_back(MakeKey(Key::Home)); return;  // vt220, rxvt
        case 4:
        case 8: out.push_back(MakeKey(Key::End)); return;
        case 5: out.push_back(MakeKey(Key::PageUp)); return;
        case 6: out.push_back(MakeKey(Key::PageDown)); return;
        case 11: out.push_back(MakeKey(Key::SoftLeft)); return;  // rxvt, screen, PuTTY
        case 12: out.push_back(MakeKey(Key::SoftRight)); return;
        case 27:
            if (p.size() == 3) CodeKey(p[2], p[1], out);
            return;
        default: return;
        }
    default: return;
    }
}

// A complete SS3 sequence (ESC O [modifier digits] final): application-mode cursor and keypad
// keys and F1-F4.
void Ss3Key(char final, std::vector<Input>& out) {
    switch (final) {
    case 'A': out.push_back(MakeKey(Key::Up)); return;
    case 'B': out.push_back(MakeKey(Key::Down)); return;
    case 'C': out.push_back(MakeKey(Key::Right)); return;
    case 'D': out.push_back(MakeKey(Key::Left)); return;
    case 'P': out.push_back(MakeKey(Key::SoftLeft)); return;
    case 'Q': out.push_back(MakeKey(Key::SoftRight)); return;
    case 'M': out.push_back(MakeKey(Key::Action)); return;  // keypad Enter
    case 'H': out.push_back(MakeKey(Key::Home)); return;
    case 'F': out.push_back(MakeKey(Key::End)); return;
    default: break;
    }
    // The numeric keypad in application mode (vt100 and descendants): ESC O p .. ESC O y are
    // the digits, j..o the operators.
    static constexpr std::string_view kKeypad = "*+,-./0123456789";
    if (final >= 'j' && final <= 'y')
        out.push_back(MakeKey(Key::Char, static_cast<unsigned char>(kKeypad[final - 'j'])));
}

bool IsParamByte(unsigned char c) {
    return c >= 0x30 && c <= 0x3F;
}
bool IsIntermediateByte(unsigned char c) {
    return c >= 0x20 && c <= 0x2F;
}
bool IsFinalByte(unsigned char c) {
    return c >= 0x40 && c <= 0x7E;
}

}  // namespace

void KeyParser::AddSequence(std::string sequence, Input input) {
    if (sequence.size() < 2 || static_cast<unsigned char>(sequence[0]) != kEsc || sequence.size() > kMaxSequence)
        return;
    extra_.emplace_back(std::move(sequence), std::move(input));
}

void KeyParser::Feed(std::string_view bytes, std::vector<Input>& out) {
    for (char c : bytes)
        Byte(static_cast<unsigned char>(c), out);
}

void KeyParser::Expire(std::chrono::milliseconds elapsed, std::vector<Input>& out) {
    if ((pending_.empty() && !discarding_) || elapsed < kEscTimeout) return;
    discarding_ = false;
    if (pending_.size() == 1 && static_cast<unsigned char>(pending_[0]) == kEsc) out.push_back(MakeKey(Key::Escape));
    pending_.clear();
}

void KeyParser::Byte(unsigned char byte, std::vector<Input>& out) {
    if (discarding_) {
        // Inside an overlong sequence: skip to its final byte (or the next ESC).
        if (byte >= 0x40 && byte <= 0x7E) {
            discarding_ = false;
        } else if (byte == kEsc) {
            discarding_ = false;
            pending_ += static_cast<char>(byte);
        }
        return;
    }
    if (!pending_.empty() && static_cast<unsigned char>(pending_[0]) == kEsc) {
        pending_ += static_cast<char>(byte);
        switch (TrySequence(out)) {
        case Match::Done: pending_.clear(); return;
        case Match::Incomplete:
            if (pending_.size() > kMaxSequence) {
                pending_.clear();
                discarding_ = true;
            }
            return;
        case Match::Invalid:
            if (pending_.size() == 2) {
                // ESC followed by something that starts no sequence: the Esc key was
                // pressed on its own, then another key.
                pending_.clear();
                out.push_back(MakeKey(Key::Escape));
                Byte(byte, out);
            } else {
                // A sequence broken off; a new ESC starts the next one.
                pending_.clear();
                if (byte == kEsc) pending_ += static_cast<char>(byte);
            }
            return;
        }
    }
    if (!pending_.empty()) {  // inside a UTF-8 character
        if ((byte & 0xC0) == 0x80) {
            pending_ += static_cast<char>(byte);
            if (TryUtf8(out) != Match::Incomplete) pending_.clear();
            return;
        }
        pending_.clear();  // truncated character: dropped
    }
    if (byte == kEsc) {
        pending_ += static_cast<char>(byte);
        return;
    }
    if (byte >= 0x80) {
        pending_ += static_cast<char>(byte);
        if (TryUtf8(out) != Match::Incomplete) pending_.clear();
        return;
    }
    switch (byte) {
    case '\r':
    case '\n': out.push_back(MakeKey(Key::Action)); return;
    case 0x7F:
    case 0x08: out.push_back(MakeKey(Key::Back)); return;
    case '\t': out.push_back(MakeKey(Key::Tab)); return;
    case '[': out.push_back(MakeKey(Key::SoftLeft)); return;
    case ']': out.push_back(MakeKey(Key::SoftRight)); return;
    default: break;
    }
    if (byte >= 0x20 && byte < 0x7F) out.push_back(MakeKey(Key::Char, byte));
    // Other control characters (Ctrl combinations) mean nothing here.
}

KeyParser::Match KeyParser::TrySequence(std::vector<Input>& out) {
    bool prefixOfExtra = false;
    for (const auto& [sequence, input] : extra_) {
        if (sequence == pending_) {
            out.push_back(input);
            return Match::Done;
        }
        if (sequence.size() > pending_.size() && sequence.compare(0, pending_.size(), pending_) == 0)
            prefixOfExtra = true;
    }
    const auto orExtra = [&](Match m) { return m == Match::Invalid && prefixOfExtra ? Match::Incomplete : m; };

    const std::string_view s = pending_;
    if (s.size() < 2) return Match::Incomplete;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s[1] == '[') {
        if (s.size() == 2) return Match::Incomplete;
        if (s[2] == '[') {  // Linux console: ESC [ [ A .. ESC [ [ E are F1 .. F5
            if (s.size() == 3) return Match::Incomplete;
            if (s[3] == 'A')
                out.push_back(MakeKey(Key::SoftLeft));
            else if (s[3] == 'B')
                out.push_back(MakeKey(Key::SoftRight));
            return Match::Done;
        }
        if (s[2] == 'M') {  // X10 mouse report: ESC [ M button+32 column+33 row+33
            if (s.size() < 6) return Match::Incomplete;
            if (at(4) > 32 && at(5) > 32) MouseReport(at(3) - 32, at(4) - 33, at(5) - 33, out);
            return Match::Done;
        }
        size_t i = 2;
        while (i < s.size() && IsParamByte(at(i)))
            ++i;
        const size_t paramEnd = i;
        while (i < s.size() && IsIntermediateByte(at(i)))
            ++i;
        if (i == s.size()) return Match::Incomplete;
        if (!IsFinalByte(at(i))) return orExtra(Match::Invalid);
        if (i + 1 != s.size()) return Match::Invalid;                     // cannot happen: fed byte by byte
        if (paramEnd == i) CsiKey(s.substr(2, paramEnd - 2), s[i], out);  // intermediates: unknown form
        return Match::Done;
    }
    if (s[1] == 'O') {
        size_t i = 2;
        while (i < s.size() && ((at(i) >= '0' && at(i) <= '9') || s[i] == ';'))
            ++i;
        if (i == s.size()) return Match::Incomplete;
        if (!IsFinalByte(at(i))) return orExtra(Match::Invalid);
        Ss3Key(s[i], out);
        return Match::Done;
    }
    return orExtra(Match::Invalid);
}

KeyParser::Match KeyParser::TryUtf8(std::vector<Input>& out) {
    if (kernel::IsUtf8Prefix(pending_)) return Match::Incomplete;
    size_t i = 0;
    const char32_t cp = kernel::DecodeUtf8At(pending_, i);
    if (cp == kernel::kIllFormed || i != pending_.size()) return Match::Invalid;
    if (cp >= 0xA0) out.push_back(MakeKey(Key::Char, cp));  // C1 controls mean nothing
    return Match::Done;
}

}  // namespace kalvora::screen::terminal
