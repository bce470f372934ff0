// The terminal presenter: shows the canvas in the terminal on stdin/stdout with ncurses (wide
// characters; colours where the terminal has them, video attributes where it has not) and turns
// keys, mouse clicks, resizes and close signals into abstract input.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "host/screen/presenter.h"

namespace kalvora::screen {

// Takes over the terminal (alternate screen, no echo, keypad and mouse reporting) until the
// presenter is destroyed; the terminal is put back as it was then, at exit, on SIGINT, SIGTERM
// and SIGHUP once the program has closed, and on a crash signal. Fails when stdin or stdout is
// not a terminal, the terminal type is unknown, or a terminal presenter already exists.
std::expected<std::unique_ptr<Presenter>, std::string> MakeTerminalPresenter();

// The same on another terminal (e.g. a pseudo-terminal in a benchmark): input from inFd, output
// to outFd. The descriptors stay the caller's.
std::expected<std::unique_ptr<Presenter>, std::string> MakeTerminalPresenterOn(int inFd, int outFd);

}  // namespace kalvora::screen
