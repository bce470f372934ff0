#include "host/kernel/notice.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "host/kernel/trace.h"
#include "host/kernel/wait.h"

namespace kalvora::notice {
namespace {

struct State {
    std::string notice;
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
    std::fprintf(stderr, "kalvora: %s\n", text.c_str());
    std::fflush(stderr);
}

}  // namespace

void Set(std::string text) {
    if (S().notice == text) return;
    trace::Line("notice %s", text.c_str());
    S().notice = std::move(text);
    wait::Pump();  // the listener marks the screen for redraw
}

void Clear() {
    if (S().notice.empty()) return;
    S().notice.clear();
    wait::Pump();
}

const std::string& Current() {
    return S().notice;
}

void Warn(const std::string& text) {
    Set(text);
    if (S().hold)
        S().held.push_back(text);
    else
        WriteWarning(text);
}

void Fail(const std::string& text) {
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
