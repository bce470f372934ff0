// The rights Kalvora can use, each taken away in a child process: ICMP without CAP_NET_RAW and
// with ping_group_range closed (in a fresh network namespace), the system clock without
// CAP_SYS_TIME; and grant-rights.sh, which asks before each right and gives exactly the one
// answered with yes.
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timex.h>
#include <time.h>

#include <cstring>
#include <fstream>

#include "tests/system/install/scratch_root.h"

namespace {

using namespace kalvora::testing;
using namespace std::chrono_literals;

constexpr char kRangeFile[] = "/proc/sys/net/ipv4/ping_group_range";
constexpr char kClosed[] = "1 0";
constexpr char kOpen[] = "0 2147483647";
constexpr uid_t kNobody = 65534;

// In the child: a network namespace of its own with the loopback up and ping_group_range set.
bool OwnNetwork(const char* range) {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    ifreq ifr{};
    ::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    ::close(s);
    return up && WriteText(kRangeFile, range);
}

// In the child: become nobody (no groups), keeping nothing but what a file grants on exec.
bool BecomeNobody() {
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNobody, kNobody, kNobody) == 0 &&
           ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// The ping dialog's defaults (localhost, TTL 128), OK.
const std::vector<std::string> kPingArgs = {"--ui", "headless", "--command", "40013", "--script", "-"};
constexpr char kPingScript[] = "key F1\n";
constexpr char kDenied[] = "E: IcmpCreateFile C: 0x5\n";
constexpr char kReply[] = "Reply from 127.0.0.1";

class RightsTest : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::geteuid() == 0, "needs root for network namespaces and capabilities");
        root_ = ScratchRoot::FromBuildTree("/usr");
        ASSERT_TRUE(root_->error().empty()) << root_->error();
    }

    std::vector<std::string> Ping(const std::string& exe) const {
        std::vector<std::string> argv{exe};
        argv.insert(argv.end(), kPingArgs.begin(), kPingArgs.end());
        return argv;
    }

    std::unique_ptr<ScratchRoot> root_;
};

