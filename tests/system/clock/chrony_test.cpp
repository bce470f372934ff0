// kalvora --clock chrony against a real chronyd: Debian's chrony unpacked into the build folder
// (tools/fetch-chrony.sh, never installed), run with -x so that it never adjusts this machine's
// clock, with a scratch configuration whose SOCK reference clock kalvora feeds. chronyc reads
// back what chronyd made of the sample.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <regex>
#include <thread>

#include "host/kernel/clock_epoch.h"
#include "tests/support/plausible_time.h"
#include "tests/support/require.h"
#include "tests/system/clock/daemons.h"

namespace {

using namespace kalvora::testing;
using namespace std::chrono_literals;

double RealtimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

std::string IsoUtc(time_t t) {
    tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// One row of `chronyc -c sources` for the SOCK source "SMSC".
struct SourceRow {
    bool found = false;
    int reach = 0;
    double measuredOffset = 0;  // chronyc's sign: the local clock minus the source
    std::string line;
};

std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, ','))
        fields.push_back(field);
    return fields;
}

class ChronyClock : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(geteuid() == 0, "needs root: chronyd runs as root (with -x, never adjusting the clock)");
        const std::string root = BuildDir() + "/chrony";
        chronyd_ = root + "/usr/sbin/chronyd";
        chronyc_ = root + "/usr/bin/chronyc";
        if (!Executable(chronyd_) || !Executable(chronyc_)) {
            auto fetched = RunProcess({"/bin/sh", SourceDir() + "/tools/fetch-chrony.sh", root}, {}, "", 300s);
            KALVORA_REQUIRE(fetched.exitCode == 0 && Executable(chronyd_),
                            "needs Debian's chrony unpacked by tools/fetch-chrony.sh: " + fetched.err);
        }
        // chronyd wants its command socket's folder closed to others; the reference clock's socket
        // lives in an open folder so that a user without rights reaches it (and its mode decides).
        ::chmod(scratch_.path().c_str(), 0755);
        std::filesystem::create_directory(scratch_ / "cmd");
        ::chmod((scratch_ / "cmd").c_str(), 0700);
        refclock_ = scratch_ / "refclock.sock";
        command_ = scratch_ / "cmd/chronyd.sock";
        std::ofstream(scratch_ / "chrony.conf")
            << "refclock SOCK " << refclock_ << " refid SMSC " << refclockOptions_ << "\n"
            << "port 0\n"
            << "cmdport 0\n"
            << "bindcmdaddress " << command_ << "\n"
            << "pidfile " << (scratch_ / "chronyd.pid") << "\n"
            << "driftfile " << (scratch_ / "drift") << "\n";
        // -x: chronyd never adjusts the clock; -d: stays in the foreground, messages to its log.
        chrony_ = std::make_unique<Daemon>(
            std::vector<std::string>{chronyd_, "-x", "-d", "-u", "root", "-f", scratch_ / "chrony.conf"},
            scratch_ / "chronyd.log");
        ASSERT_TRUE(WaitFor([&] { return Chronyc({"sources"}).exitCode == 0; })) << chrony_->Output();
        ASSERT_NE(chrony_->Output().find("Disabled control of system clock"), std::string::npos) << chrony_->Output();
    }

    ProcessResult Chronyc(std::vector<std::string> command) const {
        std::vector<std::string> argv{chronyc_, "-c", "-n", "-h", command_};
        argv.insert(argv.end(), command.begin(), command.end());
        return RunProcess(argv, {}, "", 10s);
    }

    SourceRow Smsc() const {
        SourceRow row;
        std::stringstream lines(Chronyc({"sources"}).out);
        std::string line;
        while (std::getline(lines, line)) {
            auto f = SplitCsv(line);
            // Mode, state, name, stratum, poll, reach, last sample's age, offset, measured offset, error.
            if (f.size() >= 10 && f[0] == "#" && f[2] == "SMSC") {
                row.found = true;
                row.reach = std::stoi(f[5]);
                row.measuredOffset = std::stod(f[8]);
                row.line = line;
            }
        }
        return row;
    }

    // Runs "Get time(No SMS)" on the emulator with `networkTime` and waits for chronyd's sample.
    // Gives the true offset's bounds: the network time minus the system time before and after.
    struct Fed {
        ProcessResult run;
        double lowest, highest;
        SourceRow source;
    };
    Fed Feed(time_t networkTime) {
        Fed fed;
        const double before = RealtimeNow();
        fed.run = kalvora_.Headless({"--clock", "chrony:" + refclock_, "--modem",
                                     "emulator:network-time=" + IsoUtc(networkTime), "--menu", "Get time(No SMS)",
                                     "--trace", kalvora_.dir() / "trace"});
        const double after = RealtimeNow();
        fed.lowest = static_cast<double>(networkTime) - after;
        fed.highest = static_cast<double>(networkTime) - before;
        WaitFor([&] { return Smsc().reach != 0; }, 10s);
        fed.source = Smsc();
        return fed;
    }

    // poll 0 and filter 1: each sample is taken within a second, not after a median of many.
    std::string refclockOptions_ = "precision 1e-1 offset 0.0 delay 0.5 poll 0 filter 1";
    TempDir scratch_;
    Kalvora kalvora_;
    std::string chronyd_, chronyc_, refclock_, command_;
    std::unique_ptr<Daemon> chrony_;
};

