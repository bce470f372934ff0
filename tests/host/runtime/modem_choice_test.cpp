// --modem as the runtime composes it: the texts and their errors, and the emulator started on the
// first request for a device and stopped with its source (nothing left open).
#include "host/runtime/modem_choice.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "host/api/sms.h"
#include "host/sms/backend.h"

namespace kalvora::runtime {
namespace {

// One row of the parse table. When `ok` is false only `errorNames` is checked, so the row's
// `kind`, `device` and `baud` are never compared.
struct ChoiceCase {
    const char* text;
    bool ok;
    ModemChoice::Kind kind;
    std::string device;
    int baud;
    const char* errorNames;  // a word the error names
};

TEST(ModemChoice, TextsAndTheirErrors) {
    using K = ModemChoice::Kind;
    // A "@" separates path and rate: "/dev/ttyUSB2@9600" gives /dev/ttyUSB2 and 9600, and without
    // it the rate is 115200. An empty part on either side of "@" is refused.
    const ChoiceCase cases[] = {
        {"emulator", true, K::Emulator, "", 115200, ""},
        {"emulator:smsc=+1555,report=cdsi-sr", true, K::Emulator, "", 115200, ""},
        {"emulator:bogus=1", false, K::Emulator, "", 0, "bogus"},
        {"/dev/ttyUSB2", true, K::Device, "/dev/ttyUSB2", 115200, ""},
        {"/dev/ttyUSB2@9600", true, K::Device, "/dev/ttyUSB2", 9600, ""},
        {"/dev/ttyUSB2@12345", false, K::Device, "", 0, "12345"},
        {"/dev/ttyUSB2@", false, K::Device, "", 0, "baud"},
        {"@115200", false, K::Device, "", 0, "device"},
    };
    for (const ChoiceCase& c : cases) {
        auto r = ParseModemChoice(c.text);
        // A mismatch must end the test here, because the lines below read `r.error()` for a
        // refused row and dereference `r` for an accepted one.
        ASSERT_EQ(r.has_value(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_NE(r.error().find(c.errorNames), std::string::npos) << c.text << ": " << r.error();
            continue;
        }
        EXPECT_EQ(r->kind, c.kind) << c.text;
        EXPECT_EQ(r->device, c.device) << c.text;
        EXPECT_EQ(r->baud, c.baud) << c.text;
    }
    auto settings = ParseModemChoice("emulator:smsc=+1555,report=cdsi-sr");
    ASSERT_TRUE(settings);
    // The settings are split at commas only; each keeps its "name=value" text and its place in the
    // list.
    EXPECT_EQ(settings->emulatorSettings, (std::vector<std::string>{"smsc=+1555", "report=cdsi-sr"}));
}

TEST(ModemDevice, ADeviceIsHandedOverAsItIs) {
    ModemDevice d(*ParseModemChoice("/dev/ttyUSB2@9600"));
    auto found = d.Find();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path, "/dev/ttyUSB2");
    EXPECT_EQ(found->baud, 9600);
}

TEST(ModemDevice, TheEmulatorStartsOnceOnTheFirstRequest) {
    ModemDevice d(*ParseModemChoice("emulator:report-delay=0"));
    auto first = d.Find();
    ASSERT_TRUE(first) << first.error();
    struct stat st;
    // The path must exist and name a character device, as a terminal's does, and not a regular
    // file.
    ASSERT_EQ(::stat(first->path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    auto again = d.Find();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, first->path);
}

// Listing /proc/self/fd opens a descriptor of its own, which is counted in each call and so
// cancels out when two counts are compared.
size_t OpenDescriptors() {
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{}));
}

TEST(ModemDevice, EmulatorRunsStartAndStopWithoutLeaks) {
    char dir[] = "/tmp/kalvora-runtime-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    ::setenv("XDG_STATE_HOME", dir, 1);
    const size_t before = OpenDescriptors();
    // Fifty rounds make a descriptor left open once per round show as a difference of 50.
    for (int i = 0; i < 50; ++i) {
        ModemDevice d(*ParseModemChoice("emulator:report-delay=0"));
        sms::UseDevice(&d);
        SMS_HANDLE h = nullptr;
        ASSERT_EQ(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr), S_OK);
        // `d` lives only for this round and its address was given to `UseDevice`, so the shutdown
        // comes before the end of the body destroys it.
        sms::Shutdown();
    }
    EXPECT_EQ(OpenDescriptors(), before);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kalvora::runtime
