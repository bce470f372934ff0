/*
 * Checks how the host finds and vets its runtime, state and configuration folders, and how it
 * turns names into file names. The folder tests work in a temporary tree that environment
 * variables point to, and change those variables or spoil the folder on disk between calls; the
 * result must follow each change. The folder functions give a path or an errno value, while the
 * reason for refusing a runtime folder comes as text from a separate call.
 */
#include "host/kernel/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "tests/host/kernel/fixture.h"

namespace {

using kalvora::testing::TempXdg;
namespace fs = std::filesystem;

// Returns the permission bits without the file type, so a folder with st_mode 040700 gives 0700. A
// failed stat is reported as a test failure and gives 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

int RuntimeError() {
    auto dir = kalvora::kernel::RuntimeDir();
    return dir ? 0 : dir.error();
}

class PathsTest : public ::testing::Test {
protected:
    TempXdg xdg_;
};

TEST_F(PathsTest, FoldersFollowXdgAndArePrivate) {
    // The three functions share one signature, so a plain function pointer lets one loop check
    // them all.
    struct Dir {
        const char* name;
        std::expected<std::string, int> (*get)();
        std::string expected;
    };
    const Dir dirs[] = {{"runtime", kalvora::kernel::RuntimeDir, xdg_.root() + "/run/kalvora"},
                        {"state", kalvora::kernel::StateDir, xdg_.root() + "/state/kalvora"},
                        {"config", kalvora::kernel::ConfigDir, xdg_.root() + "/config/kalvora"}};
    for (const auto& d : dirs) {
        auto got = d.get();
        // Stops the test here on an error, since reading the value of a failed result is
        // undefined.
        ASSERT_TRUE(got) << d.name << ": errno " << got.error();
        EXPECT_EQ(*got, d.expected) << d.name;
        EXPECT_EQ(ModeOf(*got), 0700u) << d.name;
    }
}

TEST_F(PathsTest, FallbacksWithoutXdgVariables) {
    // HOME moves into the temporary tree so that the fallback folders are not made in the real
    // home.
    setenv("HOME", (xdg_.root() + "/home").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
    setenv("XDG_CONFIG_HOME", "relative/ignored", 1);  // relative values do not count
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(kalvora::kernel::StateDir().value_or(""), xdg_.root() + "/home/.local/state/kalvora");
    EXPECT_EQ(kalvora::kernel::ConfigDir().value_or(""), xdg_.root() + "/home/.config/kalvora");
    // Without XDG_RUNTIME_DIR the runtime folder is the user's own, under the state folder: no
    // name in /tmp that another user could take first.
    auto runtime = kalvora::kernel::RuntimeDir();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(*runtime, xdg_.root() + "/home/.local/state/kalvora/run");
    EXPECT_EQ(ModeOf(*runtime), 0700u);
    EXPECT_EQ(kalvora::kernel::RuntimeDirRefusal(), "");
}

TEST_F(PathsTest, RefusesUnsafeRuntimeFoldersAndSaysWhy) {
    const std::string dir = xdg_.root() + "/run/kalvora";
    auto refusal = [] { return kalvora::kernel::RuntimeDirRefusal(); };
    // Open to group and others.
    fs::create_directories(dir);
    // chmod sets the mode exactly, while the mode of a newly made folder depends on the umask.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(RuntimeError(), EACCES);
    EXPECT_NE(refusal().find(dir + " is open to others (mode 0755); it must be 0700"), std::string::npos) << refusal();
    // A symbolic link in the folder's place.
    fs::remove(dir);
    fs::create_directories(xdg_.root() + "/elsewhere");
    // The link's target has the right mode, so the link itself is the only ground for refusal.
    chmod((xdg_.root() + "/elsewhere").c_str(), 0700);
    fs::create_directory_symlink(xdg_.root() + "/elsewhere", dir);
    EXPECT_EQ(RuntimeError(), EACCES);
    EXPECT_NE(refusal().find(dir + " is a symbolic link, not a folder"), std::string::npos) << refusal();
    // A file in the folder's place.
    fs::remove(dir);
    {
        std::FILE* f = std::fopen(dir.c_str(), "w");
        std::fclose(f);
    }
    // A file in the way is not a matter of rights, so the error differs from the EACCES above.
    EXPECT_EQ(RuntimeError(), ENOTDIR);
    EXPECT_NE(refusal().find(dir + " is a file, not a folder"), std::string::npos) << refusal();
    // Put right, it is used again.
    fs::remove(dir);
    // Nothing stands at the path now, so the call makes the folder anew and the old reason is
    // gone.
    EXPECT_EQ(RuntimeError(), 0);
    EXPECT_EQ(refusal(), "");
}

TEST_F(PathsTest, RefusesAFolderOfAnotherUser) {
    KALVORA_REQUIRE(geteuid() == 0, "needs root to make a folder owned by another user");
    const std::string dir = xdg_.root() + "/run/kalvora";
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
    // The mode is already right, so only the owner is wrong. Root could use the folder all the
    // same, which is why an access check alone would not catch this.
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RuntimeError(), EACCES);
    EXPECT_NE(kalvora::kernel::RuntimeDirRefusal().find(dir + " belongs to user 65534"), std::string::npos);
}

TEST(EscapeName, OneToOneAndPathFree) {
    // u"a%0020b" is what u"a b" turns into when only the space is escaped, so the percent sign
    // must be escaped too for the two to stay apart.
    const std::u16string names[] = {u"VaruvAzi", u"Smartphone 2003", u"..", u".",  u"a/b", u"a%0020b", u"a b", u"%",
                                    u"",         u"\u0105",          u"_-", u"\\", u"#"};
    std::set<std::string> seen;
    for (const auto& n : names) {
        std::string e = kalvora::kernel::EscapeName(n, 200);
        EXPECT_EQ(e.find('/'), std::string::npos);
        EXPECT_NE(e, ".");
        EXPECT_NE(e, "..");
        EXPECT_TRUE(seen.insert(e).second) << "collision for " << e;
    }
    // The space becomes % and four hex digits. The fixed width keeps the "2003" after it from
    // being read as part of the escape.
    EXPECT_EQ(kalvora::kernel::EscapeName(u"Smartphone 2003", 200), "Smartphone%00202003");
    // Long names are hashed to a fixed length and still differ.
    std::u16string longName(300, u'a');
    std::string h1 = kalvora::kernel::EscapeName(longName, 200);
    // Both names pass the limit of 200 and differ only in their last character, so simply cutting
    // them would make them equal.
    std::string h2 = kalvora::kernel::EscapeName(longName + u"b", 200);
    EXPECT_EQ(h1.size(), 33u);
    EXPECT_NE(h1, h2);
}

}  // namespace
