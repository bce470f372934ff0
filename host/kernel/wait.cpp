/*
 * Keeps the one wait being shown and counts close signals. A Scope swaps its own wait into
 * g_current and puts the previous one back when it ends, calling the listener both times; Pump
 * calls it in between. Signals take another path: the handler counts them and writes to a pipe, so
 * a loop can poll CloseRequested or watch CloseSignalFd.
 */
#include "host/kernel/wait.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

namespace kalvora::wait {
namespace {

Progress g_current;
std::function<void()> g_listener;
std::atomic<int> g_closeSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from signal handlers");
// The self-pipe that makes a close request readable for the event loop; -1 until installed.
int g_closePipe[2] = {-1, -1};

void Notify() {
    if (g_listener) g_listener();
}

void OnCloseSignal(int sig) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    if (NoteCloseSignal() >= 2) DieBySignal(sig);
    if (g_closePipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] ssize_t n = ::write(g_closePipe[1], &byte, 1);
    }
    errno = saved;
}

}  // namespace

Scope::Scope(std::string what, Clock::duration total) : saved_(std::move(g_current)) {
    g_current = Progress{std::move(what), Clock::now(), total};
    Notify();
}

Scope::~Scope() {
    g_current = std::move(saved_);
    Notify();
}

const Progress& Current() {
    return g_current;
}

void Pump() {
    Notify();
}

void SetListener(std::function<void()> listener) {
    g_listener = std::move(listener);
}

int NoteCloseSignal() {
    return g_closeSignals.fetch_add(1) + 1;
}

bool CloseRequested() {
    return g_closeSignals.load() > 0;
}

void DieBySignal(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // A signal is blocked while its own handler runs, so without this raise() would only leave it
    // pending and _exit would end the process with an ordinary exit code.
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);
    _exit(128 + sig);
}

int CloseSignalFd() {
    return g_closePipe[0];
}

void CatchCloseSignals() {
    if (g_closePipe[0] < 0 && ::pipe2(g_closePipe, O_CLOEXEC | O_NONBLOCK) != 0) g_closePipe[0] = g_closePipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = OnCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait for the script ends at once
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
}

}  // namespace kalvora::wait
