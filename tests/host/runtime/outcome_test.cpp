// The exit status's table of failure forms: every failure text of the program is recognised,
// every other text of the program is not, and the README and the manual page list the same forms.
#include "host/runtime/outcome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "host/kernel/utf.h"
#include "tests/support/require.h"

namespace kalvora::runtime {
namespace {

using kernel::FromUtf8;

struct Case {
    const char* name;
    const char* append;               // one whole append of the program, UTF-8
    std::optional<const char*> form;  // the format it is, or none
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class FailureFormCases : public ::testing::TestWithParam<Case> {};

TEST_P(FailureFormCases, RecognisesExactlyTheFailureTexts) {
    const Case& c = GetParam();
    const auto match = MatchFailure(FromUtf8(c.append));
    if (!c.form) {
        EXPECT_FALSE(match) << FailureForms()[*match].format;
        return;
    }
    ASSERT_TRUE(match);
    EXPECT_STREQ(FailureForms()[*match].format, *c.form);
}

// The appends as the program's routines write them (the status check, the probes, the reports,
// the clock commands), with the values those Parts of the program give.
INSTANTIATE_TEST_SUITE_P(
    ProgramTexts, FailureFormCases,
    ::testing::Values(
        Case{"status_line_timeout", "C: 0x5b4 F: SmsGetMessageStatus\r\n", "C: 0x%x F: %s\r\n"},
        Case{"status_line_privilege", "C: 0x522 F: SetSystemTime\r\n", "C: 0x%x F: %s\r\n"},
        Case{"status_line_code_zero", "C: 0x0 F: SmsOpen\r\n", "C: 0x%x F: %s\r\n"},
        Case{"status_line_all_bits", "C: 0xffff F: SmsGetTime\r\n", "C: 0x%x F: %s\r\n"},
        Case{"icmp_create", "E: IcmpCreateFile C: 0x5\r\n", "E: IcmpCreateFile C: 0x%x\r\n"},
        Case{"icmp_echo_timeout", "IcmpSendEcho failed E:11010\r\n", "IcmpSendEcho failed E:%d\r\n"},
        Case{"icmp_echo_negative", "IcmpSendEcho failed E:-1\r\n", "IcmpSendEcho failed E:%d\r\n"},
        Case{"icmp_close", "IcmpCloseHandle failed\r\n", "IcmpCloseHandle failed\r\n"},
        Case{"resolve", "Failed to resolve no-such-host.invalid\r\n", "Failed to resolve %s\r\n"},
        Case{"resolve_empty_host", "Failed to resolve \r\n", "Failed to resolve %s\r\n"},
        Case{"resolve_host_with_blanks", "Failed to resolve a b C: 0x1 F: c\r\n", "Failed to resolve %s\r\n"},
        Case{"device_id", "F:KernelIoControl[IOCTL_HAL_GET_DEVICEID]\r\n",
             "F:KernelIoControl[IOCTL_HAL_GET_DEVICEID]\r\n"},
        Case{"adapters", "GetAdaptersInfo 0x6f\r\n", "GetAdaptersInfo 0x%x\r\n"},
        Case{"routes", "GetIpForwardTable E: 0x7a\r\n", "GetIpForwardTable E: 0x%x\r\n"},
        // What the program writes when things go right, or reports truthfully.
        Case{"time_set_no_sms", "Phone time has been updated to 9:5:7 3/1/2008", std::nullopt},
        Case{"message_sent", "Message to +15550100 sent\r\nWaiting for delivery report...\r\n", std::nullopt},
        Case{"delivered", "Msg delivered to +15550100\r\n", std::nullopt},
        Case{"smsc_open_line", "SMSC: +15550000 ", std::nullopt},
        Case{"time_stamp", "TS: 0:0:0 0/0/0\r\n", std::nullopt},
        Case{"flag_line", "MSG_STATUS_0_SCSPECIFIC_ERROR\r\n", std::nullopt},
        Case{"time_set_sms", "SMSC's time: 9:5:7 3/1/2008\r\nYour time has been updated\r\n", std::nullopt},
        Case{"first_time", "Please fill in your phone number\r\n", std::nullopt},
        Case{"no_adapters", "No network adapters\r\n", std::nullopt},
        Case{"silent_hop", "2. * * * [ERR: 11010]\r\n", std::nullopt},
        Case{"reply", "Reply from 10.0.0.1, t = 1ms, ttl = 64\r\n", std::nullopt},
        Case{"route_name_of_outside_text", "Name: C: 0x5 F: x\r\n", std::nullopt},
        Case{"own_number_of_outside_text", "Phone number: C: 0x5 F: x\r\n", std::nullopt},
        // Near misses: a form holds only as the program formats it, as one whole append.
        Case{"status_line_not_hex", "C: 0xZZ F: SmsOpen\r\n", std::nullopt},
        Case{"status_line_upper_hex", "C: 0x5B4 F: SmsOpen\r\n", std::nullopt},
        Case{"status_line_unended", "C: 0x5b4 F: SmsGetTime", std::nullopt},
        Case{"status_line_then_more", "C: 0x5b4 F: SmsGetTime\r\nTS: 0:0:0 0/0/0\r\n", std::nullopt},
        Case{"status_line_after_text", "TS: 1:2:3 4/5/2006C: 0x5b4 F: SmsGetTime\r\n", std::nullopt},
        Case{"echo_without_code", "IcmpSendEcho failed E:\r\n", std::nullopt},
        Case{"resolve_two_lines", "Failed to resolve a\r\nb\r\n", std::nullopt},
        Case{"adapters_upper_hex", "GetAdaptersInfo 0x6F\r\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FailureForms, FormatsMatchTheirOwnExamples) {
    // %x one or more lower-case hex digits, %d an optionally signed decimal, %s any text on the line.
    EXPECT_TRUE(MatchesFormat(u"a 0x1f b", "a 0x%x b"));
    EXPECT_FALSE(MatchesFormat(u"a 0x b", "a 0x%x b"));
    EXPECT_TRUE(MatchesFormat(u"n=-12;", "n=%d;"));
    EXPECT_FALSE(MatchesFormat(u"n=-;", "n=%d;"));
    EXPECT_TRUE(MatchesFormat(u"<> <x y>", "<%s> <%s>"));
    EXPECT_FALSE(MatchesFormat(u"<a\nb>", "<%s>"));
    EXPECT_TRUE(MatchesFormat(u"100%", "100%%"));
}

TEST(Outcome, CountsFailuresAndKeepsTheFirst) {
    Outcome outcome;
    outcome.LogAppended(u"Phone number: +15550100\r\n");
    outcome.LogAppended(u"Message to +15550100 sent\r\nWaiting for delivery report...\r\n");
    EXPECT_FALSE(outcome.StepFailed());
    outcome.LogAppended(u"C: 0x5b4 F: SmsGetMessageStatus\r\n");
    outcome.LogAppended(u"SMSC: +15550000 ");
    outcome.LogAppended(u"C: 0x15 F: SmsGetTime\r\n");
    EXPECT_TRUE(outcome.StepFailed());
    EXPECT_EQ(outcome.failures(), 2);
    EXPECT_EQ(outcome.firstFailure(), "C: 0x5b4 F: SmsGetMessageStatus");
}

std::string Section(const std::string& path, const std::string& heading) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    const size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    const size_t end = text.find("\n#", start + heading.size() + 2);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The documented table is this table: each form, without its line break, as the docs show it.
TEST(FailureForms, ReadmeAndManualListEveryForm) {
    const std::string readme = Section(testing::SourceDir() + "/README.md", "## Exit status");
    std::string manual = Section(testing::SourceDir() + "/docs/kalvora.1.scd", "# EXIT STATUS");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    // scdoc escapes the characters it would read as markup.
    for (size_t at; (at = manual.find('\\')) != std::string::npos;)
        manual.erase(at, 1);
    for (const FailureForm& form : FailureForms()) {
        std::string shown = form.format;
        if (shown.ends_with("\r\n")) shown.resize(shown.size() - 2);
        EXPECT_NE(readme.find("`" + shown + "`"), std::string::npos) << "README.md lacks " << shown;
        EXPECT_NE(manual.find("*" + shown + "*"), std::string::npos) << "kalvora.1.scd lacks " << shown;
    }
}

}  // namespace
}  // namespace kalvora::runtime
