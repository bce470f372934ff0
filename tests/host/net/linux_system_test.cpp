// The Linux backend on the wire, in network namespaces built per test: client - r1 - r2 - r3 -
// server (tests/support/netns.h). Each check runs in a forked child inside a namespace and sends
// its findings back as text (empty: all well).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/capability.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/api/iphelper.h"
#include "host/api/kernel.h"
#include "host/kernel/trace.h"
#include "host/net/icmp.h"
#include "host/net/tables.h"
#include "tests/support/netns.h"
#include "tests/support/require.h"

namespace kalvora::net {
namespace {

using kalvora::testing::Netns;

// Runs body in a forked child inside the node's namespace; its text comes back through a pipe.
std::string InNamespace(const Netns& net, Netns::Node node, const std::function<std::string()>& body) {
    int fds[2];
    // Close-on-exec keeps tools started by the body from inheriting the pipe.
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    // Within gives back the child's exit code, so the child has finished before the parent reads.
    // Findings therefore have to fit in the pipe's buffer.
    int code = net.Within(node, [&] {
        ::close(fds[0]);
        std::string text = body();
        size_t at = 0;
        // A write may take only part of the text, so the loop goes on from where the last one
        // stopped.
        while (at < text.size()) {
            ssize_t n = ::write(fds[1], text.data() + at, text.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        // The exit code repeats whether there was text, which lets the parent notice findings that
        // got lost on the way.
        return text.empty() ? 0 : 1;
    });
    ::close(fds[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // Reads until end of file, which comes only because the parent has closed its own write end
    // first.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    if (code < 0) return "the child died or could not join the namespace";
    // Empty text means success to the callers, so a failure that left no text needs words of its
    // own.
    if (code != 0 && text.empty()) return "the child failed";
    return text;
}

// Collects failed expectations inside a child.
class Findings {
public:
    template <class A, class B>
    void Equal(const A& actual, const B& expected, const std::string& what) {
        // Needs only == and stream output from the two types, and evaluates the comparison once. A
        // mismatch is noted and the body runs on, because a gtest failure recorded in the forked
        // child would not reach the parent's results.
        if (!(actual == expected)) {
            std::ostringstream s;
            s << what << ": got " << actual << ", want " << expected << "\n";
            text_ += s.str();
        }
    }
    void True(bool condition, const std::string& what) {
        if (!condition) text_ += what + "\n";
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string Text(uint32_t address) {
    return Dotted(address);
}

// Which kind of ICMP socket a test exercises. Build opens the ping group range for Datagram and
// leaves it alone for Raw.
enum class Path { Datagram, Raw };

// A tool the tests run, looked for where Debian installs it.
bool Have(const std::string& tool) {
    // Asks for execute permission, not mere existence, and ignores PATH.
    for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((dir + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// Returns null after recording the failure, so the fixtures assert on the pointer before a test
// body uses it.
std::unique_ptr<Netns> Build(Path path) {
    auto net = Netns::Create({.routers = 3});
    if (!net) {
        ADD_FAILURE() << net.error();
        return nullptr;
    }
    // The range is a setting of the network namespace, so it is opened for the client alone, where
    // the requests are sent.
    if (path == Path::Datagram && !(*net)->SetPingGroupRange((*net)->client(), 0, 2147483647)) {
        ADD_FAILURE() << "ping_group_range";
        return nullptr;
    }
    return std::move(*net);
}

// The reply field points into the buffer the caller passed to Send. It holds only as long as that
// buffer lives and is overwritten when the buffer is used for the next request.
struct Echo {
    DWORD result = 0;
    DWORD error = 0;
    ICMP_ECHO_REPLY* reply = nullptr;
};

// One IcmpSendEcho as the probes make it.
Echo Send(HANDLE handle, const std::string& to, int ttl, std::vector<unsigned char>& buffer, WORD size = 64,
          DWORD timeout = 2000) {
    // A fixed fill byte, so that a caller can count it in the echoed data.
    std::vector<unsigned char> data(size, 0xaa);
    IP_OPTION_INFORMATION options{};
    // The cast keeps the low 8 bits: 256 and 512 both become 0, which the TTL zero test relies on.
    options.Ttl = static_cast<UCHAR>(ttl);
    Echo e;
    // Cleared so that the error stored below belongs to this call even when it succeeds.
    SetLastError(0);
    e.result = IcmpSendEcho(handle, inet_addr(to.c_str()), data.data(), size, &options, buffer.data(),
                            static_cast<DWORD>(buffer.size()), timeout);
    e.error = GetLastError();
    // Set whatever the outcome, so the record means something only after result has been checked.
    e.reply = reinterpret_cast<ICMP_ECHO_REPLY*>(buffer.data());
    return e;
}

// Runs each of its tests once per Path, on a fresh network of client, three routers and server.
// The requirements are checked before anything is built.
class EchoPath : public ::testing::TestWithParam<Path> {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::geteuid() == 0, "needs root for network namespaces");
        KALVORA_REQUIRE(Have("ip") && Have("nft") && Have("ping"), "needs iproute2, nftables and iputils-ping");
        net_ = Build(GetParam());
        ASSERT_TRUE(net_);
    }
    std::unique_ptr<Netns> net_;
};

TEST_P(EchoPath, RepliesFromTheServerWithTheEchoedData) {
    const Path path = GetParam();
    std::string server = net_->ServerAddress();
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              // Opened directly to confirm that the setup leads to the intended
                              // socket kind, which the handle functions below don't reveal.
                              auto socket = icmp::Socket::Open();
                              f.True(socket.has_value(), "socket");
                              if (socket)
                                  f.Equal(socket->kind() == icmp::Socket::Kind::Datagram, path == Path::Datagram,
                                          "datagram kind");
                              HANDLE h = IcmpCreateFile();
                              f.True(h != INVALID_HANDLE_VALUE, "IcmpCreateFile");
                              std::vector<unsigned char> buffer(1000);
                              // Three requests on one handle and one buffer, to show that neither
                              // is used up by the first.
                              for (int i = 0; i < 3; ++i) {
                                  Echo e = Send(h, server, 128, buffer);
                                  f.Equal(e.result, 1u, "result");
                                  f.Equal(Text(e.reply->Address), server, "address");
                                  f.Equal(e.reply->Status, 0u, "status");
                                  f.Equal(e.reply->DataSize, 64, "data size");
                                  f.True(e.reply->RoundTripTime < 1000, "round trip");
                                  f.Equal(int(e.reply->Options.Ttl), 61, "TTL of the reply (64 less three routers)");
                                  const auto* echoed = static_cast<const unsigned char*>(e.reply->Data.get());
                                  // The data must lie in the caller's own buffer, right behind the
                                  // 28-byte reply record, with all 64 bytes unchanged.
                                  f.True(echoed == buffer.data() + 28 && std::count(echoed, echoed + 64, 0xaa) == 64,
                                         "echoed data");
                              }
                              f.Equal(IcmpCloseHandle(h), TRUE, "close");
                              // A closed handle must be recognised as such and not closed again.
                              f.Equal(IcmpCloseHandle(h), FALSE, "second close");
                              f.Equal(GetLastError(), DWORD{ERROR_INVALID_HANDLE}, "second close error");
                              return f.text();
                          }),
              "");
}

TEST_P(EchoPath, TtlExpiresAtEachRouterThenTheServerAnswers) {
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              HANDLE h = IcmpCreateFile();
                              // 28 bytes of record and the 4 data bytes sent below, with nothing
                              // to spare.
                              std::vector<unsigned char> buffer(32);  // the traceroute's buffer
                              // With three routers, TTL 1 to 3 run out on the way and TTL 4
                              // reaches the server.
                              for (int hop = 1; hop <= 4; ++hop) {
                                  Echo e = Send(h, net_->ServerAddress(), hop, buffer, 4);
                                  std::string at = "hop " + std::to_string(hop) + " ";
                                  // An expired TTL is still one reply. Callers tell it from
                                  // success by the status.
                                  f.Equal(e.result, 1u, at + "result");
                                  bool last = hop == 4;
                                  f.Equal(Text(e.reply->Address),
                                          last ? net_->ServerAddress() : net_->RouterAddress(hop), at + "address");
                                  ULONG status = last ? IP_SUCCESS : IP_TTL_EXPIRED_TRANSIT;
                                  f.Equal(e.reply->Status, status, at + "status");
                                  // The last error repeats the status, so it is 0 for the server's
                                  // own reply.
                                  f.Equal(e.error, DWORD{status}, at + "last error");
                              }
                              IcmpCloseHandle(h);
                              return f.text();
                          }),
              "");
}

TEST_P(EchoPath, ARouterThatDropsItsAnswersTimesOut) {
    // Router 2 loses only its time-exceeded messages and goes on forwarding, which the TTL 3
    // request further down depends on.
    ASSERT_TRUE(net_->DropTimeExceeded(net_->router(2)));
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              HANDLE h = IcmpCreateFile();
                              std::vector<unsigned char> buffer(32);
                              auto started = std::chrono::steady_clock::now();
                              // TTL 2 runs out at the silent router, so nothing comes back and the
                              // 300 ms have to pass in full.
                              Echo e = Send(h, net_->ServerAddress(), 2, buffer, 4, 300);
                              auto took = std::chrono::steady_clock::now() - started;
                              f.Equal(e.result, 0u, "result");
                              f.Equal(e.error, DWORD{IP_REQ_TIMED_OUT}, "last error");
                              // The lower bound allows 10 ms for clock granularity. The upper one
                              // leaves room for a slow machine but stays below Send's default of
                              // 2000 ms.
                              f.True(took >= std::chrono::milliseconds(290) && took < std::chrono::milliseconds(1500),
                                     "waited the time-out");
                              // The same handle must still work after a time-out.
                              e = Send(h, net_->ServerAddress(), 3, buffer, 4);
                              f.Equal(Text(e.reply->Address), net_->RouterAddress(3), "the next router still answers");
                              IcmpCloseHandle(h);
                              return f.text();
                          }),
              "");
}

