// The installed Kalvora: the Debian package made by cpack, unpacked with dpkg -x into a scratch
// root, and the build tree installed with DESTDIR. The installed programs run from there; the
// manual page renders and covers the options, the script language and the emulator's settings.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/plausible_time.h"
#include "tests/system/install/scratch_root.h"

namespace {

using namespace kalvora::testing;
using namespace std::chrono_literals;

// The files Kalvora installs, relative to the prefix.
const std::vector<std::string> kInstalledFiles = {
    "bin/kalvora",
    "bin/kalvora-modem",
    "share/man/man1/kalvora.1.gz",
    "share/man/man1/kalvora-modem.1.gz",
    "share/doc/kalvora/changelog.gz",
    "share/doc/kalvora/copyright",
    "share/kalvora/grant-rights.sh",
    "share/doc/kalvora/examples/README.md",
    "share/doc/kalvora/examples/kalvora-clock.service",
    "share/doc/kalvora/examples/kalvora-clock.timer",
    "share/doc/kalvora/examples/kalvora-clock-timedated.service",
    "share/doc/kalvora/examples/kalvora-clock-timedated.timer",
    "share/doc/kalvora/examples/60-kalvora-clock.rules",
    "share/doc/kalvora/examples/kalvora-clock-chrony.service",
    "share/doc/kalvora/examples/kalvora-clock-chrony.timer",
    "share/doc/kalvora/examples/chrony-kalvora.conf",
    "share/doc/kalvora/examples/kalvora-serve.service",
    "share/doc/kalvora/examples/kalvora-serve-chrony.conf",
    "share/doc/kalvora/examples/60-kalvora-ping.conf",
    "share/doc/kalvora/examples/77-kalvora-modem.rules",
    "share/doc/kalvora/examples/50-kalvora-modemmanager.rules",
};
const std::set<std::string> kExecutables = {"bin/kalvora", "bin/kalvora-modem", "share/kalvora/grant-rights.sh"};

// The emulator's network clock at start; the program shows the time it set as H:M:S D/M/Y.
const std::string kNetworkTime = kalvora::test::IsoTime(kalvora::test::PlausibleTime());
const std::regex kUpdatedLine("Phone time has been updated to 9:5:[0-9]+ " + kalvora::test::LogDate());

class PackageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (OnPath("dpkg") && OnPath("dpkg-deb")) root_ = ScratchRoot::FromPackage().release();
    }
    static void TearDownTestSuite() {
        delete root_;
        root_ = nullptr;
    }
    void SetUp() override {
        KALVORA_REQUIRE(root_ != nullptr, "needs dpkg and dpkg-deb (apt-get install dpkg-dev)");
        ASSERT_TRUE(root_->error().empty()) << root_->error();
    }
    static ScratchRoot* root_;
};
ScratchRoot* PackageTest::root_ = nullptr;

TEST_F(PackageTest, ControlFieldsAndContents) {
    auto fields = Exec({"/usr/bin/dpkg-deb", "-f", root_->deb(), "Package", "Depends", "Architecture"});
    ASSERT_EQ(fields.exitCode, 0) << fields.err;
    EXPECT_NE(fields.out.find("Package: kalvora\n"), std::string::npos) << fields.out;
    // The shared libraries the executables link, found by dpkg-shlibdeps (or listed by hand);
    // libsystemd, loaded when first needed, is only recommended.
    for (const char* lib : {"libc6", "libstdc++6", "libncursesw6"})
        EXPECT_NE(fields.out.find(lib), std::string::npos) << lib << " missing in " << fields.out;
    EXPECT_EQ(fields.out.find("libsystemd0"), std::string::npos) << fields.out;
    auto recommends = Exec({"/usr/bin/dpkg-deb", "-f", root_->deb(), "Recommends"});
    EXPECT_NE(recommends.out.find("libsystemd0"), std::string::npos) << recommends.out;

    // Exactly Kalvora's own files: nothing a dependency or a test might install.
    std::set<std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_->root()))
        if (!e.is_directory()) files.insert(std::filesystem::relative(e.path(), root_->root() + "/usr").string());
    EXPECT_EQ(files, std::set<std::string>(kInstalledFiles.begin(), kInstalledFiles.end()));
    for (const auto& f : kExecutables)
        EXPECT_EQ(::access(root_->Path(f).c_str(), X_OK), 0) << f;
}

