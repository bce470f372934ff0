// A chain of network namespaces for network system tests (root only):
//
//   client --- r1 --- r2 --- ... --- rN --- server
//
// Link j joins node j and node j+1 (node 0 is the client, node N+1 the server) on 10.0.j.0/24:
// the west end is 10.0.j.1 on its "east" interface, the east end 10.0.j.2 on its "west"
// interface. Every node has routes to every link; routers forward and answer ICMP without rate
// limit. A router thus answers a traceroute from 10.0.(k-1).2, the server is 10.0.N.2. The
// namespaces are named uniquely (kalvora-PID-N-node), so tests can run in parallel; everything is
// removed when the object goes, also after a failed test, and namespaces left behind by a test
// process that died are removed by the next one.
//
//   auto net = kalvora::testing::Netns::Create({.routers = 3});
//   ASSERT_TRUE(net) << net.error();
//   net->SetPingGroupRange(net->client(), 0, 2147483647);
//   auto r = net->Exec(net->client(), {"/usr/bin/ping", "-c", "1", net->ServerAddress()});
//   int code = net->Within(net->client(), [] { return SomethingInThatNamespace() ? 0 : 1; });
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace kalvora::testing {

class Netns {
public:
    struct Options {
        int routers = 3;
    };
    using Node = int;

    // Builds the chain; the error says what failed (or that root is missing).
    static std::expected<std::unique_ptr<Netns>, std::string> Create(Options options) {
        if (::geteuid() != 0) return std::unexpected(std::string("needs root for network namespaces"));
        if (options.routers < 0 || options.routers > 20) return std::unexpected(std::string("bad router count"));
        RemoveStale();
        static std::atomic<int> counter{0};
        std::unique_ptr<Netns> net(new Netns(options.routers, ++counter));
        if (auto built = net->Build(); !built) return std::unexpected(built.error());
        return net;
    }

    ~Netns() {
        for (pid_t pid : background_) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        for (const std::string& name : names_)
            Ip({"netns", "delete", name});
    }
    Netns(const Netns&) = delete;
    Netns& operator=(const Netns&) = delete;

    Node client() const { return 0; }
    Node router(int k) const { return k; }  // 1..routers
    Node server() const { return routers_ + 1; }
    int routers() const { return routers_; }
    const std::string& Name(Node node) const { return names_.at(static_cast<size_t>(node)); }

    // The address of a node's interface towards the client ("west"; the client has none) and
    // towards the server ("east"; the server has none).
    static std::string WestAddress(Node node) { return "10.0." + std::to_string(node - 1) + ".2"; }
    static std::string EastAddress(Node node) { return "10.0." + std::to_string(node) + ".1"; }
    std::string ClientAddress() const { return EastAddress(client()); }
    std::string ServerAddress() const { return WestAddress(server()); }
    // The address a router answers a traceroute from.
    std::string RouterAddress(int k) const { return WestAddress(router(k)); }

    // Runs fn in a forked child that has joined the node's namespace; the child's exit code is
    // fn's result (-1 if the child died or could not join).
    template <class F>
    int Within(Node node, F&& fn) const {
        pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            if (!Join(node)) ::_exit(120);
            int code = fn();
            ::_exit(code);
        }
        int status = 0;
        if (::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status) == 120 ? -1 : WEXITSTATUS(status);
    }

    // Runs argv (argv[0] a path, or a name looked up in PATH) in the node's namespace with the
    // current environment plus env, input on stdin, killed after limit.
    ProcessResult Exec(Node node, const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env = {}, const std::string& input = "",
                       std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        return Capture(node, argv, env, input, limit);
    }
    // sh -c command in the node's namespace.
    ProcessResult Shell(Node node, const std::string& command,
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) const {
        return Exec(node, {"/bin/sh", "-c", command}, {}, "", limit);
    }
    // Starts argv in the node's namespace in its own process group, output to logPath; it is
    // killed when the object goes. Returns its pid (or -1).
    pid_t Background(Node node, const std::vector<std::string>& argv, const std::string& logPath = "/dev/null") {
        pid_t pid = ::fork();
        if (pid < 0) return -1;
        if (pid == 0) {
            ::setpgid(0, 0);
            if (!Join(node)) ::_exit(120);
            int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd >= 0) ::dup2(fd, 1), ::dup2(fd, 2);
            if (null >= 0) ::dup2(null, 0);
            ExecTool(argv);
        }
        ::setpgid(pid, pid);
        background_.push_back(pid);
        return pid;
    }

    // net.ipv4.ping_group_range of one namespace (a new namespace starts closed: "1 0").
    bool SetPingGroupRange(Node node, long low, long high) const {
        std::string value = std::to_string(low) + " " + std::to_string(high);
        return Within(node, [&] { return WriteFile("/proc/sys/net/ipv4/ping_group_range", value) ? 0 : 1; }) == 0;
    }
    // Drops the node's own ICMP time-exceeded messages on the output hook (nftables).
    bool DropTimeExceeded(Node node) const {
        return Exec(node, {"nft", "-f", "-"}, {},
                    "table inet kalvora_drop {\n chain out {\n  type filter hook output priority 0; policy accept;\n"
                    "  icmp type time-exceeded drop\n }\n}\n",
                    std::chrono::seconds(10))
                   .exitCode == 0;
    }

