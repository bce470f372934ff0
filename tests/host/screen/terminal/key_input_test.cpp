// The terminal's input side on a real pipe and a real event loop: what a read leaves unfinished
// waits for the rest, a lone Esc becomes the Esc key once its deadline passes with nothing after
// it, and the rest of a sequence that waited unread past the deadline is still read as its rest.
#include "host/screen/terminal/key_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "host/kernel/unique_fd.h"

namespace {

using kalvora::kernel::EventLoop;
using kalvora::kernel::UniqueFd;
using kalvora::screen::Input;
using kalvora::screen::Key;
using kalvora::screen::terminal::KeyInput;
using kalvora::screen::terminal::KeyParser;

class KeyInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        read_.Reset(fds[0]);
        write_.Reset(fds[1]);
        keys_.Connect(loop_, read_.Get(), [this](Input in) { got_.push_back(std::move(in)); });
    }
    void Put(const std::string& bytes) {
        ASSERT_EQ(::write(write_.Get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Waits as the window system does until `count` inputs came.
    void WaitFor(size_t count) {
        while (got_.size() < count)
            loop_.WaitOnce();
    }
    std::vector<Key> KeysGot() const {
        std::vector<Key> keys;
        for (const Input& in : got_)
            keys.push_back(in.kind == Input::Kind::Key ? in.key : Key::Char);
        return keys;
    }

    EventLoop loop_;  // outlives keys_
    UniqueFd read_, write_;
    KeyInput keys_;
    std::vector<Input> got_;
};

TEST_F(KeyInputTest, ALoneEscIsTheEscKeyOnceItsTimeHasPassed) {
    Put("\x1b");
    loop_.WaitOnce();  // reads it
    EXPECT_TRUE(got_.empty()) << "held back while the rest of a sequence may come";
    WaitFor(1);  // the deadline bounds the wait
    EXPECT_EQ(KeysGot(), (std::vector<Key>{Key::Escape}));
}

TEST_F(KeyInputTest, TheRestOfACutSequenceReadAfterItsDeadlineCompletesIt) {
    // The first read ends inside a sequence; then the program is busy for longer than the
    // time-out while the rest waits in the descriptor.
    Put("\x1b[5~\x1b[5");
    WaitFor(1);
    std::this_thread::sleep_for(KeyParser::kEscTimeout * 3);
    Put("~\x1bOP");
    WaitFor(3);
    while (loop_.WaitOnce(EventLoop::Clock::now())) {
    }
    EXPECT_EQ(KeysGot(), (std::vector<Key>{Key::PageUp, Key::PageUp, Key::SoftLeft}));
}

TEST_F(KeyInputTest, TheEndOfInputIsOneCloseRequest) {
    Put("a");
    write_.Reset();
    WaitFor(2);
    EXPECT_FALSE(loop_.WaitOnce(EventLoop::Clock::now())) << "no longer watched";
    ASSERT_EQ(got_.size(), 2u);
    EXPECT_EQ(got_[0].ch, U'a');
    EXPECT_EQ(got_[1].kind, Input::Kind::Close);
}

}  // namespace
