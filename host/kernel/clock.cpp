/*
 * Serves the program's time calls from one installed clock backend, shared by all threads behind a
 * mutex. GetSystemTime and DeviceNow read it; SetSystemTime and SetClockFromReading set it and
 * then, with the lock released, write the notice. The device clock is an offset added to the Linux
 * clock and can be kept in a file, while the system clock is the Linux clock itself.
 * NoteTimeSource and NoteTimeAge leave remarks that the next SetSystemTime takes, whether it
 * succeeds or not, so they have to be called before it. Times travel as milliseconds since 1970,
 * negative before it.
 */
#include "host/kernel/clock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/capability.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "host/api/kernel.h"
#include "host/kernel/clock_backend.h"
#include "host/kernel/clock_epoch.h"
#include "host/kernel/clock_rows.h"
#include "host/kernel/errors.h"
#include "host/kernel/notice.h"
#include "host/kernel/paths.h"
#include "host/kernel/results.h"
#include "host/kernel/rights.h"
#include "host/kernel/timezone.h"
#include "host/kernel/trace.h"

namespace kalvora::kernel {
namespace {

// The years a Windows SYSTEMTIME may hold; SystemTimeToUnixMs refuses any other.
constexpr int kMinYear = 1601, kMaxYear = 30827;

// Rounds down where plain division rounds toward zero: -1 over 1000 gives -1, and -2000 gives -2.
// The remainder is then never negative for a positive divisor, which times before 1970 depend on.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

int64_t LinuxNowMs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string Describe(int64_t unixMs) {
    SYSTEMTIME t = UnixMsToSystemTime(unixMs);
    char text[48];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u UTC", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return text;
}

// The trace line of a clock that was set: "clock-set 2008-01-03T09:05:07Z".
void TraceClockSet(int64_t unixMs) {
    SYSTEMTIME t = UnixMsToSystemTime(unixMs);
    trace::Line("clock-set %04u-%02u-%02uT%02u:%02u:%02uZ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

// The device clock as an offset from the Linux clock.
class VirtualClock final : public ClockBackend {
public:
    // An empty folder means the clock lives in memory only: it starts at offset 0 and no file is
    // read or written.
    explicit VirtualClock(std::string stateDir) : dir_(std::move(stateDir)) {
        if (!dir_.empty()) offsetMs_ = Load();
    }

    // The offset rides on the running Linux clock, so the device clock advances by itself and also
    // follows any step made to the Linux clock.
    int64_t NowMs() override { return LinuxNowMs() + offsetMs_; }

    std::string Description() const override { return "Device clock"; }
    // Both setting functions ask this before they record the time as the floor for later network
    // times.
    bool Kept() const override { return !dir_.empty(); }

    DWORD Set(int64_t unixMs) override {
        // With the Linux clock at 1,000,000 ms, setting 400,000 stores -600,000; ten seconds later
        // NowMs gives 1,010,000 - 600,000 = 410,000.
        int64_t offset = unixMs - LinuxNowMs();
        if (!dir_.empty()) {
            // Saved first: a setting that could not be kept is not made at all.
            if (DWORD error = Save(offset)) {
                trace::Line("clock: virtual set to %s failed, error %u", Describe(unixMs).c_str(), error);
                return error;
            }
        }
        offsetMs_ = offset;
        TraceClockSet(unixMs);
        return 0;
    }

private:
    std::string Path() const { return dir_ + "/clock"; }

    // The file is one line, "offset-ms N". Anything else, or an offset beyond ±30000 years,
    // counts as no offset.
    int64_t Load() const {
        // A FIFO or a device in the file's place is refused, never waited on.
        auto opened = OpenRegularFile(Path(), O_RDONLY | O_NOFOLLOW, 0);
        if (!opened) {
            // No file is the normal state before the first setting and passes silently; any other
            // failure is traced. Either way the clock runs, at offset 0.
            if (opened.error() != ENOENT)
                trace::Line("clock: %s refused: %s", Path().c_str(), std::strerror(opened.error()));
            return 0;
        }
        const int fd = *opened;
        // The longest line an int64 can make is 31 bytes, so a read that fills the buffer is not a
        // line written by Save and is refused below.
        char text[64];
        ssize_t n = read(fd, text, sizeof text);
        close(fd);
        std::string_view line(text, n > 0 ? static_cast<size_t>(n) : 0);
        constexpr std::string_view kKey = "offset-ms ";
        int64_t offset = 0;
        // The final newline is required, so a line cut short is refused rather than read as a
        // smaller number. Key and newline together also guarantee that the number's start is not
        // past its end.
        bool ok = n > 0 && n < static_cast<ssize_t>(sizeof text) && line.starts_with(kKey) && line.ends_with('\n');
        if (ok) {
            const char* first = line.data() + kKey.size();
            const char* last = line.data() + line.size() - 1;
            auto [end, ec] = std::from_chars(first, last, offset);
            // The number must reach exactly to the newline: "offset-ms 12x" stops at the x and is
            // refused, as is a number beyond int64.
            ok = ec == std::errc() && end == last && first != last;
        }
        // ±30000 Gregorian years: beyond any real setting, and every device time it gives stays
        // far inside the milliseconds' range.
        constexpr int64_t kLimit = 10'957'275LL * 86'400'000LL;
        // 30000 years of 365.2425 days are the 10,957,275 days of the limit. The sum in NowMs
        // could overflow with an unbounded offset.
        if (!ok || offset > kLimit || offset < -kLimit) {
            trace::Line("clock: %s unreadable, offset 0", Path().c_str());
            return 0;
        }
        return offset;
    }

    DWORD Save(int64_t offset) const {
        // The temporary file is in the same folder because rename replaces a file atomically only
        // within one file system. The process id keeps two processes from writing to the same
        // temporary name.
        std::string tmp = Path() + ".tmp." + std::to_string(getpid());
        auto opened = OpenRegularFile(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
        if (!opened) return ErrorFromErrno(opened.error());
        const int fd = *opened;
        std::string line = "offset-ms " + std::to_string(offset) + "\n";
        // A short write counts as a failure. The data is synced before the rename, so that a power
        // loss cannot leave the final name on a file whose contents never reached the disk.
        bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
        // Copied at once, because the close below may change errno. An error of close counts only
        // when nothing failed earlier, so the first failure is the one reported.
        int err = errno;
        if (close(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (ok && rename(tmp.c_str(), Path().c_str()) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            // The real file has not been replaced on this path, so the earlier offset stays in
            // force for the next start.
            unlink(tmp.c_str());
            return ErrorFromErrno(err);
        }
        // The rename itself is made durable by syncing the folder.
        int dirFd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A failure to open or sync the folder is not reported: the rename has already put the new
        // offset in place.
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
        return 0;
    }

    std::string dir_;
    int64_t offsetMs_ = 0;
};

// Holds no state of its own: the time is the kernel's, so a setting moves the clock for the whole
// machine, not only for this program.
class SystemClock final : public ClockBackend {
public:
    int64_t NowMs() override { return LinuxNowMs(); }

    // Setting CLOCK_REALTIME takes CAP_SYS_TIME, which Set raises from the permitted set around
    // the one call (DropEffectiveRights left the effective set empty at start-up). Not permitted,
    // the setting fails for certain; permitted, it may still fail (a user namespace's capability
    // does not reach the clock), which only the setting itself tells.
    std::optional<ClockRefusal> CannotSet() override {
        if (CanRaise(CAP_SYS_TIME)) return std::nullopt;
        return ClockRefusal{ERROR_PRIVILEGE_NOT_HELD, "no right to set the Linux clock (CAP_SYS_TIME is not held)"};
    }

    std::string Description() const override { return "Linux clock"; }

    DWORD Set(int64_t unixMs) override {
        timespec ts{};
        // The kernel wants nanoseconds from 0 to 999,999,999, hence the rounding down: -1 ms
        // becomes second -1 and 999,000,000 ns.
        ts.tv_sec = static_cast<time_t>(FloorDiv(unixMs, 1000));
        ts.tv_nsec = static_cast<long>((unixMs - FloorDiv(unixMs, 1000) * 1000) * 1'000'000);
        int rc, err;
        {
            // CAP_SYS_TIME, where the binary has it, is effective for this one call only.
            RaisedRight right(CAP_SYS_TIME, "clock_settime");
            rc = clock_settime(CLOCK_REALTIME, &ts);
            // Copied inside the block, before the destructor of the raised right runs and may
            // change errno.
            err = errno;
        }
        if (rc == 0) {
            TraceClockSet(unixMs);
            return 0;
        }
        // EPERM: no CAP_SYS_TIME. EINVAL: a time the kernel does not take (before 1970, or
        // beyond its range).
        static constexpr ErrnoRow kSetErrors[] = {{EPERM, ERROR_PRIVILEGE_NOT_HELD}, {EINVAL, ERROR_INVALID_PARAMETER}};
        const DWORD error = ErrorFromErrno(err, kSetErrors);
        trace::Line("clock: system set to %s failed, errno %d", Describe(unixMs).c_str(), err);
        return error;
    }
};

// The mutex guards every other member. The backend starts as an unkept device clock at offset 0,
// so the time can be read before UseClock is called.
struct Installed {
    std::mutex lock;
    std::unique_ptr<ClockBackend> backend = std::make_unique<VirtualClock>(std::string());
    // Of the next setting's time (NoteTimeSource): the words, and the kind, age and margin.
    std::string source;
    results::ClockSetting origin;
    std::optional<std::chrono::milliseconds> age;  // of the next setting's time (NoteTimeAge)
};

Installed& Clock() {
    // Built on first use, which C++ makes thread-safe, so it is ready even for a call made while
    // other static objects are being initialised.
    static Installed installed;
    return installed;
}

// "-0.6 s", "+12 min 5 s", "+3 h 20 min", "-6563 days".
std::string DescribeMove(int64_t movedMs) {
    const char sign = movedMs < 0 ? '-' : '+';
    const int64_t ms = movedMs < 0 ? -movedMs : movedMs;
    char text[48];
    const int64_t s = ms / 1000;
    if (ms < 100) return "0.0 s";  // no sign: "-0.0 s" says a move that none was
    // The unit grows with the size of the move and the rest is cut, not rounded: 650 ms shows as
    // 0.6 s, 725 s as 12 min 5 s, 12,000 s as 3 h 20 min. Tenths end at 100 s, minutes at 100 min
    // and hours at 48 h.
    if (ms < 100'000) {
        std::snprintf(text, sizeof text, "%c%lld.%lld s", sign, static_cast<long long>(s),
                      static_cast<long long>(ms / 100 % 10));
    } else if (s < 100 * 60) {
        std::snprintf(text, sizeof text, "%c%lld min %lld s", sign, static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    } else if (s < 48 * 3600) {
        std::snprintf(text, sizeof text, "%c%lld h %lld min", sign, static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60));
    } else {
        std::snprintf(text, sizeof text, "%c%lld days", sign, static_cast<long long>(s / 86400));
    }
    return text;
}

}  // namespace

// Builds the sentence part by part. A device clock moved back 600 ms gives "Device clock set:
// 09:05:07 UTC, moved -0.6 s", with the local time after the UTC one where the zone differs and
// the source at the end when there is one.
std::string DescribeSetting(std::string_view clock, int64_t unixMs, int64_t movedMs, std::string_view source,
                            bool fed) {
    const SYSTEMTIME utc = UnixMsToSystemTime(unixMs);
    char text[160];
    // A string_view need not end in a zero byte, so its length is passed along with its pointer.
    std::snprintf(text, sizeof text, "%.*s%s: %02u:%02u:%02u UTC", static_cast<int>(clock.size()), clock.data(),
                  fed ? "" : " set", utc.wHour, utc.wMinute, utc.wSecond);
    std::string out = text;
    // The local zone, from TZ as every other program here reads it; left out when it is UTC.
    const time_t secs = static_cast<time_t>(FloorDiv(unixMs, 1000));
    std::tm local{};
    if (localtime_r(&secs, &local)) {
        const std::string_view zone = local.tm_zone ? local.tm_zone : "";
        // A zone at offset 0 under another name, such as WET in winter, is still shown; only UTC
        // and GMT themselves are left out.
        if (local.tm_gmtoff != 0 || (zone != "UTC" && zone != "GMT")) {
            char shown[64];
            std::strftime(shown, sizeof shown, ", %H:%M:%S %Z", &local);
            out += shown;
        }
    }
    // A daemon that was fed a sample moved no clock: what it was given is the offset.
    out += (fed ? ", offset " : ", moved ") + DescribeMove(movedMs);
    if (!source.empty()) {
        out += ", from ";
        out += source;
    }
    return out;
}

std::string DescribeSettingBriefly(std::string_view clock, int64_t unixMs, int64_t movedMs, std::string_view sourceKind,
                                   bool fed) {
    const char* from = sourceKind == "status-report" || sourceKind == "centre-stamp" ? "Service centre's stamp"
                       : sourceKind == "network-report"                              ? "Network time"
                       : sourceKind == "modem-clock"                                 ? "Modem's clock"
                                                                                     : nullptr;
    // Any other kind, the empty one included, has no brief form, and the empty result tells the
    // caller so.
    if (!from) return {};
    // The source is passed empty because the opening words already name it.
    const std::string full = DescribeSetting(clock, unixMs, movedMs, {}, fed);
    // "Device clock set: 09:05:07 UTC, ..." becomes "Network time: Device clock set 09:05:07 UTC, ...".
    const size_t colon = full.find(": ");
    if (colon == std::string::npos) return {};
    return std::string(from) + ": " + full.substr(0, colon) + " " + full.substr(colon + 2);
}

std::optional<ClockRefusal> CannotSetClock() {
    // Held for the whole question, so that UseClock cannot destroy the backend while it answers.
    std::lock_guard guard(Clock().lock);
    return Clock().backend->CannotSet();
}

void NoteTimeSource(std::string source, std::string kind, std::optional<int64_t> ageMs,
                    std::optional<int64_t> marginMs) {
    std::lock_guard guard(Clock().lock);
    // Starts from an empty record, so nothing of an earlier note is mixed into this one. The age
    // left by NoteTimeAge is separate and stays.
    Clock().origin = results::ClockSetting{};
    // The words are copied here and moved only in the last line; the other way round, this copy
    // would be taken from an emptied string.
    Clock().origin.sourceWords = source;
    Clock().origin.sourceKind = std::move(kind);
    Clock().origin.ageMs = ageMs;
    Clock().origin.marginMs = marginMs;
    Clock().source = std::move(source);
}

void NoteTimeAge(std::chrono::milliseconds age) {
    std::lock_guard guard(Clock().lock);
    // This is the age SetSystemTime compares with the backend's freshness bound; the one given to
    // NoteTimeSource goes only into the recorded result.
    Clock().age = age;
}

// Here unixMs is what the source showed `age` ago, not the time now. The notes for SetSystemTime
// are neither used nor cleared, and an error is returned without a notice, for the caller to
// report.
DWORD SetClockFromReading(int64_t unixMs, std::chrono::nanoseconds age, std::string source) {
    DWORD error;
    int64_t before;
    std::string name;
    bool fed = false, kept = false;
    {
        std::lock_guard guard(Clock().lock);
        ClockBackend& backend = *Clock().backend;
        // Read before the setting, since afterwards a moved clock would already show the new time
        // and the move would come out near zero.
        before = backend.NowMs();
        error = backend.SetMeasured(unixMs, age);
        name = backend.Description();
        fed = !backend.MovesClock();
        kept = backend.Kept();
    }
    if (error) return error;
    // A daemon's offset is the reading against the clock when it arrived; a moved clock's move is
    // from what it showed to the reading now.
    const int64_t ageMs = std::chrono::duration_cast<std::chrono::milliseconds>(age).count();
    const int64_t shown = unixMs + ageMs;
    if (kept) NoteClockSet(LastClockSetFile(), shown);  // the floor of later network times, as SetSystemTime
    // For a reading of 10,000 ms that is 250 ms old and a clock at 9,900, the time shown is 10,250
    // and the move 10,250 - 9,900 = 350. The offset of a fed daemon is 10,000 - 9,650, also 350.
    notice::Set(DescribeSetting(name, shown, fed ? unixMs - (before - ageMs) : shown - before, source, fed));
    return 0;
}

// Takes ownership and destroys the former backend under the lock, so no call can still be inside
// it. The pointer must not be null: the other functions use it unchecked.
void UseClock(std::unique_ptr<ClockBackend> backend) {
    std::lock_guard guard(Clock().lock);
    Clock().backend = std::move(backend);
}

ClockMade MakeVirtualClockFrom(const ClockSetting& setting) {
    // Only an absent folder is an error; an empty one gives a clock that is not kept, as it does
    // in UseVirtualClock.
    if (!setting.stateDir) return std::unexpected(std::string("no state folder for the device clock"));
    return std::make_unique<VirtualClock>(*setting.stateDir);
}

ClockMade MakeSystemClockFrom(const ClockSetting&) {
    return std::make_unique<SystemClock>();
}

void UseVirtualClock(std::string stateDir) {
    // The constructor reads the kept offset before UseClock takes the lock, so other threads do
    // not wait for the file.
    UseClock(std::make_unique<VirtualClock>(std::move(stateDir)));
}

void UseSystemClock() {
    UseClock(std::make_unique<SystemClock>());
}

void UseTimedatedClock(bool interactive) {
    UseClock(MakeTimedatedClock(interactive));
}

void UseChronyClock(std::string socketPath) {
    UseClock(MakeChronyClock(std::move(socketPath)));
}

std::string ClockDescription() {
    std::lock_guard guard(Clock().lock);
    return Clock().backend->Description();
}

std::optional<int64_t> SystemTimeToUnixMs(const SYSTEMTIME& t) {
    using namespace std::chrono;
    // The weekday field is not looked at, so a wrong one does no harm.
    if (t.wYear < kMinYear || t.wYear > kMaxYear || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 ||
        t.wMilliseconds > 999) {
        return std::nullopt;
    }
    year_month_day date{year(t.wYear), month(t.wMonth), day(t.wDay)};
    if (!date.ok()) return std::nullopt;
    int64_t days = sys_days(date).time_since_epoch().count();
    // The days are negative before 1970 while the time of day still counts forward: 1969-12-31
    // 23:59:59.999 is -86,400,000 + 86,399,999 = -1.
    return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60'000 + t.wSecond * 1000 + t.wMilliseconds;
}

SYSTEMTIME UnixMsToSystemTime(int64_t unixMs) {
    using namespace std::chrono;
    // Rounding down keeps the rest of the day from 0 to 86,399,999: -1 ms is day -1 with the rest
    // 86,399,999, the last millisecond of 1969.
    int64_t days = FloorDiv(unixMs, 86'400'000);
    int64_t rest = unixMs - days * 86'400'000;
    sys_days date{std::chrono::days(days)};
    year_month_day ymd(date);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    t.wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    t.wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    // Both sides count the weekday from Sunday as 0.
    t.wDayOfWeek = static_cast<WORD>(weekday(date).c_encoding());
    t.wHour = static_cast<WORD>(rest / 3'600'000);
    t.wMinute = static_cast<WORD>(rest / 60'000 % 60);
    t.wSecond = static_cast<WORD>(rest / 1000 % 60);
    t.wMilliseconds = static_cast<WORD>(rest % 1000);
    return t;
}

std::chrono::system_clock::time_point DeviceNow() {
    using namespace std::chrono;
    int64_t ms;
    {
        std::lock_guard guard(Clock().lock);
        ms = Clock().backend->NowMs();
    }
    using Point = system_clock::time_point;
    // Where system_clock counts nanoseconds in 64 bits it reaches only about 292 years either side
    // of 1970, while the device clock can stand in 1601 or far ahead. Comparing in milliseconds
    // first avoids an overflow in the conversion and gives the nearest end of the range instead.
    const int64_t maxMs = duration_cast<milliseconds>(Point::max().time_since_epoch()).count();
    const int64_t minMs = duration_cast<milliseconds>(Point::min().time_since_epoch()).count();
    if (ms > maxMs) return Point::max();
    if (ms < minMs) return Point::min();
    return Point(duration_cast<system_clock::duration>(milliseconds(ms)));
}

}  // namespace kalvora::kernel

BOOL SetSystemTime(const SYSTEMTIME* time) {
    using namespace kalvora::kernel;
    std::optional<int64_t> ms = time ? SystemTimeToUnixMs(*time) : std::nullopt;
    if (!ms) {
        kalvora::trace::Line("clock: refused an invalid time");
        {
            std::lock_guard guard(Clock().lock);
            // A refused time uses up its notes as well; otherwise the next setting would be
            // reported with this one's source and judged by its age.
            Clock().source.clear();
            Clock().origin = kalvora::results::ClockSetting{};
            Clock().age.reset();
        }
        kalvora::results::RecordFailure("SetSystemTime", ERROR_INVALID_PARAMETER);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error;
    int64_t before;
    std::string name, source;
    bool fed = false, kept = false;
    std::optional<ClockRefusal> refusal;
    std::optional<std::chrono::milliseconds> stale;
    kalvora::results::ClockSetting setting;
    {
        std::lock_guard guard(Clock().lock);
        ClockBackend& backend = *Clock().backend;
        // The notes are taken under the same lock as the setting, so two threads cannot both use
        // them, and they are gone even if the setting fails.
        source = std::exchange(Clock().source, std::string());
        const auto age = std::exchange(Clock().age, std::nullopt);
        setting = std::exchange(Clock().origin, kalvora::results::ClockSetting{});
        before = backend.NowMs();
        name = backend.Description();
        // A backend with a bound is not called at all for a reading older than it. With no bound,
        // or no age noted, the time goes straight to Set.
        if (const auto bound = backend.FreshnessBound(); bound && age && *age > *bound) {
            stale = *age;
            error = ERROR_TIMEOUT;
        } else {
            error = backend.Set(*ms);
        }
        fed = !backend.MovesClock();
        kept = backend.Kept();
        // Asked only after a real failure that the backend does not explain itself; a reading
        // refused for its age gets its own warning below.
        if (error && !stale && !backend.SaysWhyItFailed()) refusal = backend.CannotSet();
    }
    // The lock is released by now. The mutex is not recursive, so anything below that read the
    // clock again would block if it were still held.
    if (stale) {
        kalvora::notice::Warn("the network time was heard " + std::to_string(stale->count() / 1000) +
                              " s ago, more than the " + std::to_string(kChronyFreshness.count()) +
                              " s a reading may be old to be fed: nothing was fed");
        kalvora::trace::Line("clock: reading %lld ms old refused by %s", static_cast<long long>(stale->count()),
                             name.c_str());
    }
    // The network's zone, when the service that gave the time named one; like the source, taken by
    // this setting whatever comes of it (host/kernel/timezone.h).
    const std::string zone = TakeZoneClause();
    if (error) {
        if (refusal) kalvora::notice::Warn(refusal->reason + "; the clock is unchanged");
        kalvora::results::RecordFailure("SetSystemTime", error);
        // Set last, so that no call made while reporting can replace the value the caller fetches
        // with GetLastError.
        SetLastError(error);
        return FALSE;
    }
    // The record already carries the words, kind, age and margin from NoteTimeSource; the outcome
    // is added here. A clock set back gives a negative move.
    setting.utcMs = *ms;
    setting.movedMs = *ms - before;
    setting.clock = name;
    setting.fed = fed;
    setting.zoneText = zone;
    kalvora::results::RecordClockSetting(setting);
    if (kept) NoteClockSet(LastClockSetFile(), *ms);  // the floor of later network times
    std::string text = DescribeSetting(name, *ms, *ms - before, source, fed);
    std::string brief = DescribeSettingBriefly(name, *ms, *ms - before, setting.sourceKind, fed);
    if (!zone.empty()) {
        text += ", " + zone;
        // An empty brief text means there is none, and adding the zone alone would turn it into a
        // notice without its subject.
        if (!brief.empty()) brief += ", " + zone;
    }
    kalvora::notice::Set(std::move(text), std::move(brief));
    return TRUE;
}

void GetSystemTime(SYSTEMTIME* time) {
    using namespace kalvora::kernel;
    // A null pointer is ignored, and the clock is not read.
    if (!time) return;
    int64_t ms;
    {
        std::lock_guard guard(Clock().lock);
        ms = Clock().backend->NowMs();
    }
    *time = UnixMsToSystemTime(ms);
}
