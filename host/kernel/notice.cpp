/*
 * Keeps one notice, its short form and a tag in a single static state, and fits the notice to a
 * row's width on request. A warning takes two paths: it replaces the notice through Set, and it
 * goes to stderr at once or waits in a queue until HoldStderr(false) drains it. Clear empties the
 * notice but leaves that queue alone.
 */
#include "host/kernel/notice.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "host/kernel/trace.h"
#include "host/kernel/visible.h"
#include "host/kernel/wait.h"

namespace kalvora::notice {
namespace {

struct State {
    std::string notice;
    std::string brief;
    std::string tag;
    bool hold = false;
    bool failed = false;
    std::vector<std::string> held;
};

State& S() {
    static State state;
    return state;
}

void WriteWarning(const std::string& text) {
    // Notices quote outside text (a bus's error, a path): shown visibly.
    std::fprintf(stderr, "kalvora: %s\n", kernel::VisibleUtf8(text, false).c_str());
    std::fflush(stderr);
}

// Characters (code points) of UTF-8 text, and the byte where the n-th starts.
size_t Chars(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}
// Counts n down on lead bytes: in "é, b" character 1 starts at byte 2. Past the end it gives the
// size, so substr keeps everything.
size_t ByteOfChar(std::string_view text, size_t n) {
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n-- == 0) return i;
    return text.size();
}

}  // namespace

// Without a brief, "one, two, three" at 10 columns becomes "one, two…".
std::string Fit(std::string_view text, std::string_view brief, size_t cols) {
    if (Chars(text) <= cols) return std::string(text);
    if (cols == 0) return "";
    std::string_view shown = brief.empty() ? text : brief;
    if (Chars(shown) <= cols) return std::string(shown);  // the brief form whole: nothing left out
    static constexpr std::string_view kMark = "\u2026";   // "…", one column
    // Whole clauses while they leave room for the mark.
    for (size_t cut; Chars(shown) + 1 > cols && (cut = shown.rfind(", ")) != shown.npos;)
        shown = shown.substr(0, cut);
    // cols is at least 1 here, so cols - 1 cannot wrap; "abcdef" at 4 becomes "abc…".
    if (Chars(shown) + 1 > cols) shown = shown.substr(0, ByteOfChar(shown, cols - 1));
    return std::string(shown) + std::string(kMark);
}

std::string Fitted(size_t cols) {
    return Fit(S().notice, S().brief, cols);
}

void Set(std::string text, std::string brief) {
    if (S().notice == text && S().brief == brief) return;
    trace::Line("notice %s", text.c_str());
    S().notice = std::move(text);
    S().brief = std::move(brief);
    wait::Pump();  // the listener marks the screen for redraw
}

void Clear() {
    if (S().notice.empty()) return;
    S().notice.clear();
    S().brief.clear();
    wait::Pump();
}

const std::string& Current() {
    return S().notice;
}

void Warn(const std::string& text) {
    // A repeated text leaves the notice as it is, yet is still written or queued below.
    Set(text);
    if (S().hold)
        S().held.push_back(text);
    else
        WriteWarning(text);
}

void Fail(const std::string& text) {
    // Clear does not reset this, so one failure marks the whole run.
    S().failed = true;
    Warn(text);
}

bool StepFailed() {
    return S().failed;
}

void HoldStderr(bool hold) {
    State& s = S();
    s.hold = hold;
    if (hold) return;
    for (const std::string& text : s.held)
        WriteWarning(text);
    s.held.clear();
}

void SetTag(std::string tag) {
    S().tag = std::move(tag);
    wait::Pump();
}

const std::string& Tag() {
    return S().tag;
}

}  // namespace kalvora::notice
