// The program without libsystemd: it is loaded only by what needs it (the D-Bus backends, the
// device id), so a start that uses none of them runs as before, and those that do fail saying
// why. The child's library search finds an empty libsystemd.so.0 first (LD_LIBRARY_PATH), which
// the loader refuses as it would refuse a missing one.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/process.h"
#include "tests/support/require.h"

namespace {

using namespace kalvora::testing;

class WithoutLibsystemd : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(kalvora_.dir() / "lib");
        std::ofstream(kalvora_.dir() / "lib/libsystemd.so.0");
        kalvora_.env()["LD_LIBRARY_PATH"] = kalvora_.dir() / "lib";
        kalvora_.env()["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (kalvora_.dir() / "no-bus");
    }

    Kalvora kalvora_;
};

TEST_F(WithoutLibsystemd, ServicesThatNeedItFailSayingSoAndTheRestRuns) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* out;  // the log, or its line that says what failed
        const char* err;  // what stderr says, or "" for nothing
    };
    const Case cases[] = {
        {"the virtual clock from the emulator", {"--menu", "Get time(No SMS)"}, 0, "Phone time has been updated", ""},
        {"the timedated clock",
         {"--clock", "timedated", "--menu", "Get time(No SMS)"},
         1,
         "C: 0x424 F: SetSystemTime\n",
         "timedated did not set the clock: libsystemd, which reaches it, is missing: "},
        {"ModemManager",
         {"--modem", "mm", "--menu", "Get time(No SMS)"},
         1,
         "C: 0x48f F: SmsGetTime\n",
         "ModemManager is reached through libsystemd, which is missing: "},
        {"the device id", {"--menu", "Get info"}, 1, "\nF:KernelIoControl[IOCTL_HAL_GET_DEVICEID]\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = kalvora_.Headless(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
        if (*c.err) {
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("libsystemd.so.0: file too short"), std::string::npos) << "says why: " << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
}

// The executable does not name libsystemd among the libraries it needs.
TEST(Libsystemd, IsNoLibraryTheProgramNeeds) {
    auto r = RunProcess({"/usr/bin/ldd", Kalvora().exe()}, {}, "", std::chrono::seconds(20));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("libsystemd"), std::string::npos) << r.out;
}

}  // namespace
