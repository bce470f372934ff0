// The network's time as last heard (a status report's discharge time, a NITZ report, or the
// clock of a modem that follows NITZ), carried forward by CLOCK_BOOTTIME since it arrived, which
// keeps counting through suspend and cannot be set. Kept in a file of the state folder so that a
// later run of the program, in the same boot, still knows it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace kalvora::sms {

class NetworkTime {
public:
    // Nanoseconds since boot, and the boot's identity (a reading from another boot is void).
    struct Source {
        std::function<int64_t()> bootNanoseconds;
        std::function<std::string()> bootId;
    };
    static Source SystemSource();  // CLOCK_BOOTTIME and /proc/sys/kernel/random/boot_id

    // `file` empty: nothing is kept between runs.
    NetworkTime(std::string file, Source source);

    // Takes `utc` as the network's time now. It is written to the file by Flush(), so that a
    // report's arrival is not held up by the file system.
    void Learn(std::chrono::sys_time<std::chrono::milliseconds> utc);
    void Flush();
    ~NetworkTime() { Flush(); }
    NetworkTime(const NetworkTime&) = delete;
    NetworkTime& operator=(const NetworkTime&) = delete;

    struct Reading {
        std::chrono::sys_time<std::chrono::milliseconds> utc;
        std::chrono::milliseconds age;  // since it arrived
    };
    // The network's time now, if any was heard in this boot (here or by an earlier run).
    std::optional<Reading> Now();

private:
    void Load();
    void Save() const;

    std::string file_;
    Source source_;
    bool loaded_ = false;
    bool dirty_ = false;
    std::optional<std::chrono::sys_time<std::chrono::milliseconds>> utc_;
    int64_t bootNs_ = 0;
    std::string bootId_;
};

}  // namespace kalvora::sms
