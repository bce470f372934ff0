// Whole-program ping, traceroute and network reports in network namespaces: kalvora runs headless
// in the client namespace of a client - r1 - r2 - r3 - server chain, driven by a script that
// types into its dialogs. Each test builds its own namespaces, so tests run in parallel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/netns.h"
#include "tests/support/program.h"
#include "tests/support/require.h"

namespace kalvora::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;

// Checks each probe or report from outside: the lines the program prints are compared with the
// known addresses of the chain or with what `ip` says in the same namespace, and for most probes
// an nftables counter tells how many echo requests really left the client. SetUp builds the chain
// and loads the counter; Probe turns a host and a number into dialog keys for RunProgram, and
// LinesFrom cuts the block under test out of the output. The suite is instantiated twice, once per
// socket path, so each test body must hold for both. Rules or links that a test adds have to be in
// place before it starts the program.
const char kPing[] = "40013";
const char kTrace[] = "40014";
const char kInfo[] = "40004";
const char kRoutes[] = "40008";

// A final newline yields no extra empty element, but blank lines inside the text are kept, so line
// counts stay exact.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        out.push_back(line);
    }
    return out;
}

// `count` lines from the first that starts with `first` (fewer when the output ends before).
std::vector<std::string> LinesFrom(const std::string& out, const std::string& first, size_t count) {
    std::vector<std::string> lines = Lines(out);
    // rfind with position 0 is a prefix test: it looks at the start of the line only.
    auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(first, 0) == 0; });
    std::vector<std::string> from;
    for (; it != lines.end() && from.size() < count; ++it) {
        from.push_back(*it);
    }
    return from;
}

// Script lines that fill the two edit boxes of the ping or traceroute dialog and press OK: the
// first Down focuses the host box with its text selected, so typing replaces it; the second Down
// the number box.
std::string FillAndOk(const std::string& host, const std::string& number) {
    return "key DOWN\ntype " + host + "\nkey DOWN\ntype " + number + "\nkey F1\n";
}

std::string Escape(const std::string& text) {
    return std::regex_replace(text, std::regex("\\."), "\\.");
}

// Counts the client's outgoing echo requests.
const char kCountEchoes[] =
    "table ip kalvora_count {\n chain out {\n  type filter hook output priority 0;\n"
    "  icmp type echo-request counter\n }\n}\n";

class ProbesNetns : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(geteuid() == 0, "network namespaces need root");
        KALVORA_REQUIRE(access(program.exe().c_str(), X_OK) == 0, "needs the built program " + program.exe());
        KALVORA_REQUIRE(access("/usr/sbin/nft", X_OK) == 0, "needs nftables");
        // Three routers make the server hop 4. The hop lines, the echo counts and the TTL of 2 in
        // the tests below all depend on this number.
        auto built = Netns::Create({.routers = 3});
        ASSERT_TRUE(built) << built.error();
        net = std::move(*built);
        client = net->client();
        // Datagram ICMP sockets where the namespace allows them, raw ones where it does not.
        if (GetParam()) {
            // The range names the group ids that may open ICMP datagram sockets; this one takes in
            // group 0, which root normally runs as.
            ASSERT_TRUE(net->SetPingGroupRange(client, 0, 2147483647));
        }
        // nft reads the rules from stdin. The rule has a counter but no verdict, so the echo
        // requests are counted and still go out.
        ASSERT_EQ(net->Exec(client, {"nft", "-f", "-"}, {}, kCountEchoes).exitCode, 0);
    }

    // `exitStatus`: 0 when every step held, 1 when the log shows a failed step.
    ProcessResult RunProgram(const std::vector<std::string>& args, const std::string& script = "", int exitStatus = 0) {
        std::vector<std::string> argv{program.exe(), "--ui", "headless"};
        argv.insert(argv.end(), args.begin(), args.end());
        // Without a script no `--script` option is passed; with one, the program reads it from
        // stdin.
        if (!script.empty()) {
            argv.push_back("--script");
            argv.push_back("-");
        }
        ProcessResult r = net->Exec(client, argv, program.env(), script, std::chrono::seconds(60));
        // A fatal assertion cannot be used in a function that returns a value. The mismatch is
        // recorded and the caller still gets the output to compare.
        EXPECT_EQ(r.exitCode, exitStatus) << r.err;
        return r;
    }
    // `number` is the TTL for a ping and the maximum of hops for a traceroute.
    ProcessResult Probe(const char* command, const std::string& host, const std::string& number, int exitStatus = 0) {
        return RunProgram({"--command", command}, FillAndOk(host, number), exitStatus);
    }
    // Reads the packet count back out of the chain's listing. The counter is never reset, so after
    // two runs in one test it holds their sum. Without a match the result is -1, which no expected
    // count equals.
    int EchoesSent() {
        ProcessResult r = net->Exec(client, {"nft", "list", "chain", "ip", "kalvora_count", "out"});
        std::smatch m;
        if (!std::regex_search(r.out, m, std::regex("packets ([0-9]+)"))) {
            ADD_FAILURE() << "no counter in: " << r.out << r.err;
            return -1;
        }
        return std::stoi(m[1]);
    }
    std::string Server() { return net->ServerAddress(); }
    // Hops count from 1: with three routers, 1 to 3 are r1 to r3 and 4 is the server.
    std::string Hop(int k) { return k <= net->routers() ? net->RouterAddress(k) : Server(); }

    Kalvora program;
    std::unique_ptr<Netns> net;
    Netns::Node client = 0;
};

