#include "host/sms/zone.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <utility>

#include "host/gsm/mcc.h"
#include "host/kernel/timezone.h"
#include "host/kernel/trace.h"

namespace kalvora::sms {
namespace {

using namespace std::chrono;

// TS 24.008 10.5.3.8: a zone lies within -12:00 .. +14:00; anything else ("unknown", 128, a
// broken field) names none.
constexpr int kLowestQuarters = -48;
constexpr int kHighestQuarters = 56;
// Offsets change on quarter hours of universal time (a local hour in a zone of quarter-hour
// offset): sampled that often, no difference between two zones goes unseen.
constexpr auto kStep = minutes(15);
constexpr auto kAhead = days(366);

// The local offset and whether daylight saving is in force, in one zone at one instant.
struct Local {
    long offset = 0;  // seconds east of UTC
    bool dst = false;
    bool operator==(const Local&) const = default;
};

// TZ is the whole process's: one user at a time, and put back as found.
std::mutex& TzLock() {
    static std::mutex lock;
    return lock;
}

class TzScope {
public:
    explicit TzScope(const std::string& value) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value.c_str(), 1);
        ::tzset();
    }
    ~TzScope() {
        if (old_)
            ::setenv("TZ", old_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TzScope(const TzScope&) = delete;
    TzScope& operator=(const TzScope&) = delete;

private:
    std::optional<std::string> old_;
};

// A zone name of zone.tab that is a compiled zone under `zoneinfo`: letters, digits and "/_+-",
// no "..", a regular file.
bool UsableZone(const std::string& zoneinfo, const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                        c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    struct stat st {};
    return ::stat((zoneinfo + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// zone.tab: "CC<TAB>coordinates<TAB>TZ[<TAB>comments]", '#' comments. The zones of `countries`,
// country by country in the given order, each country's in the file's own order.
std::optional<std::vector<std::string>> ZonesOf(const std::string& zoneinfo,
                                                const std::vector<std::string_view>& countries) {
    std::ifstream in(zoneinfo + "/zone.tab");
    if (!in) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#') continue;
        const size_t a = line.find('\t');
        const size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos) continue;
        const size_t c = line.find('\t', b + 1);
        rows.emplace_back(line.substr(0, a), line.substr(b + 1, c == std::string::npos ? c : c - b - 1));
    }
    std::vector<std::string> zones;
    for (std::string_view country : countries)
        for (const auto& [cc, zone] : rows)
            if (cc == country && UsableZone(zoneinfo, zone)) zones.push_back(zone);
    return zones;
}

std::optional<Local> LocalAt(sys_seconds t) {
    const time_t secs = static_cast<time_t>(t.time_since_epoch().count());
    std::tm out{};
    if (!::localtime_r(&secs, &out)) return std::nullopt;
    return Local{out.tm_gmtoff, out.tm_isdst > 0};
}

// The offsets at every step of the year after `at`, in the zone TZ names now.
std::vector<Local> Future(sys_seconds at) {
    std::vector<Local> out;
    out.reserve(static_cast<size_t>(kAhead / kStep) + 1);
    const sys_time<minutes> start = floor<minutes>(at);
    for (sys_seconds t = start - start.time_since_epoch() % kStep + kStep; t <= at + kAhead; t += kStep)
        out.push_back(LocalAt(t).value_or(Local{}));
    return out;
}

std::string OffsetText(int quarters) {
    const int minutes = quarters * 15;
    const int m = minutes < 0 ? -minutes : minutes;
    char text[16];
    std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
    return text;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

struct Last {
    std::mutex lock;
    std::optional<ZoneAnswer> answer;
};

Last& TheLast() {
    static Last last;
    return last;
}

}  // namespace

ZoneAnswer DecideZone(const ZoneReport& report, sys_seconds at, const std::string& zoneinfo) {
    ZoneAnswer a;
    if (report.mcc < 0) {
        a.why = "no operator code";
        return a;
    }
    char mcc[16];
    std::snprintf(mcc, sizeof mcc, "%03d", report.mcc);
    for (std::string_view c : gsm::CountriesOfMcc(report.mcc))
        a.countries.emplace_back(c);
    if (a.countries.empty()) {
        a.why = std::string("MCC ") + mcc + " names no country";
        return a;
    }
    const std::string where = std::string("MCC ") + mcc + " (" + Joined(a.countries) + ")";
    if (!report.offsetQuarters) {
        a.why = where + ": no offset reported";
        return a;
    }
    const int quarters = *report.offsetQuarters;
    if (quarters < kLowestQuarters || quarters > kHighestQuarters) {
        a.why = where + ": offset " + std::to_string(quarters) + " quarter hours is no zone";
        return a;
    }
    // DST 3 is reserved (10.5.3.12): as good as none said.
    const std::optional<int> dst =
        report.dstHours && *report.dstHours >= 0 && *report.dstHours <= 2 ? report.dstHours : std::nullopt;
    std::string reported = OffsetText(quarters);
    if (dst) reported += *dst ? " with DST" : " without DST";

    std::vector<std::string_view> codes(a.countries.begin(), a.countries.end());
    std::lock_guard guard(TzLock());
    auto zones = ZonesOf(zoneinfo, codes);
    if (!zones) {
        a.why = "no zone.tab in " + zoneinfo;
        return a;
    }
    // The candidates, and for each different future its first candidate and that future.
    std::vector<std::pair<std::string, std::vector<Local>>> futures;
    for (const std::string& zone : *zones) {
        TzScope scope(":" + zoneinfo + "/" + zone);
        const std::optional<Local> now = LocalAt(at);
        if (!now || now->offset != quarters * 15 * 60 || (dst && now->dst != (*dst > 0))) continue;
        a.candidates.push_back(zone);
        std::vector<Local> future = Future(at);
        bool known = false;
        for (const auto& f : futures)
            if (f.second == future) known = true;
        if (!known) futures.emplace_back(zone, std::move(future));
    }
    a.kind = ZoneAnswer::Kind::NotCertain;
    if (a.candidates.empty()) {
        a.why = where + ": no zone at " + reported + ": not certain";
        return a;
    }
    if (futures.size() == 1) {
        a.kind = ZoneAnswer::Kind::Claimed;
        a.zone = a.candidates.front();
        a.why = where + ": " + Joined(a.candidates) + " at " + reported + ", alike for twelve months: " + a.zone;
        return a;
    }
    for (const auto& f : futures)
        a.distinct.push_back(f.first);
    a.why = where + ": " + Joined(a.candidates) + " at " + reported + " part within twelve months (" +
            Joined(a.distinct) + "): not certain";
    return a;
}

std::string ZoneClause(const ZoneAnswer& a) {
    switch (a.kind) {
    case ZoneAnswer::Kind::Unknown: return {};
    case ZoneAnswer::Kind::Claimed: return "zone " + a.zone;
    case ZoneAnswer::Kind::NotCertain:
        return "zone not certain: " + (a.distinct.empty() ? std::string("none fits") : Joined(a.distinct));
    }
    return {};
}

ZoneAnswer TakeZoneReport(const ZoneReport& report, sys_seconds at) {
    ZoneAnswer a = DecideZone(report, at);
    trace::Line("zone: %s", a.why.c_str());
    kernel::NoteZoneClause(ZoneClause(a));
    if (a.kind == ZoneAnswer::Kind::Claimed) {
        const std::string done = kernel::ApplyClaimedZone(a.zone);
        if (!done.empty()) trace::Line("zone: %s", done.c_str());
    }
    std::lock_guard guard(TheLast().lock);
    TheLast().answer = a;
    return a;
}

std::optional<ZoneAnswer> LastZoneAnswer() {
    std::lock_guard guard(TheLast().lock);
    return TheLast().answer;
}

}  // namespace kalvora::sms
