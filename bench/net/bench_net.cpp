// Network benchmarks, each beside its peer in the same namespaces and the same run (root only):
//   RouteTable/1M      reporting a 1,000,000-route table against `ip -4 route show`
//   Reports            "Routing table" and "Get info" over 100,000 to 1,000,000 routes and 2,002
//                      links (or 2) against `ip -4 route show` and `ip -4 addr show; ip -4 route show
//                      default`, with the programs' peak memory
//   PingRtt/Delayed    echo round trips over a link delayed 20 ms each way (vde_switch +
//                      wirefilter) against iputils ping
//   PingRtt/Veth       the same over a plain veth: per-probe overhead
//   Traceroute/4Hops   a traceroute over client - r1 - r2 - r3 - server against
//                      `traceroute -I -n -q 1 -N 1 -w 2`
// Counters: the peer's figure, ours and their ratio (or difference for round trips).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/api/iphelper.h"
#include "host/api/kernel.h"
#include "tests/support/netns.h"

namespace {

using kalvora::testing::Netns;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Run {
    double ms = 0;
    long peakKb = 0;
    int exitCode = -1;
};

// Runs argv inside the node's namespace with stdout (and stdin) on /dev/null, or stdout into the
// file `output`; wall time and the child's peak resident memory.
Run Measure(const Netns& net, Netns::Node node, const std::vector<std::string>& argv, const std::string& input = "",
            const std::string& output = "") {
    Run run;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return run;
    auto start = Clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(("/run/netns/" + net.Name(node)).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) ::_exit(120);
        int null = ::open("/dev/null", O_WRONLY);
        int out = output.empty() ? null : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in[0], 0);
        ::dup2(out, 1);
        ::dup2(null, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    if (!input.empty()) (void)!::write(in[1], input.data(), input.size());
    ::close(in[1]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.ms = Ms(Clock::now() - start);
    run.peakKb = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Runs fn inside the namespace in a forked child; fn's doubles come back through a pipe.
std::vector<double> Inside(const Netns& net, Netns::Node node, const std::function<std::vector<double>()>& fn) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    net.Within(node, [&] {
        ::close(fds[0]);
        std::vector<double> values = fn();
        (void)!::write(fds[1], values.data(), values.size() * sizeof(double));
        return 0;
    });
    ::close(fds[1]);
    std::vector<double> values;
    double v;
    while (::read(fds[0], &v, sizeof v) == sizeof v)
        values.push_back(v);
    ::close(fds[0]);
    return values;
}

std::string Kalvora() {
    const char* dir = std::getenv("KALVORA_BUILD_DIR");
    std::string path = std::string(dir ? dir : KALVORA_DEFAULT_BUILD_DIR) + "/kalvora";
    return ::access(path.c_str(), X_OK) == 0 ? path : "";
}

// A fresh, private set of folders for one run of the program.
struct ProgramDirs {
    kalvora::testing::TempDir dir;
    std::vector<std::string> Env() const {
        for (const char* d : {"run", "config", "state"})
            std::filesystem::create_directories(dir / d);
        ::chmod((dir / "run").c_str(), 0700);
        return {"env", "XDG_RUNTIME_DIR=" + (dir / "run"), "XDG_CONFIG_HOME=" + (dir / "config"),
                "XDG_STATE_HOME=" + (dir / "state")};
    }
};

std::vector<std::string> ProgramArgv(const ProgramDirs& dirs, std::vector<std::string> args) {
    std::vector<std::string> argv = dirs.Env();
    argv.push_back(Kalvora());
    argv.push_back("--ui");
    argv.push_back("headless");
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// ---- Routing table -----------------------------------------------------------------------------

void RouteTable(benchmark::State& state) {
    const int routes = static_cast<int>(state.range(0));
    auto made = Netns::Create({.routers = 0});
    if (!made) return state.SkipWithError(made.error().c_str());
    Netns& net = **made;
    // Host routes 100.64.0.0 + i via the link's peer, loaded with one ip -batch.
    std::string batch;
    batch.reserve(static_cast<size_t>(routes) * 40);
    for (int i = 0; i < routes; ++i) {
        uint32_t a = 0x64400000u + static_cast<uint32_t>(i);
        char line[64];
        std::snprintf(line, sizeof line, "route add %u.%u.%u.%u/32 via 10.0.0.2\n", a >> 24, (a >> 16) & 255,
                      (a >> 8) & 255, a & 255);
        batch += line;
    }
    auto loaded = net.Exec(net.client(), {"ip", "-batch", "-"}, {}, batch, std::chrono::minutes(5));
    if (loaded.exitCode != 0) return state.SkipWithError(("ip -batch: " + loaded.err).c_str());
    std::string().swap(batch);  // measured children are forked from here: keep their start small

    std::vector<double> ip, call, program;
    long ipKb = 0, programKb = 0, callKb = 0;
    const std::string exe = Kalvora();
    for (auto _ : state) {
        Run r = Measure(net, net.client(), {"ip", "-4", "route", "show"});
        ip.push_back(r.ms);
        ipKb = std::max(ipKb, r.peakKb);
        auto inside = Inside(net, net.client(), [] {
            auto start = Clock::now();
            ULONG size = 0;
            (void)GetIpForwardTable(nullptr, &size, TRUE);
            std::vector<unsigned char> buffer(size + 1024 * sizeof(MIB_IPFORWARDROW));
            size = static_cast<ULONG>(buffer.size());
            DWORD rc = GetIpForwardTable(reinterpret_cast<PMIB_IPFORWARDTABLE>(buffer.data()), &size, TRUE);
            double ms = Ms(Clock::now() - start);
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            return std::vector<double>{ms, static_cast<double>(usage.ru_maxrss), static_cast<double>(rc)};
        });
        if (inside.size() == 3) {
            call.push_back(inside[0]);
            callKb = std::max(callKb, static_cast<long>(inside[1]));
        }
        if (!exe.empty()) {
            ProgramDirs dirs;
            Run p = Measure(net, net.client(), ProgramArgv(dirs, {"--menu", "Routing table"}));
            if (p.exitCode == 0) {
                program.push_back(p.ms);
                programKb = std::max(programKb, p.peakKb);
            }
        }
    }
    state.counters["ip_ms"] = Median(ip);
    state.counters["ip_peak_MB"] = ipKb / 1024.0;
    state.counters["call_ms"] = Median(call);
    state.counters["call_peak_MB"] = callKb / 1024.0;
    state.counters["call_ratio"] = Median(call) / Median(ip);
    if (!program.empty()) {
        state.counters["program_ms"] = Median(program);
        state.counters["program_peak_MB"] = programKb / 1024.0;
        state.counters["program_ratio"] = Median(program) / Median(ip);
    }
}
BENCHMARK(RouteTable)->Arg(1'000'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Reports over many links -------------------------------------------------------------------

// The client's namespace with range(1) veth pairs beside lo and east (1,000 pairs: 2,002 links;
// this kernel has no dummy links) and range(0) host routes 100.64.0.0 + i spread over the links
// that are not loopback, one after the other. Then, paired in each round and in the same process tree:
// "Routing table" against `ip -4 route show`, and "Get info" against
// `ip -4 addr show; ip -4 route show default`, each whole program with its output to /dev/null.
// Counters: medians of each side, the ratio of the medians, the lowest and highest ratio of one
// round's pair, and the programs' peak resident memory (the child's ru_maxrss).
std::string ScaleBatch(int routes, int pairs) {
    std::string batch;
    batch.reserve(static_cast<size_t>(routes) * 44 + static_cast<size_t>(pairs) * 120);
    for (int i = 0; i < pairs; ++i) {
        const std::string n = std::to_string(i);
        batch +=
            "link add va" + n + " type veth peer name vb" + n + "\nlink set va" + n + " up\nlink set vb" + n + " up\n";
    }
    for (int i = 0; i < routes; ++i) {
        const uint32_t a = 0x64400000u + static_cast<uint32_t>(i);
        const int link = i % (2 * pairs + 1);
        char line[80];
        if (link == 2 * pairs)
            std::snprintf(line, sizeof line, "route add %u.%u.%u.%u/32 via 10.0.0.2\n", a >> 24, (a >> 16) & 255,
                          (a >> 8) & 255, a & 255);
        else
            std::snprintf(line, sizeof line, "route add %u.%u.%u.%u/32 dev v%c%d\n", a >> 24, (a >> 16) & 255,
                          (a >> 8) & 255, a & 255, link % 2 ? 'b' : 'a', link / 2);
        batch += line;
    }
    return batch;
}

struct Paired {
    std::vector<double> ours, peer, ratios;
    long oursKb = 0, peerKb = 0;
    void Add(const Run& o, const Run& p) {
        ours.push_back(o.ms);
        peer.push_back(p.ms);
        ratios.push_back(o.ms / p.ms);
        oursKb = std::max(oursKb, o.peakKb);
        peerKb = std::max(peerKb, p.peakKb);
    }
    void Report(benchmark::State& state, const std::string& name, const std::string& peerName) const {
        if (ours.empty()) return;
        state.counters[name + "_ms"] = Median(ours);
        state.counters[peerName + "_ms"] = Median(peer);
        state.counters[name + "_ratio"] = Median(ours) / Median(peer);
        state.counters[name + "_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters[name + "_ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters[name + "_peak_MB"] = static_cast<double>(oursKb) / 1024.0;
        state.counters[peerName + "_peak_MB"] = static_cast<double>(peerKb) / 1024.0;
    }
};

void ReportsOverLinks(benchmark::State& state) {
    const int routes = static_cast<int>(state.range(0));
    const int pairs = static_cast<int>(state.range(1));
    const std::string exe = Kalvora();
    if (exe.empty()) return state.SkipWithError("no kalvora program built");
    auto made = Netns::Create({.routers = 0});
    if (!made) return state.SkipWithError(made.error().c_str());
    Netns& net = **made;
    {
        const std::string batch = ScaleBatch(routes, pairs);
        auto loaded = net.Exec(net.client(), {"ip", "-batch", "-"}, {}, batch, std::chrono::minutes(30));
        if (loaded.exitCode != 0) return state.SkipWithError(("ip -batch: " + loaded.err).c_str());
    }
    // The modem is the built-in emulator, as a user without one runs it. "Get info" has room
    // for 15 adapter records: beyond that it reports the buffer too small ("GetAdaptersInfo
    // 0x6f") and exits with 1, a step failed; checked once before the timed rounds.
    const int adapters = 2 * pairs + 1;
    const int infoExit = adapters > 15 ? 1 : 0;
    {
        ProgramDirs dirs;
        const std::string out = dirs.dir / "info.txt";
        const Run check = Measure(net, net.client(), ProgramArgv(dirs, {"--menu", "Get info"}), "", out);
        std::ifstream in(out);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (check.exitCode != infoExit || (infoExit == 1) != (text.find("GetAdaptersInfo 0x6f") != std::string::npos))
            return state.SkipWithError(
                ("Get info: exit " + std::to_string(check.exitCode) + ", not as expected").c_str());
    }
    Paired table, info;
    for (auto _ : state) {
        ProgramDirs dirs;
        Run peer = Measure(net, net.client(), {"ip", "-4", "route", "show"});
        Run ours = Measure(net, net.client(), ProgramArgv(dirs, {"--menu", "Routing table"}));
        if (ours.exitCode != 0 || peer.exitCode != 0) return state.SkipWithError("Routing table run failed");
        table.Add(ours, peer);
        ProgramDirs infoDirs;
        peer = Measure(net, net.client(), {"sh", "-c", "ip -4 addr show; ip -4 route show default"});
        ours = Measure(net, net.client(), ProgramArgv(infoDirs, {"--menu", "Get info"}));
        if (ours.exitCode != infoExit || peer.exitCode != 0) return state.SkipWithError("Get info run failed");
        info.Add(ours, peer);
    }
    state.counters["links"] = 2 * pairs + 2;
    state.counters["routes"] = routes;
    table.Report(state, "route_table", "ip_route");
    info.Report(state, "get_info", "ip_addr_route_default");
}
BENCHMARK(ReportsOverLinks)
    ->Name("Reports")
    ->ArgNames({"routes", "veth_pairs"})
    ->Args({100'000, 1000})
    ->Args({200'000, 1000})
    ->Args({1'000'000, 1000})
    ->Args({100'000, 0})
    ->Args({1'000'000, 0})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- Ping --------------------------------------------------------------------------------------

constexpr int kEchoes = 20;

// Our echoes: RoundTripTime (ms) and the wall time of each call (ms), interleaved.
std::vector<double> OurEchoes(const std::string& to) {
    std::vector<double> out;
    HANDLE h = IcmpCreateFile();
    if (h == INVALID_HANDLE_VALUE) return out;
    std::vector<unsigned char> data(64, 0xaa), reply(1000);
    IP_OPTION_INFORMATION options{};
    options.Ttl = 128;
    IPAddr dest = inet_addr(to.c_str());
    // One unmeasured echo first, as the peer's neighbour lookup is warm too.
    (void)IcmpSendEcho(h, dest, data.data(), 64, &options, reply.data(), 1000, 2000);
    for (int i = 0; i < kEchoes; ++i) {
        auto start = Clock::now();
        DWORD n = IcmpSendEcho(h, dest, data.data(), 64, &options, reply.data(), 1000, 2000);
        double wall = Ms(Clock::now() - start);
        if (n) {
            out.push_back(reinterpret_cast<ICMP_ECHO_REPLY*>(reply.data())->RoundTripTime);
            out.push_back(wall);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    IcmpCloseHandle(h);
    return out;
}

std::vector<double> IputilsTimes(const Netns& net, const std::string& to) {
    auto r = net.Exec(net.client(), {"ping", "-n", "-c", std::to_string(kEchoes + 1), "-i", "0.05", "-s", "64", to}, {},
                      "", std::chrono::seconds(60));
    std::vector<double> times;
    std::regex time(R"(icmp_seq=(\d+) .*time=([0-9.]+) ms)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), time), end; it != end; ++it)
        if ((*it)[1] != "1") times.push_back(std::stod((*it)[2]));  // the first warms up, as ours
    return times;
}

void ReportPing(benchmark::State& state, const std::vector<double>& ours, const std::vector<double>& peer) {
    std::vector<double> rtt, wall;
    for (size_t i = 0; i + 1 < ours.size(); i += 2)
        rtt.push_back(ours[i]), wall.push_back(ours[i + 1]);
    state.counters["iputils_median_ms"] = Median(peer);
    state.counters["ours_median_ms"] = Median(rtt);
    state.counters["ours_call_median_ms"] = Median(wall);
    state.counters["median_diff_ms"] = Median(rtt) - Median(peer);
    state.counters["call_overhead_ms"] = Median(wall) - Median(peer);
    state.counters["replies"] = static_cast<double>(rtt.size());
}

// A link delayed `ms` each way between two nodes: vde_switch owns tap "wa" in node a, wirefilter
// tap "wb" in node b (addresses 10.9.0.1/24 and 10.9.0.2/24). The switch daemonizes (it reads
// commands from a terminal otherwise) and is stopped through its pid file; wirefilter runs in the
// background of the namespaces and goes with them.
class DelayedLink {
public:
    DelayedLink(Netns& net, Netns::Node a, Netns::Node b, int ms) {
        pidFile_ = dir_ / "switch.pid";
        auto sw = net.Exec(
            a, {"vde_switch", "--daemon", "--hub", "--tap", "wa", "--sock", dir_ / "switch", "--pidfile", pidFile_});
        if (sw.exitCode != 0) return;
        for (int i = 0; i < 100 && !std::filesystem::exists(dir_ / "switch/ctl"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        net.Background(
            b,
            {"sh", "-c",
             "sleep infinity | exec wirefilter -v " + (dir_ / "switch") + ":tap://wb -d " + std::to_string(ms)},
            dir_ / "wire.log");
        for (int i = 0; i < 100 && net.Shell(b, "ip link show wb").exitCode != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ok_ = net.Shell(a, "ip addr add 10.9.0.1/24 dev wa && ip link set wa up").exitCode == 0 &&
              net.Shell(b, "ip addr add 10.9.0.2/24 dev wb && ip link set wb up").exitCode == 0;
    }
    ~DelayedLink() {
        std::ifstream in(pidFile_);
        pid_t pid = 0;
        if (in >> pid && pid > 0) ::kill(pid, SIGTERM);
    }
    bool ok() const { return ok_; }

private:
    kalvora::testing::TempDir dir_;
    std::string pidFile_;
    bool ok_ = false;
};

void PingDelayed(benchmark::State& state) {
    auto made = Netns::Create({.routers = 0});
    if (!made) return state.SkipWithError(made.error().c_str());
    Netns& net = **made;
    DelayedLink link(net, net.client(), net.server(), 20);
    if (!link.ok()) return state.SkipWithError("vde link");
    std::vector<double> ours, peer;
    for (auto _ : state) {
        ours = Inside(net, net.client(), [] { return OurEchoes("10.9.0.2"); });
        peer = IputilsTimes(net, "10.9.0.2");
    }
    ReportPing(state, ours, peer);
}
BENCHMARK(PingDelayed)->Name("PingRtt/Delayed20ms")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PingVeth(benchmark::State& state) {
    auto made = Netns::Create({.routers = 0});
    if (!made) return state.SkipWithError(made.error().c_str());
    Netns& net = **made;
    std::vector<double> ours, peer;
    for (auto _ : state) {
        ours = Inside(net, net.client(), [&] { return OurEchoes(net.ServerAddress()); });
        peer = IputilsTimes(net, net.ServerAddress());
    }
    ReportPing(state, ours, peer);
}
BENCHMARK(PingVeth)->Name("PingRtt/Veth")->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Traceroute --------------------------------------------------------------------------------

// range(0): 0 for the plain chain, else the client reaches r1 over a link delayed that many ms
// each way, so that every probe costs a real round trip.
void Traceroute(benchmark::State& state) {
    auto made = Netns::Create({.routers = 3});
    if (!made) return state.SkipWithError(made.error().c_str());
    Netns& net = **made;
    std::unique_ptr<DelayedLink> link;
    if (state.range(0) > 0) {
        link = std::make_unique<DelayedLink>(net, net.client(), net.router(1), static_cast<int>(state.range(0)));
        // The client's routes go over the delayed link; the routers behind r1 route 10.9.0.0/24 back to it.
        bool routed = link->ok() &&
                      net.Shell(net.client(),
                                "ip route del default && ip route del 10.0.1.0/24 && ip route del 10.0.2.0/24 && "
                                "ip route del 10.0.3.0/24 && ip route add default via 10.9.0.2")
                              .exitCode == 0 &&
                      net.Shell(net.router(2), "ip route add 10.9.0.0/24 via 10.0.1.1").exitCode == 0 &&
                      net.Shell(net.router(3), "ip route add 10.9.0.0/24 via 10.0.2.1").exitCode == 0;
        if (!routed) return state.SkipWithError("delayed link");
    }
    const std::string server = net.ServerAddress();
    const std::string exe = Kalvora();
    std::vector<double> peer, loop, program;
    for (auto _ : state) {
        for (int round = 0; round < 5; ++round) {
            Run t = Measure(net, net.client(), {"traceroute", "-I", "-n", "-q", "1", "-N", "1", "-w", "2", server});
            if (t.exitCode == 0) peer.push_back(t.ms);
            // The hop loop as the traceroute dialog runs it, in a process of its own as the peer is.
            auto inside = Inside(net, net.client(), [&] {
                auto start = Clock::now();
                HANDLE h = IcmpCreateFile();
                unsigned char data[4] = {'a', 'b', 'c', 0};
                unsigned char reply[32];
                IPAddr dest = inet_addr(server.c_str());
                for (int hop = 1; hop <= 40; ++hop) {
                    IP_OPTION_INFORMATION options{};
                    options.Ttl = static_cast<UCHAR>(hop);
                    if (IcmpSendEcho(h, dest, data, 4, &options, reply, 32, 2000) &&
                        reinterpret_cast<ICMP_ECHO_REPLY*>(reply)->Address == dest)
                        break;
                }
                IcmpCloseHandle(h);
                return std::vector<double>{Ms(Clock::now() - start)};
            });
            if (!inside.empty()) loop.push_back(inside[0]);
            if (!exe.empty()) {
                ProgramDirs dirs;
                Run p = Measure(net, net.client(), ProgramArgv(dirs, {"--command", "40014", "--script", "-"}),
                                "key DOWN\ntype " + server + "\nkey F1\n");
                if (p.exitCode == 0) program.push_back(p.ms);
            }
        }
    }
    state.counters["traceroute_ms"] = Median(peer);
    state.counters["loop_ms"] = Median(loop);
    state.counters["loop_ratio"] = Median(loop) / Median(peer);
    if (!program.empty()) {
        state.counters["program_ms"] = Median(program);
        state.counters["program_ratio"] = Median(program) / Median(peer);
    }
}
BENCHMARK(Traceroute)
    ->Name("Traceroute/4Hops")
    ->Arg(0)
    ->Arg(10)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "bench_net: needs root for network namespaces; nothing measured\n");
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