TEST_P(ProbesNetns, PingReachesTheServer) {
    std::string trace = program.dir() / "trace";
    ProcessResult r = RunProgram({"--trace", trace, "--command", kPing}, FillAndOk(Server(), "64"));
    // The ttl expected here is the number typed into the dialog, not the one left in the arriving
    // packet, which three routers would have lowered. Only the time varies, hence the pattern.
    std::string reply = "Reply from " + Escape(Server()) + ", t = [0-9]+ms, ttl = 64";
    EXPECT_THAT(LinesFrom(r.out, "Ping ", 4),
                ElementsAre("Ping " + Server() + "[" + Server() + "] ttl = 64", MatchesRegex(reply),
                            MatchesRegex(reply), MatchesRegex(reply)))
        << r.out;
    // LinesFrom stops after four lines, so a surplus echo would show only in this count.
    EXPECT_EQ(EchoesSent(), 3);
    std::ifstream in(trace);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Shows that the parameter took effect; otherwise both instances could pass over the same kind
    // of socket.
    EXPECT_NE(events.find(GetParam() ? "datagram socket" : "raw socket"), std::string::npos)
        << "the path this namespace allows: " << events;
}

TEST_P(ProbesNetns, PingWithTtlZeroPutsNothingOnTheWire) {
    ProcessResult r = Probe(kPing, Server(), "0", 1);
    EXPECT_THAT(LinesFrom(r.out, "Ping ", 4),
                ElementsAre("Ping " + Server() + "[" + Server() + "] ttl = 0", "IcmpSendEcho failed E:87",
                            "IcmpSendEcho failed E:87", "IcmpSendEcho failed E:87"))
        << r.out;
    // The counter sits on the client's own output, so zero means the failures arose before
    // anything was sent, not that packets were lost on the way.
    EXPECT_EQ(EchoesSent(), 0);
}

TEST_P(ProbesNetns, PingWithTooSmallTtlCountsTheRoutersAnswer) {
    // TTL 2 runs out at r2, whose time-exceeded answer counts as the reply.
    ProcessResult r = Probe(kPing, Server(), "2");
    std::string reply = "Reply from " + Escape(Hop(2)) + ", t = [0-9]+ms, ttl = 2";
    EXPECT_THAT(LinesFrom(r.out, "Ping ", 4),
                ElementsAre("Ping " + Server() + "[" + Server() + "] ttl = 2", MatchesRegex(reply), MatchesRegex(reply),
                            MatchesRegex(reply)))
        << r.out;
}

