// The whole program against a hostile or unlucky setting: numbers and paths on the command line
// and in scripts, close signals during a long wait, and a runtime folder that another local user
// planted or that is not the user's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/plausible_time.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---- numbers and paths -------------------------------------------------------------------

TEST(Options, BadValuesAreUsageErrorsWithTheReason) {
    Kalvora k;
    const std::string folder = k.dir() / "config";
    const struct Case {
        std::vector<std::string> args;
        std::string said;  // part of the message on stderr
    } cases[] = {
        {{"--screen", "4294967306x5"}, "--screen takes COLSxROWS"},  // once read as 10x5
        {{"--screen", "44x27x"}, "--screen takes COLSxROWS"},
        {{"--screen", "0x2cx27"}, "--screen takes COLSxROWS"},
        {{"--screen", "9x5"}, "--screen takes COLSxROWS"},
        {{"--screen", "44x1001"}, "--screen takes COLSxROWS"},
        {{"--screen", " 44x27"}, "--screen takes COLSxROWS"},
        {{"--command", "-1"}, "--command takes a number"},
        {{"--command", "+40018"}, "--command takes a number"},
        {{"--command", " 40018"}, "--command takes a number"},
        {{"--command", "0x"}, "--command takes a number"},
        {{"--command", "4294967296"}, "--command takes a number"},
        {{"--command", "0x100000000"}, "--command takes a number"},
        {{"--command", "40018u"}, "--command takes a number"},
        {{"--registry", ""}, "--registry needs a value"},
        {{"--trace", ""}, "--trace needs a value"},
        {{"--script", ""}, "--script needs a value"},
        {{"--modem", ""}, "--modem needs a value"},
        {{"--gnss", "on"}, "--gnss takes if-on, start or off"},
        {{"--gnss-port", "/dev/ttyUSB1@12345"}, "no such baud rate: 12345"},
        {{"--gnss-port", "@9600"}, "--gnss-port needs a device"},
        {{"--gnss-chrony", "/run/gnss.sock"}, "--gnss-chrony goes with --serve"},
        {{"--script", folder}, "cannot read the script " + folder + ": it is a folder"},
        {{"--script", k.dir() / "missing"}, "cannot read the script " + (k.dir() / "missing") + ": No such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " '" + c.args[1] + "'");
        const auto r = k.Headless(c.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err.rfind("kalvora: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
}

// A value quoted back on stderr reaches the terminal only in its visible form: ESC, C1, the
// right-to-left override and a CR shown as \xNN and \uNNNN, a long script line cut.
TEST(Options, QuotedValuesAreShownVisibly) {
    Kalvora k;
    const struct Case {
        std::vector<std::string> args;
        std::string script;
        std::string said;
        int exitCode;
    } cases[] = {
        {{"--screen", "\x1b]0;owned\x07"}, "", "\\x1b]0;owned\\x07", 2},
        {{"--bogus\xc2\x9b"
          "31m"},
         "",
         "'--bogus\\x9b"
         "31m'",
         2},
        {{"--menu", "Get\xe2\x80\xae info\x1b[2J"}, "", "no menu item 'Get\\u202e info\\x1b[2J' on the screen", 2},
        {{"--script", "-"}, "jump \x1b[2J\r\n", "unknown script line 'jump \\x1b[2J'", 2},
        {{"--script", "-"}, "key \xc2\x85x\n", "unknown key '\\x85x'", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        const auto r = k.Headless(c.args, c.script);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        for (std::string_view raw : {"\x1b", "\xc2\x9b", "\xc2\x85", "\xe2\x80\xae"})
            EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    }
}

// A script that never ends a line (/dev/zero) ends the run promptly with status 2, unread past
// the limit of a line.
TEST(Options, EndlessScriptLineEndsTheRun) {
    Kalvora k;
    const auto r = k.Headless({"--script", "/dev/zero"}, "", 30s);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err, "kalvora: script line 1 is longer than 65536 bytes\n");
}

// Numbers are decimal or 0x hex, on the command line and in scripts alike: a leading 0 is no
// octal. 40018 (0x9C52) opens About; 0116122 read as octal would have been 40018 too.
TEST(Options, NumbersAreDecimalOrHexNeverOctal) {
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string script;
        bool about;
    } cases[] = {
        {"decimal", {"--command", "40018"}, "screen\n", true},
        {"leading zero is decimal", {"--command", "040018"}, "screen\n", true},
        {"hex", {"--command", "0x9C52"}, "screen\n", true},
        {"upper-case hex", {"--command", "0X9c52"}, "screen\n", true},
        {"octal form of 40018 is another number", {"--command", "0116122"}, "screen\n", false},
        {"script line, leading zero", {}, "command 040018\nscreen\n", true},
        {"script line, octal form", {}, "command 0116122\nscreen\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kalvora k;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--script", "-"});
        const auto r = k.Headless(args, c.script);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string screen = ScreenDump(r.out, 0);
        ASSERT_FALSE(screen.empty()) << r.out;
        EXPECT_EQ(screen.find("┌") != std::string::npos, c.about) << screen;
    }
}

TEST(Options, ScreenSizeAndScriptWaitTakeDecimal) {
    Kalvora k;
    const auto r = k.Headless({"--screen", "040x010", "--script", "-"}, "wait 010\nscreen\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string screen = ScreenDump(r.out, 0);
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), 10) << screen;
}

// ---- files: a damaged registry, FIFOs in the state folder --------------------------------

// Settings, then Cancel, on a damaged registry leaves it byte for byte; OK (a value stored) keeps
// it as registry.reg.bad and writes a whole file. The user's own registry: the one a real modem
// uses (the emulator keeps one of its own).
TEST(Files, DamagedRegistryIsRewrittenOnlyWhenAValueIsStored) {
    Kalvora k;
    const std::string file = k.dir() / "config/kalvora/registry.reg";
    fs::create_directories(k.dir() / "config/kalvora");
    const std::string damaged = "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kal";
    std::ofstream(file) << damaged;
    const std::vector<std::string> settings = {"--modem", "/dev/nonexistent", "--menu", "Settings", "--script", "-"};
    const auto cancelled = k.Headless(settings, "key F2\n");
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.err;
    EXPECT_EQ(ReadFile(file), damaged);
    EXPECT_FALSE(fs::exists(file + ".bad"));

    const auto stored = k.Headless(settings, "key DOWN\ntype +1\nkey F1\n");
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(ReadFile(file + ".bad"), damaged);
    EXPECT_NE(ReadFile(file).find("\"DestPhoneNumber\"=hex:2b,00,31,00,00\n"), std::string::npos) << ReadFile(file);
}

// FIFOs in place of the device clock's file, the kept network time and the registry (those of
// the emulator's own profile, which this run uses): nothing waits on them.
TEST(Files, FifosInTheStateFolderDoNotHoldTheProgram) {
    Kalvora k;
    const std::string state = k.dir() / "state/kalvora/emulator/";
    fs::create_directories(state);
    for (const char* name : {"clock", "network-time", "registry.reg"})
        ASSERT_EQ(::mkfifo((state + name).c_str(), 0600), 0);
    const auto r = k.Headless({"--modem", "emulator:" + kalvora::test::NetworkTimeSetting(), "--menu",
                               "Get time(No SMS)", "--trace", k.dir() / "trace"},
                              "", 20s);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Phone time has been updated to 9:5:"), std::string::npos) << r.out;
    // The state files are written anew as regular files of the user's alone.
    for (const char* name : {"clock", "network-time"}) {
        struct stat st {};
        ASSERT_EQ(::lstat((state + name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
}

// ---- close signals during a long wait ---------------------------------------------------

// "Get time from SMSC" on `modem` as a process of its own, its stdout and trace in files; by
// default waiting for a delivery report that never comes (25 s).
struct ReportWait {
    explicit ReportWait(Kalvora& k, std::string modem = "") {
        // The emulator's own profile holds the destination number, and the user's for a device.
        const std::string registry =
            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n"
            "\"DestPhoneNumber\"=hex:2b,00,31,00,35,00,35,00,35,00,30,00,31,00,30,00,30,00,00\n";
        for (const char* folder : {"state/kalvora/emulator", "config/kalvora"}) {
            fs::create_directories(k.dir() / folder);
            std::ofstream(k.dir() / (std::string(folder) + "/registry.reg")) << registry;
        }
        out = k.dir() / "out";
        trace = k.dir() / "trace";
        if (modem.empty()) modem = "emulator:" + kalvora::test::NetworkTimeSetting() + ",report=none";
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            const int null = ::open("/dev/null", O_RDONLY);
            ::dup2(null, 0);
            for (const auto& [key, v] : k.env())
                ::setenv(key.c_str(), v.c_str(), 1);
            ::execl(k.exe().c_str(), k.exe().c_str(), "--ui", "headless", "--modem", modem.c_str(), "--trace",
                    trace.c_str(), "--menu", "Get time from SMSC", nullptr);
            ::_exit(127);
        }
    }
    ~ReportWait() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    bool Waiting() const { return ReadFile(out).find("Waiting for delivery report...\n") != std::string::npos; }
    // The status once the process ended within `limit`; nullopt while it still runs.
    std::optional<int> Ended(std::chrono::milliseconds limit) {
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) return std::nullopt;
        pid = -1;
        return status;
    }
    std::string out;
    std::string trace;
    pid_t pid = -1;
};

TEST(CloseSignals, FirstEndsTheReportWaitAndTheRunAfterIt) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Kalvora k;
        ReportWait run(k);
        ASSERT_TRUE(WaitFor([&] { return run.Waiting(); }, 10s)) << ReadFile(run.out);
        ::kill(run.pid, sig);
        const auto status = run.Ended(2s);
        ASSERT_TRUE(status.has_value()) << "still running 2 s after the signal";
        EXPECT_TRUE(WIFEXITED(*status));
        // The wait ended as its time-out would; the steps after it ran, then the program closed.
        const std::string out = ReadFile(run.out);
        EXPECT_NE(out.find("Waiting for delivery report...\nC: 0x5b4 F: SmsGetMessageStatus\n"), std::string::npos)
            << out;
        EXPECT_NE(out.find("Your time has been updated\n"), std::string::npos) << out;
    }
}

// A pseudo-terminal whose other side is held and never read or written: a modem that says
// nothing at all.
struct SilentPty {
    SilentPty() {
        ::openpty(&master, &slave, nullptr, nullptr, nullptr);
        path = slave >= 0 ? ::ttyname(slave) : "";
    }
    ~SilentPty() {
        ::close(master);
        ::close(slave);
    }
    int master = -1, slave = -1;
    std::string path;
};

// The first close signal ends the waits on a modem that stays silent in that step (the answer to
// the message, its prompt, the answer to opening): the wait ends by the request, the command
// finishes as its failed step says (no line after the failure), and the program closes with
// status 1.
TEST(CloseSignals, FirstEndsTheWaitsOnASilentModem) {
    SilentPty silent;
    ASSERT_FALSE(silent.path.empty());
    const struct Case {
        const char* name;
        std::string modem;
        std::string waiting;  // in the trace once the program waits
        std::string failed;   // the log's last line
        std::string after;    // a remaining step in the trace, after the wait ended
    } cases[] = {
        {"the answer to the message", "emulator:submit-delay=60000,report=none", "at< > ",
         "C: 0x5b4 F: SmsSendMessage\n", "at> <ESC>"},
        // Silent from the command before the message (the clock's, the last of opening) on.
        {"the prompt", "emulator:hangup-after=CCLK,report=none", "at> AT+CMGS=", "C: 0x5b4 F: SmsSendMessage\n",
         "at! no answer to AT+CMGS="},
        {"opening", silent.path, "at> AT\n", "C: 0x48f F: SmsOpen\n", "at! the line was not found again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kalvora k;
        ReportWait run(k, c.modem);
        ASSERT_TRUE(WaitFor([&] { return ReadFile(run.trace).find(c.waiting) != std::string::npos; }, 20s))
            << ReadFile(run.trace);
        std::this_thread::sleep_for(100ms);  // inside the wait
        const auto sent = std::chrono::steady_clock::now();
        ::kill(run.pid, SIGTERM);
        const auto status = run.Ended(60s);
        ASSERT_TRUE(status.has_value()) << "still running";
        std::printf("[ measured ] %s: ended %lld ms after the signal\n", c.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent)
                            .count()));
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 1);
        const std::string out = ReadFile(run.out);
        EXPECT_TRUE(out.ends_with(c.failed)) << out;
        EXPECT_EQ(out.find("Message to"), std::string::npos) << out;
        const std::string trace = ReadFile(run.trace);
        const size_t ended = trace.find("at! the wait ended by the close request");
        ASSERT_NE(ended, std::string::npos) << trace;
        EXPECT_LT(trace.find(c.waiting), ended) << trace;
        EXPECT_NE(trace.find(c.after, ended), std::string::npos) << trace;
    }
}