// Debian's own checks of a package find no error in it (warnings and notes are the maintainer's
// to weigh).
TEST_F(PackageTest, LintianFindsNoError) {
    KALVORA_REQUIRE(OnPath("lintian"), "needs lintian (apt-get install lintian)");
    auto r = Exec({"/usr/bin/lintian", "--fail-on", "error", root_->deb()}, {}, "", std::chrono::seconds(120));
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("\nE: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.rfind("E: ", 0), 0u) << r.out;
}

TEST_F(PackageTest, InstalledVersionIsTheBuiltOne) {
    auto installed = Exec({root_->kalvora(), "--version"});
    auto built = Exec({BuildDir() + "/kalvora", "--version"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_TRUE(std::regex_match(installed.out, std::regex("kalvora [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << installed.out;
    EXPECT_EQ(installed.out, built.out);
}

TEST_F(PackageTest, InstalledProgramSetsTheDeviceClockFromItsEmulator) {
    UserDirs dirs;
    auto r = Exec({root_->kalvora(), "--ui", "headless", "--modem",
                   std::string("emulator:network-time=") + kNetworkTime, "--menu", "Get time(No SMS)"},
                  dirs.Env(), "", 20s);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, kUpdatedLine)) << r.out;
    EXPECT_EQ(r.out.find("C: 0x"), std::string::npos) << r.out;
    // The virtual clock (the default) keeps its offset in the state folder, in the emulator's
    // profile.
    EXPECT_TRUE(std::filesystem::exists(dirs.dir / "state/kalvora/emulator/clock"));
}

// The installed kalvora-modem serves the installed kalvora over a real pseudo-terminal.
TEST_F(PackageTest, InstalledEmulatorServesTheInstalledProgram) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string setting = std::string("network-time=") + kNetworkTime;
    const pid_t modem = ::fork();
    if (modem == 0) {
        ::dup2(fds[1], 1);
        ::execl(root_->modem().c_str(), root_->modem().c_str(), setting.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string first;
    char ch;
    pollfd p{fds[0], POLLIN, 0};
    while (first.size() < 256 && ::poll(&p, 1, 10000) == 1 && ::read(fds[0], &ch, 1) == 1 && ch != '\n')
        first += ch;
    ::close(fds[0]);

    ProcessResult r;
    if (first.rfind("/dev/pts/", 0) == 0) {
        UserDirs dirs;
        r = Exec({root_->kalvora(), "--ui", "headless", "--modem", first, "--menu", "Get time(No SMS)"}, dirs.Env(), "",
                 20s);
    }
    ::kill(modem, SIGTERM);
    int status = 0;
    ::waitpid(modem, &status, 0);
    ASSERT_EQ(first.rfind("/dev/pts/", 0), 0u) << "first line: " << first;
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(std::regex_search(r.out, kUpdatedLine)) << r.out;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "kalvora-modem status " << status;
}

// The service's command line, on the emulator and the device clock: with stdin open but silent
// it never waits for input; the first run closes the first-time dialog and keeps the number
// detected from the SIM, which the next run uses without asking.
TEST_F(PackageTest, ServiceCommandNeverWaitsForInputAndKeepsTheNumber) {
    UserDirs dirs;
    int silent[2];
    ASSERT_EQ(::pipe2(silent, O_CLOEXEC), 0);  // the write end stays open here, and says nothing
    auto run = [&] {
        return RunPrepared({root_->kalvora(), "--ui", "headless", "--menu", "Get time from SMSC", "--modem",
                            "emulator:report-delay=200"},
                           dirs.Env(), "", 30s, [&] { return ::dup2(silent[0], 0) == 0; });
    };
    auto first = run();
    auto second = run();
    ::close(silent[0]);
    ::close(silent[1]);
    ASSERT_FALSE(first.timedOut) << "waited for input: " << first.out;
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_NE(first.out.find("You are performing time update for a first time\nPhone number detected\n"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("Phone number: +15550100\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("Your time has been updated"), std::string::npos) << first.out;
    ASSERT_FALSE(second.timedOut) << "waited for input: " << second.out;
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.find("first time"), std::string::npos) << second.out;
    EXPECT_EQ(second.out.rfind("Phone number: +15550100\n", 0), 0u) << second.out;
}

// Names of the emulator's settings: the first column of its README's table.
std::vector<std::string> EmulatorSettings() {
    // ctest may lose KALVORA_SOURCE_DIR (a list in one ENVIRONMENT value); the build knows it too.
    const std::string source = std::getenv("KALVORA_SOURCE_DIR") ? SourceDir() : KALVORA_INSTALL_TEST_SOURCE_DIR;
    std::ifstream in(source + "/tools/modem-emulator/README.md");
    std::vector<std::string> names;
    std::string line;
    const std::regex row(R"(^\| `([a-z-]+)` \|)");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, row)) names.push_back(m[1]);
    return names;
}

TEST_F(PackageTest, ManualPageRendersAndCoversOptionsScriptAndEmulator) {
    KALVORA_REQUIRE(OnPath("man"), "needs man (apt-get install man-db)");
    auto page = Exec({"/usr/bin/man", "--warnings", "-l", root_->Path("share/man/man1/kalvora.1.gz")},
                     {{"MANWIDTH", "80"}, {"MAN_KEEP_FORMATTING", ""}, {"LANG", "C.UTF-8"}}, "", 30s);
    ASSERT_EQ(page.exitCode, 0) << page.err;
    EXPECT_EQ(page.err, "") << "warnings while rendering";
    // man pipes through a pager only on a terminal; strip overstrike bold/underline if any.
    const std::string text = std::regex_replace(page.out, std::regex(".\b"), "");
    for (const char* section : {"SYNOPSIS", "OPTIONS", "HEADLESS SCRIPTS", "MODEM EMULATOR", "STATUS CODES", "FILES",
                                "EXIT STATUS", "RIGHTS", "UNATTENDED USE", "REAL MODEMS", "EXAMPLES"})
        EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;

    // Every option `kalvora --help` lists.
    auto help = Exec({root_->kalvora(), "--help"});
    ASSERT_EQ(help.exitCode, 0);
    std::set<std::string> options;
    const std::regex option("--[a-z]+");
    for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
        options.insert(it->str());
    EXPECT_GE(options.size(), 10u);
    for (const auto& o : options)
        EXPECT_NE(text.find(o), std::string::npos) << o << " is not in the manual";
    // Every script verb, and every key name.
    for (const char* verb : {"key NAME", "type TEXT", "menu TEXT", "command N", "wait MS", "screen", "close"})
        EXPECT_NE(text.find(verb), std::string::npos) << verb;
    for (const char* key : {"F1", "F2", "UP", "DOWN", "LEFT", "RIGHT", "ENTER", "BACK", "PGUP", "PGDN"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    // Every setting of the emulator.
    const auto settings = EmulatorSettings();
    EXPECT_GE(settings.size(), 10u);
    for (const auto& s : settings)
        EXPECT_NE(text.find(s + "="), std::string::npos) << s << " is not in the manual";
    // The status codes in user words, and the ModemManager udev tag.
    for (const char* code : {"0x5b4", "0x48f", "0x490", "0x15", "0x4005", "0x522", "0x57", "IcmpCreateFile C: 0x5",
                             "ID_MM_DEVICE_IGNORE", "dialout", "ping_group_range", "cap_net_raw", "cap_sys_time"})
        EXPECT_NE(text.find(code), std::string::npos) << code;
}

TEST_F(PackageTest, ExampleUnitsVerify) {
    KALVORA_REQUIRE(OnPath("systemd-analyze"), "needs systemd-analyze (systemd)");
    // The shipped services name the program by its bare name (systemd's own search path); here
    // they are pointed at the unpacked copy. One service and timer for each clock backend.
    const std::string dir = root_->dir() / "units";
    std::filesystem::create_directories(dir);
    const std::pair<const char*, const char*> units[] = {
        {"kalvora-clock", "--menu \"Get time from SMSC\" --clock system --modem /dev/ttyUSB2"},
        {"kalvora-clock-timedated", "--menu \"Get time from SMSC\" --clock timedated --modem /dev/ttyUSB2"},
        {"kalvora-clock-chrony",
         "--menu \"Get time(No SMS)\" --clock chrony:/run/chrony.kalvora.sock --modem /dev/ttyUSB2"},
    };
    std::vector<std::string> argv{"/usr/bin/systemd-analyze", "verify", "--man=no"};
    for (const auto& [name, args] : units) {
        std::ifstream in(root_->Path(std::string("share/doc/kalvora/examples/") + name + ".service"));
        std::stringstream unit;
        unit << in.rdbuf();
        const std::string text = unit.str();
        ASSERT_NE(text.find(std::string("\nExecStart=kalvora --ui headless ") + args + "\n"), std::string::npos)
            << name;
        std::ofstream(dir + "/" + name + ".service")
            << std::regex_replace(text, std::regex("\nExecStart=kalvora "), "\nExecStart=" + root_->kalvora() + " ");
        std::filesystem::copy_file(root_->Path(std::string("share/doc/kalvora/examples/") + name + ".timer"),
                                   dir + "/" + name + ".timer");
        argv.push_back(dir + "/" + name + ".service");
        argv.push_back(dir + "/" + name + ".timer");
    }
    auto r = Exec(argv, {}, "", 30s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

// `cmake --install` with DESTDIR and a prefix: the same files, and the installed grant-rights
// script finds the installed binary beside it.
TEST(InstallTreeTest, DestdirAndPrefixAreHonoured) {
    auto root = ScratchRoot::FromBuildTree("/opt/kalvora");
    ASSERT_TRUE(root->error().empty()) << root->error();
    for (const auto& f : kInstalledFiles) {
        struct stat st {};
        ASSERT_EQ(::stat(root->Path(f).c_str(), &st), 0) << f;
        EXPECT_EQ((st.st_mode & 0111) != 0, kExecutables.count(f) == 1) << f;
    }
    auto r = Exec({"/bin/sh", root->Path("share/kalvora/grant-rights.sh"), "--dry-run", "--only", "sys-time"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("+ setcap cap_sys_time+ep " + root->kalvora() + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(Exec({root->kalvora(), "--version"}).exitCode, 0);
}

}  // namespace
