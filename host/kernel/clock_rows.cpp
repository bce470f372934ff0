#include "host/kernel/clock_rows.h"

#include <algorithm>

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
    for (const ClockRow& row : kClocks) {
        std::string left =
            std::string("    ") + row.name + (row.parameter ? std::string("[:") + row.parameter + "]" : "");
        left.resize(std::max<size_t>(left.size() + 1, 29), ' ');
        out += left + row.usage + "\n";
    }
    return out;
}

std::expected<ClockChoice, std::string> FindClock(std::string_view value) {
    const size_t colon = value.find(':');
    const std::string_view name = value.substr(0, colon);
    for (const ClockRow& row : kClocks) {
        if (name != row.name || (colon != std::string_view::npos && !row.parameter)) continue;
        if (colon == std::string_view::npos) return ClockChoice{&row, std::nullopt};
        return ClockChoice{&row, std::string(value.substr(colon + 1))};
    }
    std::string names;
    for (size_t i = 0; i < std::size(kClocks); ++i) {
        if (i > 0) names += i + 1 == std::size(kClocks) ? " or " : ", ";
        names += kClocks[i].name;
        if (kClocks[i].parameter) names += std::string("[:") + kClocks[i].parameter + "]";
    }
    return std::unexpected("--clock takes " + names);
}

}  // namespace kalvora::kernel
