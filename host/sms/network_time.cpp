#include "host/sms/network_time.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

#include "host/kernel/paths.h"

namespace kalvora::sms {

NetworkTime::Source NetworkTime::SystemSource() {
    Source s;
    s.bootNanoseconds = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_BOOTTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
    };
    s.bootId = [] {
        // The boot's identity does not change while we run: read once.
        static const std::string id = [] {
            std::ifstream in("/proc/sys/kernel/random/boot_id");
            std::string line;
            std::getline(in, line);
            return line;
        }();
        return id;
    };
    return s;
}

NetworkTime::NetworkTime(std::string file, Source source) : file_(std::move(file)), source_(std::move(source)) {}

void NetworkTime::Load() {
    if (loaded_) return;
    loaded_ = true;
    if (file_.empty()) return;
    // A regular file only: a FIFO in its place would hold the program at the open.
    std::istringstream in(kernel::ReadRegularFile(file_, 4096).value_or(std::string()));
    std::string id;
    long long ms = 0, ns = 0;
    if (!(in >> id >> ms >> ns)) return;  // missing or damaged: nothing known
    if (id != source_.bootId()) return;   // another boot: its boot clock is not ours
    if (ns < 0 || ns > source_.bootNanoseconds()) return;
    // A time after 1970 with a four-digit year, as every source of it gives: anything else is a
    // damaged file (a huge number would also overflow when carried forward).
    using namespace std::chrono;
    constexpr long long kLatest = (sys_days{year{10000} / January / 1} - sys_days{}) / milliseconds(1) - 1;
    if (ms <= 0 || ms > kLatest) return;
    utc_ = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms));
    bootNs_ = ns;
    bootId_ = id;
}

void NetworkTime::Save() const {
    if (file_.empty() || !utc_) return;
    const std::string tmp = file_ + ".tmp";
    {
        // Made 0600 (and refused unless a regular file) before the stream opens it.
        auto made = kernel::OpenRegularFile(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (!made) return;
        ::close(*made);
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return;  // no state folder: the time is still known to this run
        out << bootId_ << ' ' << utc_->time_since_epoch().count() << ' ' << bootNs_ << '\n';
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return;
        }
    }
    if (std::rename(tmp.c_str(), file_.c_str()) != 0) std::remove(tmp.c_str());
}

void NetworkTime::Learn(std::chrono::sys_time<std::chrono::milliseconds> utc) {
    Load();
    utc_ = utc;
    bootNs_ = source_.bootNanoseconds();
    bootId_ = source_.bootId();
    dirty_ = true;
}

void NetworkTime::Flush() {
    if (!dirty_) return;
    dirty_ = false;
    Save();
}

std::optional<NetworkTime::Reading> NetworkTime::Now() {
    Load();
    if (!utc_) return std::nullopt;
    const int64_t nowNs = source_.bootNanoseconds();
    const auto age = std::chrono::milliseconds((nowNs - bootNs_) / 1'000'000);
    return Reading{*utc_ + age, age};
}

}  // namespace kalvora::sms
