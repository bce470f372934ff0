#include "host/kernel/event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/kernel/unique_fd.h"

namespace {

using kalvora::kernel::EventLoop;
using kalvora::kernel::UniqueFd;
using namespace std::chrono_literals;

struct Pipe {
    UniqueFd read, write;
    Pipe() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read.Reset(fds[0]);
        write.Reset(fds[1]);
    }
    void Put(const std::string& bytes) {
        ASSERT_EQ(::write(write.Get(), bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    std::string Take() {
        char buffer[256];
        const ssize_t n = ::read(read.Get(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, size_t(n)) : std::string();
    }
};

// A bound that has already passed: the wait only looks at what is ready now.
EventLoop::Clock::time_point Now() {
    return EventLoop::Clock::now();
}

TEST(EventLoop, AWatchRunsWhileItsDescriptorIsReadableAndAfterHangUp) {
    EventLoop loop;
    Pipe pipe;
    std::vector<std::string> got;
    const EventLoop::Id id = loop.Watch(pipe.read.Get(), [&] { got.push_back(pipe.Take()); });
    EXPECT_NE(id, 0u);
    EXPECT_FALSE(loop.WaitOnce(Now())) << "nothing written yet";
    pipe.Put("ab");
    EXPECT_TRUE(loop.WaitOnce());
    EXPECT_EQ(got, (std::vector<std::string>{"ab"}));
    EXPECT_FALSE(loop.WaitOnce(Now())) << "read empty again";
    pipe.write.Reset();
    EXPECT_TRUE(loop.WaitOnce()) << "a hang-up wakes the watch";
    EXPECT_EQ(got.back(), "");
    loop.Remove(id);
    EXPECT_FALSE(loop.Has(id));
    EXPECT_FALSE(loop.WaitOnce(Now())) << "a removed watch is never called";
}

TEST(EventLoop, EveryReadySourceRunsOnceAWait) {
    EventLoop loop;
    Pipe a, b;
    int ranA = 0, ranB = 0, ranBoth = 0;
    loop.Watch(a.read.Get(), [&] { ++ranA; });
    loop.Watch(b.read.Get(), [&] { ++ranB; });
    loop.Watch(b.read.Get(), [&] { ++ranBoth; });  // one descriptor watched twice: both called
    a.Put("x");
    b.Put("y");
    EXPECT_TRUE(loop.WaitOnce());
    EXPECT_EQ(ranA, 1);
    EXPECT_EQ(ranB, 1);
    EXPECT_EQ(ranBoth, 1);
}

TEST(EventLoop, RemoveInsideACallback) {
    EventLoop loop;
    Pipe a, b;
    int ranA = 0, ranB = 0;
    EventLoop::Id idA = 0, idB = 0;
    // Whichever runs first removes both: itself (its function must survive the call) and the
    // other, which is ready in the same wait and must not be called.
    idA = loop.Watch(a.read.Get(), [&] {
        ++ranA;
        loop.Remove(idA);
        loop.Remove(idB);
        loop.Remove(idA);  // already ended: ignored
    });
    idB = loop.Watch(b.read.Get(), [&] {
        ++ranB;
        loop.Remove(idA);
        loop.Remove(idB);
    });
    a.Put("x");
    b.Put("y");
    EXPECT_TRUE(loop.WaitOnce());
    EXPECT_EQ(ranA + ranB, 1);
    EXPECT_FALSE(loop.WaitOnce(Now()));
    loop.Remove(0);
    loop.Remove(12345);  // unknown ids are ignored
}

TEST(EventLoop, OneShotTimers) {
    EventLoop loop;
    std::vector<std::string> fired;
    loop.At(Now() - 1s, [&] { fired.push_back("past"); });
    const EventLoop::Id later = loop.At(Now() + 1h, [&] { fired.push_back("later"); });
    EXPECT_TRUE(loop.WaitOnce()) << "a time already passed fires at the first wait";
    EXPECT_EQ(fired, (std::vector<std::string>{"past"}));
    EXPECT_FALSE(loop.WaitOnce(Now())) << "once only; the later one is not due";
    EXPECT_TRUE(loop.Has(later));
    EXPECT_TRUE(loop.MoveTo(later, Now() - 1ms));
    EXPECT_TRUE(loop.WaitOnce());
    EXPECT_EQ(fired.back(), "later");
    EXPECT_FALSE(loop.Has(later));
    EXPECT_FALSE(loop.MoveTo(later, Now())) << "a timer that fired is gone";
}

TEST(EventLoop, ARemovedTimerNeverFires) {
    EventLoop loop;
    bool fired = false;
    const EventLoop::Id id = loop.At(Now() - 1s, [&] { fired = true; });
    loop.Remove(id);
    EXPECT_FALSE(loop.WaitOnce(Now()));
    EXPECT_FALSE(fired);
}

TEST(EventLoop, ATimerBoundsAWaitWithNoBound) {
    // With no descriptor ready and no bound given, the wait ends at the timer.
    EventLoop loop;
    Pipe idle;
    loop.Watch(idle.read.Get(), [] {});
    bool fired = false;
    loop.At(Now() + 5ms, [&] { fired = true; });
    while (!fired)
        loop.WaitOnce();  // without the timer's bound this wait would never end
}

TEST(EventLoop, EveryRepeatsUntilRemovedAndRunQuits) {
    EventLoop loop;
    int ticks = 0;
    EventLoop::Id id = 0;
    id = loop.Every(1ms, [&] {
        if (++ticks == 3) {
            loop.Remove(id);
            loop.Quit();
        }
    });
    loop.Run();
    EXPECT_EQ(ticks, 3);
    EXPECT_FALSE(loop.Has(id));
    EXPECT_FALSE(loop.WaitOnce(Now()));
}

TEST(EventLoop, AModalLoopInsideACallback) {
    // A callback that runs a nested loop (as a dialog's modal loop does) and adds a source there:
    // the outer wait goes on with the sources it found ready, the inner one sees the new source.
    EventLoop loop;
    Pipe outer, inner, other;
    std::vector<std::string> order;
    loop.Watch(outer.read.Get(), [&] {
        outer.Take();
        order.push_back("outer");
        bool done = false;
        const EventLoop::Id id = loop.Watch(inner.read.Get(), [&] {
            inner.Take();
            order.push_back("inner");
            done = true;
        });
        inner.Put("i");
        while (!done)
            loop.WaitOnce();
        loop.Remove(id);
    });
    loop.Watch(other.read.Get(), [&] {
        other.Take();
        order.push_back("other");
    });
    outer.Put("o");
    EXPECT_TRUE(loop.WaitOnce());
    other.Put("x");
    while (order.size() < 3)
        loop.WaitOnce();
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "other"}));
    EXPECT_FALSE(loop.WaitOnce(Now()));
}

TEST(EventLoop, EveryWaitRunsAtEachWaitWithoutBlockingUntilRemoved) {
    EventLoop loop;
    Pipe idle;
    loop.Watch(idle.read.Get(), [] {});
    int runs = 0;
    EventLoop::Id id = 0;
    id = loop.EveryWait([&] {
        if (++runs == 3) loop.Remove(id);
    });
    EXPECT_FALSE(loop.MoveTo(id, Now())) << "not a one-shot timer";
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(loop.WaitOnce()) << "a wait with no bound returns at once while it is there";
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(loop.Has(id));
    EXPECT_FALSE(loop.WaitOnce(Now()));
}

TEST(EventLoop, MainIsOneLoop) {
    EXPECT_EQ(&EventLoop::Main(), &EventLoop::Main());
}

}  // namespace
