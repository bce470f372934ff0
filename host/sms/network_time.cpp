#include "host/sms/network_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "host/kernel/clock_epoch.h"
#include "host/kernel/paths.h"
#include "host/kernel/results.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono;

constexpr const char* kFormat = "kalvora-network-time-2";

// The identity as one word of the file: hex of its bytes.
std::string Hex(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    // Load splits the file on white space: without the prefix an empty identity would vanish and
    // the first sample's rank would be read in its place. "AB" becomes "x4142".
    std::string out = "x";  // never empty
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

}  // namespace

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

sys_days NetworkTime::Earliest() {
    return kernel::ClockFloor();
}

sys_days NetworkTime::Latest() {
    return kernel::ClockCeiling(Earliest()) - days{1};
}

bool NetworkTime::Plausible(Utc utc) {
    return kernel::PlausibleClockTime(utc, kernel::ClockFloor());
}

NetworkTime::NetworkTime(std::string file, Source source) : file_(std::move(file)), source_(std::move(source)) {}

void NetworkTime::UseModem(std::string identity) {
    if (identity != "/") results::RecordModemIdentity(identity);
    if (loaded_ && identity == identity_) return;
    Flush();  // what the earlier modem taught stays in its file, until another modem's replaces it
    identity_ = std::move(identity);
    samples_ = {};
    loaded_ = false;
}

void NetworkTime::Load() {
    if (loaded_) return;
    // Set before the early returns, so a missing or foreign file is not read again until UseModem
    // clears the flag.
    loaded_ = true;
    if (file_.empty()) return;
    // A regular file only: a FIFO in its place would hold the program at the open.
    std::istringstream in(kernel::ReadRegularFile(file_, 4096).value_or(std::string()));
    std::string format, id, who;
    if (!(in >> format >> id >> who) || format != kFormat) return;  // missing, damaged or old: nothing known
    if (id != source_.bootId()) return;                             // another boot: its boot clock is not ours
    if (who != Hex(identity_)) return;                              // another modem: its time is not this one's
    const int64_t now = source_.bootNanoseconds();
    int rank = 0;
    long long at = 0, ms = 0, spread = 0;
    while (in >> rank >> at >> ms >> spread) {
        // A value out of range ends the reading, but samples from earlier lines stay. The spread
        // limit is 24 hours in milliseconds, as in Learn.
        if (rank < 0 || rank >= kTimeSources || at < 0 || at > now || spread < 0 || spread > 86'400'000) return;
        const Utc earliest{milliseconds(ms)};
        if (!Plausible(earliest)) continue;
        samples_[static_cast<size_t>(rank)] = Sample{at, earliest, milliseconds(spread)};
    }
}

void NetworkTime::Save() const {
    if (file_.empty()) return;
    const std::string tmp = file_ + ".tmp";
    {
        // Made 0600 (and refused unless a regular file) before the stream opens it.
        auto made = kernel::OpenRegularFile(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (!made) return;
        ::close(*made);
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return;  // no state folder: the time is still known to this run
        out << kFormat << ' ' << source_.bootId() << ' ' << Hex(identity_) << '\n';
        for (int rank = 0; rank < kTimeSources; ++rank) {
            if (const auto& s = samples_[static_cast<size_t>(rank)])
                out << rank << ' ' << s->atNs << ' ' << s->earliest.time_since_epoch().count() << ' '
                    << s->spread.count() << '\n';
        }
        // Pushes buffered data out so that a failed write shows in the stream's state before the
        // rename replaces the earlier file.
        out.flush();
        if (!out) {
            std::remove(tmp.c_str());
            return;
        }
    }
    if (std::rename(tmp.c_str(), file_.c_str()) != 0) std::remove(tmp.c_str());
}

std::optional<NetworkTime::Reading> NetworkTime::ReadingOf(const Sample& s, TimeSource source) const {
    const int64_t nowNs = source_.bootNanoseconds();
    if (nowNs < s.atNs) return std::nullopt;
    const auto age = milliseconds((nowNs - s.atNs) / 1'000'000);
    const auto half = s.spread / 2;
    const auto drift = milliseconds(age.count() * kDriftPartsPerMillion / 1'000'000);
    return Reading{s.earliest + half + age, age, s.spread - half + drift, source, s.disagreement};
}

bool NetworkTime::Learn(TimeSource source, Utc earliest, milliseconds spread, std::optional<int64_t> at,
                        milliseconds disagreement) {
    if (!Plausible(earliest) || !Plausible(earliest + spread)) return false;
    if (spread < milliseconds{0} || spread > hours{24}) return false;
    Load();
    const Sample fresh{at.value_or(source_.bootNanoseconds()), earliest, spread, disagreement};
    if (heard_) heard_(Heard{source, earliest, spread, fresh.atNs});
    auto& slot = samples_[static_cast<size_t>(source)];
    if (slot) {
        const auto kept = ReadingOf(*slot, source);
        const auto taken = ReadingOf(fresh, source);
        if (kept && taken && kept->margin < taken->margin) return true;  // the narrower window stays
    }
    slot = fresh;
    dirty_ = true;
    return true;
}

bool NetworkTime::LearnGnss(const gsm::nmea::Reading& reading, GnssWindow window, std::optional<int64_t> at) {
    if (reading.fix != true || !reading.utc) return false;
    if (window.lag < milliseconds{0} || window.spread < milliseconds{0}) return false;
    const Utc utc = gsm::nmea::WeekRolloverUndone(*reading.utc, Earliest());
    return Learn(TimeSource::Gnss, utc + window.lag, window.spread, at);
}

void NetworkTime::Flush() {
    if (!dirty_) return;
    // Cleared before the write, so a failed Save is not tried again until Learn stores another
    // sample.
    dirty_ = false;
    Save();
}

std::optional<NetworkTime::Reading> NetworkTime::Now() {
    Load();
    // Rank alone decides: a trusted sample wins even when a lower one has a smaller margin.
    for (int rank = kTimeSources - 1; rank >= 0; --rank) {
        if (const auto& s = samples_[static_cast<size_t>(rank)])
            if (auto r = ReadingOf(*s, static_cast<TimeSource>(rank))) return r;
    }
    return std::nullopt;
}

std::string DescribeReading(const NetworkTime::Reading& r) {
    std::string age = std::to_string(r.age.count() / 1000) + " s ago";
    if (r.disagreement > milliseconds(0))
        age += " (its two stamps " + std::to_string((r.disagreement.count() + 999) / 1000) +
               " s apart: the margin covers both)";
    switch (r.source) {
    case TimeSource::Gnss: return "GNSS (fix " + age + ")";
    case TimeSource::StatusReport:
    case TimeSource::CentreStamp: return "the service centre's stamp heard " + age;
    case TimeSource::NetworkReport: return "network time heard " + age;
    case TimeSource::ModemClock: break;
    }
    return "the modem's clock read " + age;
}

}  // namespace kalvora::sms