// ICMP needs one of two rights; only with both missing is IcmpCreateFile refused.
TEST_F(RightsTest, IcmpNeedsAnOpenPingRangeOrCapNetRaw) {
    const struct Case {
        const char* name;
        const char* range;
        bool dropNetRaw;
        bool denied;
    } cases[] = {
        {"closed range, no CAP_NET_RAW", kClosed, true, true},
        {"open range, no CAP_NET_RAW (ICMP datagram sockets)", kOpen, true, false},
        {"closed range, CAP_NET_RAW (raw sockets)", kClosed, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UserDirs dirs;
        auto r = RunPrepared(Ping(root_->kalvora()), dirs.Env(), kPingScript, 30s,
                             [&] { return OwnNetwork(c.range) && (!c.dropNetRaw || DropCapability(CAP_NET_RAW)); });
        // A refused ICMP handle is a failed step: exit status 1.
        ASSERT_EQ(r.exitCode, c.denied ? 1 : 0) << "121: the child could not be prepared; " << r.err;
        EXPECT_NE(r.out.find("Ping localhost[127.0.0.1] ttl = 128\n"), std::string::npos) << r.out;
        if (c.denied) {
            EXPECT_NE(r.out.find(kDenied), std::string::npos) << r.out;
            EXPECT_EQ(r.out.find(kReply), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out.find("E: IcmpCreateFile"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(kReply), std::string::npos) << r.out;
        }
    }
}

// The Linux clock's offset from the boot clock: it moves only when somebody sets the clock.
std::chrono::nanoseconds ClockOffset() {
    timespec real{}, boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    return std::chrono::seconds(real.tv_sec - boot.tv_sec) + std::chrono::nanoseconds(real.tv_nsec - boot.tv_nsec);
}

// Whether setting the Linux clock leaves the kernel's time status as it is: every setting marks
// the clock unsynchronised (and resets the error estimates), so it is set only where it is so
// already. adjtimex with no mode bits only reads.
bool KernelClockUnsynchronised() {
    timex status{};
    return ::adjtimex(&status) >= 0 && (status.status & STA_UNSYNC) != 0;
}

// Puts the Linux clock back by what it moved since `before` (a ClockOffset()).
void PutClockBack(std::chrono::nanoseconds before) {
    const auto moved = ClockOffset() - before;
    if (std::chrono::abs(moved) < 1ms) return;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto fixed = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) - moved;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(fixed);
    const timespec back{static_cast<time_t>(secs.count()), static_cast<long>((fixed - secs).count())};
    ::clock_settime(CLOCK_REALTIME, &back);
}

std::string IsoUtc(std::chrono::system_clock::time_point t) {
    const time_t secs = std::chrono::system_clock::to_time_t(t);
    tm utc{};
    ::gmtime_r(&secs, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Without CAP_SYS_TIME, --clock system reports the refusal and leaves the clock alone. The
// emulator's network runs an hour ahead, so a clock that was set would show.
TEST_F(RightsTest, SystemClockWithoutCapSysTimeIsRefusedAndUnchanged) {
    UserDirs dirs;
    const std::string modem = "emulator:network-time=" + IsoUtc(std::chrono::system_clock::now() + 1h);
    const auto before = ClockOffset();
    auto r = RunPrepared(
        {root_->kalvora(), "--ui", "headless", "--clock", "system", "--modem", modem, "--menu", "Get time(No SMS)"},
        dirs.Env(), "", 30s, [] { return DropCapability(CAP_SYS_TIME); });
    const auto moved = ClockOffset() - before;
    if (std::chrono::abs(moved) > 5s) {
        PutClockBack(before);  // before failing: this machine's clock is not the test's to keep
        FAIL() << "the clock moved by " << std::chrono::duration_cast<std::chrono::seconds>(moved).count() << " s";
    }
    ASSERT_EQ(r.exitCode, 1) << "121: the child could not be prepared; " << r.err;
    EXPECT_NE(r.out.find("C: 0x522 F: SetSystemTime\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Phone time has been updated"), std::string::npos) << r.out;
}

// With cap_net_raw and cap_sys_time as file capabilities, a user without rights of their own
// runs with an empty effective set; each capability is effective only around its one call (the
// raw ICMP socket, clock_settime), as /proc/self/status shows in the trace at each step.
TEST_F(RightsTest, FileCapabilitiesAreEffectiveOnlyAroundTheirCalls) {
    KALVORA_REQUIRE(OnPath("setcap"), "needs setcap (apt-get install libcap2-bin)");
    KALVORA_REQUIRE(KernelClockUnsynchronised(),
                    "the kernel's clock is synchronised: a setting would mark it unsynchronised");
    for (std::filesystem::path p = root_->kalvora(); p != p.parent_path() && p.string().size() > 1; p = p.parent_path())
        if (p.string().rfind(root_->dir().path(), 0) == 0) ::chmod(p.c_str(), 0755);
    ::chmod(root_->dir().path().c_str(), 0755);
    ASSERT_EQ(Exec({"/usr/sbin/setcap", "cap_net_raw,cap_sys_time+ep", root_->kalvora()}).exitCode, 0);
    UserDirs dirs;
    ::chmod(dirs.dir.path().c_str(), 0755);
    for (const char* d : {"run", "config", "state"})
        ASSERT_EQ(::chown((dirs.dir / d).c_str(), kNobody, kNobody), 0);
    const std::string trace = dirs.dir / "state/trace";
    constexpr char kNone[] = "CapEff 0000000000000000";

    // Ping: the ping range is closed, so the raw socket is the way.
    std::vector<std::string> ping = Ping(root_->kalvora());
    ping.insert(ping.end(), {"--trace", trace});
    auto r = RunPrepared(ping, dirs.Env(), kPingScript, 30s, [] { return OwnNetwork(kClosed) && BecomeNobody(); });
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(kReply), std::string::npos) << r.out;
    std::string text = ReadText(trace);
    const size_t start = text.find(std::string("rights: at start-up, ") + kNone);
    const size_t raised = text.find("rights: raised for the raw ICMP socket, CapEff 0000000000002000");
    const size_t lowered = text.find(std::string("rights: lowered after the raw ICMP socket, ") + kNone);
    const size_t echo = text.find("icmp: echo to");
    EXPECT_NE(start, std::string::npos) << text;
    EXPECT_NE(raised, std::string::npos) << text;
    EXPECT_NE(lowered, std::string::npos) << text;
    EXPECT_TRUE(start < raised && raised < lowered && lowered < echo) << text;

    // The Linux clock, set to the time it has (the emulator's network runs on this clock) and put
    // back by what it moved.
    ::unlink(trace.c_str());
    const std::string modem = "emulator:network-time=" + IsoUtc(std::chrono::system_clock::now());
    const auto before = ClockOffset();
    r = RunPrepared({root_->kalvora(), "--ui", "headless", "--clock", "system", "--modem", modem, "--menu",
                     "Get time(No SMS)", "--trace", trace},
                    dirs.Env(), "", 30s, [] { return BecomeNobody(); });
    PutClockBack(before);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Phone time has been updated"), std::string::npos) << r.out;
    text = ReadText(trace);
    const size_t clockStart = text.find(std::string("rights: at start-up, ") + kNone);
    const size_t clockRaised = text.find("rights: raised for clock_settime, CapEff 0000000002000000");
    const size_t clockLowered = text.find(std::string("rights: lowered after clock_settime, ") + kNone);
    EXPECT_NE(clockStart, std::string::npos) << text;
    EXPECT_NE(clockRaised, std::string::npos) << text;
    EXPECT_NE(clockLowered, std::string::npos) << text;
    EXPECT_TRUE(clockStart < clockRaised && clockRaised < clockLowered) << text;
    EXPECT_EQ(text.find("CapEff 0000000000002000"), std::string::npos) << "cap_net_raw raised without a need";
}

// In the child: become nobody (no groups) holding CAP_SYS_TIME as an ambient capability, as
// systemd's AmbientCapabilities= gives it: permitted and effective after the exec of a binary
// that has no file capabilities.
bool BecomeNobodyWithAmbientSysTime() {
    if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || !BecomeNobody()) return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    data[CAP_TO_INDEX(CAP_SYS_TIME)].permitted = CAP_TO_MASK(CAP_SYS_TIME);
    data[CAP_TO_INDEX(CAP_SYS_TIME)].inheritable = CAP_TO_MASK(CAP_SYS_TIME);
    return ::syscall(SYS_capset, &header, data) == 0 &&
           ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_TIME, 0, 0) == 0;
}