TEST_P(EchoPath, AForeignPingIsNeverCounted) {
    // The server ignores our 100-byte requests (IP length 128) and answers everyone else's; a
    // foreign ping of the same host from the same namespace runs meanwhile.
    ASSERT_EQ(net_->Exec(net_->server(), {"nft", "-f", "-"}, {},
                         "table inet kalvora_ignore {\n chain in {\n  type filter hook input priority 0;\n"
                         "  ip length 128 icmp type echo-request drop\n }\n}\n")
                  .exitCode,
              0);
    kalvora::testing::TempDir dir;
    std::string log = dir / "ping.log";
    // 200 pings 5 ms apart take about a second, which spans the two waits of 400 ms below.
    pid_t foreign =
        net_->Background(net_->client(), {"ping", "-n", "-i", "0.005", "-c", "200", net_->ServerAddress()}, log);
    ASSERT_GT(foreign, 0);
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              HANDLE h = IcmpCreateFile();
                              std::vector<unsigned char> buffer(1000);
                              for (int i = 0; i < 2; ++i) {
                                  // Replies to the foreign ping keep arriving while this request
                                  // waits in vain. Taking one of them for ours would give result
                                  // 1.
                                  Echo e = Send(h, net_->ServerAddress(), 64, buffer, 100, 400);
                                  f.Equal(e.result, 0u, "ignored request: result");
                                  f.Equal(e.error, DWORD{IP_REQ_TIMED_OUT}, "ignored request: last error");
                              }
                              // 64 data bytes make an IP length of 92, which the drop rule doesn't
                              // match, so this request is answered.
                              Echo e = Send(h, net_->ServerAddress(), 64, buffer, 64);
                              f.Equal(e.result, 1u, "answered request");
                              f.Equal(e.reply->DataSize, 64, "answered request: our data size");
                              IcmpCloseHandle(h);
                              return f.text();
                          }),
              "");
    int status = 0;
    // The ping has to end before its log is read, since the loss figure is part of its closing
    // summary.
    ASSERT_EQ(::waitpid(foreign, &status, 0), foreign);
    std::ifstream in(log);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The leading space keeps "100% packet loss" from matching.
    EXPECT_NE(output.find(" 0% packet loss"), std::string::npos) << "the foreign ping got its answers:\n" << output;
}

