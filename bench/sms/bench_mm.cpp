// "Get time from SMSC" as a whole program (start, modem, send, report, time, clock, exit) through
// a real ModemManager (--modem mm, the emulator on a Unix socket) against the AT backend on the
// pty of the same emulator, alternately in the same run. Needs root (ModemManager on a private
// system bus, see tests/system/mm/rig.h).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/system/mm/rig.h"

namespace {

using Clock = std::chrono::steady_clock;
using kalvora::testing::mm::Rig;
using kalvora::testing::mm::RigOptions;

std::string BuildDir() {
    const char* d = std::getenv("KALVORA_BUILD_DIR");
    return d ? d : KALVORA_DEFAULT_BUILD_DIR;
}

void BM_GetTimeFromSmscModemManagerVsAt(benchmark::State& state) {
    ::setenv("KALVORA_BUILD_DIR", BuildDir().c_str(), 0);
    if (::geteuid() != 0) {
        state.SkipWithError("needs root (ModemManager on a private system bus)");
        return;
    }
    RigOptions options;
    options.emulator = "report-delay=200";
    Rig rig(options);
    if (const std::string error = rig.Start(); !error.empty()) {
        state.SkipWithError(error.substr(0, error.find('\n')).c_str());
        return;
    }
    kalvora::testing::TempDir dir;
    for (const char* d : {"run", "config/kalvora", "state"})
        std::filesystem::create_directories(dir / d);
    ::chmod((dir / "run").c_str(), 0700);
    // The stored number (+15550100): no first-time dialog and its pause.
    std::ofstream(dir / "config/kalvora/registry.reg")
        << "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Kalvora]\n"
           "\"DestPhoneNumber\"=hex:2b,00,31,00,35,00,35,00,35,00,30,00,31,00,30,00,30,00,00\n";
    const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", dir / "run"},
                                                    {"XDG_CONFIG_HOME", dir / "config"},
                                                    {"XDG_STATE_HOME", dir / "state"},
                                                    {"DBUS_SYSTEM_BUS_ADDRESS", rig.Address()}};
    auto run = [&](const std::string& modem) {
        const auto t0 = Clock::now();
        auto r = kalvora::testing::RunProcess(
            {BuildDir() + "/kalvora", "--ui", "headless", "--modem", modem, "--menu", "Get time from SMSC"}, env, "",
            std::chrono::seconds(60));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        return r.out.find("Your time has been updated") != std::string::npos ? ms : -1.0;
    };
    double mm = 0, at = 0;
    for (auto _ : state) {
        const double a = run("mm");
        const double b = run(rig.Pty());
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "the run through ModemManager failed" : "the run on the AT port failed");
            return;
        }
        mm += a;
        at += b;
        state.SetIterationTime(a / 1000.0);
    }
    state.counters["mm_ms"] = benchmark::Counter(mm, benchmark::Counter::kAvgIterations);
    state.counters["at_ms"] = benchmark::Counter(at, benchmark::Counter::kAvgIterations);
    state.counters["ratio"] = at > 0 ? mm / at : 0;
    state.counters["sms_left"] = static_cast<double>(rig.Messages().size());
}
BENCHMARK(BM_GetTimeFromSmscModemManagerVsAt)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
