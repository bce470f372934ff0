#include "host/screen/terminal/key_input.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace kalvora::screen::terminal {

void KeyInput::Connect(kernel::EventLoop& loop, int fd, InputSink push) {
    Disconnect();
    loop_ = &loop;
    fd_ = fd;
    push_ = std::move(push);
    watch_ = loop.Watch(fd, [this] { Read(); });
}

void KeyInput::Disconnect() {
    if (loop_ == nullptr) return;
    loop_->Remove(std::exchange(watch_, 0));
    loop_->Remove(std::exchange(deadline_, 0));
    loop_ = nullptr;
}

void KeyInput::Read() {
    char buffer[4096];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
        decoded_.clear();
        parser_.Feed(std::string_view(buffer, static_cast<size_t>(n)), decoded_);
        for (Input& in : decoded_)
            push_(std::move(in));
        if (parser_.Pending()) {
            const auto due = kernel::EventLoop::Clock::now() + KeyParser::kEscTimeout;
            if (!loop_->MoveTo(deadline_, due)) deadline_ = loop_->At(due, [this] { Expired(); });
        } else if (deadline_ != 0) {
            loop_->Remove(std::exchange(deadline_, 0));
        }
        return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // The terminal is gone (hang-up) or closed: that is a close request, once.
    loop_->Remove(std::exchange(watch_, 0));
    push_(MakeInput(Input::Kind::Close));
}

// The held-back sequence's time ran out with no byte after it: a lone Esc is the Esc key, the
// rest is dropped.
void KeyInput::Expired() {
    deadline_ = 0;
    decoded_.clear();
    parser_.Expire(KeyParser::kEscTimeout, decoded_);
    for (Input& in : decoded_)
        push_(std::move(in));
}

}  // namespace kalvora::screen::terminal
