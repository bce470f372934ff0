/*
 * Holds the table of clocks that can be chosen and derives from it the lookup, the list of
 * choices, the help text and the usage error. FindClock pairs a row with the text after the colon
 * but does not call the row's factory. As each function walks the same table, a new row shows up
 * in all of them, in table order.
 */
#include "host/kernel/clock_rows.h"

#include <algorithm>
#include <string_view>

namespace kalvora::kernel {

// The factories, each in its clock's file.
ClockMade MakeVirtualClockFrom(const ClockSetting& setting);    // clock.cpp
ClockMade MakeSystemClockFrom(const ClockSetting& setting);     // clock.cpp
ClockMade MakeTimedatedClockFrom(const ClockSetting& setting);  // clock_timedated.cpp
ClockMade MakeChronyClockFrom(const ClockSetting& setting);     // clock_chrony.cpp
ClockMade MakeReadOnlyClockFrom(const ClockSetting& setting);   // clock_readonly.cpp

namespace {

// The first row is the default.
constexpr ClockRow kClocks[] = {
    {"virtual", nullptr, MakeVirtualClockFrom, "the device's own clock (default)"},
    {"system", nullptr, MakeSystemClockFrom, "the Linux clock (needs CAP_SYS_TIME)"},
    {"timedated", nullptr, MakeTimedatedClockFrom, "the Linux clock through systemd-timedated (as polkit allows)"},
    {"chrony", "SOCKET", MakeChronyClockFrom, "chrony's SOCK reference clock (/run/chrony.kalvora.sock)"},
    {"readonly", nullptr, MakeReadOnlyClockFrom, "the Linux clock, read only: every setting is refused beforehand"},
};

}  // namespace

// The table has static storage, so this span and the row pointers in ClockChoice stay valid for
// the whole run.
std::span<const ClockRow> ClockRows() {
    return kClocks;
}

std::string ClockChoices() {
    std::string out;
    for (const ClockRow& row : kClocks) {
        if (!out.empty()) out += '|';
        out += row.name;
        if (row.parameter) out += std::string("[:") + row.parameter + "]";
    }
    return out;
}

std::string ClockHelp() {
    std::string out;
    // The usage from column 27, words wrapped within 80 columns.
    constexpr size_t kColumn = 27, kWidth = 80;
    for (const ClockRow& row : kClocks) {
        std::string line =
            std::string("    ") + row.name + (row.parameter ? std::string("[:") + row.parameter + "]" : "");
        // Pads to the usage column but keeps at least one space after a long name: "
        // chrony[:SOCKET]" is 19 characters and grows to 27.
        line.resize(std::max<size_t>(line.size() + 1, kColumn), ' ');
        std::string_view usage = row.usage;
        bool first = true;
        while (!usage.empty()) {
            const size_t space = usage.find(' ');
            const std::string_view word = usage.substr(0, space);
            // The first word of a line is placed whatever its length, so a word wider than the 53
            // columns left cannot cause an empty line.
            if (!first && line.size() + 1 + word.size() > kWidth) {
                out += line + "\n";
                line = std::string(kColumn, ' ');
                first = true;
            }
            if (!first) line += ' ';
            line += word;
            first = false;
            usage = space == std::string_view::npos ? std::string_view() : usage.substr(space + 1);
        }
        out += line + "\n";
    }
    return out;
}

std::expected<ClockChoice, std::string> FindClock(std::string_view value) {
    const size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    for (const ClockRow& row : kClocks) {
        // A parameter given to a clock that takes none, such as "system:x", matches no row and
        // ends in the usage error.
        if (name != row.name || (colon != std::string_view::npos && !row.parameter)) continue;
        if (colon == std::string_view::npos) return ClockChoice{&row, std::nullopt};
        // Only the first colon splits: "chrony:a:b" yields "a:b", and "chrony:" an empty
        // parameter, distinct from nullopt.
        return ClockChoice{&row, std::string(value.substr(colon + 1))};
    }
    std::string names;
    for (size_t i = 0; i < std::size(kClocks); ++i) {
        // The last name is joined by " or ", the others by commas: "... timedated, chrony[:SOCKET]
        // or readonly".
        if (i > 0) names += i + 1 == std::size(kClocks) ? " or " : ", ";
        names += kClocks[i].name;
        if (kClocks[i].parameter) names += std::string("[:") + kClocks[i].parameter + "]";
    }
    return std::unexpected("--clock takes " + names);
}

}  // namespace kalvora::kernel
