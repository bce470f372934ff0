// The clocks --clock names, one row each: its name, what may follow "NAME:", the factory that
// makes its backend, and its line of --help. Option parsing, the runtime and --help read the
// rows; adding a clock is its own file (the backend and its factory) and its row.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/kernel/clock_backend.h"

namespace kalvora::kernel {

// What a factory may use: the text after "NAME:" (nullopt: no ':'), the state folder (none: the
// runtime has none), and whether someone at a terminal can answer a question.
struct ClockSetting {
    std::optional<std::string> parameter;
    std::optional<std::string> stateDir;
    bool interactive = false;
};
// The backend, or why the setting is wrong (a usage error, said as "kalvora: TEXT").
using ClockMade = std::expected<std::unique_ptr<ClockBackend>, std::string>;

struct ClockRow {
    const char* name;
    const char* parameter;  // the metavariable after "NAME:" ("SOCKET"), or nullptr: none taken
    ClockMade (*factory)(const ClockSetting& setting);
    const char* usage;  // a phrase for --help: what a setting sets
};

std::span<const ClockRow> ClockRows();
// The row of --clock VALUE (NAME or NAME:PARAMETER) and the parameter, or the usage error.
struct ClockChoice {
    const ClockRow* row;
    std::optional<std::string> parameter;
};
std::expected<ClockChoice, std::string> FindClock(std::string_view value);
// "virtual|system|...|chrony[:SOCKET]" and the lines of --help that say what each sets.
std::string ClockChoices();
std::string ClockHelp();

// Installs `backend` behind GetSystemTime/SetSystemTime (host/kernel/clock.h).
void UseClock(std::unique_ptr<ClockBackend> backend);

}  // namespace kalvora::kernel
