// The registry calls against a real file in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "host/api/registry.h"
#include "host/kernel/trace.h"
#include "host/registry/reg_format.h"
#include "host/registry/registry.h"
#include "tests/host/registry/reg_test_support.h"

namespace {

using kalvora::testing::Hex;
using kalvora::testing::ReadFileBytes;
using kalvora::testing::WriteFileBytes;

// These two pieces and a closing blank line are the full content of a file with one empty key, so
// tests can compare the file as a whole.
const std::string kHeader = "Windows Registry Editor Version 5.00\n\n";
const std::string kKalvoraKey = "[HKEY_CURRENT_USER\\Software\\Kalvora]\n";

// gtest builds a new fixture for each test, so each one starts with its own folder and no registry
// file.
class RegistryApi : public ::testing::Test {
protected:
    void SetUp() override {
        // The sub-folder does not exist yet, so the first write has to create it along with the
        // file.
        file_ = dir_ / "kalvora/registry.reg";
        kalvora::registry::UseFile(file_);
    }

    // Opens through the create call, so a missing key is made and written to the file. A failure
    // is recorded but does not stop the test, since a helper that returns a value cannot use
    // ASSERT.
    HKEY Open(const char16_t* path, DWORD* disposition = nullptr) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &key, disposition),
                  ERROR_SUCCESS);
        return key;
    }

    // The ASSERT ends only this helper, not the test that calls it.
    void Set(HKEY key, const char16_t* name, DWORD type, std::vector<BYTE> data) {
        ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    }

    // Reads the file from disk on each call, so it shows what has really been written at that
    // moment.
    std::string File() const { return ReadFileBytes(file_); }

    kalvora::testing::TempDir dir_;
    std::string file_;
};

// Sizes and buffers against a stored value of 7 bytes; the buffer starts filled with 0xEE.
struct QueryCase {
    const char* name;
    bool withData;
    bool withSize;
    // Goes in as the buffer's capacity; `sizeOut` is what the same variable must hold afterwards,
    // and it is compared only when a size pointer was passed.
    DWORD sizeIn;
    LONG result;
    DWORD sizeOut;
    std::string buffer;  // the first 8 bytes of the buffer afterwards
};
void PrintTo(const QueryCase& c, std::ostream* os) {
    *os << c.name;
}

class RegistryQuery : public RegistryApi, public ::testing::WithParamInterface<QueryCase> {};