TEST(CloseSignals, SecondEndsTheProcessAtOnce) {
    Kalvora k;
    ReportWait run(k);
    ASSERT_TRUE(WaitFor([&] { return run.Waiting(); }, 10s)) << ReadFile(run.out);
    // Two close signals at once (stopped, both are pending together; two of the same kind would
    // merge into one): the first asks to close, the second ends the process by its signal.
    ::kill(run.pid, SIGSTOP);
    ::kill(run.pid, SIGTERM);
    ::kill(run.pid, SIGINT);
    ::kill(run.pid, SIGCONT);
    const auto status = run.Ended(2s);
    ASSERT_TRUE(status.has_value()) << "still running 2 s after the signals";
    ASSERT_TRUE(WIFSIGNALED(*status)) << "exited " << WEXITSTATUS(*status);
    EXPECT_TRUE(WTERMSIG(*status) == SIGTERM || WTERMSIG(*status) == SIGINT) << WTERMSIG(*status);
}

// ---- the runtime folder and a second local user -----------------------------------------

// A local user made for the test and removed with it.
class OtherUser {
public:
    OtherUser() {
        name_ = "kvtest" + std::to_string(::getpid());
        const auto r =
            RunProcess({"/usr/sbin/useradd", "--no-create-home", "--shell", "/usr/sbin/nologin", name_}, {}, "", 30s);
        if (r.exitCode != 0) {
            error_ = "useradd: " + r.err;
            return;
        }
        const passwd* pw = ::getpwnam(name_.c_str());
        if (!pw) {
            error_ = "the new user is not known";
            return;
        }
        uid_ = pw->pw_uid;
        gid_ = pw->pw_gid;
    }
    ~OtherUser() {
        if (uid_ != 0) RunProcess({"/usr/sbin/userdel", name_}, {}, "", 30s);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;
    const std::string& error() const { return error_; }
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

    // kalvora ARGS as this user (setpriv), with `env` and without XDG_RUNTIME_DIR unless `env`
    // gives one.
    ProcessResult Run(const std::string& exe, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env) const {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
                                      "--regid=" + std::to_string(gid_), "--clear-groups", exe};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProcess(argv, env, "", 30s, [] {
            for (const char* v : {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME"})
                ::unsetenv(v);
            return true;
        });
    }

private:
    std::string name_, error_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
};

class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        KALVORA_REQUIRE(::geteuid() == 0, "needs root to create a second user");
        KALVORA_REQUIRE(::access("/usr/sbin/useradd", X_OK) == 0 && ::access("/usr/bin/setpriv", X_OK) == 0,
                        "needs useradd and setpriv");
        user_ = std::make_unique<OtherUser>();
        ASSERT_EQ(user_->error(), "");
        ::chmod(dir_.path().c_str(), 0755);
        home_ = dir_ / "home";
        fs::create_directories(home_);
        Own(home_, 0700);
    }

