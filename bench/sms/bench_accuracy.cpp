// How right "Get time from SMSC" sets the clock. The emulator's network clock is offset from the
// host's by a known, odd amount (so that the two cannot agree by accident) and is known to the
// millisecond; for report delays from 0.3 s to 10 s and +CMGS answers delayed 0 to 2 s, the
// driver sends our message, takes its status report and gives the network's time with its margin
// (what SmsGetTime answers). The error is that time against the emulator's clock at the same
// moment. Goal: median at most 0.5 s, worst at most 1.5 s, every error within the margin given.
//
// Then the GNSS rows: a Quectel and a SIM7600 whose receivers have their fix, the network a
// minute off and the receivers' clocks 0 or +-137 ms off true time, read at phases spread over
// the receiver's second. The error is the time given against the emulator's true time. Goal:
// median at most 0.5 s, worst at most 1 s, every error less the receiver's offset within the
// margin given.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/sms/modem.h"
#include "tools/modem-emulator/emulator.h"

namespace {

using namespace std::chrono_literals;
using kalvora::sms::Modem;
using kalvora::sms::NetworkTime;

struct Result {
    long reportMs, submitMs;
    double errorS, marginS;
};

std::optional<Result> Measure(long reportMs, long submitMs, long offsetMs) {
    auto settings = kalvora::modem::ParseSettings(
        {"report-delay=" + std::to_string(reportMs), "submit-delay=" + std::to_string(submitMs),
         "network-offset=" + std::to_string(offsetMs), "cclk=factory", "nitz=off", "echo=off"});
    if (!settings) return std::nullopt;
    auto emulator = kalvora::modem::Emulator::Start(*settings);
    if (!emulator) return std::nullopt;
    NetworkTime time("", NetworkTime::SystemSource());
    auto port = kalvora::sms::Port::Open((*emulator)->DevicePath(), 115200);
    if (!port) return std::nullopt;
    auto modem = Modem::Start(std::move(*port), time);
    if (!modem) return std::nullopt;
    kalvora::sms::pdu::Submit submit;
    submit.destination = *kalvora::sms::pdu::ParseNumber("+15550100");
    submit.statusReportRequest = true;
    submit.coding.messageClass = 1;
    submit.text = u"Message from Kalvora. Time updated.";
    auto ref = (*modem)->Send(submit);
    if (!ref) return std::nullopt;
    if (!(*modem)->WaitReport(*ref, kalvora::sms::SteadyClock().Now() + 25s)) return std::nullopt;
    auto reading = time.Now();
    const auto truth = (*emulator)->NetworkClock();
    if (!reading) return std::nullopt;
    const double error = std::chrono::duration<double>(reading->utc - truth).count();
    return Result{reportMs, submitMs, error, std::chrono::duration<double>(reading->margin).count()};
}

struct GnssResult {
    double errorS, marginS, offsetS;
};

std::optional<GnssResult> MeasureGnss(const std::string& profile, long offsetMs, long phaseMs) {
    auto settings = kalvora::modem::ParseSettings({"profile=" + profile, "network-offset=60000", "gnss=fix-after:0",
                                                   "gnss-offset=" + std::to_string(offsetMs), "echo=off"});
    if (!settings) return std::nullopt;
    auto emulator = kalvora::modem::Emulator::Start(*settings);
    if (!emulator) return std::nullopt;
    NetworkTime time("", NetworkTime::SystemSource());
    auto port = kalvora::sms::Port::Open((*emulator)->DevicePath(), 115200);
    if (!port) return std::nullopt;
    auto modem = Modem::Start(std::move(*port), time);
    if (!modem) return std::nullopt;
    // The reading is taken at a phase of the receiver's second of our choosing.
    const auto now = (*emulator)->TrueClock() + std::chrono::milliseconds(offsetMs);
    const auto into = now - std::chrono::floor<std::chrono::seconds>(now);
    std::this_thread::sleep_for(std::chrono::milliseconds((phaseMs - into.count() + 2000) % 1000));
    (*modem)->RefreshTime();
    auto reading = time.Now();
    const auto truth = (*emulator)->TrueClock();
    if (!reading || reading->source != kalvora::sms::TimeSource::Gnss) return std::nullopt;
    return GnssResult{std::chrono::duration<double>(reading->utc - truth).count(),
                      std::chrono::duration<double>(reading->margin).count(), offsetMs / 1000.0};
}

// The GNSS rows; true when their goal is met.
bool GnssRows() {
    std::vector<double> abs;
    int failed = 0;
    bool covered = true;
    for (const char* profile : {"quectel", "sim7600"})
        for (long offset : {0L, 137L, -137L})
            for (long phase : {50L, 300L, 550L, 800L}) {
                auto r = MeasureGnss(profile, offset, phase);
                if (!r) {
                    std::printf("GNSS %-8s offset %+4ld ms, phase %3ld ms: no GNSS time\n", profile, offset, phase);
                    ++failed;
                    continue;
                }
                const bool within = std::fabs(r->errorS - r->offsetS) <= r->marginS;
                std::printf("GNSS %-8s offset %+4ld ms, phase %3ld ms: error %+6.3f s, margin %.3f s%s\n", profile,
                            offset, phase, r->errorS, r->marginS, within ? "" : "  OUTSIDE THE MARGIN");
                covered = covered && within;
                abs.push_back(std::fabs(r->errorS));
            }
    if (abs.empty()) return false;
    std::sort(abs.begin(), abs.end());
    const double median = abs.size() % 2 ? abs[abs.size() / 2] : (abs[abs.size() / 2 - 1] + abs[abs.size() / 2]) / 2;
    std::printf("GNSS runs %zu (failed %d): median |error| %.3f s, worst %.3f s, margin covers every error: %s\n",
                abs.size(), failed, median, abs.back(), covered ? "yes" : "no");
    const bool met = failed == 0 && median <= 0.5 && abs.back() <= 1.0 && covered;
    std::printf("GNSS goal (median <= 0.5 s, worst <= 1 s, covered): %s\n", met ? "met" : "NOT met");
    return met;
}

}  // namespace

