// What a run tells the tools that read it: the --json document for the menu's commands on the
// emulator (success and failure) beside the same run's log, the --metrics file against the text
// format (promtool from Debian's prometheus, and the format's grammar), and the journal's fields,
// sent to a datagram socket of the test's own in the journal socket's place.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/plausible_time.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string Network() {
    return "emulator:" + kalvora::test::NetworkTimeSetting();
}

std::vector<std::string> LogLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct JsonCase {
    const char* name;
    std::vector<std::string> args;
    int exitStatus;
    std::vector<std::string> failures;  // "call status"
    int clockSettings;
    const char* source = "network-report";  // of each clock setting
    const char* zoneText = nullptr;         // of each clock setting; nullptr: none
};

void PrintTo(const JsonCase& c, std::ostream* os) {
    *os << c.name;
}

class Json : public ::testing::TestWithParam<JsonCase> {
protected:
    Kalvora k_;
};

TEST_P(Json, CarriesTheRunAndItsLog) {
    const JsonCase& c = GetParam();
    // NETWORK: the emulator with a network time; REGISTRY: a registry of each run's own, so that
    // both runs start alike (a first use stores the number).
    auto argsFor = [&](const std::string& run) {
        std::vector<std::string> args = c.args;
        for (std::string& a : args) {
            if (a.starts_with("NETWORK")) a = Network() + a.substr(7);
            if (a == "REGISTRY") a = k_.dir() / (run + ".reg");
        }
        return args;
    };
    const auto plain = k_.Headless(argsFor("plain"), "", 60s);
    auto args = argsFor("json");
    args.push_back("--json");
    const auto r = k_.Headless(args, "", 60s);
    ASSERT_EQ(r.exitCode, c.exitStatus) << r.out << r.err;
    ASSERT_EQ(plain.exitCode, c.exitStatus) << plain.out << plain.err;
    const json doc = json::parse(r.out);  // throws, failing the test, unless one whole document
    EXPECT_EQ(doc.at("format"), 1);
    EXPECT_EQ(doc.at("exit_status"), c.exitStatus);
    // The log's lines are the log the same command writes without --json, times aside.
    auto timeless = [](std::vector<std::string> lines) {
        for (std::string& line : lines)
            line = std::regex_replace(line, std::regex("[0-9]+"), "N");
        return lines;
    };
    EXPECT_EQ(timeless(doc.at("log").get<std::vector<std::string>>()), timeless(LogLines(plain.out))) << r.out;
    std::vector<std::string> failures;
    for (const json& f : doc.at("failures")) {
        failures.push_back(f.at("call").get<std::string>() + " " + f.at("status").get<std::string>());
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", f.at("code").get<unsigned>());
        EXPECT_NE(f.at("status").get<std::string>().find(hex), std::string::npos) << f;
    }
    EXPECT_EQ(failures, c.failures) << r.out;
    ASSERT_EQ(static_cast<int>(doc.at("clock_settings").size()), c.clockSettings) << r.out;
    for (const json& s : doc.at("clock_settings")) {
        EXPECT_EQ(s.at("backend"), "virtual");
        EXPECT_EQ(s.at("clock"), "Device clock");
        EXPECT_EQ(s.at("source"), c.source);
        EXPECT_TRUE(std::regex_match(s.at("utc").get<std::string>(),
                                     std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z")))
            << s;
        // About the emulator's network time (it runs on from the start), give or take the run.
        const int64_t ahead = s.at("utc_ms").get<int64_t>() / 1000 - kalvora::test::PlausibleUnixSeconds();
        EXPECT_GE(ahead, 0) << s;
        EXPECT_LT(ahead, 120) << s;
        EXPECT_GE(s.at("margin_ms").get<int64_t>(), 0);
        EXPECT_GE(s.at("age_ms").get<int64_t>(), 0);
        EXPECT_TRUE(s.at("zone").is_null());
        if (c.zoneText)
            EXPECT_EQ(s.at("zone_text"), c.zoneText);
        else
            EXPECT_TRUE(s.at("zone_text").is_null()) << s;
    }
    // The modem's identity only as a short hash, never the IMSI the emulator gives.
    const json& modem = doc.at("modem");
    if (!modem.at("identity_hash").is_null()) {
        EXPECT_TRUE(std::regex_match(modem.at("identity_hash").get<std::string>(), std::regex("[0-9a-f]{16}")));
    }
    EXPECT_EQ(r.out.find("001010123456789"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

INSTANTIATE_TEST_SUITE_P(
    MenuCommands, Json,
    ::testing::Values(
        JsonCase{"TimeNoSms", {"--modem", "NETWORK", "--menu", "Get time(No SMS)"}, 0, {}, 1},
        // A network in Germany (MCC 262) whose zone is Berlin's.
        JsonCase{"TimeNoSmsWithZone",
                 {"--modem", "NETWORK,operator=26201", "--menu", "Get time(No SMS)"},
                 0,
                 {},
                 1,
                 "network-report",
                 "zone Europe/Berlin"},
        JsonCase{"TimeNoSmsNoModem",
                 {"--modem", "/dev/nonexistent", "--menu", "Get time(No SMS)"},
                 1,
                 {"SmsGetTime C: 0x48f F: SmsGetTime"},
                 0},
        JsonCase{"TimeNoSmsNoNetworkTime",
                 {"--modem", "emulator:nitz=off,cclk=factory", "--menu", "Get time(No SMS)"},
                 1,
                 {"SmsGetTime C: 0x15 F: SmsGetTime"},
                 0},
        JsonCase{"InfoNoModem",
                 {"--modem", "/dev/nonexistent", "--menu", "Get info"},
                 1,
                 {"SmsGetSMSC C: 0x48f F: SmsGetSMSC", "SmsGetPhoneNumber C: 0x48f F: SmsGetPhoneNumber"},
                 0},
        JsonCase{"RoutingTable", {"--modem", "NETWORK", "--menu", "Routing table"}, 0, {}, 0},
        JsonCase{"Info", {"--modem", "NETWORK", "--menu", "Get info"}, 0, {}, 0},
        JsonCase{"TimeFromSmsc",
                 {"--modem", "NETWORK,report-delay=100", "--registry", "REGISTRY", "--menu", "Get time from SMSC"},
                 0,
                 {},
                 1,
                 "status-report"},
        JsonCase{"TimeFromSmscRefused",
                 {"--modem", "NETWORK,fail=CMGS:500", "--registry", "REGISTRY", "--menu", "Get time from SMSC"},
                 1,
                 {"SmsSendMessage C: 0x1f4 F: SmsSendMessage"},
                 0},
        JsonCase{"Settings", {"--modem", "NETWORK", "--menu", "Settings"}, 0, {}, 0},
        JsonCase{"MenuItemMissing", {"--modem", "NETWORK", "--menu", "Nope"}, 2, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- --metrics ----------------------------------------------------------------------------------

// The text format's grammar (Prometheus "Exposition formats", text format 0.0.4): comment lines
// "# HELP name text" and "# TYPE name type", sample lines "name{label="value",...} value", each
// metric's TYPE before its samples and its samples together, no name described twice.
std::string GrammarErrors(const std::string& text) {
    const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .*)");
    const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    const std::regex sample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*",?)*\})? ([-+]?([0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?|Inf|NaN))( -?[0-9]+)?)");
    std::set<std::string> described, typed, done;
    std::string current, errors;
    std::istringstream in(text);
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        ++n;
        std::smatch m;
        if (std::regex_match(line, m, help)) {
            if (!described.insert(m[1]).second) errors += "line " + std::to_string(n) + ": HELP twice\n";
        } else if (std::regex_match(line, m, type)) {
            if (!typed.insert(m[1]).second) errors += "line " + std::to_string(n) + ": TYPE twice\n";
            if (!current.empty()) done.insert(current);
            current = m[1];
        } else if (std::regex_match(line, m, sample)) {
            if (m[1] != current || done.count(m[1]))
                errors += "line " + std::to_string(n) + ": sample apart from its TYPE\n";
        } else {
            errors += "line " + std::to_string(n) + ": not the text format: " + line + "\n";
        }
    }
    if (!text.empty() && text.back() != '\n') errors += "no final line break\n";
    return errors;
}

class Metrics : public ::testing::Test {
protected:
    // Debian's promtool, unpacked into the build folder (never installed), or "" when it cannot be.
    static std::string Promtool() {
        const std::string root = BuildDir() + "/prometheus";
        const std::string tool = root + "/usr/bin/promtool";
        if (::access(tool.c_str(), X_OK) != 0)
            RunProcess({"/bin/sh", SourceDir() + "/tools/fetch-promtool.sh", root}, {}, "", 300s);
        return ::access(tool.c_str(), X_OK) == 0 ? tool : "";
    }
    Kalvora k_;
};

TEST_F(Metrics, FileIsTheTextFormatWrittenWhole) {
    const std::string file = k_.dir() / "kalvora.prom";
    {
        std::ofstream old(file);
        old << "an older run's file\n";
    }
    for (const auto& args : {std::vector<std::string>{"--modem", Network(), "--menu", "Get time(No SMS)"},
                             std::vector<std::string>{"--modem", "/dev/nonexistent", "--menu", "Get info"}}) {
        auto with = args;
        with.insert(with.end(), {"--metrics", file});
        const auto r = k_.Headless(with, "", 30s);
        const std::string text = ReadFile(file);
        EXPECT_EQ(GrammarErrors(text), "") << text;
        EXPECT_NE(text.find("\nkalvora_run_exit_status " + std::to_string(r.exitCode) + "\n"), std::string::npos)
            << text;
        if (r.exitCode == 0) {
            EXPECT_TRUE(std::regex_search(text, std::regex("\nkalvora_clock_set_timestamp_seconds\\{source=\"network-"
                                                           "report\",backend=\"virtual\"\\} [0-9.]+\n")))
                << text;
            EXPECT_NE(text.find("\nkalvora_modem_reachable 1\n"), std::string::npos) << text;
        } else {
            EXPECT_NE(text.find("\nkalvora_run_failures{call=\"SmsGetSMSC\",code=\"0x48f\"} 1\n"), std::string::npos)
                << text;
            EXPECT_NE(text.find("\nkalvora_modem_reachable 0\n"), std::string::npos) << text;
        }
        // Renamed into place: no temporary file is left beside it.
        for (const auto& entry : std::filesystem::directory_iterator(k_.dir().path()))
            EXPECT_EQ(entry.path().filename().string().find(".kalvora-metrics."), std::string::npos) << entry.path();
        const std::string promtool = Promtool();
        if (promtool.empty()) {
            std::cerr << "promtool could not be fetched: the grammar check alone\n";
            continue;
        }
        const auto check = RunProcess({promtool, "check", "metrics"}, {}, text, 30s);
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err << text;
    }
}

TEST(MetricsGrammar, FindsWhatIsNotTheFormat) {
    EXPECT_EQ(GrammarErrors("# HELP a b\n# TYPE a gauge\na{x=\"1\"} 2\n"), "");
    EXPECT_NE(GrammarErrors("a 1\n"), "");                                       // no TYPE before
    EXPECT_NE(GrammarErrors("# TYPE a gauge\na{x=1} 2\n"), "");                  // unquoted label
    EXPECT_NE(GrammarErrors("# TYPE a gauge\na 1\n# TYPE b gauge\na 2\n"), "");  // apart
    EXPECT_NE(GrammarErrors("# TYPE a gauge\na 1"), "");                         // unended
}

// ---- the journal --------------------------------------------------------------------------------

// The fields of native journal datagrams, "NAME=value" lines (the binary form for values with a
// line break is not used by the fields here).
std::vector<std::map<std::string, std::string>> Entries(int socket) {
    std::vector<std::map<std::string, std::string>> entries;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        std::map<std::string, std::string> fields;
        std::istringstream in(std::string(buffer, static_cast<size_t>(n)));
        for (std::string line; std::getline(in, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        entries.push_back(fields);
    }
    return entries;
}

TEST(Journal, ClockSettingsAndFailuresAreSentWithFields) {
    KALVORA_REQUIRE(::geteuid() == 0, "needs root for a mount namespace with our socket as the journal's");
    Kalvora k;
    const std::string path = k.dir() / "journal.socket";
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(s, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string run = k.dir() / "run";
    // In the child: its own mount namespace, a /run of its own holding our socket in the
    // journal's place, and stdout named as the journal's stream.
    auto asJournal = [&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return false;
        ::mkdir("/run/systemd", 0755);
        ::mkdir("/run/systemd/journal", 0755);
        const int f = ::open("/run/systemd/journal/socket", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (f < 0) return false;
        ::close(f);
        if (::mount(path.c_str(), "/run/systemd/journal/socket", nullptr, MS_BIND, nullptr) != 0) return false;
        struct stat st {};
        if (::fstat(1, &st) != 0) return false;
        const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        return ::setenv("JOURNAL_STREAM", stream.c_str(), 1) == 0;
    };
    for (const auto& [modem, expectSetting] :
         {std::pair{Network(), true}, std::pair{std::string("/dev/nonexistent"), false}}) {
        std::vector<std::string> argv{k.exe(), "--ui", "headless", "--modem", modem, "--menu", "Get time(No SMS)"};
        const auto r = RunProcess(argv, k.env(), "", 30s, asJournal);
        ASSERT_NE(r.exitCode, 121) << "the child could not be prepared";
        const auto entries = Entries(s);
        ASSERT_EQ(entries.size(), 1u) << "exit " << r.exitCode << "\n" << r.out << r.err;
        const auto& e = entries[0];
        if (expectSetting) {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(e.at("MESSAGE_ID"), "2135f9c9e7a04332af7c500c785d3ffc");
            EXPECT_EQ(e.at("KALVORA_SOURCE"), "network-report");
            EXPECT_EQ(e.at("KALVORA_BACKEND"), "virtual");
            EXPECT_TRUE(std::regex_match(e.at("KALVORA_MARGIN_USEC"), std::regex("[0-9]+")));
            EXPECT_TRUE(std::regex_match(e.at("KALVORA_MOVED_USEC"), std::regex("-?[0-9]+")));
            EXPECT_EQ(e.at("PRIORITY"), "6");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_EQ(e.at("MESSAGE_ID"), "bcd25d216456494e89d9653c0b979ff5");
            EXPECT_EQ(e.at("KALVORA_CALL"), "SmsGetTime");
            EXPECT_EQ(e.at("KALVORA_CODE"), "0x48f");
            EXPECT_EQ(e.at("PRIORITY"), "4");
        }
        EXPECT_FALSE(e.at("MESSAGE").empty());
    }
    // Where stdout is not the journal's stream, nothing is sent.
    const auto r =
        RunProcess({k.exe(), "--ui", "headless", "--modem", "/dev/nonexistent", "--menu", "Get time(No SMS)"}, k.env(),
                   "", 30s, [&] {
                       if (!asJournal()) return false;
                       return ::setenv("JOURNAL_STREAM", "1:1", 1) == 0;
                   });
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Entries(s).empty());
    ::close(s);
}

}  // namespace
}  // namespace kalvora::testing
