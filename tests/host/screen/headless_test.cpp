/*
 * Checks a presenter that takes its input from script lines and writes its output to a FILE. Some
 * tests hand single lines to the static ParseLine and look at the inputs, wait, dump flag and
 * error it fills in. Others run a whole script: bytes come in through a descriptor while an
 * EventLoop is waited on, inputs leave through the sink given to Connect, and frames go back in
 * through Present. The log mirror is read back from a temporary file, and a recording inner
 * presenter shows that a wrapper forwards its calls.
 */
#include "host/screen/headless.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "host/screen/presenter.h"

using kalvora::screen::HeadlessPresenter;
using kalvora::screen::Input;
using kalvora::screen::Key;

// Each line is parsed into fresh outputs, and all of them are compared, so a line must also leave
// alone what it does not concern: "wait 250" yields no input, and "screen" sets only the dump
// flag.
TEST(HeadlessScript, LinesBecomeInputs) {
    struct Case {
        const char* line;
        // Its length is the expected number of inputs too. "type +1 2" makes four keys, since the
        // blank between 1 and 2 is typed like the other characters.
        std::vector<Input::Kind> kinds;
        // -1 means the line sets no wait: the test starts the wait at -1 and expects to find it
        // unchanged.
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
        // Fatal on a mismatch, because the loop below indexes c.kinds by the inputs' count.
        ASSERT_EQ(inputs.size(), c.kinds.size()) << c.line;
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(inputs[i].kind, c.kinds[i]) << c.line;
        EXPECT_EQ(wait.count(), c.waitMs) << c.line;
        EXPECT_EQ(dump, c.dump) << c.line;
    }
}

TEST(HeadlessScript, DetailsOfKeysAndCommands) {
    std::vector<Input> in;
    std::chrono::milliseconds wait{-1};
    bool dump = false;
    std::string error;
    // The é takes two bytes in the UTF-8 line but must come out as one Char input that holds the
    // whole code point.
    ASSERT_TRUE(HeadlessPresenter::ParseLine("key F2 BACK PGDN é", in, wait, dump, error));
    EXPECT_EQ(in[0].key, Key::SoftRight);
    EXPECT_EQ(in[1].key, Key::Back);
    EXPECT_EQ(in[2].key, Key::PageDown);
    EXPECT_EQ(in[3].key, Key::Char);
    EXPECT_EQ(in[3].ch, U'é');
    // Emptied between lines so that in[0] can only be an input of the next line.
    in.clear();
    ASSERT_TRUE(HeadlessPresenter::ParseLine("command 40013", in, wait, dump, error));
    EXPECT_EQ(in[0].command, 40013u);
    in.clear();
    // The value is more than 16 bits wide: 0x1 in the high half and 0x9C45 (40005) in the low
    // half, and both must survive.
    ASSERT_TRUE(HeadlessPresenter::ParseLine("command 0x19C45", in, wait, dump, error));
    EXPECT_EQ(in[0].command, 0x19C45u);  // a notification code rides in the high half
}