// A user without rights of their own, holding CAP_SYS_TIME as a file capability (setcap) or as
// an ambient one (the example service), runs "Get time from SMSC" with --clock system: the
// check made before the SMS finds the right in the permitted set (the effective set is empty
// from start-up on), the SMS goes out and the report's stamp sets the clock. Without either
// right nothing is sent. The emulator's network runs on this machine's clock, so the clock is
// set to the time it has, and put back by what it moved.
TEST_F(RightsTest, UserWithCapSysTimeSetsTheSystemClockBySms) {
    KALVORA_REQUIRE(OnPath("setcap"), "needs setcap (apt-get install libcap2-bin)");
    KALVORA_REQUIRE(KernelClockUnsynchronised(),
                    "the kernel's clock is synchronised: a setting would mark it unsynchronised");
    for (std::filesystem::path p = root_->kalvora(); p != p.parent_path() && p.string().size() > 1; p = p.parent_path())
        if (p.string().rfind(root_->dir().path(), 0) == 0) ::chmod(p.c_str(), 0755);
    ::chmod(root_->dir().path().c_str(), 0755);
    const struct Case {
        const char* name;
        const char* fileCaps;  // setcap's argument; null: none
        bool (*become)();
        bool sets;
    } cases[] = {
        // The installed binary has no file capabilities until the last case gives it one.
        {"neither", nullptr, &BecomeNobody, false},
        {"ambient capability", nullptr, &BecomeNobodyWithAmbientSysTime, true},
        {"file capability", "cap_sys_time+ep", &BecomeNobody, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fileCaps) {
            ASSERT_EQ(Exec({"/usr/sbin/setcap", c.fileCaps, root_->kalvora()}).exitCode, 0);
        }
        UserDirs dirs;
        ::chmod(dirs.dir.path().c_str(), 0755);
        for (const char* d : {"run", "config", "state"})
            ASSERT_EQ(::chown((dirs.dir / d).c_str(), kNobody, kNobody), 0);
        const std::string trace = dirs.dir / "state/trace";
        const auto before = ClockOffset();
        auto r = RunPrepared({root_->kalvora(), "--ui", "headless", "--clock", "system", "--modem", "emulator",
                              "--menu", "Get time from SMSC", "--trace", trace},
                             dirs.Env(), "", 60s, c.become);
        const auto moved = ClockOffset() - before;
        PutClockBack(before);
        ASSERT_NE(r.exitCode, 121) << "the child could not be prepared";
        EXPECT_LT(std::chrono::abs(moved), 5s);
        const std::string text = ReadText(trace);
        // Nobody, with nothing effective once started.
        EXPECT_NE(text.find("rights: at start-up, CapEff 0000000000000000"), std::string::npos) << text;
        if (c.sets) {
            EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
            EXPECT_NE(r.out.find("sent\nWaiting for delivery report...\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Your time has been updated\n"), std::string::npos) << r.out;
            EXPECT_NE(text.find("rights: raised for clock_settime, CapEff 0000000002000000"), std::string::npos)
                << text;
            EXPECT_NE(text.find("clock-set "), std::string::npos) << text;
        } else {
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_NE(r.out.find("C: 0x522 F: SmsSendMessage\n"), std::string::npos) << r.out;
            EXPECT_EQ(text.find("AT+CMGS"), std::string::npos) << text;
            EXPECT_EQ(text.find("clock-set "), std::string::npos) << text;
        }
    }
}