TEST_P(ProbesNetns, TracerouteCompletesInFourHops) {
    ProcessResult r = Probe(kTrace, Server(), "10");
    std::vector<::testing::Matcher<std::string>> expected{"Traceroute to " + Server() + "[" + Server() + "]",
                                                          "Max hops = 10"};
    for (int k = 1; k <= 4; k++) {
        expected.push_back(MatchesRegex(std::to_string(k) + "\\. " + Escape(Hop(k)) + ", t = [0-9]+ms"));
    }
    expected.push_back("Traceroute complete, 4 hops");
    // Eight lines are asked for and seven expected, so any line printed after the summary fails
    // the match too.
    EXPECT_THAT(LinesFrom(r.out, "Traceroute to", 8), ElementsAreArray(expected)) << r.out;
    // One echo per hop: a hop that answers is not probed again.
    EXPECT_EQ(EchoesSent(), 4);
}

TEST_P(ProbesNetns, RouterDroppingItsTimeExceededAnswersIsASilentHop) {
    ASSERT_TRUE(net->DropTimeExceeded(net->router(2)));
    ProcessResult r = Probe(kTrace, Server(), "10");
    std::vector<::testing::Matcher<std::string>> expected{"Traceroute to " + Server() + "[" + Server() + "]",
                                                          "Max hops = 10"};
    for (int k = 1; k <= 4; k++) {
        // r2 still forwards, so hops 3 and 4 answer as usual, and the silent hop keeps its number
        // and counts in the total of 4.
        if (k == 2) {
            expected.push_back("2. * * * [ERR: 11010]");
        } else {
            expected.push_back(MatchesRegex(std::to_string(k) + "\\. " + Escape(Hop(k)) + ", t = [0-9]+ms"));
        }
    }
    expected.push_back("Traceroute complete, 4 hops");
    EXPECT_THAT(LinesFrom(r.out, "Traceroute to", 8), ElementsAreArray(expected)) << r.out;
}

TEST_P(ProbesNetns, MaximumOfZeroSendsNothing) {
    ProcessResult r = Probe(kTrace, Server(), "0");
    // Asks for one line more than expected, so a hop line or a summary after the header would
    // fail.
    EXPECT_THAT(LinesFrom(r.out, "Traceroute to", 3),
                ElementsAre("Traceroute to " + Server() + "[" + Server() + "]", "Max hops = 0"))
        << r.out;
    EXPECT_EQ(EchoesSent(), 0);
}

TEST_P(ProbesNetns, NameThatDoesNotResolve) {
    // The `.invalid` top-level domain is reserved and never resolves, whatever resolver the
    // machine has.
    ProcessResult ping = Probe(kPing, "no-such-host.invalid", "64", 1);
    EXPECT_THAT(LinesFrom(ping.out, "Failed to resolve", 2), ElementsAre("Failed to resolve no-such-host.invalid"))
        << ping.out;
    ProcessResult trace = Probe(kTrace, "no-such-host.invalid", "10", 1);
    EXPECT_THAT(LinesFrom(trace.out, "Failed to resolve", 2), ElementsAre("Failed to resolve no-such-host.invalid"))
        << trace.out;
    EXPECT_EQ(EchoesSent(), 0);
}