private:
    Netns(int routers, int serial) : routers_(routers) {
        std::string base = "kalvora-" + std::to_string(::getpid()) + "-" + std::to_string(serial) + "-";
        names_.push_back(base + "client");
        for (int k = 1; k <= routers; ++k)
            names_.push_back(base + "r" + std::to_string(k));
        names_.push_back(base + "server");
    }

    static bool WriteFile(const char* path, const std::string& text) {
        int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return ok;
    }

    [[noreturn]] static void ExecTool(const std::vector<std::string>& argv) {
        // ip, nft and sysctl live in sbin, which a plain user's PATH may lack.
        const char* path = std::getenv("PATH");
        std::string search = path && *path ? path : "/usr/bin:/bin";
        if (search.find("/usr/sbin") == std::string::npos) ::setenv("PATH", (search + ":/usr/sbin:/sbin").c_str(), 1);
        ExecArgv(argv, true);
    }

    bool Join(Node node) const {
        std::string path = "/run/netns/" + Name(node);
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        bool ok = ::setns(fd, CLONE_NEWNET) == 0;
        ::close(fd);
        return ok;
    }

    static bool Ip(const std::vector<std::string>& args) { return IpRun(args).exitCode == 0; }
    // The kernel serialises link changes of every namespace behind one lock, which a burst of
    // namespaces being made and removed by tests running beside this one can hold for tens of
    // seconds: a call is given a minute.
    static ProcessResult IpRun(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/sbin/ip"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, {}, "", std::chrono::seconds(60));
    }

    // Namespaces whose creating test process is gone.
    static void RemoveStale() {
        DIR* dir = ::opendir("/run/netns");
        if (!dir) return;
        std::vector<std::string> stale;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name.rfind("kalvora-", 0) != 0) continue;
            long pid = std::strtol(name.c_str() + 8, nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) stale.push_back(name);
        }
        ::closedir(dir);
        for (const auto& name : stale)
            Ip({"netns", "delete", name});
    }

    std::expected<void, std::string> Build() {
        for (const std::string& name : names_)
            if (!Ip({"netns", "add", name})) return std::unexpected("ip netns add " + name + " failed");
        const int last = server();
        for (int j = 0; j < last; ++j) {
            // Node j's "east" and node j+1's "west", created inside their namespaces.
            auto r = IpRun(
                {"-n", Name(j), "link", "add", "east", "type", "veth", "peer", "name", "west", "netns", Name(j + 1)});
            if (r.exitCode != 0)
                return std::unexpected("veth for link " + std::to_string(j) + " failed" +
                                       (r.timedOut ? std::string(" (no answer within a minute)") : ": " + r.err));
        }
        for (int node = 0; node <= last; ++node) {
            std::string script = "set -e\nip link set lo up\n";
            if (node > 0) script += "ip addr add " + WestAddress(node) + "/24 dev west\nip link set west up\n";
            if (node < last) script += "ip addr add " + EastAddress(node) + "/24 dev east\nip link set east up\n";
            for (int j = 0; j < last; ++j) {
                if (j == node - 1 || j == node) continue;  // on the link already
                std::string via = j < node ? EastAddress(node - 1) : WestAddress(node + 1);
                script += "ip route add 10.0." + std::to_string(j) + ".0/24 via " + via + "\n";
            }
            if (node == 0 && last > 0) script += "ip route add default via " + WestAddress(1) + "\n";
            if (node == last && last > 0) script += "ip route add default via " + EastAddress(last - 1) + "\n";
            auto r = Shell(node, script, std::chrono::seconds(20));
            if (r.exitCode != 0) return std::unexpected("configuring " + Name(node) + ": " + r.err);
            bool forward = node > 0 && node < last;
            int sysctls = Within(node, [&] {
                bool ok = WriteFile("/proc/sys/net/ipv4/icmp_ratelimit", "0");
                if (forward) ok = WriteFile("/proc/sys/net/ipv4/ip_forward", "1") && ok;
                return ok ? 0 : 1;
            });
            if (sysctls != 0) return std::unexpected("sysctls of " + Name(node) + " failed");
        }
        return {};
    }

    ProcessResult Capture(Node node, const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& env, const std::string& input,
                          std::chrono::milliseconds limit) const {
        return RunProcess(
            argv, env, input, limit, [&] { return Join(node); },
            [](const std::vector<std::string>& a) { ExecTool(a); });
    }

    int routers_;
    std::vector<std::string> names_;
    std::vector<pid_t> background_;
};

}  // namespace kalvora::testing
