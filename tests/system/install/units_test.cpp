// Every systemd unit and drop-in in dist/ passes systemd-analyze verify, each drop-in on the unit
// it is made for, the program named by the path of the one just built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/process.h"
#include "tests/support/require.h"

namespace {

using namespace kalvora::testing;
using namespace std::chrono_literals;

std::string Pointed(const std::string& text, const std::string& exe) {
    return std::regex_replace(text, std::regex("\nExecStart=kalvora "), "\nExecStart=" + exe + " ");
}

TEST(DistUnits, EveryUnitAndDropInVerifies) {
    KALVORA_REQUIRE(::access("/usr/bin/systemd-analyze", X_OK) == 0, "needs systemd-analyze (systemd)");
    const std::string dist = SourceDir() + "/dist";
    const Kalvora program;
    TempDir dir;
    // The drop-ins, by the unit they go with. chrony.service is a stand-in with what matters of
    // Debian's: it runs as chrony's own user.
    const std::map<std::string, std::string> dropIns = {
        {"kalvora-serve-chrony.conf", "kalvora-serve.service"},
        {"chrony-kalvora.conf", "chrony.service"},
    };
    std::ofstream(dir / "chrony.service") << "[Service]\nType=forking\nUser=_chrony\nExecStart=/bin/true\n";
    std::vector<std::string> argv{"/usr/bin/systemd-analyze", "verify", "--man=no"};
    int units = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dist)) {
        const std::string name = entry.path().filename();
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        if (name.ends_with(".service") || name.ends_with(".timer")) {
            std::ofstream(dir / name) << Pointed(text.str(), program.exe());
            argv.push_back(dir / name);
            ++units;
        } else if (auto d = dropIns.find(name); d != dropIns.end()) {
            std::filesystem::create_directories(dir / (d->second + ".d"));
            std::ofstream(dir / (d->second + ".d/" + name)) << Pointed(text.str(), program.exe());
        } else if (name.ends_with(".conf") && text.str().find("\n[Service]") != std::string::npos) {
            ADD_FAILURE() << name << " looks like a drop-in, but this test does not know its unit";
        }
    }
    EXPECT_GE(units, 7);
    argv.push_back(dir / "chrony.service");
    auto r = RunProcess(argv, {{"SYSTEMD_UNIT_PATH", dir.path() + ":"}}, "", 60s);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
}

// The boot service is what the boot waits for, within a bound; the chrony drop-in can no longer
// stop chronyd.
TEST(DistUnits, BootServiceAndChronyDropIn) {
    std::ifstream serveFile(SourceDir() + "/dist/kalvora-serve.service");
    std::stringstream serve;
    serve << serveFile.rdbuf();
    for (const char* line : {"\nType=notify\n", "\nBefore=time-sync.target", "\nWants=time-sync.target",
                             "\nTimeoutStartSec=2min\n", "\nRestart=on-failure\n", "\nExecStart=kalvora --serve "})
        EXPECT_NE(serve.str().find(line), std::string::npos) << line;
    std::ifstream chronyFile(SourceDir() + "/dist/chrony-kalvora.conf");
    std::stringstream chrony;
    chrony << chronyFile.rdbuf();
    // With full rights ("+": chrony.service's User= does not apply) and a failure ignored ("-").
    EXPECT_NE(chrony.str().find("\nExecStartPost=-+/bin/sh "), std::string::npos) << chrony.str();
}

}  // namespace
