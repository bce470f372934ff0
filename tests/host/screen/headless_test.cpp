#include "host/screen/headless.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

using kalvora::screen::HeadlessPresenter;
using kalvora::screen::Input;
using kalvora::screen::Key;

TEST(HeadlessScript, LinesBecomeInputs) {
    struct Case {
        const char* line;
        std::vector<Input::Kind> kinds;
        long waitMs;
        bool dump;
    } cases[] = {
        {"key F1 DOWN ENTER", {Input::Kind::Key, Input::Kind::Key, Input::Kind::Key}, -1, false},
        {"key x", {Input::Kind::Key}, -1, false},
        {"type +1 2", {Input::Kind::Key, Input::Kind::Key, Input::Kind::Key, Input::Kind::Key}, -1, false},
        {"menu Get time(No SMS)", {Input::Kind::Menu}, -1, false},
        {"command 0x9C4D", {Input::Kind::Command}, -1, false},
        {"wait 250", {}, 250, false},
        {"screen", {}, -1, true},
        {"close", {Input::Kind::Close}, -1, false},
        {"  # a comment", {}, -1, false},
        {"", {}, -1, false},
    };
    for (const Case& c : cases) {
        std::vector<Input> inputs;
        std::chrono::milliseconds wait{-1};
        bool dump = false;
        std::string error;
        ASSERT_TRUE(HeadlessPresenter::ParseLine(c.line, inputs, wait, dump, error)) << c.line << ": " << error;
        ASSERT_EQ(inputs.size(), c.kinds.size()) << c.line;
        for (size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(inputs[i].kind, c.kinds[i]) << c.line;
        EXPECT_EQ(wait.count(), c.waitMs) << c.line;
        EXPECT_EQ(dump, c.dump) << c.line;
    }
}

TEST(HeadlessScript, DetailsOfKeysAndCommands) {
    std::vector<Input> in;
    std::chrono::milliseconds wait{-1};
    bool dump = false;
    std::string error;
    ASSERT_TRUE(HeadlessPresenter::ParseLine("key F2 BACK PGDN é", in, wait, dump, error));
    EXPECT_EQ(in[0].key, Key::SoftRight);
    EXPECT_EQ(in[1].key, Key::Back);
    EXPECT_EQ(in[2].key, Key::PageDown);
    EXPECT_EQ(in[3].key, Key::Char);
    EXPECT_EQ(in[3].ch, U'é');
    in.clear();
    ASSERT_TRUE(HeadlessPresenter::ParseLine("command 40013", in, wait, dump, error));
    EXPECT_EQ(in[0].command, 40013u);
    in.clear();
    ASSERT_TRUE(HeadlessPresenter::ParseLine("command 0x19C45", in, wait, dump, error));
    EXPECT_EQ(in[0].command, 0x19C45u);  // a notification code rides in the high half
}

TEST(HeadlessScript, BadLinesAreRefused) {
    for (const char* line : {"key", "key F3", "command", "command -1", "command 12abc", "command 0x1FFFFFFFF", "wait",
                             "wait -5", "wait soon", "menu", "screen now", "jump 3"}) {
        std::vector<Input> in;
        std::chrono::milliseconds wait{-1};
        bool dump = false;
        std::string error;
        EXPECT_FALSE(HeadlessPresenter::ParseLine(line, in, wait, dump, error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// A script read from a pipe in small writes: a line of a megabyte arrives whole, the lines after
// it follow, and a `screen` line asks for a frame that the window system then renders; the
// presenter wants frames only for it.
TEST(HeadlessScript, LongLinesAndScreenRequestsFromAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string script = "# " + std::string(1 << 20, 'x') + "\nscreen\nkey DOWN\n";
    std::thread writer([&] {
        for (size_t at = 0; at < script.size(); at += 1000)
            (void)!::write(fds[1], script.data() + at, std::min<size_t>(1000, script.size() - at));
        ::close(fds[1]);
    });
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = ::open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    {
        HeadlessPresenter p(10, 2, {}, fds[0], out);
        EXPECT_FALSE(p.WantsFrames());
        auto dump = p.Read(std::chrono::milliseconds(-1));
        ASSERT_TRUE(dump);
        EXPECT_EQ(dump->kind, Input::Kind::Dump);
        EXPECT_TRUE(p.WantsFrames());
        kalvora::screen::Canvas canvas(10, 2);
        canvas.Text(0, 0, u"hello", kalvora::screen::Style::Normal, 10);
        p.Present(canvas);
        EXPECT_FALSE(p.WantsFrames());
        auto key = p.Read(std::chrono::milliseconds(-1));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->kind, Input::Kind::Key);
        EXPECT_EQ(key->key, Key::Down);
        auto end = p.Read(std::chrono::milliseconds(-1));
        ASSERT_TRUE(end);
        EXPECT_EQ(end->kind, Input::Kind::Close);
    }
    writer.join();
    ::close(fds[0]);
    std::fclose(out);
    EXPECT_EQ(std::string(text, length), "--- screen ---\nhello\n\n--- end ---\n");
    std::free(text);
}