int main() {
    // The network 3 h 17 min 12.345 s ahead of the host, then behind it by 41.789 s.
    const long offsets[] = {11'832'345, -41'789};
    std::vector<Result> results;
    int failed = 0;
    for (long offset : offsets)
        for (long report : {300L, 1000L, 2500L, 5000L, 10000L})
            for (long submit : {0L, 500L, 1000L, 2000L}) {
                auto r = Measure(report, submit, offset);
                if (!r) {
                    std::printf("report %5ld ms, answer %4ld ms: no time\n", report, submit);
                    ++failed;
                    continue;
                }
                std::printf("report %5ld ms, answer %4ld ms, offset %+9ld ms: error %+6.3f s, margin %.3f s%s\n",
                            report, submit, offset, r->errorS, r->marginS,
                            std::fabs(r->errorS) <= r->marginS ? "" : "  OUTSIDE THE MARGIN");
                results.push_back(*r);
            }
    if (results.empty()) return 1;
    std::vector<double> abs;
    bool covered = true;
    for (const Result& r : results) {
        abs.push_back(std::fabs(r.errorS));
        covered = covered && std::fabs(r.errorS) <= r.marginS;
    }
    std::sort(abs.begin(), abs.end());
    const double median = abs.size() % 2 ? abs[abs.size() / 2] : (abs[abs.size() / 2 - 1] + abs[abs.size() / 2]) / 2;
    std::printf("runs %zu (failed %d): median |error| %.3f s, worst %.3f s, margin covers every error: %s\n",
                results.size(), failed, median, abs.back(), covered ? "yes" : "no");
    const bool met = failed == 0 && median <= 0.5 && abs.back() <= 1.5 && covered;
    std::printf("goal (median <= 0.5 s, worst <= 1.5 s, covered): %s\n", met ? "met" : "NOT met");
    const bool gnssMet = GnssRows();
    return met && gnssMet ? 0 : 1;
}
