// The registry file in unusual places and shapes: a FIFO, a folder, a symbolic link (to a file,
// to nothing), a file its owner may not write, and a file with its own mode. Each is a real file
// on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "host/api/registry.h"
#include "host/registry/registry.h"
#include "tests/host/registry/reg_test_support.h"

namespace {

using kalvora::testing::ReadFileBytes;
using kalvora::testing::WriteFileBytes;
namespace fs = std::filesystem;

const std::string kStored =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n"
    "\"DestPhoneNumber\"=hex:2b,00,31,00,00\n\n";
const std::string kRewritten =
    "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n"
    "\"DestPhoneNumber\"=hex:2b,00,32,00,00\n\n";

class RegistryFiles : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "kalvora");
        file_ = dir_ / "kalvora/registry.reg";
        kalvora::registry::UseFile(file_);
        // A call that blocks (a FIFO opened without O_NONBLOCK) ends the test instead of holding it.
        ::alarm(20);
    }
    void TearDown() override { ::alarm(0); }

    LONG OpenKey(HKEY* key) {
        return RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kalvora", 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, key, nullptr);
    }
    // Opens the key and stores "+2"; the status of the first call that failed, else of the store.
    LONG StorePlus2() {
        HKEY key = nullptr;
        if (LONG r = OpenKey(&key)) return r;
        const BYTE data[] = {0x2b, 0, 0x32, 0, 0};
        LONG r = RegSetValueExW(key, u"DestPhoneNumber", 0, REG_BINARY, data, sizeof data);
        RegCloseKey(key);
        return r;
    }
    std::string Number() {
        HKEY key = nullptr;
        if (OpenKey(&key) != ERROR_SUCCESS) return "(no key)";
        BYTE data[16] = {};
        DWORD size = sizeof data;
        LONG r = RegQueryValueExW(key, u"DestPhoneNumber", nullptr, nullptr, data, &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS) return "(none)";
        std::string out;
        for (DWORD i = 0; i + 1 < size; i += 2)
            out.push_back(static_cast<char>(data[i]));
        return out;
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
    }

    kalvora::testing::TempDir dir_;
    std::string file_;
};

// Not a regular file: refused with a status, at once, and left as it is.
TEST_F(RegistryFiles, FifoAndFolderAreRefusedWithoutWaiting) {
    const struct Case {
        const char* name;
        bool fifo;
        mode_t type;
    } cases[] = {{"FIFO", true, S_IFIFO}, {"folder", false, S_IFDIR}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(file_);
        ASSERT_EQ(c.fifo ? ::mkfifo(file_.c_str(), 0600) : ::mkdir(file_.c_str(), 0700), 0);
        HKEY key = nullptr;
        EXPECT_EQ(OpenKey(&key), ERROR_ACCESS_DENIED);
        EXPECT_EQ(StorePlus2(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(Mode(file_) & S_IFMT, c.type);
        EXPECT_FALSE(fs::exists(file_ + ".tmp"));
    }
}

// A linked registry is read and written where the link leads; the link stays a link, the
// target is replaced whole and keeps its mode.
TEST_F(RegistryFiles, SymbolicLinkIsWrittenThroughToItsTarget) {
    fs::create_directories(dir_ / "elsewhere");
    const std::string target = dir_ / "elsewhere/real.reg";
    WriteFileBytes(target, kStored);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink(target, file_);
    EXPECT_EQ(Number(), "+1");
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);
    EXPECT_EQ(StorePlus2(), ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(fs::read_symlink(file_), target);
    EXPECT_EQ(ReadFileBytes(target), kRewritten);
    EXPECT_EQ(Mode(target) & 07777, 0640u);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced by rename, not rewritten in place";
    EXPECT_EQ(Number(), "+2");
    EXPECT_FALSE(fs::exists(target + ".tmp"));
}

// A link to nothing is not written: the key cannot be created (the program then reads an empty
// number), and no file or folder appears where the link points.
TEST_F(RegistryFiles, DanglingLinkIsNotWritten) {
    const std::string target = dir_ / "gone/real.reg";
    fs::create_symlink(target, file_);
    HKEY key = nullptr;
    EXPECT_EQ(OpenKey(&key), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Number(), "(no key)");
    EXPECT_EQ(StorePlus2(), ERROR_PATH_NOT_FOUND);
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
}

// The file's mode is kept; one its owner may not write is read but not written.
TEST_F(RegistryFiles, ModeIsKeptAndReadOnlyIsRefused) {
    const struct Case {
        mode_t mode;
        LONG result;
        std::string after;
    } cases[] = {{0600, ERROR_SUCCESS, kRewritten},
                 {0640, ERROR_SUCCESS, kRewritten},
                 {0400, ERROR_ACCESS_DENIED, kStored},
                 {0440, ERROR_ACCESS_DENIED, kStored}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fs::remove(file_);
        WriteFileBytes(file_, kStored);
        ASSERT_EQ(::chmod(file_.c_str(), c.mode), 0);
        EXPECT_EQ(Number(), "+1");
        EXPECT_EQ(StorePlus2(), c.result);
        EXPECT_EQ(ReadFileBytes(file_), c.after);
        EXPECT_EQ(Mode(file_) & 07777, c.mode);
        EXPECT_FALSE(fs::exists(file_ + ".tmp"));
    }
}

}  // namespace