// Stores 7 bytes and queries them with the pointers and size of the case. The eighth byte of the
// buffer must still be ee, which shows that a copy stops at the end of the value.
TEST_P(RegistryQuery, GivesTheDocumentedResult) {
    const QueryCase& c = GetParam();
    HKEY key = Open(u"Software\\Kalvora");
    Set(key, u"DestPhoneNumber", REG_BINARY, {0x2b, 0, 0x31, 0, 0x32, 0, 0});

    BYTE buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    DWORD size = c.sizeIn;
    // A value that is no registry type, so a result that was never written would show.
    DWORD type = 0xDEAD;
    LONG r = RegQueryValueExW(key, u"DestPhoneNumber", nullptr, &type, c.withData ? buffer : nullptr,
                              c.withSize ? &size : nullptr);
    EXPECT_EQ(r, c.result);
    if (c.withSize) {
        EXPECT_EQ(size, c.sizeOut);
    }
    if (r == ERROR_SUCCESS || r == ERROR_MORE_DATA) {
        EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    }
    EXPECT_EQ(Hex(buffer, 8), c.buffer);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

const std::string kUntouched = "ee ee ee ee ee ee ee ee";

// A buffer that is too small gets nothing, not a part of the value: with 6 bytes the result is
// ERROR_MORE_DATA, the size becomes 7 and the buffer stays as it was. Without a buffer the size
// given does not matter and the call succeeds with 7. A buffer without a size is refused, as its
// capacity is unknown.
INSTANTIATE_TEST_SUITE_P(
    RegistryApi, RegistryQuery,
    ::testing::Values(QueryCase{"ExactFit", true, true, 7, ERROR_SUCCESS, 7, "2b 00 31 00 32 00 00 ee"},
                      QueryCase{"LargerBuffer", true, true, 16, ERROR_SUCCESS, 7, "2b 00 31 00 32 00 00 ee"},
                      QueryCase{"OneByteShort", true, true, 6, ERROR_MORE_DATA, 7, kUntouched},
                      QueryCase{"ZeroSize", true, true, 0, ERROR_MORE_DATA, 7, kUntouched},
                      QueryCase{"SizeOnly", false, true, 0, ERROR_SUCCESS, 7, kUntouched},
                      QueryCase{"SizeOnlyIgnoresSizeGiven", false, true, 1, ERROR_SUCCESS, 7, kUntouched},
                      QueryCase{"TypeOnly", false, false, 0, ERROR_SUCCESS, 0, kUntouched},
                      QueryCase{"DataWithoutSize", true, false, 0, ERROR_INVALID_PARAMETER, 0, kUntouched}),
    [](const auto& info) { return std::string(info.param.name); });

// Size, type and buffer all keep what the caller put there, so a caller can leave its defaults in
// place before asking.
TEST_F(RegistryApi, MissingValueIsFileNotFoundAndWritesNothing) {
    HKEY key = Open(u"Software\\Kalvora");
    BYTE buffer[4] = {1, 2, 3, 4};
    DWORD size = sizeof buffer;
    DWORD type = 0xDEAD;
    EXPECT_EQ(RegQueryValueExW(key, u"DestPhoneNumber", nullptr, &type, buffer, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, 0xDEADu);
    EXPECT_EQ(Hex(buffer, 4), "01 02 03 04");
    RegCloseKey(key);
}

// The key is written to disk by the create call itself, before any value is set or the handle is
// closed.
TEST_F(RegistryApi, CreatingAKeyWritesItOnceWithPrivateModes) {
    DWORD disposition = 0;
    HKEY key = Open(u"Software\\Kalvora", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(File(), kHeader + kKalvoraKey + "\n");
    RegCloseKey(key);

    struct stat st {};
    ASSERT_EQ(::stat(file_.c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner
    // alone, and for the folder below also the right to enter it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir_ / "kalvora").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    key = Open(u"software\\KALVORA", &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    HKEY sub = nullptr;
    // An empty sub-path names the key of the handle itself, so this gives a second handle to the
    // same existing key, which is closed separately.
    EXPECT_EQ(RegCreateKeyExW(key, u"", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    EXPECT_EQ(File(), kHeader + kKalvoraKey + "\n") << "opening an existing key writes nothing";
    RegCloseKey(sub);
    RegCloseKey(key);
}

// The value is written through one handle and read through the other, so handles to the same key
// must see each other's writes.
TEST_F(RegistryApi, KeyPathsAndValueNamesIgnoreCase) {
    HKEY key = Open(u"Software\\Kalvora");
    Set(key, u"DestPhoneNumber", REG_BINARY, {0x2b, 0, 0});
    HKEY other = Open(u"SOFTWARE\\kalvora");
    Set(other, u"DESTPHONENUMBER", REG_BINARY, {0x31, 0, 0});
    BYTE buffer[8] = {};
    DWORD size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExW(key, u"destphonenumber", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(Hex(buffer, size), "31 00 00");
    EXPECT_EQ(File(), kHeader + kKalvoraKey + "\"DestPhoneNumber\"=hex:31,00,00\n\n") << "the first spelling stays";
    RegCloseKey(other);
    RegCloseKey(key);
}

// Runs in two halves: first the create calls that must fail before any file exists, then errors on
// a real key, which must leave the file with the empty key only.
TEST_F(RegistryApi, ParameterAndHandleErrors) {
    HKEY key = nullptr;
    BYTE b = 0;
    DWORD reserved = 0;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 1, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"A", 0, nullptr, 0, 0, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    // A leading, doubled or trailing backslash would give an empty path element, and a line break
    // in a name would split its line in the file.
    for (const char16_t* bad : {u"\\A", u"A\\\\B", u"A\\", u"A\nB"}) {
        EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, bad, 0, nullptr, 0, 0, nullptr, &key, nullptr),
                  ERROR_INVALID_PARAMETER);
    }
    // One element of 256 characters is too long for a key name.
    EXPECT_EQ(
        RegCreateKeyExW(HKEY_CURRENT_USER, std::u16string(256, u'x').c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr),
        ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software", 0, nullptr, 0, 0, nullptr, &key, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_FALSE(std::filesystem::exists(file_)) << "no failed call writes anything";

    key = Open(u"Software\\Kalvora");
    EXPECT_EQ(RegSetValueExW(key, u"V", 1, REG_BINARY, &b, 1), ERROR_INVALID_PARAMETER);
    // A null pointer is refused only because the size says there is a byte to read; null with size
    // 0 stores an empty value.
    EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, nullptr, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key, u"A\r\nB", 0, REG_BINARY, &b, 1), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExW(key, u"V", &reserved, nullptr, nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The handle is dead after the first close, and the calls after this one must notice that as
    // well.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, &b, 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, nullptr), ERROR_INVALID_HANDLE);
    // Predefined roots other than HKEY_CURRENT_USER are denied for reading too, which is a
    // different error from a closed handle.
    EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, u"V", nullptr, nullptr, nullptr, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(File(), kHeader + kKalvoraKey + "\n");
}

// A value without bytes still exists: the query succeeds and changes the size from 99 to 0. A null
// name when setting and an empty name when asking both mean the key's default value, which the
// file shows as @.
TEST_F(RegistryApi, EmptyAndDefaultValues) {
    HKEY key = Open(u"Software\\Kalvora");
    EXPECT_EQ(RegSetValueExW(key, u"Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // The 4 counts bytes: the letter and the terminator, two bytes each.
    EXPECT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(u"d"), 4), ERROR_SUCCESS);
    DWORD size = 99;
    EXPECT_EQ(RegQueryValueExW(key, u"Empty", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(File(), kHeader + kKalvoraKey + "\"Empty\"=hex:\n@=\"d\"\n\n");
    RegCloseKey(key);
}

// The changed value stays in its place although its type goes from string to binary, and the new
// one goes below the last value of its section. The comment, the other root, the continued line
// and the CR LF ends are kept.
TEST_F(RegistryApi, WritesKeepEverythingElseInTheFile) {
    const std::string before =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "; hand-written\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\X]\r\n\"M\"=dword:00000001\r\n\r\n"
        "[HKEY_CURRENT_USER\\Software\\Kalvora]\r\n"
        "\"Other\"=hex(7):41,00,00,00,\\\r\n  00,00\r\n"
        "\"DestPhoneNumber\"=\"+1\"\r\n"
        "\"Later\"=dword:00000002\r\n\r\n";
    WriteFileBytes(file_, before);
    HKEY key = Open(u"Software\\Kalvora");
    Set(key, u"DestPhoneNumber", REG_BINARY, {0x2b, 0, 0x31, 0, 0x32, 0, 0});
    Set(key, u"Added", REG_DWORD, {5, 0, 0, 0});
    std::string expected = before;
    // The 22 is the length of the old line without its line end; the 24 below includes CR LF, so
    // the added line lands in front of the blank one.
    expected.replace(expected.find("\"DestPhoneNumber\"=\"+1\""), 22, "\"DestPhoneNumber\"=hex:2b,00,31,00,32,00,00");
    expected.replace(expected.find("\"Later\"=dword:00000002\r\n"), 24,
                     "\"Later\"=dword:00000002\r\n\"Added\"=dword:00000005\r\n");
    EXPECT_EQ(File(), expected);
    RegCloseKey(key);
}

// A damaged file reads as missing and is left as it is until a value is stored; then its bytes
// are kept, each damaged file under a name of its own.
TEST_F(RegistryApi, DamagedFilesAreKeptEachUnderItsOwnName) {
    // The text stops in the middle of a hex byte, as if a write had been cut short.
    const std::string damaged = kHeader + kKalvoraKey + "\"DestPhoneNumber\"=hex:2b,00,3";
    WriteFileBytes(file_, damaged);
    DWORD disposition = 0;
    HKEY key = Open(u"Software\\Kalvora", &disposition);  // the key reads as missing
    ASSERT_NE(key, nullptr);
    // Reported as new, though nothing has been written yet; the handle works, and the key reaches
    // the file with the first value.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(File(), damaged) << "opening a key does not rewrite a damaged file";
    EXPECT_FALSE(std::filesystem::exists(file_ + ".bad"));
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"DestPhoneNumber", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(File(), damaged) << "a read never changes the file";
    // This write first puts the damaged bytes aside and then starts a fresh file, which holds the
    // key and this value but nothing recovered from the old text.
    Set(key, u"DestPhoneNumber", REG_BINARY, {0x2b, 0, 0});
    EXPECT_EQ(ReadFileBytes(file_ + ".bad"), damaged);
    EXPECT_EQ(File(), kHeader + kKalvoraKey + "\"DestPhoneNumber\"=hex:2b,00,00\n\n");

    // A second damaged file, and a third: every earlier copy stays as it was.
    const std::string again[] = {"garbage\n", "REGEDIT4 is not this format\n"};
    const std::string names[] = {file_ + ".bad.1", file_ + ".bad.2"};
    // The handle opened before is still in use while the file is replaced underneath it, so each
    // set has to look at the file as it is now. Copies are numbered from the second one on: .bad,
    // .bad.1, .bad.2.
    for (int i = 0; i < 2; ++i) {
        WriteFileBytes(file_, again[i]);
        Set(key, u"DestPhoneNumber", REG_BINARY, {0});
        EXPECT_EQ(ReadFileBytes(names[i]), again[i]) << names[i];
        EXPECT_EQ(File(), kHeader + kKalvoraKey + "\"DestPhoneNumber\"=hex:00\n\n");
    }
    EXPECT_EQ(ReadFileBytes(file_ + ".bad"), damaged);
    EXPECT_EQ(ReadFileBytes(file_ + ".bad.1"), again[0]);
    // A kept copy can hold the same private values as the registry file, so it gets the same
    // owner-only mode.
    for (const auto& name : {file_ + ".bad", file_ + ".bad.1", file_ + ".bad.2"}) {
        struct stat st {};
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    RegCloseKey(key);
}

// The string "+12" is three characters and a terminator, 8 bytes in all. Storing a binary value in
// its place must keep the byte-order mark, the two-byte units and the CR LF ends.
TEST_F(RegistryApi, Utf16ExportIsReadAndStaysUtf16) {
    const std::u16string text =
        u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Kalvora]\r\n"
        u"\"DestPhoneNumber\"=\"+12\"\r\n\r\n";
    WriteFileBytes(file_, kalvora::testing::Utf16LeFile(text));
    HKEY key = Open(u"Software\\Kalvora");
    BYTE buffer[16] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"DestPhoneNumber", nullptr, &type, buffer, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(Hex(buffer, size), "2b 00 31 00 32 00 00 00");
    Set(key, u"DestPhoneNumber", REG_BINARY, {0x2b, 0, 0});
    std::u16string changed = text;
    // The 5 covers the old text with both of its quotes.
    changed.replace(changed.find(u"\"+12\""), 5, u"hex:2b,00,00");
    EXPECT_EQ(File(), kalvora::testing::Utf16LeFile(changed));
    RegCloseKey(key);
}

// The parent of the registry path is a plain file here, so the folder cannot be made, and this
// fails for any user, which a test based on permissions would not.
TEST_F(RegistryApi, KeyThatCannotBeCreatedFailsAndChangesNothing) {
    WriteFileBytes(dir_ / "blocker", "not a folder");
    kalvora::registry::UseFile(dir_ / "blocker/registry.reg");
    // A marker instead of null, so that an untouched result can be told from one that was set to
    // null.
    HKEY key = reinterpret_cast<HKEY>(1);
    EXPECT_NE(
        RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kalvora", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(key, reinterpret_cast<HKEY>(1)) << "no handle on failure";
    EXPECT_EQ(ReadFileBytes(dir_ / "blocker"), "not a folder");
}

TEST_F(RegistryApi, EachWriteLeavesATraceLineWithoutTheValue) {
    ASSERT_TRUE(kalvora::trace::Open(dir_ / "trace"));
    HKEY key = Open(u"Software\\Kalvora");
    Set(key, u"DestPhoneNumber", REG_BINARY, {0x2b, 0, 0x31, 0, 0x32, 0, 0});
    RegCloseKey(key);
    const std::string trace = ReadFileBytes(dir_ / "trace");
    EXPECT_NE(trace.find("registry create Software\\Kalvora\n"), std::string::npos) << trace;
    // The text runs up to the line break, so the entry must end after the size: it names the key,
    // value, type and byte count, with no data after them.
    EXPECT_NE(trace.find("registry set Software\\Kalvora DestPhoneNumber REG_BINARY 7 bytes\n"), std::string::npos)
        << trace;
    // Moves the trace away from this test's folder, so that later tests do not go on writing
    // there.
    ASSERT_TRUE(kalvora::trace::Open("/dev/null"));
}

// The environment belongs to the whole process, so both variables are put back at the end for the
// tests that run later.
TEST(RegistryDefaultPath, FollowsXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied into a string, because the pointer from getenv may stop being valid once the variable
    // is changed; afterwards `saved` is only checked for null.
    std::string keep = saved ? saved : "";
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    EXPECT_EQ(kalvora::registry::DefaultPath(), "/somewhere/config/kalvora/registry.reg");
    ::setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the convention says
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(kalvora::registry::DefaultPath(), "/home/someone/.config/kalvora/registry.reg");
    ::setenv("HOME", home.c_str(), 1);
    // Unset and empty are different states, so a variable that was not there before is removed,
    // not set to an empty text.
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
