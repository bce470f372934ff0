// The host's own word to the user, apart from the program's log: what the host did ("Device
// clock set to ..."), what it refused and why, and which modem profile is in use. The renderer
// shows the notice in the status row (the strip under the log) whenever no wait is shown there,
// and the tag in the title bar beside the clock. The program never sees either.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvora::notice {

// Replaces the status row's notice. It stays until the next command starts (Clear) or another
// notice replaces it. The screen is redrawn soon after. Write the most important first, in
// clauses joined by ", ": a row too narrow for the whole text shows the clauses that fit.
// `brief`, when given, is the same said for a row too narrow for `text`, the most telling part
// first (a clock setting's source before its time).
void Set(std::string text, std::string brief = {});
// Removes the notice (the window manager calls it when a command reaches the main dialog).
void Clear();
// The notice shown now; empty when none.
const std::string& Current();
// The notice as a row of `cols` columns shows it (see Fit).
std::string Fitted(size_t cols);

// What a row of `cols` columns shows of a notice: `text` when it fits; else `brief` (or `text`
// when there is none) with its last clauses (", "-joined) left out, whole, until it fits with
// the mark "…" after it; a first clause too long alone is cut and marked the same. A notice is
// never cut without the mark. Columns are counted as characters (UTF-8 code points).
std::string Fit(std::string_view text, std::string_view brief, size_t cols);

// A refusal the user must hear of even when nobody looks at the screen: it becomes the notice,
// and goes to stderr as "kalvora: TEXT" (later, see HoldStderr, while the terminal presenter owns
// the terminal).
void Warn(const std::string& text);
// A refusal that fails the command's step: said as Warn says it, and the run ends with exit
// status 1 (StepFailed) as after a failure in the program's log.
void Fail(const std::string& text);
bool StepFailed();

// While held, warnings are kept instead of written: stderr is the screen the terminal presenter
// draws on. Releasing writes the kept ones, in order.
void HoldStderr(bool hold);

// A short word shown in the title bar for the whole run, e.g. "emulator"; empty for none.
void SetTag(std::string tag);
const std::string& Tag();

}  // namespace kalvora::notice
