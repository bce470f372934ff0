#include "host/kernel/wait.h"

#include <utility>

namespace kalvora::wait {
namespace {

Progress g_current;
std::function<void()> g_listener;

void Notify() {
    if (g_listener) g_listener();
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

const Progress& Current() { return g_current; }

void Pump() { Notify(); }

void SetListener(std::function<void()> listener) { g_listener = std::move(listener); }

}  // namespace kalvora::wait