TEST_P(ProbesNetns, ForeignPingInParallelIsNeverCounted) {
    // The server stays silent to echo requests while another process of the client pings r1 as
    // fast as it may; on a raw socket every one of its replies reaches our socket too.
    ASSERT_EQ(net->Exec(net->server(), {"nft", "-f", "-"}, {},
                        "table ip kalvora_silent {\n chain in {\n  type filter hook input priority 0;\n"
                        "  icmp type echo-request drop\n }\n}\n")
                  .exitCode,
              0);
    std::string foreignLog = program.dir() / "foreign.log";
    // `-w 30` ends the ping by itself should the test not get as far as the signal.
    pid_t foreign = net->Background(client, {"ping", "-n", "-q", "-i", "0.002", "-w", "30", Hop(1)}, foreignLog);
    ASSERT_GT(foreign, 0);
    auto readLog = [&] {
        std::ifstream in(foreignLog);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    // Waits up to 2 s (200 times 10 ms) for ping's opening line, so that it has started before the
    // probe does. If the line never comes the loop just ends, and the reply count at the end of
    // the test fails instead.
    for (int i = 0; i < 200 && readLog().find("PING") == std::string::npos; i++) {
        usleep(10000);
    }

    ProcessResult r = Probe(kPing, Server(), "64", 1);

    kill(foreign, SIGINT);  // ping prints its summary and ends
    int status = 0;
    // The summary is written as ping exits, so the log may be read only after this wait.
    waitpid(foreign, &status, 0);
    // EchoesSent is of no use here: the foreign echoes leave through the same counted chain.
    EXPECT_THAT(LinesFrom(r.out, "Ping ", 4),
                ElementsAre("Ping " + Server() + "[" + Server() + "] ttl = 64", "IcmpSendEcho failed E:11010",
                            "IcmpSendEcho failed E:11010", "IcmpSendEcho failed E:11010"))
        << r.out;
    std::smatch m;
    std::string summary = readLog();
    ASSERT_TRUE(std::regex_search(summary, m, std::regex("([0-9]+) received"))) << summary;
    EXPECT_GT(std::stoi(m[1]), 100) << "the foreign ping must have had replies for this test to mean anything";
}

// ---- reports of the client namespace against what `ip` says there ----

struct Route {
    std::string dest, gateway, dev;
    // Compares dest, gateway and dev in turn as text, not as numeric addresses. That is enough to
    // bring two lists into the same order, and it supplies the equality used by the comparison.
    auto operator<=>(const Route&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Route& r) {
    return os << r.dest << " via " << r.gateway << " dev " << r.dev;
}

TEST_P(ProbesNetns, RoutingTableMatchesIpRoute) {
    // One more link of the client's own, so that the table names two interfaces.
    ASSERT_EQ(net->Shell(client,
                         "set -e; ip link add x0 type veth peer name x1; ip addr add 192.0.2.1/24 dev x0;"
                         "ip link set x0 up; ip link set x1 up; ip route add 198.51.100.0/24 via 192.0.2.9")
                  .exitCode,
              0);
    std::vector<Route> expected;
    for (const std::string& line : Lines(net->Exec(client, {"ip", "-4", "route", "show"}).out)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex("^(\\S+)( via (\\S+))? dev (\\S+)"))) << line;
        std::string dest = m[1] == "default" ? "0.0.0.0" : std::string(m[1]).substr(0, std::string(m[1]).find('/'));
        expected.push_back({dest, m[3].matched ? std::string(m[3]) : "0.0.0.0", m[4]});
    }
    ASSERT_GE(expected.size(), 6u);

    ProcessResult r = RunProgram({"--command", kRoutes});
    std::vector<std::string> lines = LinesFrom(r.out, "Entries: ", 1000);
    ASSERT_FALSE(lines.empty()) << r.out;
    EXPECT_EQ(lines[0], "Entries: " + std::to_string(expected.size()));
    std::vector<Route> reported;
    for (size_t i = 1; i < lines.size(); i++) {
        std::smatch m;
        if (std::regex_match(lines[i], m, std::regex("([0-9]+)\\.D: (\\S+) G: (\\S+)"))) {
            EXPECT_EQ(std::stoul(m[1]), reported.size() + 1) << lines[i];
            // The interface is left empty because its name comes on a later line, which fills in
            // the latest route.
            reported.push_back({m[2], m[3], ""});
        } else if (std::regex_match(lines[i], m, std::regex("Name: (\\S+)")) && !reported.empty()) {
            EXPECT_EQ(reported.back().dev, "") << "one interface per route here";
            reported.back().dev = m[1];
        }
    }
    std::sort(expected.begin(), expected.end());
    // Sorts a copy, since the check of the first row needs the order in which the program printed
    // them.
    std::vector<Route> sorted = reported;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected) << r.out;
    EXPECT_EQ(reported.front().dest, "0.0.0.0") << "rows come sorted by destination";
}

