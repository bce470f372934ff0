// The network's time as the host estimates it from what it heard, each reading ranked by the trust
// its source deserves: the modem's GNSS receiver while it had a fix, then a service centre's stamp
// heard in this run (a status report's discharge time, the centre's stamp of our own message),
// then a network time report (NITZ, or a vendor's last-network-time command), then a modem clock
// that follows the network. Every reading is a
// window the network's time lay in at the moment it arrived, carried forward by CLOCK_BOOTTIME,
// which keeps counting through suspend and cannot be set. Readings belong to one modem (its serial
// number and SIM) and one boot; they are kept in a file of the state folder so that a later run
// with the same modem, in the same boot, still knows them.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/gsm/nmea.h"

namespace kalvora::sms {

// Where a reading came from, in ascending trust.
enum class TimeSource : uint8_t {
    ModemClock = 0,     // AT+CCLK of a modem that follows the network
    NetworkReport = 1,  // +CTZE, +CTZV with a time, *PSUTTZ, AT+QLTS ...
    CentreStamp = 2,    // the service centre's stamp of our own message, come back to us
    StatusReport = 3,   // a status report's discharge time (and its centre stamp)
    Gnss = 4,           // the modem's GNSS receiver, with a fix (satellite time, not the network's)
};
inline constexpr int kTimeSources = 5;

class NetworkTime {
public:
    using Utc = std::chrono::sys_time<std::chrono::milliseconds>;

    // Nanoseconds since boot, and the boot's identity (a reading from another boot is void).
    struct Source {
        std::function<int64_t()> bootNanoseconds;
        std::function<std::string()> bootId;
    };
    static Source SystemSource();  // CLOCK_BOOTTIME and /proc/sys/kernel/random/boot_id

    // The days a network time may name: from the clock's floor to 15 years after it
    // (host/kernel/clock_epoch.h). A modem's factory clock (1980, 2000, 2002, 2004, 2080 ...) and
    // the years 1970 and 9999 of broken reports all fall outside. Read from the system's files at
    // each call: a clock set meanwhile raises the floor.
    static std::chrono::sys_days Earliest();
    static std::chrono::sys_days Latest();  // the last day taken
    static bool Plausible(Utc utc);

    // Clock drift allowed for since a reading arrived: 100 ppm.
    static constexpr int64_t kDriftPartsPerMillion = 100;

    // `file` empty: nothing is kept between runs.
    NetworkTime(std::string file, Source source);

    // The modem that answers now, by its identity: what was heard from another modem is
    // forgotten, and the file's readings count only when they were that same modem's.
    void UseModem(std::string identity);

    // A reading as it was heard: its source, the window the network's time lay in, and the boot
    // moment it arrived. Never one carried forward from an earlier run.
    struct Heard {
        TimeSource source;
        Utc earliest;
        std::chrono::milliseconds spread;
        int64_t atNs;
    };
    // Called with every plausible reading Learn is given from now on (whether or not it replaces
    // the one kept); empty: nobody listens.
    void OnHeard(std::function<void(const Heard&)> heard) { heard_ = std::move(heard); }

    // The boot clock now: the moment something arrived, to anchor its stamp to.
    int64_t Mark() const { return source_.bootNanoseconds(); }

    // Takes the network's time as lying in [earliest, earliest + spread] at the boot moment `at`
    // (default: now). A reading replaces the one of its source only when its margin is no larger;
    // a less trusted source never replaces a more trusted one (each source keeps its own). False,
    // and nothing learnt, for a time that is not plausible. Written to the file by Flush(), so
    // that a report's arrival is not held up by the file system.
    // `disagreement`: the reading's window was widened to cover two stamps that contradicted each
    // other by this much (a status report whose discharge time lies before its centre's stamp);
    // the reading says so.
    bool Learn(TimeSource source, Utc earliest, std::chrono::milliseconds spread = std::chrono::seconds(1),
               std::optional<int64_t> at = std::nullopt,
               std::chrono::milliseconds disagreement = std::chrono::milliseconds(0));
    // A GNSS receiver's reading that arrived at boot moment `at`: taken only when the receiver
    // says it has a fix and gives a date, after the week-rollover check (a date 1024 weeks early is
    // moved forward once) and only when the result is plausible. The satellites' time lay in
    // [reading + lag, reading + lag + spread] at `at`: `lag` is how much older than its arrival a
    // reading is at least, `spread` how much more it may be (for each way of reading it, see the
    // driver's table). A fix lost later teaches nothing: the last reading runs on, its margin
    // growing with the drift allowed for.
    struct GnssWindow {
        std::chrono::milliseconds lag{0};
        std::chrono::milliseconds spread{500};
    };
    bool LearnGnss(const gsm::nmea::Reading& reading, GnssWindow window, std::optional<int64_t> at = std::nullopt);
    void Flush();
    // The file the readings are kept in (empty: none).
    const std::string& File() const { return file_; }
    ~NetworkTime() { Flush(); }
    NetworkTime(const NetworkTime&) = delete;
    NetworkTime& operator=(const NetworkTime&) = delete;

    struct Reading {
        Utc utc;                           // the middle of the window, carried forward
        std::chrono::milliseconds age;     // since it arrived
        std::chrono::milliseconds margin;  // half the window plus the drift since
        TimeSource source;
        std::chrono::milliseconds disagreement{0};  // its stamps contradicted each other by this much
    };
    // The network's time now from the most trusted source heard for this modem in this boot (here
    // or by an earlier run), if any.
    std::optional<Reading> Now();

private:
    struct Sample {
        int64_t atNs = 0;
        Utc earliest{};
        std::chrono::milliseconds spread{};
        std::chrono::milliseconds disagreement{};  // known to this run only
    };
    std::optional<Reading> ReadingOf(const Sample& s, TimeSource source) const;
    void Load();
    void Save() const;

    std::string file_;
    Source source_;
    bool loaded_ = false;
    bool dirty_ = false;
    std::string identity_;
    std::array<std::optional<Sample>, kTimeSources> samples_;
    std::function<void(const Heard&)> heard_;
};

// A reading's source as the status row names it ("the service centre's stamp heard 3 s ago",
// "GNSS (fix 3 s ago)"), with its stamps' contradiction when they had one.
std::string DescribeReading(const NetworkTime::Reading& reading);

}  // namespace kalvora::sms