class GrantRightsTest : public RightsTest {
protected:
    void SetUp() override {
        RightsTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        script_ = root_->Path("share/kalvora/grant-rights.sh");
        sysctlDir_ = root_->dir() / "sysctl.d";
    }

    // grant-rights.sh ARGS in a child with its own network namespace (range closed), then the
    // range it leaves there on the last line.
    ProcessResult Grant(const std::vector<std::string>& args, const std::string& answers,
                        const std::string& after = "") {
        std::string command = "sh \"$0\"";
        for (size_t i = 0; i < args.size(); ++i)
            command += " \"$" + std::to_string(i + 1) + "\"";
        command += "; status=$?; " + after + " cat " + kRangeFile + "; exit $status";
        std::vector<std::string> argv{"/bin/sh", "-c", command, script_};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunPrepared(argv, {}, answers, 60s, [] { return OwnNetwork(kClosed) && DropCapability(CAP_NET_RAW); });
    }

    std::string Caps(const std::string& file) const { return Exec({"/usr/sbin/getcap", file}).out; }

    std::string script_;
    std::string sysctlDir_;
};

// Nothing changes without a yes: a dry run, answers "no", and the end of input.
TEST_F(GrantRightsTest, NothingChangesWithoutAYes) {
    KALVORA_REQUIRE(OnPath("getcap"), "needs getcap (apt-get install libcap2-bin)");
    const struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::string answers;
        bool listsCommands;
    } cases[] = {
        {"dry run", {"--dry-run"}, "", true},
        {"every answer no", {}, "n\nno\nN\nnope\n", false},
        {"no answers at all", {}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.flags;
        for (const char* a : {"--user", "root", "--sysctl-dir"})
            args.push_back(a);
        args.push_back(sysctlDir_);
        auto r = Grant(args, c.answers);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // Each right was offered with a question.
        for (const char* q : {"Open net.ipv4.ping_group_range? [y/N]", "cap_sys_time? [y/N]"})
            EXPECT_NE(r.out.find(q), std::string::npos) << q << "\n" << r.out;
        EXPECT_EQ(r.out.find("+ setcap") != std::string::npos, c.listsCommands) << r.out;
        EXPECT_TRUE(r.out.ends_with("1\t0\n")) << r.out;
        EXPECT_FALSE(std::filesystem::exists(sysctlDir_)) << "a drop-in was written";
        EXPECT_EQ(Caps(root_->kalvora()), "");
    }
}

// A yes to the ping range writes the drop-in, opens the range at once, and no capability is
// offered that is then not needed: the installed program pings without CAP_NET_RAW.
TEST_F(GrantRightsTest, OpeningThePingRangeLetsThePlainBinaryPing) {
    UserDirs dirs;
    std::string after;
    for (const auto& [k, v] : dirs.Env())
        after += k + "=" + v + " ";
    after += "\"" + root_->kalvora() + "\" --ui headless --command 40013 --script - <<EOF\nkey F1\nEOF\n";
    // Yes to the first question only; the end of input answers the others no.
    auto r = Grant({"--sysctl-dir", sysctlDir_, "--user", "root"}, "y\n", after);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Raw ICMP (cap_net_raw): not needed"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kReply), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("0\t2147483647\n")) << r.out;
    EXPECT_NE(ReadText(sysctlDir_ + "/60-kalvora-ping.conf").find("\nnet.ipv4.ping_group_range = 0 2147483647\n"),
              std::string::npos);
    EXPECT_EQ(Caps(root_->kalvora()), "");
}

