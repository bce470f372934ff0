// The host's command line (the program itself reads none).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/kernel/clock_rows.h"

namespace kalvora::runtime {

struct Options {
    enum class Ui { Auto, Terminal, Headless } ui = Ui::Auto;
    std::optional<std::string> script;  // FILE or "-"
    std::vector<std::string> actions;   // "menu TEXT" / "command N", in the order given
    std::string modem = "emulator";
    // --clock NAME[:PARAMETER]: a row of kernel::ClockRows() (null: the first, the default).
    const kernel::ClockRow* clock = nullptr;
    std::optional<std::string> clockParameter;
    enum class Zone { Show, Set } zone = Zone::Show;
    // The modem's GNSS receiver: read only when it is on, started when off, or never read.
    enum class Gnss { IfOn, Start, Off } gnss = Gnss::IfOn;
    // A GNSS receiver's NMEA port read for the time too (empty: none), at gnssBaud.
    std::string gnssPort;
    int gnssBaud = 9600;
    // --serve: GNSS readings go to this chrony SOCK socket, apart from the network's (empty: they
    // go where the network's go).
    std::string gnssChrony;
    std::optional<std::string> registry;
    int cols = 44;
    int rows = 27;
    std::optional<std::string> trace;
    bool serve = false;                  // the service mode (serve.h): no program, no presenter
    int readyWithin = 90;                // --serve: seconds after which readiness is told without a setting
    bool json = false;                   // stdout: one JSON document instead of the log
    std::optional<std::string> metrics;  // a Prometheus text file written at the end
    bool help = false;
    bool version = false;
};

// Parses argv. On a usage error returns nullopt with `error` set.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

// Opens the --script FILE for reading; -1 with `error` set (the reason included) when it cannot
// be read or is a folder.
int OpenScript(const std::string& path, std::string& error);

// --help: the options, with a line for each clock of kernel::ClockRows().
std::string Usage();

}  // namespace kalvora::runtime