TEST_P(ProbesNetns, AdapterReportMatchesIpAddr) {
    // x1 has no IPv4 address at all.
    ASSERT_EQ(net->Shell(client,
                         "set -e; ip link add x0 type veth peer name x1; ip addr add 192.0.2.1/24 dev x0;"
                         "ip link set x0 up; ip link set x1 up")
                  .exitCode,
              0);
    // name -> first IPv4 address, hardware address, from ip's own words.
    std::map<std::string, std::string> addresses, hardware;
    for (const std::string& line : Lines(net->Exec(client, {"ip", "-o", "link", "show"}).out)) {
        std::smatch m;
        // `-o` puts each interface on one line. The name ends at `@` or `:`, so a veth shown as
        // x0@x1 is stored as x0.
        ASSERT_TRUE(std::regex_search(line, m, std::regex("^[0-9]+: ([^:@]+)[@:].*link/(\\S+) (\\S+)"))) << line;
        if (m[2] == "loopback") continue;
        std::string mac = m[3];
        std::transform(mac.begin(), mac.end(), mac.begin(), ::toupper);
        hardware[m[1]] = mac;
        // Stays in place for an interface without an IPv4 address, such as x1.
        addresses[m[1]] = "0.0.0.0";
    }
    std::vector<std::string> ipAddr = Lines(net->Exec(client, {"ip", "-4", "-o", "addr", "show"}).out);
    // Going backwards, each earlier line overwrites a later one for the same interface. The count
    // check keeps loopback, left out above, from being added again.
    for (auto it = ipAddr.rbegin(); it != ipAddr.rend(); ++it) {  // the first address wins
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*it, m, std::regex("^[0-9]+: (\\S+)\\s+inet ([0-9.]+)/"))) << *it;
        if (addresses.count(m[1])) addresses[m[1]] = m[2];
    }
    ASSERT_EQ(addresses.size(), 3u);

    ProcessResult r = RunProgram({"--command", kInfo});
    std::vector<std::string> lines = LinesFrom(r.out, "Network adapters:", 1000);
    ASSERT_FALSE(lines.empty()) << r.out;
    std::map<std::string, std::string> reportedAddresses, reportedHardware, gateways;
    std::string current;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, std::regex("([0-9]+)\\. Name: (\\S+)"))) {
            current = m[2];
            // The map's size serves as the row number, so a name reported twice also throws off
            // the number of the next new adapter.
            EXPECT_EQ(std::stoul(m[1]), reportedAddresses.size() + 1) << line;
            reportedAddresses[current] = "(none)";
        } else if (std::regex_match(line, m, std::regex("  HAddr: (\\S+)"))) {
            reportedHardware[current] = m[1];
        } else if (std::regex_match(line, m, std::regex("  Address:     (\\S+)"))) {
            reportedAddresses[current] = m[1];
        } else if (std::regex_match(line, m, std::regex("  Gate:        (\\S+)"))) {
            gateways[current] = m[1];
        }
    }
    // Comparing whole maps also catches adapters that are missing or that should not be listed,
    // such as loopback.
    EXPECT_EQ(reportedAddresses, addresses) << r.out;
    EXPECT_EQ(reportedHardware, hardware) << r.out;
    // An adapter without a Gate line reads as an empty string here, which fails both checks.
    EXPECT_EQ(gateways["east"], Hop(1)) << "the gateway of the interface's default route";
    EXPECT_EQ(gateways["x0"], "0.0.0.0");
}

INSTANTIATE_TEST_SUITE_P(Paths, ProbesNetns, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Datagram" : "Raw"; });

}  // namespace
}  // namespace kalvora::testing
