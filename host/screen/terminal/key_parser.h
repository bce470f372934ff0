// Turns the bytes a terminal sends into abstract input: keys, printable characters and mouse
// clicks. A pure state machine: it owns no descriptor and reads no clock. The caller feeds the
// bytes as they arrive and tells it how much time has passed without input, so that a lone Esc
// can be told from the start of an escape sequence.
//
// Recognised, whatever the terminal description says:
//   F1 / '['            SoftLeft   ESC O P, ESC [ 11 ~, ESC [ 1 ; m P, ESC [ [ A, ESC O m P
//   F2 / ']'            SoftRight  ESC O Q, ESC [ 12 ~, ESC [ 1 ; m Q, ESC [ [ B, ESC O m Q
//   Enter               Action     CR, LF, ESC O M (keypad), CSI 13 u, CSI 27 ; m ; 13 ~
//   Backspace           Back       DEL, BS, CSI 127 u
//   Esc                 Escape     a lone ESC after the time-out, CSI 27 u
//   Tab, Shift-Tab      Tab, BackTab  HT, CSI Z, CSI 9 u (Shift: CSI 9 ; 2 u)
//   arrows, PgUp, PgDn             CSI/SS3 A B C D (any modifiers), CSI 5 ~, CSI 6 ~
//   Home, End                      CSI/SS3 H F, CSI 1 ~ / 7 ~, CSI 4 ~ / 8 ~
//   mouse: button 1 press (Click), wheel (Wheel): ESC [ M b x y (X10 form) and
//                                  ESC [ < b ; x ; y M (SGR form, any column)
// Other complete escape sequences (Insert, focus reports, other function keys) are
// swallowed whole rather than leaking their bytes as characters. Sequences from the terminal
// description that fit none of these forms can be added with AddSequence.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "host/screen/presenter.h"

namespace kalvora::screen::terminal {

class KeyParser {
public:
    // How long a lone Esc waits for the rest of a sequence before it counts as Esc. Terminals
    // write a whole sequence at once, so a short wait is enough locally and through tmux.
    static constexpr std::chrono::milliseconds kEscTimeout{25};
    // Longest escape sequence kept; anything longer is garbage and is dropped.
    static constexpr size_t kMaxSequence = 32;

    // Adds an escape sequence (starting with ESC) that means `input`, e.g. a key string of the
    // terminal description. Checked before the built-in forms.
    void AddSequence(std::string sequence, Input input);

    // Feeds bytes that have just arrived; appends what they complete to out.
    void Feed(std::string_view bytes, std::vector<Input>& out);

    // Reports that `elapsed` has passed since the last Feed with no further bytes. When that
    // reaches kEscTimeout, a pending lone Esc becomes Escape and any other unfinished sequence or
    // character is dropped.
    void Expire(std::chrono::milliseconds elapsed, std::vector<Input>& out);

    // True while bytes are held back waiting for the rest of a sequence or character.
    bool Pending() const { return !pending_.empty() || discarding_; }

private:
    enum class Match { Incomplete, Done, Invalid };

    void Byte(unsigned char byte, std::vector<Input>& out);
    Match TrySequence(std::vector<Input>& out);
    Match TryUtf8(std::vector<Input>& out);

    std::string pending_;      // an unfinished escape sequence (starts with ESC) or UTF-8 character
    bool discarding_ = false;  // skipping the rest of an overlong sequence
    std::vector<std::pair<std::string, Input>> extra_;
};

}  // namespace kalvora::screen::terminal
