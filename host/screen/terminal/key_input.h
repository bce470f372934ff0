// The terminal's input side: the bytes read from its descriptor, the key parser, and the
// deadline of a sequence the parser holds back (a lone Esc, or one cut between two reads), all
// sources of the event loop. Inputs are handed on as soon as they are decoded.
//
// The deadline counts from the read that left the sequence unfinished. A deadline that has
// passed while more bytes wait unread (the program was busy for longer than the time-out) does
// not break the sequence off: the loop runs a readable descriptor before a due timer, so those
// bytes are read first.
#pragma once

#include "host/kernel/event_loop.h"
#include "host/screen/presenter.h"
#include "host/screen/terminal/key_parser.h"

namespace kalvora::screen::terminal {

class KeyInput {
public:
    KeyInput() = default;
    KeyInput(const KeyInput&) = delete;
    KeyInput& operator=(const KeyInput&) = delete;
    ~KeyInput() { Disconnect(); }

    // Key strings of the terminal description and the like (KeyParser::AddSequence).
    KeyParser& parser() { return parser_; }

    // Watches `fd` (readable: bytes to decode; end of file or an error: one close request) and
    // hands each input to `push`. The descriptor stays the caller's.
    void Connect(kernel::EventLoop& loop, int fd, InputSink push);
    void Disconnect();

private:
    void Read();
    void Expired();

    KeyParser parser_;
    std::vector<Input> decoded_;  // what one read decoded to, kept for its capacity
    kernel::EventLoop* loop_ = nullptr;
    int fd_ = -1;
    InputSink push_;
    kernel::EventLoop::Id watch_ = 0;
    kernel::EventLoop::Id deadline_ = 0;
};

}  // namespace kalvora::screen::terminal