// The second argument names the two runs, so a failure shows which socket kind it concerns.
INSTANTIATE_TEST_SUITE_P(Paths, EchoPath, ::testing::Values(Path::Datagram, Path::Raw),
                         [](const auto& info) { return info.param == Path::Datagram ? "Datagram" : "Raw"; });

// Uses Path::Raw, so the ping group range stays closed and ICMP depends on the raw capability
// until a test opens the range itself.
class LinuxNet : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::geteuid() == 0, "needs root for network namespaces");
        KALVORA_REQUIRE(Have("ip") && Have("nft"), "needs iproute2 and nftables");
        net_ = Build(Path::Raw);
        ASSERT_TRUE(net_);
    }
    std::unique_ptr<Netns> net_;
};

// Drops CAP_NET_RAW from this (child) process.
bool DropRawCapability() {
    // Version 3 of the interface splits the capabilities over two 32-bit words, hence the array of
    // two. Pid 0 means the caller.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    // The current sets are read first so that only one bit changes and the other capabilities
    // stay.
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    // CAP_NET_RAW is 13, so this clears bit 13 of word 0.
    data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
    // Without the bit in the permitted set the process can't raise the capability again.
    data[CAP_NET_RAW / 32].permitted &= ~(1u << (CAP_NET_RAW % 32));
    data[CAP_NET_RAW / 32].inheritable &= ~(1u << (CAP_NET_RAW % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(LinuxNet, NoIcmpWithoutPingGroupOrRawCapability) {
    auto check = [&](bool expectOpen) {
        // The returned lambda outlives the call to check, so expectOpen is captured by value while
        // the rest may stay by reference.
        return [&, expectOpen] {
            Findings f;
            // Happens in the forked child, so the test process keeps its capability for the second
            // round.
            f.True(DropRawCapability(), "capset");
            SetLastError(0);
            HANDLE h = IcmpCreateFile();
            f.Equal(h != INVALID_HANDLE_VALUE, expectOpen, "handle");
            if (!expectOpen) f.Equal(GetLastError(), DWORD{ERROR_ACCESS_DENIED}, "last error");
            if (h != INVALID_HANDLE_VALUE) {
                std::vector<unsigned char> buffer(1000);
                // An open handle alone proves little, so a request has to make the round trip too.
                f.Equal(Send(h, net_->ServerAddress(), 64, buffer).result, 1u, "unprivileged echo");
                IcmpCloseHandle(h);
            }
            return f.text();
        };
    };
    EXPECT_EQ(InNamespace(*net_, net_->client(), check(false)), "") << "range closed";
    // The range 0 to 0 admits group 0 alone, which is enough for the child, as it runs as root.
    ASSERT_TRUE(net_->SetPingGroupRange(net_->client(), 0, 0));
    EXPECT_EQ(InNamespace(*net_, net_->client(), check(true)), "") << "range open for group 0";
}

// With both kinds refused, the trace names each kind's own error: the datagram socket's EACCES
// (the closed ping_group_range) and the raw socket's EPERM (no CAP_NET_RAW).
TEST_F(LinuxNet, TraceNamesTheErrorOfEachRefusedSocketKind) {
    char dir[] = "/tmp/kalvora-icmp-trace-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string tracePath = std::string(dir) + "/trace";
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              // The trace is opened in the child, so the test process's own trace
                              // stays as it was. The file is shared through the file system and
                              // read after the child has ended.
                              f.True(trace::Open(tracePath), "trace file");
                              f.True(DropRawCapability(), "capset");
                              HANDLE h = IcmpCreateFile();
                              f.Equal(h == INVALID_HANDLE_VALUE, true, "no handle");
                              f.Equal(GetLastError(), DWORD{ERROR_ACCESS_DENIED}, "last error");
                              return f.text();
                          }),
              "");
    std::ifstream in(tracePath);
    std::stringstream text;
    text << in.rdbuf();
    // The wording comes from strerror, so the expected line follows the C library's messages and
    // is not tied to one spelling.
    const std::string want = std::string("icmp: no datagram socket (") + std::strerror(EACCES) +
                             ") and no raw socket (" + std::strerror(EPERM) + ")";
    EXPECT_NE(text.str().find(want), std::string::npos) << text.str();
    // The file has to go first, because rmdir removes only an empty directory.
    std::remove(tracePath.c_str());
    ::rmdir(dir);
}