TEST_F(ChronyClock, ChronyGetsTheNetworkTimesOffset) {
    const double start = RealtimeNow();
    // A day ahead: chronyc's answers carry about seven significant digits, so a larger offset
    // could not be read back to a tenth of a second.
    const time_t networkTime = time(nullptr) + 86'400 + 3'600;
    // This machine's clock is past the floor the program (with its fresh state folder) sees.
    ASSERT_GT(std::chrono::sys_seconds{std::chrono::seconds{networkTime}},
              kalvora::kernel::ClockFloor(kalvora::kernel::ClockEpochFiles{}));
    Fed fed = Feed(networkTime);
    ASSERT_EQ(fed.run.exitCode, 0) << fed.run.err;
    EXPECT_NE(fed.run.out.find("Phone time has been updated to "), std::string::npos) << fed.run.out;
    ASSERT_TRUE(fed.source.found) << Chronyc({"sources"}).out << chrony_->Output();
    ASSERT_NE(fed.source.reach, 0) << fed.source.line << "\n" << chrony_->Output();
    // chronyc gives the local clock's offset from the source: the negative of true minus system.
    // The network's report has whole seconds: the time set is the middle of its second, within
    // half a second of the true one.
    const double offset = -fed.source.measuredOffset;
    EXPECT_GE(offset, fed.lowest - 0.6) << fed.source.line;
    EXPECT_LE(offset, fed.highest + 0.6) << fed.source.line;
    // The sample is in chrony's statistics for the source too.
    auto stats = Chronyc({"sourcestats"});
    EXPECT_NE(stats.out.find("SMSC,"), std::string::npos) << stats.out;
    EXPECT_EQ(stats.out.find("SMSC,0,"), std::string::npos) << "no sample kept: " << stats.out;
    // Nothing moved this machine's clock by the day it was told about.
    EXPECT_LT(std::abs(RealtimeNow() - start), 600.0);
    EXPECT_NE(ReadFile(kalvora_.dir() / "trace").find("clock: chrony fed offset +"), std::string::npos);
}

// A time before the program was built is no network's (a factory clock, a broken report): it is
// refused, and chronyd is fed nothing.
TEST_F(ChronyClock, AFarPastTimeIsRefusedAndNotFed) {
    const time_t networkTime = kalvora::test::TooEarlyTime().time_since_epoch().count();
    Fed fed = Feed(networkTime);
    EXPECT_EQ(fed.run.exitCode, 1) << fed.run.err;
    EXPECT_EQ(fed.run.out, "C: 0x15 F: SmsGetTime\n");
    EXPECT_TRUE(!fed.source.found || fed.source.reach == 0) << fed.source.line << "\n" << chrony_->Output();
    EXPECT_TRUE(chrony_->Running()) << chrony_->Output();
}

