#include "host/runtime/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kalvora::runtime {

const char kUsage[] =
    "usage: kalvora [options]\n"
    "  --ui terminal|headless     presenter (terminal when stdin and stdout are terminals)\n"
    "  --script FILE|-            headless input script (default - when headless)\n"
    "  --menu TEXT                choose this soft-key menu item once started (repeatable)\n"
    "  --command N                post WM_COMMAND N to the main dialog once started (repeatable)\n"
    "  --modem emulator[:k=v,...] the built-in GSM modem emulator (default)\n"
    "  --modem DEVICE[@BAUD]      a real modem's AT port, e.g. /dev/ttyUSB2@115200\n"
    "  --clock virtual|system|timedated|chrony[:SOCKET]\n"
    "                             set the device's own clock (default), the Linux clock (needs\n"
    "                             CAP_SYS_TIME), the Linux clock through systemd-timedated (as\n"
    "                             polkit allows), or feed chrony's SOCK reference clock (default\n"
    "                             socket /run/chrony.kalvora.sock)\n"
    "  --registry FILE            the current user's registry file\n"
    "  --screen COLSxROWS         headless screen size (default 44x27)\n"
    "  --trace FILE               write host events to FILE\n"
    "  --help, --version\n";

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--ui") {
            const char* v = value("--ui");
            if (!v) return std::nullopt;
            if (!std::strcmp(v, "terminal")) o.ui = Options::Ui::Terminal;
            else if (!std::strcmp(v, "headless")) o.ui = Options::Ui::Headless;
            else return error = "--ui takes terminal or headless", std::nullopt;
        } else if (arg == "--script") {
            const char* v = value("--script");
            if (!v) return std::nullopt;
            o.script = v;
        } else if (arg == "--menu") {
            const char* v = value("--menu");
            if (!v) return std::nullopt;
            if (!*v || std::strchr(v, '\n')) return error = "--menu needs an item's text", std::nullopt;
            o.actions.push_back(std::string("menu ") + v);
        } else if (arg == "--command") {
            const char* v = value("--command");
            if (!v) return std::nullopt;
            char* end = nullptr;
            errno = 0;
            const unsigned long long n = std::strtoull(v, &end, 0);
            if (!*v || *v == '-' || errno || *end || n > 0xFFFFFFFFull)
                return error = std::string("--command takes a number (decimal or 0x hex): ") + v, std::nullopt;
            o.actions.push_back("command " + std::to_string(n));
        } else if (arg == "--modem") {
            const char* v = value("--modem");
            if (!v) return std::nullopt;
            o.modem = v;
        } else if (arg == "--clock") {
            const char* v = value("--clock");
            if (!v) return std::nullopt;
            const std::string clock = v;
            if (clock == "virtual") o.clock = Options::Clock::Virtual;
            else if (clock == "system") o.clock = Options::Clock::System;
            else if (clock == "timedated") o.clock = Options::Clock::Timedated;
            else if (clock == "chrony" || clock.starts_with("chrony:")) {
                o.clock = Options::Clock::Chrony;
                o.chronySocket = clock == "chrony" ? "/run/chrony.kalvora.sock" : clock.substr(7);
                // A Unix socket's path holds at most 107 bytes.
                if (o.chronySocket.empty() || o.chronySocket.size() > 107)
                    return error = "--clock chrony:SOCKET needs a socket path of 1 to 107 bytes", std::nullopt;
            } else {
                return error = "--clock takes virtual, system, timedated or chrony[:SOCKET]", std::nullopt;
            }
        } else if (arg == "--registry") {
            const char* v = value("--registry");
            if (!v) return std::nullopt;
            o.registry = v;
        } else if (arg == "--screen") {
            const char* v = value("--screen");
            if (!v) return std::nullopt;
            int cols = 0, rows = 0;
            char x = 0, tail = 0;
            if (std::sscanf(v, "%d%c%d%c", &cols, &x, &rows, &tail) != 3 || (x != 'x' && x != 'X') || cols < 10 ||
                rows < 5 || cols > 1000 || rows > 1000)
                return error = std::string("--screen takes COLSxROWS, at least 10x5: ") + v, std::nullopt;
            o.cols = cols;
            o.rows = rows;
        } else if (arg == "--trace") {
            const char* v = value("--trace");
            if (!v) return std::nullopt;
            o.trace = v;
        } else {
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    return o;
}

}  // namespace kalvora::runtime