TEST_F(LinuxNet, TtlZeroIsNeverSentAndBadArgumentsAreRefused) {
    // Counts echo requests as they leave the client, which shows a packet that was sent even if
    // the call then reports an error.
    ASSERT_EQ(net_->Exec(net_->client(), {"nft", "-f", "-"}, {},
                         "table inet kalvora_count {\n chain out {\n  type filter hook output priority 0;\n"
                         "  icmp type echo-request counter\n }\n}\n")
                  .exitCode,
              0);
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              HANDLE h = IcmpCreateFile();
                              std::vector<unsigned char> buffer(32);
                              // 256 and 512 turn into 0 in the one-byte TTL field, so all three
                              // values must be refused alike.
                              for (int ttl : {0, 256, 512}) {
                                  Echo e = Send(h, net_->ServerAddress(), ttl, buffer, 4);
                                  f.Equal(e.result, 0u, "TTL " + std::to_string(ttl) + " result");
                                  f.Equal(e.error, DWORD{ERROR_INVALID_PARAMETER},
                                          "TTL " + std::to_string(ttl) + " last error");
                              }
                              // One byte short of the 28 for the record and 4 for the data.
                              std::vector<unsigned char> small(31);
                              f.Equal(Send(h, net_->ServerAddress(), 5, small, 4).error,
                                      DWORD{ERROR_INSUFFICIENT_BUFFER}, "31 bytes for 4");
                              // Too small for even an empty reply, which is reported as a bad
                              // parameter and not as a short buffer.
                              std::vector<unsigned char> tiny(27);
                              f.Equal(Send(h, net_->ServerAddress(), 5, tiny, 0).error, DWORD{ERROR_INVALID_PARAMETER},
                                      "below a record");
                              // A value that IcmpCreateFile did not hand out. It must be refused
                              // by lookup and not used as a pointer.
                              f.Equal(Send(reinterpret_cast<HANDLE>(0x1234), net_->ServerAddress(), 5, buffer, 4).error,
                                      DWORD{ERROR_INVALID_PARAMETER}, "unknown handle");
                              IcmpCloseHandle(h);
                              return f.text();
                          }),
              "");
    // Six calls were refused above, and none of them may have put a packet on the wire.
    auto counted = net_->Shell(net_->client(), "nft list table inet kalvora_count");
    EXPECT_NE(counted.out.find("packets 0 "), std::string::npos) << counted.out;
    // The counter does count: one request with TTL 1.
    InNamespace(*net_, net_->client(), [&] {
        HANDLE h = IcmpCreateFile();
        std::vector<unsigned char> buffer(32);
        // Without this request a rule that matches nothing would also show 0 packets, and the
        // check above would prove nothing.
        Send(h, net_->ServerAddress(), 1, buffer, 4);
        IcmpCloseHandle(h);
        return std::string();
    });
    counted = net_->Shell(net_->client(), "nft list table inet kalvora_count");
    EXPECT_NE(counted.out.find("packets 1 "), std::string::npos) << counted.out;
}

