#include "host/runtime/serve.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "host/kernel/clock.h"
#include "host/kernel/clock_backend.h"
#include "host/kernel/clock_rows.h"
#include "host/kernel/event_loop.h"
#include "host/kernel/notice.h"
#include "host/kernel/trace.h"
#include "host/kernel/unique_fd.h"
#include "host/runtime/notify.h"
#include "host/sms/listen.h"

namespace kalvora::runtime {
namespace {

using namespace std::chrono_literals;
using kernel::EventLoop;
using sms::TimeSource;

// The modem's own sources (a vendor's network time, a clock that follows the network) are asked
// this often (within chrony's poll 6, 64 s, of the README's refclock line, so that each of its
// polls has a sample); reports the network sends are taken as they come.
constexpr auto kAskEvery = 60s;
// A modem that cannot be opened, or was lost, is tried again after a pause that doubles up to
// the longest.
constexpr auto kFirstRetry = 1s;
constexpr auto kLongestRetry = 64s;

const char* SourceName(TimeSource source) {
    switch (source) {
    case TimeSource::ModemClock: return "the modem's clock";
    case TimeSource::NetworkReport: return "a network time report";
    case TimeSource::CentreStamp: return "the service centre's stamp";
    case TimeSource::StatusReport: return "a status report";
    case TimeSource::Gnss: return "the GNSS receiver";
    }
    return "?";
}

std::string Hms(int64_t unixMs) {
    const SYSTEMTIME t = kernel::UnixMsToSystemTime(unixMs);
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

std::string Seconds(std::chrono::milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

// Whether --clock chose the clock of that name (no --clock: the first row, the default).
bool ClockIs(const Options& o, std::string_view name) {
    const kernel::ClockRow& row = o.clock ? *o.clock : kernel::ClockRows().front();
    return name == row.name;
}

class Service {
public:
    Service(const Options& o, KernelTime& kernel)
        : options_(o), loop_(EventLoop::Main()), stepper_(kernel, ClockIs(o, "system")) {
        // Satellite time fed to chrony apart from the network's, for chrony to weigh by itself.
        if (!o.gnssChrony.empty()) satellites_ = kernel::MakeChronyClock(o.gnssChrony);
    }

    int Run() {
        // SIGTERM and SIGINT end the service at once, from the loop: they are read, not caught.
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGINT);
        if (sigprocmask(SIG_BLOCK, &mask, nullptr) != 0) return 1;
        signals_ = kernel::UniqueFd(signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!signals_) {
            std::perror("kalvora: signalfd");
            return 1;
        }
        loop_.Watch(signals_.Get(), [this] {
            signalfd_siginfo info{};
            if (::read(signals_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                trace::Line("serve: signal %u, ending", info.ssi_signo);
            loop_.Quit();
        });
        sms::ListenForTime([this](const sms::NetworkTime::Heard& heard) { heard_.push_back(heard); });
        // Boot never waits longer than the bound for the first setting.
        loop_.At(EventLoop::Clock::now() + std::chrono::seconds(options_.readyWithin),
                 [this] { Ready("no network time heard within " + std::to_string(options_.readyWithin) + " s"); });
        if (auto period = WatchdogPeriod()) loop_.Every(*period / 2, [] { Notify("WATCHDOG=1"); });
        Status("waiting for the modem");
        Open();
        loop_.Run();
        sms::ListenForTime({});
        Notify("STOPPING=1");
        return 0;
    }

private:
    void Open() {
        retry_ = 0;
        const HRESULT hr = sms::AskTime();
        TakeHeard();
        const int fd = sms::ModemFd();
        if (FAILED(hr) || fd < 0) {
            Lost("the modem does not answer (error 0x" + Hex(static_cast<uint32_t>(hr)) + ")");
            return;
        }
        pause_ = kFirstRetry;
        trace::Line("serve: modem open, listening");
        if (!ready_) Status("listening for network time");
        watch_ = loop_.Watch(fd, [this] {
            const bool open = sms::TakeIn();
            TakeHeard();
            if (!open) Lost("the modem was lost");
        });
        AskLater();
    }

    // The modem's sources stamp whole seconds: asked at a whole number of seconds apart, every
    // reading would be cut at the same phase of the second and their errors would not average
    // out. Each ask comes a random fraction of a second later than the interval.
    void AskLater() {
        std::uniform_int_distribution<int> fraction(0, 999);
        const auto when = EventLoop::Clock::now() + kAskEvery + std::chrono::milliseconds(fraction(random_));
        ask_ = loop_.At(when, [this] {
            ask_ = 0;
            const HRESULT hr = sms::AskTime();
            TakeHeard();
            if (FAILED(hr) || sms::ModemFd() < 0)
                Lost("the modem was lost");
            else
                AskLater();
        });
    }

    void Lost(const std::string& why) {
        loop_.Remove(watch_);
        loop_.Remove(ask_);
        loop_.Remove(retry_);
        watch_ = ask_ = 0;
        const auto pause = pause_;
        pause_ = std::min<std::chrono::seconds>(pause_ * 2, kLongestRetry);
        std::fprintf(stderr, "kalvora: %s; trying again in %lld s\n", why.c_str(),
                     static_cast<long long>(pause.count()));
        Status(why + "; trying again in " + std::to_string(pause.count()) + " s");
        retry_ = loop_.At(EventLoop::Clock::now() + pause, [this] { Open(); });
    }

    // Every reading heard since the last look, in order.
    void TakeHeard() {
        while (!heard_.empty()) {
            const sms::NetworkTime::Heard h = heard_.front();
            heard_.pop_front();
            Take(h);
        }
    }

    void Take(const sms::NetworkTime::Heard& h) {
        const int64_t nowNs = sms::NetworkTime::SystemSource().bootNanoseconds();
        const auto age = std::chrono::nanoseconds(std::max<int64_t>(0, nowNs - h.atNs));
        const auto half = h.spread / 2;
        const auto margin = h.spread - half;
        const int64_t thenMs = (h.earliest + half).time_since_epoch().count();
        const std::string what = std::string(SourceName(h.source)) + " of " + Hms(thenMs) + " ±" + Seconds(margin);
        const std::string from = std::string(SourceName(h.source)) + " heard now";
        ++readings_;
        if (h.source == TimeSource::Gnss && satellites_) {
            // The satellites' own reference: each reading handed over, dated at its arrival.
            if (const DWORD error = satellites_->SetMeasured(thenMs, age)) {
                Status("last: " + what + ", not fed to " + options_.gnssChrony + " (error " + std::to_string(error) +
                       ")");
                return;
            }
            Status("last: " + what + ", fed to " + options_.gnssChrony + "; " + std::to_string(readings_) + " samples");
            Ready();
            return;
        }
        if (ClockIs(options_, "chrony")) {
            // chrony weighs every sample itself: each one is handed over, dated at its arrival.
            if (const DWORD error = kernel::SetClockFromReading(thenMs, age, from)) {
                Status("last: " + what + ", not fed (error " + std::to_string(error) + ")");
                return;
            }
            Status("last: " + what + ", " + notice::Current() + "; " + std::to_string(readings_) + " samples");
            Ready();
            return;
        }
        const int64_t nowMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(kernel::DeviceNow().time_since_epoch()).count();
        const int64_t readingNowMs = thenMs + std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
        const auto off = std::chrono::milliseconds(readingNowMs - nowMs);
        switch (stepper_.Take(off, margin, h.source)) {
        case StepAnswer::Close:
            stepper_.Confirmed(margin + (off < 0ms ? -off : off));
            Status("last: " + what + ", the clock is within it (off " + Seconds(off) + ")");
            break;
        case StepAnswer::Backward:
            std::fprintf(stderr, "kalvora: %s is %s behind the clock: the clock is not moved back\n", what.c_str(),
                         Seconds(-off).c_str());
            Status("last: " + what + ", behind the clock by " + Seconds(-off) + ": not moved back");
            break;
        case StepAnswer::Step:
            if (const DWORD error = kernel::SetClockFromReading(thenMs, age, from)) {
                std::fprintf(stderr, "kalvora: the clock could not be set from %s: error %u\n", what.c_str(), error);
                Status("last: " + what + ", the clock could not be set (error " + std::to_string(error) + ")");
                return;  // not ready: a later reading may still set it
            }
            stepper_.Confirmed(margin);
            std::fprintf(stderr, "kalvora: %s\n", notice::Current().c_str());
            Status("last: " + what + ", " + notice::Current());
            break;
        }
        Ready();
    }

    void Ready(const std::string& why = {}) {
        if (ready_) return;
        ready_ = true;
        if (!why.empty()) {
            std::fprintf(stderr, "kalvora: ready: %s\n", why.c_str());
            Status(why);
        }
        Notify("READY=1");
    }

    void Status(const std::string& text) {
        trace::Line("serve: %s", text.c_str());
        Notify("STATUS=" + text);
    }

    static std::string Hex(uint32_t value) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", value);
        return text;
    }

    const Options& options_;
    EventLoop& loop_;
    Stepper stepper_;
    kernel::UniqueFd signals_;
    std::deque<sms::NetworkTime::Heard> heard_;
    std::unique_ptr<kernel::ClockBackend> satellites_;  // --gnss-chrony
    EventLoop::Id watch_ = 0, ask_ = 0, retry_ = 0;
    std::chrono::seconds pause_ = kFirstRetry;
    std::minstd_rand random_{std::random_device{}()};
    bool ready_ = false;
    unsigned readings_ = 0;
};

}  // namespace

int Serve(const Options& options, KernelTime& kernel) {
    Service service(options, kernel);
    return service.Run();
}

}  // namespace kalvora::runtime
