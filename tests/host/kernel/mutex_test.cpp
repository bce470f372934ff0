#include <gtest/gtest.h>

#include <filesystem>

#include "host/api/kernel.h"
#include "tests/host/kernel/fixture.h"

namespace {

using kalvora::testing::Child;
using kalvora::testing::TempXdg;

class NamedMutexTest : public ::testing::Test {
protected:
    TempXdg xdg_;
};

// Creates the mutex in a fresh state and reports the last error.
DWORD CreateAndClose(LPCWSTR name) {
    SetLastError(12345);
    HANDLE h = CreateMutexW(nullptr, FALSE, name);
    DWORD error = GetLastError();
    if (!h) return 0xFFFFFFFF;
    CloseHandle(h);
    return error;
}

TEST_F(NamedMutexTest, FirstCreatorOwnsItUntilItCloses) {
    HANDLE first = CreateMutexW(nullptr, FALSE, u"VaruvAzi");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // A second open of the same name sees it, even in the same process, as the platform does.
    EXPECT_EQ(CreateAndClose(u"VaruvAzi"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(CreateAndClose(u"OtherName"), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_TRUE(CloseHandle(first));
    EXPECT_EQ(CreateAndClose(u"VaruvAzi"), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(NamedMutexTest, HeldByAnotherProcessUntilItIsKilled) {
    Child holder([](Child& self) {
        HANDLE h = CreateMutexW(nullptr, FALSE, u"VaruvAzi");
        if (!h || GetLastError() != ERROR_SUCCESS) return 1;
        self.Signal();
        self.AwaitParent();  // hold it until killed
        return 0;
    });
    ASSERT_TRUE(holder.Await());
    EXPECT_EQ(CreateAndClose(u"VaruvAzi"), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    holder.Kill();
    EXPECT_EQ(holder.Wait(), 128 + SIGKILL);
    // The kernel dropped the killed holder's lock: the next start is the first instance.
    EXPECT_EQ(CreateAndClose(u"VaruvAzi"), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(NamedMutexTest, NamesNeverLeaveTheRuntimeFolder) {
    const char16_t* hostile[] = {u"../../escape", u"/etc/passwd", u"..", u"a/b\\c", u"\u0161\u010d\u017e space",
                                 u"x\nnewline"};
    for (const char16_t* name : hostile) {
        HANDLE h = CreateMutexW(nullptr, FALSE, name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        CloseHandle(h);
    }
    // Every lock file is a plain entry of the runtime folder, nothing was made anywhere else.
    size_t entries = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(xdg_.root())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(e.path().parent_path(), std::filesystem::path(xdg_.root()) / "run" / "kalvora") << e.path();
            ++entries;
        }
    }
    EXPECT_EQ(entries, std::size(hostile));
    // Distinct names stay distinct, a very long one included.
    std::u16string longName(5000, u'x');
    HANDLE a = CreateMutexW(nullptr, FALSE, longName.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CreateAndClose((longName + u"y").c_str()), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(CreateAndClose(longName.c_str()), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(a);
}

TEST_F(NamedMutexTest, CloseHandleRefusesUnknownHandles) {
    HANDLE h = CreateMutexW(nullptr, FALSE, nullptr);  // unnamed
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST_F(NamedMutexTest, FailsWithoutAUsableRuntimeFolder) {
    // A runtime folder open to others is refused, and so the mutex cannot be made.
    std::filesystem::create_directories(xdg_.root() + "/run/kalvora");
    std::filesystem::permissions(xdg_.root() + "/run/kalvora", std::filesystem::perms::all);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, u"VaruvAzi"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