// "index name mac" per link, from ip -o link in that namespace.
std::map<std::string, std::pair<uint32_t, std::string>> LinksOf(const Netns& net, Netns::Node node) {
    std::map<std::string, std::pair<uint32_t, std::string>> links;
    auto r = net.Shell(node, "ip -o link");
    std::istringstream in(r.out);
    std::string line;
    // The name ends at a colon or an at sign, so "2: east@if5: ..." gives index 2 and name east.
    // The last group takes the hardware address after the link type.
    std::regex pattern(R"(^(\d+): ([^:@ ]+)[@:].*link/\S+ ([0-9a-f:]+))");
    while (std::getline(in, line)) {
        std::smatch m;
        // Lines that don't fit the pattern are passed over, so the tests check the number of links
        // before they rely on the map.
        if (std::regex_search(line, m, pattern)) links[m[2]] = {static_cast<uint32_t>(std::stoul(m[1])), m[3]};
    }
    return links;
}

std::string Mac(const IP_ADAPTER_INFO& a) {
    std::string out;
    // Room for a colon, two digits and the closing NUL.
    char piece[4];
    for (UINT i = 0; i < a.AddressLength; ++i) {
        // Every byte but the first brings its colon along, which gives the same form as ip prints.
        std::snprintf(piece, sizeof piece, i ? ":%02x" : "%02x", a.Address[i]);
        out += piece;
    }
    return out;
}

TEST_F(LinuxNet, AdaptersAreTheConfiguredLinks) {
    // r2: two static links; the client: a second, leased address (finite lifetime).
    ASSERT_EQ(
        net_->Shell(net_->client(), "ip addr add 10.0.0.77/24 dev east valid_lft 3600 preferred_lft 1800").exitCode, 0);
    // Both maps are read before the fork, and the children compare against their copies.
    auto r2Links = LinksOf(*net_, net_->router(2));
    auto clientLinks = LinksOf(*net_, net_->client());
    // Loopback, west and east. The report further down must leave the first one out.
    ASSERT_EQ(r2Links.size(), 3u);
    EXPECT_EQ(
        InNamespace(
            *net_, net_->router(2),
            [&] {
                Findings f;
                // Room for 15 records, aligned because the bytes are read as structures.
                alignas(8) unsigned char buffer[9600];
                ULONG size = sizeof buffer;
                f.Equal(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer), &size), 0u, "result");
                std::map<std::string, std::string> seen;
                DWORD lastIndex = 0;
                for (IP_ADAPTER_INFO* a = reinterpret_cast<PIP_ADAPTER_INFO>(buffer); a; a = a->Next) {
                    // Starting from 0, each index must exceed the one before, so a link listed
                    // twice would fail as well.
                    f.True(a->Index > lastIndex, "ordered by index");
                    lastIndex = a->Index;
                    // A name that ip didn't show gets an empty entry with index 0 from the map, so
                    // it fails here.
                    f.Equal(a->Index, r2Links[a->AdapterName].first, std::string("index of ") + a->AdapterName);
                    f.Equal(Mac(*a), r2Links[a->AdapterName].second, std::string("hardware of ") + a->AdapterName);
                    f.True(a->CurrentIpAddress != nullptr, "current address");
                    if (a->CurrentIpAddress) seen[a->AdapterName] = a->CurrentIpAddress->IpAddress.String;
                    f.Equal(std::string(a->IpAddressList.IpMask.String), std::string("255.255.255.0"), "mask");
                    f.Equal(std::string(a->GatewayList.IpAddress.String), std::string("0.0.0.0"), "no default route");
                    f.Equal(a->DhcpEnabled, 0u, "static");
                }
                f.Equal(seen.size(), 2u, "adapters (loopback left out)");
                f.Equal(seen["west"], std::string("10.0.1.2"), "west");
                f.Equal(seen["east"], std::string("10.0.2.1"), "east");
                return f.text();
            }),
        "");
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              alignas(8) unsigned char buffer[9600];
                              ULONG size = sizeof buffer;
                              f.Equal(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(buffer), &size), 0u, "result");
                              auto* a = reinterpret_cast<PIP_ADAPTER_INFO>(buffer);
                              f.Equal(std::string(a->AdapterName), std::string("east"), "name");
                              f.Equal(a->Next.get(), nullptr, "one adapter");
                              f.Equal(std::string(a->CurrentIpAddress->IpAddress.String), std::string("10.0.0.1"),
                                      "first address");
                              // Further addresses hang on the list of the same adapter and don't
                              // form a record of their own.
                              IP_ADDR_STRING* second = a->IpAddressList.Next;
                              f.True(second && std::string(second->IpAddress.String) == "10.0.0.77", "second address");
                              f.Equal(std::string(a->GatewayList.IpAddress.String), std::string("10.0.0.2"), "gateway");
                              f.Equal(a->DhcpEnabled, 1u, "a finite lifetime means DHCP");
                              // Lease times are in seconds since the epoch, so they are compared
                              // with the clock, with 5 seconds of slack for the time since the
                              // address was added.
                              long now = static_cast<long>(::time(nullptr));
                              f.True(std::labs(a->LeaseObtained - now) <= 5, "obtained now");
                              // The expiry follows the valid lifetime of 3600 seconds, not the
                              // preferred one of 1800.
                              f.True(std::labs(a->LeaseExpires - (now + 3600)) <= 5, "expires in an hour");
                              f.Equal(Mac(*a), clientLinks["east"].second, "hardware");
                              return f.text();
                          }),
              "");
}