TEST(HeadlessScript, BadLinesAreRefused) {
    // Covers missing arguments, an unknown key or verb, negative numbers, trailing letters, an
    // argument where none is taken, and 0x1FFFFFFFF, which needs 33 bits.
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

// A script read from a pipe in small writes: a line as long as a line may be arrives whole, the lines after
// it follow, and a `screen` line asks for a frame that the window system then renders; the
// presenter wants frames only for it.
TEST(HeadlessScript, LongLinesAndScreenRequestsFromAPipe) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The two bytes of "# " and kMaxLine - 2 of filler make a line of exactly kMaxLine bytes
    // without its line end, the longest that is accepted.
    std::string script = "# " + std::string(HeadlessPresenter::kMaxLine - 2, 'x') + "\nscreen\nkey DOWN\n";
    // Written from a second thread because the script, 65553 bytes, exceeds the usual 65536-byte
    // capacity of a Linux pipe: writing it all before anything reads would block. Closing the
    // write end afterwards is what gives the reader its end of input.
    std::thread writer([&] {
        for (size_t at = 0; at < script.size(); at += 1000)
            (void)!::write(fds[1], script.data() + at, std::min<size_t>(1000, script.size() - at));
        ::close(fds[1]);
    });
    char* text = nullptr;
    size_t length = 0;
    // The buffer and length behind this stream are only up to date after a flush or close, so they
    // are read after fclose below; the buffer is then the caller's to free.
    std::FILE* out = ::open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    {
        kalvora::kernel::EventLoop loop;  // outlives the presenter connected to it
        HeadlessPresenter p(10, 2, {}, fds[0], out);
        std::deque<Input> got;
        p.Connect(loop, [&](Input in) { got.push_back(std::move(in)); });
        // As the window system waits: until the presenter hands over an input.
        const auto next = [&]() -> std::optional<Input> {
            // One wait need not bring an input: the long comment line yields none, however many
            // reads it takes.
            while (got.empty())
                loop.WaitOnce();
            Input in = std::move(got.front());
            got.pop_front();
            return in;
        };
        EXPECT_FALSE(p.WantsFrames());
        auto dump = next();
        ASSERT_TRUE(dump);
        EXPECT_EQ(dump->kind, Input::Kind::Dump);
        // The dump request raises the wish for a frame, and the Present below satisfies it, so the
        // flag is down again before the next script line is looked at.
        EXPECT_TRUE(p.WantsFrames());
        kalvora::screen::Canvas canvas(10, 2);
        canvas.Text(0, 0, u"hello", kalvora::screen::Style::Normal, 10);
        p.Present(canvas);
        EXPECT_FALSE(p.WantsFrames());
        auto key = next();
        ASSERT_TRUE(key);
        EXPECT_EQ(key->kind, Input::Kind::Key);
        EXPECT_EQ(key->key, Key::Down);
        // The script has no "close" line; this Close comes from the end of the pipe.
        auto end = next();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->kind, Input::Kind::Close);
    }
    writer.join();
    ::close(fds[0]);
    std::fclose(out);
    // Blanks at the end of a row are dropped, so the ten-cell first row is just "hello", and the
    // empty second row is still printed as an empty line.
    EXPECT_EQ(std::string(text, length), "--- screen ---\nhello\n\n--- end ---\n");
    std::free(text);
}