// The status row says that chrony was fed, and with which offset: no clock was set. The time in
// it is the network time told to the emulator (or a second later, as the emulator's clock runs on).
TEST_F(ChronyClock, StatusRowSaysChronyWasFed) {
    const time_t networkTime = time(nullptr) + 25 * 3600;
    kalvora_.env()["TZ"] = "Europe/Berlin";
    auto r = kalvora_.Headless({"--clock", "chrony:" + refclock_, "--modem",
                                "emulator:network-time=" + IsoUtc(networkTime), "--screen", "120x20", "--script", "-"},
                               "menu Get time(No SMS)\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string row = StatusRow(ScreenDump(r.out));
    std::smatch m;
    ASSERT_TRUE(
        std::regex_match(row, m,
                         std::regex("chrony fed: ([0-9]{2}:[0-9]{2}:[0-9]{2}) UTC, [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                    "CES?T, offset \\+2[45] h [0-9]+ min, from network time heard [0-9]+ s ago")))
        << row;
    EXPECT_TRUE(m[1] == IsoUtc(networkTime).substr(11, 8) || m[1] == IsoUtc(networkTime + 1).substr(11, 8)) << row;
    EXPECT_EQ(row.find(" set"), std::string::npos) << row;
}

// Whatever chronyd made of it, a socket that cannot take the sample is the status line's reason.
TEST_F(ChronyClock, SocketsThatTakeNoSampleGiveTheirStatusLine) {
    // A socket file that nobody reads any more.
    const std::string stale = scratch_ / "stale.sock";
    {
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, stale.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    struct Case {
        const char* what;
        std::string socket;
        bool asNobody;
        const char* status;
    };
    const Case cases[] = {
        {"no socket", scratch_ / "absent.sock", false, "C: 0x2 F: SetSystemTime\n"},
        {"nobody reads it", stale, false, "C: 0x4c9 F: SetSystemTime\n"},
        // chronyd's socket is its owner's alone to write (root, mode 0755 here).
        {"not writable for this user", refclock_, true, "C: 0x5 F: SetSystemTime\n"},
    };
    for (const auto& c : cases) {
        Kalvora program;
        if (c.asNobody) RunProcess({"/bin/chown", "-R", "65534:65534", program.dir().path()}, {}, "", 10s);
        std::vector<std::string> argv{program.exe(),
                                      "--ui",
                                      "headless",
                                      "--clock",
                                      "chrony:" + c.socket,
                                      "--modem",
                                      "emulator:network-time=" + IsoUtc(time(nullptr) + 60),
                                      "--menu",
                                      "Get time(No SMS)"};
        auto r = RunProcess(argv, program.env(), "", 20s, [&] {
            return !c.asNobody || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
        });
        EXPECT_EQ(r.out, c.status) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("kalvora: cannot feed chrony through " + c.socket), std::string::npos) << c.what << "\n"
                                                                                                    << r.err;
    }
    EXPECT_EQ(Smsc().reach, 0) << "a refused sample reached chronyd";
}

// The README's refclock line, with the options after its path and refid.
std::string ReadmeRefclockOptions() {
    std::istringstream readme(ReadFile(SourceDir() + "/README.md"));
    for (std::string line; std::getline(readme, line);) {
        line.erase(0, line.find_first_not_of(' '));
        if (!line.starts_with("refclock SOCK /run/chrony.kalvora.sock refid GSM ")) continue;
        return line.substr(std::string("refclock SOCK /run/chrony.kalvora.sock refid GSM ").size());
    }
    return "";
}

// chronyd with the README's refclock line, its poll at 0 (one sample a second is taken).
class ChronyServe : public ChronyClock {
protected:
    void SetUp() override {
        refclockOptions_ = std::regex_replace(ReadmeRefclockOptions(), std::regex("poll [0-9]+"), "poll 0");
        ASSERT_NE(refclockOptions_.find("poll 0"), std::string::npos) << "no refclock line with a poll in README.md";
        ChronyClock::SetUp();
    }

    // The samples chronyd keeps for SMSC (sourcestats' NP), -1 when it lists none.
    int Samples() const {
        std::stringstream lines(Chronyc({"sourcestats"}).out);
        for (std::string line; std::getline(lines, line);) {
            auto f = SplitCsv(line);
            if (f.size() >= 3 && f[0] == "SMSC") return std::stoi(f[1]);
        }
        return -1;
    }
};

// --serve with the emulator's periodic reports: one sample per report, each with the network's
// offset; after the service ends, no sample arrives.
TEST_F(ChronyServe, OneSamplePerReportAndNoneAfter) {
    const std::string trace = kalvora_.dir() / "trace";
    std::vector<std::string> argv{kalvora_.exe(), "--serve",
                                  "--clock",      "chrony:" + refclock_,
                                  "--modem",      "emulator:network-offset=5000,nitz-every=2",
                                  "--trace",      trace};
    const auto start = std::chrono::steady_clock::now();
    Daemon serve(argv, kalvora_.dir() / "serve.log", kalvora_.env());
    // The first sample, before chronyd corrected its own idea of the time by it (with -x it
    // corrects no clock but its own reckoning): the local clock 5 s behind the source.
    WaitFor([&] { return Smsc().reach != 0; }, 10s);
    const SourceRow source = Smsc();
    std::this_thread::sleep_until(start + 14s);
    ASSERT_TRUE(serve.Running()) << serve.Output();
    const int samples = Samples();
    const std::string fedBefore = ReadFile(trace);
    // What the service handed over: one line per reading it heard.
    auto count = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    };
    const size_t fed = count(fedBefore, "clock: chrony fed offset +");
    const size_t reports = count(fedBefore, "serve: last: a network time report of ");
    EXPECT_GE(reports, 5u) << fedBefore;
    EXPECT_GE(samples, 4) << Chronyc({"sourcestats"}).out << chrony_->Output();
    // Every sample chronyd keeps is one the service handed over, at most one per reading.
    EXPECT_LE(static_cast<size_t>(samples), fed) << fedBefore;
    // The network is 5 s ahead: chronyc's measured offset (the local clock minus the source).
    ASSERT_TRUE(source.found) << Chronyc({"sources"}).out;
    EXPECT_NEAR(source.measuredOffset, -5.0, 0.6) << source.line;
    // And every sample handed over: 5 s, within the half second of whole-second stamps and their travel.
    const std::regex offset("clock: chrony fed offset \\+([0-9.]+) s");
    for (auto it = std::sregex_iterator(fedBefore.begin(), fedBefore.end(), offset); it != std::sregex_iterator(); ++it)
        EXPECT_NEAR(std::stod((*it)[1]), 5.0, 0.6) << it->str();

    // The end: SIGTERM, then nothing more arrives however long chronyd waits.
    serve.Stop();
    EXPECT_FALSE(serve.Running());
    // A sample sent just before the end is taken at chronyd's next poll (poll 0: within a second).
    std::this_thread::sleep_for(2s);
    const int atEnd = Samples();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(Samples(), atEnd) << Chronyc({"sourcestats"}).out;
}

// A one-shot run feeds chrony only a reading heard within its bound: one remembered from an
// earlier run (here moved 10 minutes into the past in the state file) is refused, and chronyd is
// fed nothing.
TEST_F(ChronyClock, AReadingHeardLongAgoIsNotFed) {
    // The first run learns the network's time (on the device clock, which touches nothing).
    auto first = kalvora_.Headless({"--modem", "emulator", "--menu", "Get time(No SMS)"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string file = kalvora_.dir() / "state/kalvora/emulator/network-time";
    std::string kept = ReadFile(file);
    ASSERT_FALSE(kept.empty()) << "no network time file at " << file;
    // Each reading line: rank, boot-clock ns of its arrival, ms, spread. Arrivals 600 s earlier.
    std::istringstream in(kept);
    std::string header;
    std::getline(in, header);
    std::string moved = header + "\n";
    long long rank, at, ms, spread;
    while (in >> rank >> at >> ms >> spread)
        moved += std::to_string(rank) + " " + std::to_string(at - 600'000'000'000LL) + " " + std::to_string(ms) + " " +
                 std::to_string(spread) + "\n";
    std::ofstream(file, std::ios::trunc) << moved;
    // The modem that answers now tells nothing new: its clock and reports say nothing.
    auto r = kalvora_.Headless(
        {"--clock", "chrony:" + refclock_, "--modem", "emulator:nitz=off,cclk=factory", "--menu", "Get time(No SMS)"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "C: 0x5b4 F: SetSystemTime\n") << r.err;
    EXPECT_NE(r.err.find("s ago, more than the 120 s a reading may be old to be fed: nothing was fed"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Smsc().reach, 0) << "a stale reading reached chronyd";
}

}  // namespace

namespace {

using namespace kalvora::testing;
using namespace std::chrono_literals;

// "Get time from SMSC" finds beforehand what a sample's send would: no socket, nobody reading
// it, a socket this user may not write. No SMS is sent then, and stderr says why.
TEST(ChronyBeforehand, TimeUpdateSendsNoSmsThatCannotFeedChrony) {
    TempDir scratch;
    ::chmod(scratch.path().c_str(), 0755);
    const std::string stale = scratch / "stale.sock", rootOnly = scratch / "root.sock";
    auto bound = [](const std::string& path) {
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 ? fd : -1;
    };
    ::close(bound(stale));
    const int rootFd = bound(rootOnly);
    ASSERT_GE(rootFd, 0);
    ::chmod(rootOnly.c_str(), 0755);
    struct Case {
        const char* what;
        std::string socket;
        bool asNobody;
        const char* status;
        std::string reason;
    };
    const Case cases[] = {
        {"no socket", scratch / "absent.sock", false, "C: 0x2 F: SmsSendMessage\n", "there is no such socket"},
        {"nobody reads it", stale, false, "C: 0x4c9 F: SmsSendMessage\n", "nobody reads it (chronyd stopped?)"},
        {"not writable for this user", rootOnly, true, "C: 0x5 F: SmsSendMessage\n", "this user may not write it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.asNobody && ::geteuid() != 0) continue;  // only root can become another user
        Kalvora program;
        if (c.asNobody) RunProcess({"/bin/chown", "-R", "65534:65534", program.dir().path()}, {}, "", 10s);
        const std::string trace = program.dir() / "trace";
        auto r = RunProcess({program.exe(), "--ui", "headless", "--clock", "chrony:" + c.socket, "--modem", "emulator",
                             "--menu", "Get time from SMSC", "--trace", trace},
                            program.env(), "", 60s, [&] {
                                return !c.asNobody ||
                                       (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
                            });
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_TRUE(r.out.ends_with(std::string("Phone number: +15550100\n") + c.status)) << r.out;
        EXPECT_EQ(r.err,
                  "kalvora: chrony cannot be fed through " + c.socket + ": " + c.reason + "; the SMS was not sent\n");
        EXPECT_EQ(ReadFile(trace).find("AT+CMGS"), std::string::npos) << ReadFile(trace);
    }
    char byte;
    EXPECT_EQ(::recv(rootFd, &byte, 1, MSG_DONTWAIT), -1) << "a sample reached the socket";
    ::close(rootFd);
}

// --clock's values: the rows of the clock table, chrony's socket path within what a Unix socket
// takes, and the read-only clock that refuses every setting beforehand.
TEST(ClockOption, ValuesAndTheirErrors) {
    struct Case {
        std::string value;
        int exitCode;
        const char* err;  // part of stderr
    };
    const char* const kChoices = "kalvora: --clock takes virtual, system, timedated, chrony[:SOCKET] or readonly\n";
    const Case cases[] = {
        {"bogus", 2, kChoices},
        {"chronyd", 2, kChoices},
        {"virtual:x", 2, kChoices},  // a clock that takes no parameter
        {"readonly", 1, "kalvora: the clock is read only (--clock readonly); the clock is unchanged\n"},
        {"chrony:", 2, "kalvora: --clock chrony:SOCKET needs a socket path of 1 to 107 bytes\n"},
        {"chrony:/" + std::string(107, 'x'), 2,
         "kalvora: --clock chrony:SOCKET needs a socket path of 1 to 107 bytes\n"},
        // Taken as a path: the run goes on and the feed fails, a failed step (1), not misuse (2).
        {"chrony:/" + std::string(106, 'x'), 1, "kalvora: cannot feed chrony through /xxx"},
        {"virtual", 0, ""},
    };
    for (const auto& c : cases) {
        Kalvora program;
        auto r = program.Headless({"--clock", c.value, "--menu", "Get time(No SMS)"});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.value << "\n" << r.err;
        if (*c.err)
            EXPECT_NE(r.err.find(c.err), std::string::npos) << c.value << "\n" << r.err;
        else
            EXPECT_EQ(r.err, "") << c.value;
    }
    // Without a path, chrony's socket is /run/chrony.kalvora.sock.
    if (!std::filesystem::exists("/run/chrony.kalvora.sock")) {
        Kalvora program;
        auto r = program.Headless({"--clock", "chrony", "--menu", "Get time(No SMS)"});
        EXPECT_EQ(r.out, "C: 0x2 F: SetSystemTime\n");
        EXPECT_NE(r.err.find("kalvora: cannot feed chrony through /run/chrony.kalvora.sock: "), std::string::npos)
            << r.err;
    }
}

}  // namespace