    void Own(const std::string& path, mode_t mode) const {
        ASSERT_EQ(::lchown(path.c_str(), user_->uid(), user_->gid()), 0) << path;
        if (!fs::is_symlink(path)) {
            ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
        }
    }

    std::map<std::string, std::string> Env() const { return {{"HOME", home_}}; }

    ProcessResult Exit(std::map<std::string, std::string> env) const {
        return user_->Run(Kalvora().exe(), {"--ui", "headless", "--menu", "Exit", "--trace", home_ + "/trace"}, env);
    }

    TempDir dir_;
    std::unique_ptr<OtherUser> user_;
    std::string home_;
};

// Each runtime folder that is not the user's alone is refused, with the reason on stderr and in
// the trace, and a non-zero exit.
TEST_F(RuntimeFolder, NotOursIsRefusedLoudly) {
    const std::string xdg = dir_ / "xdg-runtime";
    const struct Case {
        const char* name;
        std::function<void(const std::string&)> plant;  // makes `path`
        std::string reason;
    } cases[] = {
        {"a folder open to all, made by another user",
         [](const std::string& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
         },
         "belongs to user 0"},
        {"a symbolic link to another user's folder",
         [&](const std::string& p) {
             fs::create_directories(dir_ / "roots");
             ::chmod((dir_ / "roots").c_str(), 0700);
             fs::create_directory_symlink(dir_ / "roots", p);
         },
         "is a symbolic link, not a folder"},
        {"a symbolic link to a folder of the user's own",
         [&](const std::string& p) {
             fs::create_directories(home_ + "/elsewhere");
             Own(home_ + "/elsewhere", 0700);
             fs::create_directory_symlink(home_ + "/elsewhere", p);
             Own(p, 0);
         },
         "is a symbolic link, not a folder"},
        {"a file",
         [&](const std::string& p) {
             std::ofstream(p) << "x";
             Own(p, 0600);
         },
         "is a file, not a folder"},
        {"the user's own folder, mode 0755",
         [&](const std::string& p) {
             fs::create_directory(p);
             Own(p, 0755);
         },
         "is open to others (mode 0755); it must be 0700"},
        {"another user's folder, mode 0700",
         [](const std::string& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0700);
         },
         "belongs to user 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(xdg);
        fs::create_directories(xdg);
        Own(xdg, 0700);
        const std::string folder = xdg + "/kalvora";
        c.plant(folder);
        ::unlink((home_ + "/trace").c_str());
        auto env = Env();
        env["XDG_RUNTIME_DIR"] = xdg;
        const auto r = Exit(env);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.exitCode, -1) << "ended by a signal or the time limit";
        EXPECT_NE(r.err.find("kalvora: the runtime folder " + folder + " " + c.reason), std::string::npos) << r.err;
        EXPECT_NE(ReadFile(home_ + "/trace").find("refused: the runtime folder " + folder + " " + c.reason),
                  std::string::npos)
            << ReadFile(home_ + "/trace");
    }
}

