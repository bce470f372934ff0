// Text from a modem is outside text: a hostile modem's answers (the service centre, the own
// number) may carry ESC, BEL, CSI and other controls. Headless stdout and the trace show them as
// \xNN, never raw, as the terminal presenter already does. The modem is a scripted peer on a
// real pty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/host/sms/fake_peer.h"
#include "tests/support/process.h"
#include "tests/support/require.h"

namespace kalvora::testing {
namespace {

using namespace std::chrono_literals;
using sms::testing::FakePeer;

// Bytes a terminal would act on: C0 controls but tab and line breaks, DEL, and C1 in UTF-8.
bool HasRawControl(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return true;
    }
    return false;
}

TEST(HostileModemText, ControlsAreShownNeverSent) {
    KALVORA_REQUIRE(::access(Kalvora().exe().c_str(), X_OK) == 0, "the kalvora executable is not built");
    const struct Case {
        const char* name;
        std::string smsc;   // the address the modem gives for AT+CSCA?
        std::string shown;  // how stdout shows it
    } cases[] = {
        {"ESC and a colour sequence", "\x1b[31m+15550000", "\\x1b[31m+15550000"},
        {"BEL and a window title", "\x1b]0;owned\x07+1555", "\\x1b]0;owned\\x07+1555"},
        {"CSI as a C1 control in UTF-8",
         "\xc2\x9b"
         "2J+1555",
         "\\x9b2J+1555"},
        {"DEL and a bare CR",
         "+15\x7f"
         "55\r0",
         "+15\\x7f55"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = FakePeer::OverPty();
        ASSERT_TRUE(peer);
        peer->SetResponder(FakePeer::Script({{"AT+CSCA?", "\r\n+CSCA: \"" + c.smsc + "\",145\r\n\r\nOK\r\n"},
                                             {"AT+CNUM", "\r\n+CNUM: \"\x1b[2J\",\"+15550100\",145\r\n\r\nOK\r\n"}}));
        Kalvora k;
        const std::string trace = k.dir() / "trace";
        const auto r = k.Headless({"--modem", peer->Path(), "--menu", "Get info", "--trace", trace}, "", 60s);
        EXPECT_FALSE(r.timedOut);
        std::ifstream in(trace);
        std::stringstream t;
        t << in.rdbuf();
        EXPECT_FALSE(HasRawControl(r.out)) << r.out;
        EXPECT_FALSE(HasRawControl(t.str())) << t.str();
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << r.out;
        // The trace shows the modem's answer line as it came, controls escaped.
        EXPECT_NE(t.str().find("at< +CSCA: \"" + std::string(c.shown.substr(0, 6))), std::string::npos) << t.str();
    }
}

}  // namespace
}  // namespace kalvora::testing