// A line past the limit ends the run with status 2 as soon as the limit is passed, saying so
// without the line; so does input that never ends a line. A refused line is quoted short and
// visible.
TEST(HeadlessScriptDeathTest, LinesPastTheLimitEndTheRun) {
    // "type " and kMaxLine - 4 more bytes make kMaxLine + 1, one over the limit, and the good line
    // before it makes that line number 2. For the unknown line the quote stops after 80
    // characters, "jump " and 75 of the z's, followed by three dots.
    const struct Case {
        const char* name;
        std::string script;  // empty: /dev/zero
        // A regular expression for the child's stderr; the anchors at both ends demand that
        // nothing else is printed there.
        const char* message;
    } cases[] = {
        {"one byte too long", "key DOWN\ntype " + std::string(HeadlessPresenter::kMaxLine - 4, 'x') + "\n",
         "^kalvora: script line 2 is longer than 65536 bytes\n$"},
        {"no line end", "type " + std::string(3 * HeadlessPresenter::kMaxLine, 'y'),
         "^kalvora: script line 1 is longer than 65536 bytes\n$"},
        {"/dev/zero", "", "^kalvora: script line 1 is longer than 65536 bytes\n$"},
        {"unknown line", "jump " + std::string(5000, 'z') + "\n",
         "^kalvora: script line 1: unknown script line 'jump z{75}\\.\\.\\.'\n$"},
        {"controls in a bad line", "jump \x1b]0;x\x07\u202e\n",
         "^kalvora: script line 1: unknown script line 'jump \\\\x1b]0;x\\\\x07\\\\u202e'\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The statement runs in a child process, where the presenter itself must end the run with
        // status 2. If a Close arrives instead, the loop ends and the child exits with 0, which
        // fails the expectation.
        EXPECT_EXIT(
            {
                int fd = -1;
                if (c.script.empty()) {
                    // Endless NUL bytes with neither a line end nor an end of input, so only the
                    // length limit can stop the reading.
                    fd = ::open("/dev/zero", O_RDONLY);
                } else {
                    std::FILE* f = std::tmpfile();
                    std::fwrite(c.script.data(), 1, c.script.size(), f);
                    // Without the flush the script could still sit in the stdio buffer, unseen
                    // through the descriptor.
                    std::fflush(f);
                    // The duplicate shares its file offset with f, which stands at the end after
                    // the writing; hence the seek back to the start.
                    fd = ::dup(fileno(f));
                    ::lseek(fd, 0, SEEK_SET);
                }
                kalvora::kernel::EventLoop loop;
                HeadlessPresenter p(10, 2, {}, fd, std::tmpfile());
                bool closed = false;
                p.Connect(loop, [&](Input in) { closed = closed || in.kind == Input::Kind::Close; });
                while (!closed)
                    loop.WaitOnce();
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), c.message);
    }
}

// Script numbers are decimal or 0x hex, exactly: a leading 0 is no octal.
TEST(HeadlessScript, NumbersAreDecimalOrHex) {
    // The limits are tested from both sides: 4294967295, the largest 32-bit value, passes and one
    // more is refused; a wait of 3600000 ms, one hour, passes and 3600001 is refused. "wait 010"
    // must be 10, where octal would give 8.
    const struct Case {
        const char* line;
        bool ok;
        uint64_t command;
        // Also selects the check: -1 marks a command line, anything else the expected wait.
        long waitMs;
    } cases[] = {
        {"command 040004", true, 40004, -1},    // once octal, which did nothing
        {"command 0116122", true, 116122, -1},  // once octal 40018 (About)
        {"command 0x9C44", true, 0x9C44, -1},
        {"command 4294967295", true, 4294967295u, -1},
        {"command 4294967296", false, 0, -1},
        {"command +40004", false, 0, -1},
        {"command 0x", false, 0, -1},
        {"command 1e3", false, 0, -1},
        {"wait 010", true, 0, 10},
        {"wait 0x10", true, 0, 16},
        {"wait 3600000", true, 0, 3600000},
        {"wait 3600001", false, 0, -1},
        {"wait +5", false, 0, -1},
        {"wait 5ms", false, 0, -1},
    };
    for (const Case& c : cases) {
        std::vector<Input> in;
        std::chrono::milliseconds wait{-1};
        bool dump = false;
        std::string error;
        ASSERT_EQ(HeadlessPresenter::ParseLine(c.line, in, wait, dump, error), c.ok) << c.line << ": " << error;
        if (!c.ok) continue;
        if (c.waitMs < 0) {
            ASSERT_EQ(in.size(), 1u) << c.line;
            EXPECT_EQ(in[0].command, c.command) << c.line;
        } else {
            EXPECT_EQ(wait.count(), c.waitMs) << c.line;
        }
    }
}

// The log mirror carries outside text (modem answers, typed input): controls are shown as \xNN.
TEST(HeadlessMirror, ControlsAreShownNeverWritten) {
    const struct Case {
        const char* name;
        // Some literals are split after a hex escape, because such an escape takes in all hex
        // digits that follow: in \x7fend the e would become part of the number.
        std::u16string text;
        std::string out;
    } cases[] = {
        {"line ends", u"SMSC's addr: +1555\r\n", "SMSC's addr: +1555\n"},
        {"ESC and CSI", u"SMSC's addr: \x1b[31m+1555\x1b[0m\r\n", "SMSC's addr: \\x1b[31m+1555\\x1b[0m\n"},
        {"BEL in a title sequence",
         u"\x1b]0;x\x07"
         u"ok\r\n",
         "\\x1b]0;x\\x07ok\n"},
        {"C1 and DEL",
         u"\u009b2J\u0085\x7f"
         u"end",
         "\\x9b2J\\x85\\x7fend"},
        {"tab and text beyond ASCII", u"a\tłódź\r\n", "a\tłódź\n"},
        // A line break inside modem text never starts a line of stdout: only the program's CR LF.
        {"LF in a centre's address", u"SMSC: +1555\nPhone time has been updated to 1:2:3 4/5/2030 TS: 1:2:3\r\n",
         "SMSC: +1555\\x0aPhone time has been updated to 1:2:3 4/5/2030 TS: 1:2:3\n"},
        {"lone CR", u"Msg delivered to +1\r\rX\r\n", "Msg delivered to +1\\x0d\\x0dX\n"},
        {"CR at the end of an append", u"SMSC: +1\r", "SMSC: +1\\x0d"},
        // Text shown in another order than it is: the bidirectional controls are shown too.
        {"right-to-left override", u"SMSC: \u202e0051+\r\n", "SMSC: \\u202e0051+\n"},
        {"isolates and marks", u"\u2066a\u2069\u200e\u200f\u061c\u2028", "\\u2066a\\u2069\\u200e\\u200f\\u061c\\u2028"},
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        {
            // No script descriptor and no Connect: only the log output is exercised.
            HeadlessPresenter presenter(44, 27, {}, -1, out);
            presenter.LogAppended(c.text);
            std::fflush(out);
        }
        // The stream stands at its end after the presenter's writing, so reading has to start over
        // from the beginning.
        std::rewind(out);
        std::string got;
        char buffer[256];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            got.append(buffer, n);
        std::fclose(out);
        EXPECT_EQ(got, c.out) << c.name;
    }
}

// A wrapper that overrides one call hands every other one to the presenter inside it: the
// headless presenter's "no frame wanted" and a terminal's size seen during a wait are answers a
// window system acts on, and a wrapper that dropped them would render unseen frames or miss a
// resize.
TEST(ForwardingPresenter, EveryCallReachesTheInnerPresenter) {
    // Records each call by name and answers with values the test can recognise: Size and Poll
    // return different points, so one answered in place of the other would show.
    struct Inner final : kalvora::screen::Presenter {
        // Points to a vector owned by the test, so the record stays readable from outside, and
        // const calls can add to it as well.
        std::vector<std::string>* calls;
        explicit Inner(std::vector<std::string>* c) : calls(c) {}
        kalvora::screen::Point Size() const override { return calls->push_back("Size"), kalvora::screen::Point{7, 5}; }
        void Present(const kalvora::screen::Canvas&) override { calls->push_back("Present"); }
        // Pushes a key at once, which proves that the caller's own sink got through and not just
        // the call.
        void Connect(kalvora::kernel::EventLoop&, kalvora::screen::InputSink push) override {
            calls->push_back("Connect");
            push(kalvora::screen::MakeKey(Key::Down));
        }
        void Disconnect() override { calls->push_back("Disconnect"); }
        void LogAppended(std::u16string_view) override { calls->push_back("LogAppended"); }
        std::optional<kalvora::screen::Point> Poll() override {
            return calls->push_back("Poll"), kalvora::screen::Point{9, 3};
        }
        bool WantsFrames() const override { return calls->push_back("WantsFrames"), false; }
        void Idle() override { calls->push_back("Idle"); }
    };
    struct OneOverride final : kalvora::screen::ForwardingPresenter {
        using ForwardingPresenter::ForwardingPresenter;
        // Overrides one call and passes it on by hand, so it must appear in the record once, like
        // the forwarded ones.
        void LogAppended(std::u16string_view text) override { inner().LogAppended(text); }
    };
    std::vector<std::string> calls;
    OneOverride p(std::make_unique<Inner>(&calls));
    EXPECT_EQ(p.Size(), (kalvora::screen::Point{7, 5}));
    p.Present(kalvora::screen::Canvas(7, 5));
    kalvora::kernel::EventLoop loop;
    std::vector<Input> pushed;
    p.Connect(loop, [&](Input in) { pushed.push_back(std::move(in)); });
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].key, Key::Down);
    p.Disconnect();
    p.LogAppended(u"x");
    EXPECT_EQ(p.Poll(), (kalvora::screen::Point{9, 3}));
    EXPECT_FALSE(p.WantsFrames());
    p.Idle();
    // Compares order and count as well as names: a call that is dropped, doubled or sent to
    // another method fails here.
    EXPECT_EQ(calls, (std::vector<std::string>{"Size", "Present", "Connect", "Disconnect", "LogAppended", "Poll",
                                               "WantsFrames", "Idle"}));
}
