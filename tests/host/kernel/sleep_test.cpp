/*
 * Checks that Sleep lasts long enough, announces only long pauses and keeps calling the listener,
 * and that the last error and the tick count behave. The fixture's listener runs during the wait
 * and records what is announced.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/api/kernel.h"
#include "host/kernel/wait.h"

namespace {

namespace wait = kalvora::wait;

struct Seen {
    int calls = 0;
    std::vector<std::string> whats;
};

class SleepTest : public ::testing::Test {
protected:
    void SetUp() override {
        wait::SetListener([this] {
            ++seen_.calls;
            const std::string& what = wait::Current().what;
            // Keeps only changes, so many calls with "Pause" followed by "" leave two entries.
            if (seen_.whats.empty() || seen_.whats.back() != what) seen_.whats.push_back(what);
        });
    }
    // The listener captures this, so it must go before the fixture does.
    void TearDown() override { wait::SetListener(nullptr); }
    Seen seen_;
};

TEST_F(SleepTest, LongPauseIsAnnouncedAndPumped) {
    auto start = wait::Clock::now();
    Sleep(300);
    auto elapsed = wait::Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    // "Pause" was shown, then nothing; the presenter got a chance at least every slice.
    EXPECT_EQ(seen_.whats, (std::vector<std::string>{"Pause", ""}));
    EXPECT_GE(seen_.calls, 300 / static_cast<int>(wait::kSlice.count()));
}

TEST_F(SleepTest, ShortPauseIsNotAnnounced) {
    Sleep(60);
    for (const auto& w : seen_.whats)
        EXPECT_EQ(w, "");
    Sleep(0);
}

TEST(LastError, IsPerThread) {
    SetLastError(183);
    DWORD other = 0;
    std::thread t([&] {
        other = GetLastError();
        SetLastError(5);
    });
    t.join();
    // A new thread starts at 0, not 183.
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 183u);
}

TEST(TickCount, AdvancesWithSleep) {
    DWORD before = GetTickCount();
    Sleep(20);
    DWORD after = GetTickCount();
    // Unsigned subtraction survives a wrap: from 0xFFFFFFF6 to 0x0000000A is 20.
    EXPECT_GE(static_cast<DWORD>(after - before), 20u);
    EXPECT_LT(static_cast<DWORD>(after - before), 10000u);
}

}  // namespace
