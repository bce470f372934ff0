/*
 * Turns the command line into an Options value and opens the input script. ParseOptions walks the
 * arguments once from left to right, checking the form and range of values as it meets them. Rules
 * that span several options wait until the loop has ended, so they hold whatever order the options
 * came in. A refusal leaves its reason in the caller's `error` and gives nullopt, or -1 from
 * OpenScript. The usage text is joined from two fixed parts around the list of clocks, which comes
 * from ClockHelp.
 */
#include "host/runtime/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/kernel/numbers.h"
#include "host/sms/port.h"

namespace kalvora::runtime {

namespace {

const char kUsageBeforeClock[] =
    "usage: kalvora [options]\n"
    "  --ui terminal|headless   presenter (terminal when stdin and stdout are one)\n"
    "  --script FILE|-          headless input script (default - when headless)\n"
    "  --menu TEXT              choose this soft-key menu item once started\n"
    "                           (repeatable)\n"
    "  --command N              post WM_COMMAND N to the main dialog once started\n"
    "                           (repeatable)\n"
    "  --modem emulator[:k=v,...]\n"
    "                           the built-in GSM modem emulator (default)\n"
    "  --modem DEVICE[@BAUD]    a real modem's AT port, e.g. /dev/ttyUSB2@115200\n"
    "  --modem mm[:SELECTOR]    the modem ModemManager manages (SELECTOR: its index,\n"
    "                           IMEI or object path)\n"
    "  --clock CLOCK            what a setting sets, one of:\n";
const char kUsageAfterClock[] =
    "  --zone show|set          name the network's zone in the clock's notice\n"
    "                           (default), or also set the system's zone through\n"
    "                           systemd-timedated when it is certain\n"
    "  --gnss if-on|start|off   the modem's GNSS receiver for the time: only when\n"
    "                           on (default), started when off, or never\n"
    "  --gnss-port DEVICE[@BAUD]\n"
    "                           also read a GNSS receiver's NMEA port (RMC, ZDA;\n"
    "                           9600 baud)\n"
    "  --gnss-chrony SOCKET     --serve: hand GNSS readings to this chrony SOCK\n"
    "                           socket, apart from the network's\n"
    "  --registry FILE          the current user's registry file\n"
    "  --screen COLSxROWS       headless screen size (default 44x27)\n"
    "  --json                   headless: stdout is one JSON document of the run\n"
    "                           (the log, clock settings, failures, exit status)\n"
    "  --metrics FILE           write the run's results to FILE in Prometheus\n"
    "                           text format (a temporary file, then renamed)\n"
    "  --trace FILE             write host events to FILE\n"
    "  --serve                  the service mode: keep the modem open and hand every\n"
    "                           network time heard to --clock (a systemd Type=notify\n"
    "                           service; see the README)\n"
    "  --ready-within SECONDS   --serve: tell readiness after this long even without\n"
    "                           a setting (default 90)\n"
    "  --help                   this text\n"
    "  --version                the version\n";

}  // namespace

std::string Usage() {
    // ClockHelp's text must end with a line break, or the --zone line would run on from it.
    return kUsageBeforeClock + kernel::ClockHelp() + kUsageAfterClock;
}

// For a single-valued option such as --modem the last one given wins, while --menu and --command
// add to one list and keep their order. On nullopt the options read so far are dropped.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves `i` past it, so the loop does
        // not read it again as an option. The value is taken even when it looks like an option:
        // "--script --json" names a script called "--json". On nullptr `error` is already set and
        // the branch just returns.
        auto value = [&](const char* name) -> const char* {
            // An empty value (--registry "") is as good as none: it names no file.
            if (i + 1 >= argc || !*argv[i + 1]) {
                error = std::string(name) + " needs a value";
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so a bad option later on the line is still refused, even
            // with --help.
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--ui") {
            const char* v = value("--ui");
            if (!v) return std::nullopt;
            if (!std::strcmp(v, "terminal"))
                o.ui = Options::Ui::Terminal;
            else if (!std::strcmp(v, "headless"))
                o.ui = Options::Ui::Headless;
            else
                return error = "--ui takes terminal or headless", std::nullopt;
        } else if (arg == "--script") {
            const char* v = value("--script");
            if (!v) return std::nullopt;
            o.script = v;
        } else if (arg == "--menu") {
            const char* v = value("--menu");
            if (!v) return std::nullopt;
            // An action is stored as one script line, which a line break in the text would split.
            // The comma sets `error` first and then yields nullopt as the value returned, as in
            // the other branches.
            if (!*v || std::strchr(v, '\n')) return error = "--menu needs an item's text", std::nullopt;
            o.actions.push_back(std::string("menu ") + v);
        } else if (arg == "--command") {
            const char* v = value("--command");
            if (!v) return std::nullopt;
            // The limit keeps the command within 32 bits; a larger number is refused, not cut.
            const auto n = kernel::ParseNumber(v, 0xFFFFFFFFull);
            if (!n) return error = std::string("--command takes a number (decimal or 0x hex): ") + v, std::nullopt;
            // The number is written back in decimal, so "0x10" is stored as "command 16".
            o.actions.push_back("command " + std::to_string(*n));
        } else if (arg == "--modem") {
            const char* v = value("--modem");
            if (!v) return std::nullopt;
            // Kept as plain text: main picks the parser for it, and a bad value is reported there.
            o.modem = v;
        } else if (arg == "--clock") {
            const char* v = value("--clock");
            if (!v) return std::nullopt;
            auto clock = kernel::FindClock(v);
            if (!clock) return error = clock.error(), std::nullopt;
            // The row and its parameter come from the same lookup and are replaced together, so a
            // second --clock leaves nothing of the first.
            o.clock = clock->row;
            o.clockParameter = std::move(clock->parameter);
        } else if (arg == "--zone") {
            const char* v = value("--zone");
            if (!v) return std::nullopt;
            if (!std::strcmp(v, "show"))
                o.zone = Options::Zone::Show;
            else if (!std::strcmp(v, "set"))
                o.zone = Options::Zone::Set;
            else
                return error = "--zone takes show or set", std::nullopt;
        } else if (arg == "--gnss") {
            const char* v = value("--gnss");
            if (!v) return std::nullopt;
            const std::string_view gnss = v;
            if (gnss == "if-on")
                o.gnss = Options::Gnss::IfOn;
            else if (gnss == "start")
                o.gnss = Options::Gnss::Start;
            else if (gnss == "off")
                o.gnss = Options::Gnss::Off;
            else
                return error = "--gnss takes if-on, start or off", std::nullopt;
        } else if (arg == "--gnss-port") {
            const char* v = value("--gnss-port");
            if (!v) return std::nullopt;
            std::string port = v;
            // The last '@' splits off the rate, so a path may hold an earlier one: "/dev/a@b@9600"
            // gives "/dev/a@b" and 9600. A path with an '@' but no rate is refused, since what
            // follows the '@' must be a known rate.
            if (const size_t at = port.rfind('@'); at != std::string::npos) {
                // The upper limit makes the casts to int below lossless; KnownBaud then decides
                // whether the rate exists.
                const auto baud = kernel::ParseNumber(std::string_view(port).substr(at + 1), 4'000'000);
                if (!baud || !sms::KnownBaud(static_cast<int>(*baud)))
                    return error = "--gnss-port DEVICE[@BAUD]: no such baud rate: " + port.substr(at + 1), std::nullopt;
                o.gnssBaud = static_cast<int>(*baud);
                port.resize(at);
            }
            // Tested after the rate is cut off, so that "@9600" is caught as well.
            if (port.empty()) return error = "--gnss-port needs a device", std::nullopt;
            o.gnssPort = port;
        } else if (arg == "--gnss-chrony") {
            const char* v = value("--gnss-chrony");
            if (!v) return std::nullopt;
            // A Unix socket's path holds at most 107 bytes.
            if (!*v || std::strlen(v) > 107)
                return error = "--gnss-chrony SOCKET needs a socket path of 1 to 107 bytes", std::nullopt;
            o.gnssChrony = v;
        } else if (arg == "--registry") {
            const char* v = value("--registry");
            if (!v) return std::nullopt;
            o.registry = v;
        } else if (arg == "--screen") {
            const char* v = value("--screen");
            if (!v) return std::nullopt;
            // Each side a decimal number of its own (no hex here: "0x10x5" would be ambiguous).
            const std::string_view text(v);
            // Splits at the first x: "80x24" gives "80" and "24", while "80x24x1" leaves "24x1"
            // for the rows, which `side` refuses.
            const size_t x = text.find_first_of("xX");
            std::optional<uint64_t> cols, rows;
            auto side = [](std::string_view digits) -> std::optional<uint64_t> {
                // Checked before ParseNumber, which also takes hex. An empty side, as in "80x", is
                // refused here too.
                if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
                    return std::nullopt;
                return kernel::ParseNumber(digits, 1000);
            };
            // Without an x both sides stay empty and the check below refuses the text.
            if (x != std::string_view::npos) {
                cols = side(text.substr(0, x));
                rows = side(text.substr(x + 1));
            }
            // The upper bound of 1000 was already applied in `side`, so just the lower bounds are
            // left to test.
            if (!cols || !rows || *cols < 10 || *rows < 5)
                return error = std::string("--screen takes COLSxROWS, from 10x5 to 1000x1000: ") + v, std::nullopt;
            o.cols = static_cast<int>(*cols);
            o.rows = static_cast<int>(*rows);
        } else if (arg == "--serve") {
            o.serve = true;
        } else if (arg == "--ready-within") {
            const char* v = value("--ready-within");
            if (!v) return std::nullopt;
            const auto n = kernel::ParseNumber(v, 86400);
            // ParseNumber alone would accept "0x10", so the text must also be plain digits. 0 is a
            // valid value.
            if (!n || std::string_view(v).find_first_not_of("0123456789") != std::string_view::npos)
                return error = std::string("--ready-within takes 0 to 86400 seconds: ") + v, std::nullopt;
            o.readyWithin = static_cast<int>(*n);
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--metrics") {
            const char* v = value("--metrics");
            if (!v) return std::nullopt;
            o.metrics = v;
        } else if (arg == "--trace") {
            const char* v = value("--trace");
            if (!v) return std::nullopt;
            o.trace = v;
        } else {
            // Names are compared whole, so "--ui=headless" ends up here, as does a bare word
            // without dashes.
            error = "unknown option '" + arg + "'";
            return std::nullopt;
        }
    }
    // --ui headless passes, as does leaving --ui out; what is refused is input for a program or a
    // terminal screen, neither of which the service mode has.
    if (o.serve && (o.script || !o.actions.empty() || o.ui == Options::Ui::Terminal))
        return error = "--serve runs no program: --script, --menu, --command and --ui terminal do not go with it",
               std::nullopt;
    // An empty string stands for "not given", which works because an empty value was refused
    // above.
    if (!o.gnssChrony.empty() && !o.serve) return error = "--gnss-chrony goes with --serve", std::nullopt;
    // Ui::Auto passes here, and main then turns it into Headless when --json is set.
    if (o.json && o.ui == Options::Ui::Terminal)
        return error = "--json writes the run to stdout: it needs --ui headless", std::nullopt;
    return o;
}

// On success the caller owns the descriptor and must close it; `error` is then left untouched.
// Opening a FIFO waits until a writer has opened it. O_NOCTTY keeps a terminal used as a script
// from becoming the controlling terminal.
int OpenScript(const std::string& path, std::string& error) {
    // A FIFO or a terminal is a fine script; a folder opens but reads nothing, so it is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read the script " + path + ": " + std::strerror(errno);
        return -1;
    }
    // Zeroed because st_mode is read for the error text even when fstat fails: zero is not a
    // folder, so the system's reason is shown.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // The text is built before close, which could overwrite errno.
        error =
            "cannot read the script " + path + ": " + (S_ISDIR(st.st_mode) ? "it is a folder" : std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace kalvora::runtime
