// A headless script, cut into lines as the presenter cuts it (at LF, a line over its limit
// refused). Each line's inputs must be what a script can ask for, and a refused line's message
// must be short and printable: it quotes the line on stderr.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/visible.h"
#include "host/screen/headless.h"

namespace {

using kalvora::screen::HeadlessPresenter;
using kalvora::screen::Input;
using kalvora::screen::Key;

void CheckLine(std::string_view line) {
    std::vector<Input> inputs;
    std::chrono::milliseconds wait{-1};
    bool dump = false;
    std::string error;
    const bool ok = HeadlessPresenter::ParseLine(line, inputs, wait, dump, error);
    if (!ok) {
        // "unknown script line '<80 bytes>...'" and the like: never the whole line.
        if (error.empty() || error.size() > 200) __builtin_trap();
        if (kalvora::kernel::VisibleUtf8(error, false) != error) __builtin_trap();
        return;
    }
    if (!error.empty()) __builtin_trap();
    // At most one input a byte (a `type` line's characters), and a pause within its bounds.
    if (inputs.size() > line.size()) __builtin_trap();
    if (wait.count() > 3600000) __builtin_trap();
    for (const Input& in : inputs) {
        if (in.kind == Input::Kind::Key && in.key == Key::Char &&
            (in.ch > 0x10FFFF || (in.ch >= 0xD800 && in.ch < 0xE000)))
            __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view script(reinterpret_cast<const char*>(data), size);
    while (!script.empty()) {
        const size_t nl = script.find('\n');
        std::string_view line = script.substr(0, nl);
        if (line.size() > HeadlessPresenter::kMaxLine) return 0;  // the run would end here
        CheckLine(line);
        if (nl == std::string_view::npos) break;
        script.remove_prefix(nl + 1);
    }
    return 0;
}
