// Crash-safety and concurrency of the registry file, with real processes: writers killed with
// SIGKILL at random points while another process reads, and two processes writing at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <random>

#include "host/api/registry.h"
#include "host/registry/reg_format.h"
#include "host/registry/registry.h"
#include "tests/host/registry/reg_test_support.h"

namespace {

using kalvora::registry::FindValue;
using kalvora::registry::KeyPath;
using kalvora::registry::Parse;

// Checks the registry from both sides: forked processes store values through the registry calls,
// and the results are read back by parsing the file's bytes. The fixture points the registry at a
// file in a temporary folder and seeds it before any fork, so the children inherit the same path
// and starting values. A child reports through its exit status, because a test failure recorded
// inside it would not reach the parent. Values written once in the setup act as witnesses that
// rewriting other values loses nothing.
const KeyPath kKalvora = {u"Software", u"Kalvora"};
const KeyPath kOther = {u"Software", u"Other"};

HKEY OpenKalvora() {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kalvora", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                    nullptr, &key, nullptr);
    return key;
}

// Values are ASCII texts stored as UTF-16 bytes, like the destination number.
std::vector<BYTE> Utf16(const std::string& text) {
    // Low byte first and no terminator: "0:0" becomes the six bytes 30 00 3A 00 30 00.
    std::vector<BYTE> out;
    for (char c : text)
        out.insert(out.end(), {static_cast<BYTE>(c), 0});
    return out;
}

std::string Ascii(const std::vector<std::uint8_t>& data) {
    std::string out;
    // Testing i + 1 instead of size() - 1 keeps empty data from wrapping around, and drops an odd
    // last byte.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        out.push_back(static_cast<char>(data[i]));
    return out;
}

LONG SetText(HKEY key, const char16_t* name, const std::string& text) {
    std::vector<BYTE> data = Utf16(text);
    return RegSetValueExW(key, name, 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
}

// Parses the file and returns the text of `name` under `key`, or a reason it could not.
bool ReadText(const std::string& file, const KeyPath& key, const char16_t* name, std::string& text, std::string& why) {
    kalvora::registry::ParseOutcome parsed = Parse(kalvora::testing::ReadFileBytes(file));
    if (!parsed.document) {
        why = "damaged file: " + parsed.error.reason;
        return false;
    }
    // The item is used while the parsed document is still alive; the caller gets a copy of its
    // text.
    const kalvora::registry::Item* item = FindValue(*parsed.document, key, name);
    if (!item) {
        why = "value missing";
        return false;
    }
    text = Ascii(item->data);
    return true;
}

int WaitExit(pid_t pid) {
    int status = 0;
    // A signal can interrupt the wait before the child has ended, so that case is retried.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Folds both endings into one number, as shells do: exit(1) gives 1, death by SIGKILL (9)
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class RegistryCrash : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_ / "registry.reg";
        // Must come before the first registry call, so that the key is created in the temporary
        // file.
        kalvora::registry::UseFile(file_);
        HKEY key = OpenKalvora();
        ASSERT_EQ(SetText(key, u"Sentinel", "keep me"), ERROR_SUCCESS);
        // A valid stamp from the start: the reader may look before the first writer has stored
        // anything, and 0:0 is not below its initial 0:0.
        ASSERT_EQ(SetText(key, u"DestPhoneNumber", "0:0"), ERROR_SUCCESS);
        RegCloseKey(key);
        HKEY other = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &other,
                                  nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(SetText(other, u"Elsewhere", "also me"), ERROR_SUCCESS);
        RegCloseKey(other);
    }

    void ExpectOthersIntact() {
        std::string text, why;
        ASSERT_TRUE(ReadText(file_, kKalvora, u"Sentinel", text, why)) << why;
        EXPECT_EQ(text, "keep me");
        ASSERT_TRUE(ReadText(file_, kOther, u"Elsewhere", text, why)) << why;
        EXPECT_EQ(text, "also me");
        EXPECT_FALSE(std::filesystem::exists(file_ + ".bad")) << "no write ever found a damaged file";
    }

    kalvora::testing::TempDir dir_;
    std::string file_;
};

// "k:j": writer k's j-th value. Writers run one after another, so what a reader sees must never go
// back: it is the last completed write or the one after it, never a mixture and never older.
bool ParseStamp(const std::string& text, long& k, long& j) {
    return std::sscanf(text.c_str(), "%ld:%ld", &k, &j) == 2;
}

TEST_F(RegistryCrash, WritersKilledAtRandomPointsLeaveOldOrNewValue) {
    constexpr int kKills = 1000;
    // Used as a stop signal without sending data: the reader sees end of file once each copy of
    // the write end is closed. That is why the reader closes its own copy first; the copies that
    // writers inherit go away when they die.
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        ::close(stop[1]);
        ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
        long lastK = 0, lastJ = 0, reads = 0;
        HKEY key = OpenKalvora();
        char c;
        // While the write end is open, the non-blocking read fails with EAGAIN and another round
        // runs; at end of file it returns 0 and the loop ends.
        while (::read(stop[0], &c, 1) < 0 && errno == EAGAIN) {
            std::string text, why;
            if (!ReadText(file_, kKalvora, u"DestPhoneNumber", text, why)) {
                std::fprintf(stderr, "reader: %s\n", why.c_str());
                ::_exit(1);
            }
            std::string sentinel;
            if (!ReadText(file_, kKalvora, u"Sentinel", sentinel, why) || sentinel != "keep me") {
                std::fprintf(stderr, "reader: sentinel lost (%s)\n", why.c_str());
                ::_exit(1);
            }
            // Through the API as well: the query sees a whole value of the expected form.
            BYTE buffer[64];
            // Passed in as the capacity: 64 bytes hold 32 characters, while a stamp such as
            // "1000:250" takes 16 bytes.
            DWORD size = sizeof buffer;
            if (RegQueryValueExW(key, u"DestPhoneNumber", nullptr, nullptr, buffer, &size) != ERROR_SUCCESS) {
                std::fprintf(stderr, "reader: query failed\n");
                ::_exit(1);
            }
            long k, j;
            // Equal stamps pass, since the reader may see one value many times. After 3:7, both
            // 3:7 and 4:0 are accepted, but 3:6 and 2:9 are not; j counts only within one writer
            // because each starts again at 0.
            if (!ParseStamp(text, k, j) || k < lastK || (k == lastK && j < lastJ)) {
                std::fprintf(stderr, "reader: %s after %ld:%ld\n", text.c_str(), lastK, lastJ);
                ::_exit(1);
            }
            lastK = k, lastJ = j;
            ++reads;
        }
        // A reader that completed no round proves nothing, so zero reads also ends in failure.
        std::fprintf(stderr, "reader: %ld reads, last value %ld:%ld\n", reads, lastK, lastJ);
        ::_exit(reads > 0 ? 0 : 1);
    }
    ::close(stop[0]);