// More links than the report's 15 records: the size query answers the whole list, and the
// list then delivered has each link's gateway from its own default routes only.
TEST_F(LinuxNet, ALongAdapterListIsSizedWholeAndGatewaysComeFromDefaultRoutes) {
    // Ten veth pairs add 20 links. The commands are chained with &&, so one failure shows in the
    // exit code.
    std::string setup;
    for (int i = 0; i < 10; ++i)
        setup += "ip link add va" + std::to_string(i) + " type veth peer name vb" + std::to_string(i) +
                 " && ip link set va" + std::to_string(i) + " up && ip link set vb" + std::to_string(i) + " up && ";
    // va0 has two addresses and two default routes of different metric. va1 has a gateway only on
    // a narrower route and a default only in table 100. va2 has a fixed address, but a route
    // marked as installed by DHCP.
    setup +=
        "ip addr add 10.20.0.1/24 dev va0 && ip addr add 10.20.1.1/24 dev va0 && "
        "ip route add default via 10.20.0.254 dev va0 metric 50 && ip route add default via 10.20.0.253 dev va0 metric "
        "10 && "
        "ip addr add 10.21.0.1/24 dev va1 && ip route add 192.0.2.0/24 via 10.21.0.254 && "
        "ip route add default via 10.21.0.9 dev va1 table 100 && "
        "ip addr add 10.22.0.1/24 dev va2 && ip route add 198.51.100.0/24 via 10.22.0.5 proto dhcp";
    ASSERT_EQ(net_->Shell(net_->client(), setup).exitCode, 0);
    auto links = LinksOf(*net_, net_->client());
    ASSERT_EQ(links.size(), 22u);  // lo, east and ten pairs
    // 21 records, one extra address on va0 and one on east (none configured there here).
    const ULONG needed = 21 * sizeof(IP_ADAPTER_INFO) + 1 * sizeof(IP_ADDR_STRING);
    EXPECT_EQ(
        InNamespace(
            *net_, net_->client(),
            [&] {
                Findings f;
                std::vector<unsigned char> small(9600);
                ULONG size = static_cast<ULONG>(small.size());
                f.Equal(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(small.data()), &size),
                        static_cast<DWORD>(ERROR_BUFFER_OVERFLOW), "15 records are too few");
                f.Equal(size, needed, "size of the whole list");
                ULONG queried = 0;
                // A null buffer with size 0 must give the same error and the same size as a buffer
                // that is too small.
                f.Equal(GetAdaptersInfo(nullptr, &queried), static_cast<DWORD>(ERROR_BUFFER_OVERFLOW), "size query");
                f.Equal(queried, needed, "size query's size");
                std::vector<unsigned char> whole(needed);
                // The buffer is exactly the reported size, so an estimate that is too low would
                // fail here.
                size = needed;
                f.Equal(GetAdaptersInfo(reinterpret_cast<PIP_ADAPTER_INFO>(whole.data()), &size), 0u, "whole list");
                std::map<std::string, std::pair<std::string, UINT>> seen;
                for (IP_ADAPTER_INFO* a = reinterpret_cast<PIP_ADAPTER_INFO>(whole.data()); a; a = a->Next)
                    seen[a->AdapterName] = {a->GatewayList.IpAddress.String, a->DhcpEnabled};
                f.Equal(seen.size(), 21u, "adapters");
                f.Equal(seen["east"].first, std::string("10.0.0.2"), "east's gateway");
                // Metric 10 wins over 50 although its route was added second.
                f.Equal(seen["va0"].first, std::string("10.20.0.253"), "the lower metric of two defaults");
                f.Equal(seen["va1"].first, std::string("0.0.0.0"), "neither a route with a gateway nor another table");
                f.Equal(seen["va2"].second, 1u, "a route the DHCP client installed");
                f.Equal(seen["va1"].second, 0u, "static");
                f.Equal(seen["vb9"].first, std::string("0.0.0.0"), "no route");
                return f.text();
            }),
        "");
}