// Yes to the two capabilities sets both on the binary (setcap replaces a file's set, so the
// second joins the first), and then nobody, without any right of its own, can ping with it.
TEST_F(GrantRightsTest, FileCapabilitiesLetAnyUserPing) {
    KALVORA_REQUIRE(OnPath("setcap") && OnPath("getcap"), "needs setcap and getcap (apt-get install libcap2-bin)");
    // nobody must reach the binary and own its folders.
    for (std::filesystem::path p = root_->kalvora(); p != p.parent_path() && p.string().size() > 1; p = p.parent_path())
        if (p.string().rfind(root_->dir().path(), 0) == 0) ::chmod(p.c_str(), 0755);
    ::chmod(root_->dir().path().c_str(), 0755);
    UserDirs dirs;
    ::chmod(dirs.dir.path().c_str(), 0755);
    for (const char* d : {"run", "config", "state"})
        ASSERT_EQ(::chown((dirs.dir / d).c_str(), kNobody, kNobody), 0);
    auto pingAsNobody = [&] {
        return RunPrepared(Ping(root_->kalvora()), dirs.Env(), kPingScript, 30s,
                           [] { return OwnNetwork(kClosed) && BecomeNobody(); });
    };

    auto without = pingAsNobody();
    ASSERT_EQ(without.exitCode, 1) << without.err;
    EXPECT_NE(without.out.find(kDenied), std::string::npos) << without.out;

    auto r = Grant({"--sysctl-dir", sysctlDir_, "--only", "net-raw,sys-time"}, "y\nyes\n");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string caps = Caps(root_->kalvora());
    EXPECT_NE(caps.find("cap_net_raw,cap_sys_time=ep"), std::string::npos) << caps;
    EXPECT_FALSE(std::filesystem::exists(sysctlDir_));

    auto with = pingAsNobody();
    ASSERT_EQ(with.exitCode, 0) << with.err;
    EXPECT_EQ(with.out.find("E: IcmpCreateFile"), std::string::npos) << with.out;
    EXPECT_NE(with.out.find(kReply), std::string::npos) << with.out;
}

// --modem mm's right: a dry run names the group and the rule; a no to the group and a yes to the
// rule installs the installed example rule into the polkit folder given, and nothing else.
TEST_F(GrantRightsTest, ModemManagerGroupAndRule) {
    const std::string polkit = root_->dir() / "rules.d";
    auto dry = Grant({"--dry-run", "--only", "modemmanager", "--user", "root", "--polkit-dir", polkit}, "");
    EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
    EXPECT_NE(dry.out.find("+ usermod -a -G kalvora root"), std::string::npos) << dry.out;
    EXPECT_NE(dry.out.find("+ install -D -m 0644 "), std::string::npos) << dry.out;
    EXPECT_FALSE(std::filesystem::exists(polkit));

    auto r = Grant({"--only", "modemmanager", "--user", "root", "--polkit-dir", polkit}, "n\ny\n");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("(not added)"), std::string::npos) << r.out;
    const std::string rule = ReadText(polkit + "/50-kalvora-modemmanager.rules");
    EXPECT_EQ(rule, ReadText(root_->Path("share/doc/kalvora/examples/50-kalvora-modemmanager.rules")));
    EXPECT_NE(rule.find("org.freedesktop.ModemManager1.Messaging"), std::string::npos) << rule;
}

TEST_F(GrantRightsTest, UsageErrorsExit2) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--bogus"}, {"--only", "everything"}, {"--binary"}}) {
        std::vector<std::string> argv{"/bin/sh", script_};
        argv.insert(argv.end(), args.begin(), args.end());
        auto r = Exec(argv);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("grant-rights.sh"), std::string::npos) << r.err;
    }
}

}  // namespace