// A runtime or state folder the user cannot write, or one reached through a folder or a link
// another user controls, is refused with status 1 and the reason: every folder on the way belongs
// to the user or to root and no one else may write it. Nothing is made through such a way.
TEST_F(RuntimeFolder, UnwritableOrForeignWaysAreRefused) {
    constexpr uid_t kNobody = 65534;
    const std::string state = home_ + "/.local/state/kalvora";
    const std::string theirs = dir_ / "theirs";  // a folder of the user's that another user's link leads to
    const struct Case {
        const char* name;
        std::string runtime;  // XDG_RUNTIME_DIR; empty: unset
        std::function<void()> plant;
        std::string said;  // after "kalvora: "
    } cases[] = {
        {"the runtime folder read-only", dir_ / "xdg/run",
         [&] {
             fs::create_directories(dir_ / "xdg/run/kalvora");
             Own(dir_ / "xdg/run", 0700);
             Own(dir_ / "xdg/run/kalvora", 0500);
         },
         "the runtime folder " + (dir_ / "xdg/run/kalvora") +
             " cannot be written by this user (mode 0500): chmod 700 " + (dir_ / "xdg/run/kalvora")},
        {"the state folder read-only, no XDG_RUNTIME_DIR", "",
         [&] {
             fs::create_directories(state);
             for (const std::string& p : {home_ + "/.local", home_ + "/.local/state"})
                 Own(p, 0700);
             Own(state, 0500);
         },
         "no runtime folder: XDG_RUNTIME_DIR is not set, and the state folder " + state +
             " cannot be written by this user (mode 0500): chmod 700 " + state},
        {"another user's link on the way", dir_ / "link/run",
         [&] {
             fs::create_directories(theirs);
             Own(theirs, 0700);
             fs::create_directory_symlink(theirs, dir_ / "link");
             ASSERT_EQ(::lchown((dir_ / "link").c_str(), kNobody, kNobody), 0);
         },
         "the runtime folder " + (dir_ / "link/run/kalvora") + " is reached through " + (dir_ / "link") +
             ", which is a symbolic link of user 65534"},
        {"another user's folder on the way", dir_ / "foreign/run",
         [&] {
             fs::create_directories(dir_ / "foreign");
             ASSERT_EQ(::chown((dir_ / "foreign").c_str(), kNobody, kNobody), 0);
             ::chmod((dir_ / "foreign").c_str(), 0777);
         },
         "the runtime folder " + (dir_ / "foreign/run/kalvora") + " is reached through " + (dir_ / "foreign") +
             ", which belongs to user 65534"},
        {"a folder anyone may write on the way", dir_ / "open/run",
         [&] {
             fs::create_directories(dir_ / "open");
             ::chmod((dir_ / "open").c_str(), 0777);
         },
         "the runtime folder " + (dir_ / "open/run/kalvora") + " is reached through " + (dir_ / "open") +
             ", which others may write (mode 0777)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        auto env = Env();
        if (!c.runtime.empty()) env["XDG_RUNTIME_DIR"] = c.runtime;
        const auto r = Exit(env);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_EQ(r.err, "kalvora: " + c.said + "\n");
    }
    EXPECT_TRUE(fs::is_empty(theirs)) << "a folder was made through another user's link";
    EXPECT_TRUE(fs::is_empty(dir_ / "foreign"));
    EXPECT_TRUE(fs::is_empty(dir_ / "open"));
}

// Without XDG_RUNTIME_DIR nothing in /tmp is used: a folder planted under the old guessable name
// changes nothing. The folder used is the user's own, under the state folder; a link planted
// there is refused like any other.
TEST_F(RuntimeFolder, WithoutXdgRuntimeDirNoSharedNameIsUsed) {
    const std::string planted = "/tmp/kalvora-" + std::to_string(user_->uid());
    fs::remove_all(planted);
    fs::create_directory(planted);
    ::chmod(planted.c_str(), 0777);
    struct Cleanup {
        std::string path;
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{planted};

    const auto r = Exit(Env());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(fs::is_empty(planted)) << "the planted folder was used";
    const std::string own = home_ + "/.local/state/kalvora/run";
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, user_->uid());
    EXPECT_FALSE(fs::is_empty(own)) << "the named mutex lives here";

    fs::remove_all(own);
    fs::create_directory_symlink(planted, own);
    const auto refused = Exit(Env());
    EXPECT_NE(refused.exitCode, 0);
    EXPECT_NE(refused.err.find("kalvora: the runtime folder " + own + " is a symbolic link"), std::string::npos)
        << refused.err;
    EXPECT_TRUE(fs::is_empty(planted));
}

}  // namespace
}  // namespace kalvora::testing
