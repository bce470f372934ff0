// The exit status from what the run found, and the documented list of the calls whose failure is
// a failed step: README.md and the manual page list each with the line the log shows for it.
#include "host/runtime/outcome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/require.h"

namespace kalvora::runtime {
namespace {

struct StatusCase {
    const char* name;
    RunFindings findings;
    ExitStatus status;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitStatusCases : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatusCases, HighestThatAppliesWins) {
    EXPECT_EQ(ExitStatusOf(GetParam().findings), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Table, ExitStatusCases,
                         ::testing::Values(StatusCase{"Held", {0, false, false}, kExitHeld},
                                           StatusCase{"OneFailure", {1, false, false}, kExitStepFailed},
                                           StatusCase{"ManyFailures", {7, false, false}, kExitStepFailed},
                                           StatusCase{"MenuItemMissing", {0, true, false}, kExitMisuse},
                                           StatusCase{"MisuseOutweighsFailure", {2, true, false}, kExitMisuse},
                                           StatusCase{"OtherInstance", {0, false, true}, kExitOtherInstance},
                                           StatusCase{
                                               "OtherInstanceOutweighsAll", {3, true, true}, kExitOtherInstance}),
                         [](const auto& info) { return std::string(info.param.name); });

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

TEST(FailingCalls, ReadmeAndManualListEveryCall) {
    const std::string readme = Section(testing::SourceDir() + "/README.md", "## Exit status");
    std::string manual = Section(testing::SourceDir() + "/docs/kalvora.1.scd", "# EXIT STATUS");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(manual.empty());
    // scdoc escapes the characters it would read as markup.
    for (size_t at; (at = manual.find('\\')) != std::string::npos;)
        manual.erase(at, 1);
    for (const FailingCall& c : FailingCalls()) {
        EXPECT_NE(readme.find("`" + std::string(c.call) + "`"), std::string::npos) << "README.md lacks " << c.call;
        EXPECT_NE(readme.find("`" + std::string(c.shows) + "`"), std::string::npos) << "README.md lacks " << c.shows;
        EXPECT_NE(manual.find("*" + std::string(c.call) + "*"), std::string::npos) << "kalvora.1.scd lacks " << c.call;
        EXPECT_NE(manual.find("*" + std::string(c.shows) + "*"), std::string::npos)
            << "kalvora.1.scd lacks " << c.shows;
    }
}

}  // namespace
}  // namespace kalvora::runtime