TEST_F(LinuxNet, RoutesAndInterfacesAreWhatIpShows) {
    // A multipath route too: one row per next hop.
    ASSERT_EQ(
        net_->Shell(net_->router(2), "ip route add 172.16.0.0/16 nexthop via 10.0.1.1 nexthop via 10.0.2.2").exitCode,
        0);
    // The output of ip serves as the reference. It is turned into lines of destination, next hop
    // and interface index, and the table's rows are put in the same form.
    auto shown = net_->Shell(net_->router(2), "ip -4 route show table main");
    auto links = LinksOf(*net_, net_->router(2));
    // A multiset, so that a row delivered twice or left out once is noticed.
    std::multiset<std::string> expected;
    {
        std::istringstream in(shown.out);
        std::string line, pending;
        std::regex plain(R"(^(\S+)( via (\S+))? dev (\S+))");
        std::regex hop(R"(^\s+nexthop via (\S+) dev (\S+))");
        // A destination alone on its line opens a multipath route, whose hops follow on indented
        // lines.
        std::regex multi(R"(^(\S+)\s*$)");
        while (std::getline(in, line)) {
            std::smatch m;
            if (std::regex_search(line, m, hop)) {
                expected.insert(pending + " " + std::string(m[1]) + " " + std::to_string(links[m[2]].first));
            } else if (std::regex_search(line, m, plain)) {
                std::string dest = m[1] == "default" ? "0.0.0.0/0" : std::string(m[1]);
                // ip prints a host route without a prefix length, while the table gives it a full
                // mask.
                if (dest.find('/') == std::string::npos) dest += "/32";
                expected.insert(dest + " " + (m[3].matched ? std::string(m[3]) : "0.0.0.0") + " " +
                                std::to_string(links[m[4]].first));
            } else if (std::regex_search(line, m, multi)) {
                pending = m[1];
            }
        }
    }
    // Two of the six come from the multipath route. The count guards against lines the patterns
    // silently failed to read, which would weaken the comparison.
    ASSERT_EQ(expected.size(), 6u) << shown.out;
    std::string got = InNamespace(*net_, net_->router(2), [&] {
        Findings f;
        ULONG size = 0;
        f.Equal(GetIpForwardTable(nullptr, &size, TRUE), DWORD{ERROR_INSUFFICIENT_BUFFER}, "size query");
        std::vector<unsigned char> buffer(size);
        auto* table = reinterpret_cast<PMIB_IPFORWARDTABLE>(buffer.data());
        f.Equal(GetIpForwardTable(table, &size, TRUE), 0u, "table");
        std::multiset<std::string> rows;
        uint32_t last = 0;
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_IPFORWARDROW& r = table->table[i];
            // The address is in network byte order and has to be swapped before a numeric
            // comparison follows the order of its parts.
            uint32_t dest = __builtin_bswap32(r.dwForwardDest);
            f.True(dest >= last, "sorted by destination");
            last = dest;
            int length = __builtin_popcount(r.dwForwardMask);
            rows.insert(Text(r.dwForwardDest) + "/" + std::to_string(length) + " " + Text(r.dwForwardNextHop) + " " +
                        std::to_string(r.dwForwardIfIndex));
        }
        // Returns the rows received, since ip's own output is easy to get separately and a mere
        // mismatch would say little.
        if (rows != expected) {
            std::string text = "rows differ:";
            for (const auto& r : rows)
                text += "\n  " + r;
            return text;
        }
        ULONG isize = 0;
        f.Equal(GetInterfaceInfo(nullptr, &isize), DWORD{ERROR_INSUFFICIENT_BUFFER}, "interface size query");
        std::vector<unsigned char> ibuffer(isize);
        auto* interfaces = reinterpret_cast<PIP_INTERFACE_INFO>(ibuffer.data());
        f.Equal(GetInterfaceInfo(interfaces, &isize), 0u, "interfaces");
        // Unlike the adapter report, this list includes the loopback.
        f.Equal(interfaces->NumAdapters, LONG{3}, "lo, west, east");
        for (LONG i = 0; i < interfaces->NumAdapters; ++i) {
            std::string name;
            for (const WCHAR* p = interfaces->Adapter[i].Name; *p; ++p)
                name += static_cast<char>(*p);
            f.Equal(interfaces->Adapter[i].Index, links[name].first, "index of " + name);
        }
        return f.text();
    });
    EXPECT_EQ(got, "");
}