    // The fixed seed repeats the sequence of delays, but scheduling still varies where in a write
    // the kill lands.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayUs(0, 2500);
    for (int k = 1; k <= kKills; ++k) {
        pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            HKEY key = OpenKalvora();
            // Has no exit of its own, so the child never falls through into the parent's part of
            // the test.
            for (long j = 0;; ++j)
                SetText(key, u"DestPhoneNumber", std::to_string(k) + ":" + std::to_string(j));
        }
        ::usleep(static_cast<useconds_t>(delayUs(random)));  // the random point at which it dies
        ::kill(writer, SIGKILL);
        // Confirms that the kill ended the writer, not an earlier crash. Waiting here also keeps
        // writers from overlapping, which the reader's ordering check depends on.
        ASSERT_EQ(WaitExit(writer), 128 + SIGKILL);
    }
    ::close(stop[1]);
    EXPECT_EQ(WaitExit(reader), 0);

    ExpectOthersIntact();
    std::string text, why;
    ASSERT_TRUE(ReadText(file_, kKalvora, u"DestPhoneNumber", text, why)) << why;
    long k = 0, j = 0;
    EXPECT_TRUE(ParseStamp(text, k, j)) << text;
    // A short delay can kill a writer before it stores anything, so the last stamp need not be
    // 1000; above 500 shows that values still landed in the second half.
    EXPECT_GT(k, kKills / 2) << "most writers completed a write before they were killed";
}

TEST_F(RegistryCrash, TwoProcessesWritingAtOnceLoseNoValue) {
    constexpr int kWrites = 1000;
    // Both names live in one file, so a process that stored from a stale copy would drop the
    // other's newer value.
    auto writer = [&](const char16_t* name) {
        pid_t pid = ::fork();
        if (pid == 0) {
            HKEY key = OpenKalvora();
            for (int i = 1; i <= kWrites; ++i)
                if (SetText(key, name, std::to_string(i)) != ERROR_SUCCESS) ::_exit(1);
            ::_exit(0);
        }
        return pid;
    };
    // Both are started before either is waited for, so that their writes can overlap.
    pid_t a = writer(u"WriterA");
    pid_t b = writer(u"WriterB");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(WaitExit(a), 0);
    EXPECT_EQ(WaitExit(b), 0);

    ExpectOthersIntact();
    std::string text, why;
    ASSERT_TRUE(ReadText(file_, kKalvora, u"WriterA", text, why)) << why;
    EXPECT_EQ(text, std::to_string(kWrites));
    ASSERT_TRUE(ReadText(file_, kKalvora, u"WriterB", text, why)) << why;
    EXPECT_EQ(text, std::to_string(kWrites));
    // Neither process touches this value, so it must still hold what the setup stored.
    ASSERT_TRUE(ReadText(file_, kKalvora, u"DestPhoneNumber", text, why)) << why;
    EXPECT_EQ(text, "0:0");
}

}  // namespace