TEST_F(LinuxNet, TheSizedRouteTableIsTheOneDelivered) {
    EXPECT_EQ(InNamespace(*net_, net_->router(2),
                          [&] {
                              Findings f;
                              ULONG size = 0;
                              f.Equal(GetIpForwardTable(nullptr, &size, TRUE), DWORD{ERROR_INSUFFICIENT_BUFFER},
                                      "size query");
                              // Kept aside because the next calls write to size again.
                              ULONG measured = size;
                              // Runs in the child, so the route lands in router 2's namespace,
                              // between the size query and the fetch.
                              f.Equal(std::system("ip route add 10.99.0.0/16 via 10.0.1.1"), 0, "route added");
                              std::vector<unsigned char> buffer(size);
                              auto* table = reinterpret_cast<PMIB_IPFORWARDTABLE>(buffer.data());
                              // The fetch must deliver the table that was measured. A fresh dump
                              // would now have one row more and not fit.
                              f.Equal(GetIpForwardTable(table, &size, TRUE), 0u, "the measured table fits");
                              f.Equal(size, measured, "its size");
                              DWORD before = table->dwNumEntries;
                              // A new size query takes a new measurement, so the added route shows
                              // up from here on.
                              size = 0;
                              f.Equal(GetIpForwardTable(nullptr, &size, TRUE), DWORD{ERROR_INSUFFICIENT_BUFFER},
                                      "new size query");
                              // Rows have a fixed size, so one more route means exactly one more
                              // row's worth of bytes.
                              f.Equal(size, measured + ULONG{sizeof(MIB_IPFORWARDROW)}, "the new route is counted now");
                              std::vector<unsigned char> bigger(size);
                              table = reinterpret_cast<PMIB_IPFORWARDTABLE>(bigger.data());
                              // Asking for the unsorted table reads the routes anew, and the count
                              // must agree with the new size.
                              f.Equal(GetIpForwardTable(table, &size, FALSE), 0u, "unsorted: a fresh dump");
                              f.Equal(table->dwNumEntries, before + 1, "rows");
                              return f.text();
                          }),
              "");
}

TEST_F(LinuxNet, NamesResolveThroughTheResolver) {
    EXPECT_EQ(InNamespace(*net_, net_->client(),
                          [&] {
                              Findings f;
                              hostent* h = gethostbyname("localhost");
                              f.True(h != nullptr, "localhost");
                              if (h) {
                                  f.Equal(h->h_length, 4, "length");
                                  // 2 is AF_INET.
                                  f.Equal(h->h_addrtype, 2, "family");
                                  in_addr a;
                                  // The bytes are copied because h_addr is a char pointer with no
                                  // promise of alignment for in_addr.
                                  std::memcpy(&a, h->h_addr, 4);
                                  f.Equal(std::string(inet_ntoa(a)), std::string("127.0.0.1"), "address");
                              }
                              h = gethostbyname("10.0.3.2");
                              // The address list ends with a null pointer, so the first entry must
                              // be set and the second must not.
                              f.True(h && h->h_addr_list[0] && !h->h_addr_list[1], "a dotted address gives itself");
                              // The .invalid domain is reserved and never resolves, so the lookup
                              // fails on any machine.
                              h = gethostbyname("no-such-host.invalid");
                              f.True(h == nullptr, "unknown name");
                              DWORD e = GetLastError();
                              // Which of the three errors appears depends on the resolver's setup
                              // and on whether a name server can be reached from the namespace.
                              f.True(e == WSAHOST_NOT_FOUND || e == WSATRY_AGAIN || e == WSANO_DATA,
                                     "error " + std::to_string(e));
                              // A null name must fail with its own error and not be passed on to
                              // the resolver.
                              f.True(gethostbyname(nullptr) == nullptr && GetLastError() == WSAEFAULT, "null name");
                              return f.text();
                          }),
              "");
}

}  // namespace
}  // namespace kalvora::net
