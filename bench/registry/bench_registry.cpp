// Cost of the registry calls against their floor, measured in the same run: a write against the
// bare crash-safe replace of the same bytes (temporary file, fsync, rename, fsync of the folder),
// a query against reading the file's bytes. The difference is the lock, the parse and the
// serialisation. Ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "host/api/registry.h"
#include "host/registry/registry.h"

namespace {

// Set once by main before any benchmark runs; the registry files and PeerReplace's temporary file
// live in this folder, which main removes at the end.
std::string g_dir;

// A registry of `values` other values beside the number, in a fresh file.
std::string Prepare(int values) {
    // The count is part of the name, so 1 gives registry-1.reg and 1000 gives registry-1000.reg.
    // Removing the file first keeps values of an earlier run of the same size out of the
    // measurement.
    std::string file = g_dir + "/registry-" + std::to_string(values) + ".reg";
    std::filesystem::remove(file);
    kalvora::registry::UseFile(file);
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kalvora", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const BYTE data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < values; ++i) {
        std::u16string name = u"Value";
        for (char c : std::to_string(i))
            name.push_back(static_cast<char16_t>(c));
        RegSetValueExW(key, name.c_str(), 0, REG_BINARY, data, sizeof data);
    }
    // Written last, so the key ends with values + 1 entries: 2 for an argument of 1, 1001 for
    // 1000.
    const BYTE number[] = {0x2b, 0, 0x31, 0, 0x32, 0, 0};
    RegSetValueExW(key, u"DestPhoneNumber", 0, REG_BINARY, number, sizeof number);
    RegCloseKey(key);
    return file;
}

// Opens, reads in chunks of up to 64 KiB until read returns no more, and closes, so PeerRead pays
// for the whole sequence on each pass.
std::string Slurp(const std::string& file) {
    std::string out;
    int fd = ::open(file.c_str(), O_RDONLY);
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

void SetValue(benchmark::State& state) {
    Prepare(static_cast<int>(state.range(0)));
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kalvora", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    BYTE number[] = {0x2b, 0, 0x31, 0, 0x32, 0, 0};
    for (auto _ : state) {
        // Changes one byte per pass, so no write carries the same data as the one before it; the
        // length stays at 7 bytes, and the BYTE wraps from 255 to 0.
        ++number[2];
        benchmark::DoNotOptimize(RegSetValueExW(key, u"DestPhoneNumber", 0, REG_BINARY, number, sizeof number));
    }
    RegCloseKey(key);
}

void PeerReplace(benchmark::State& state) {
    const std::string file = Prepare(static_cast<int>(state.range(0)));
    const std::string bytes = Slurp(file);
    // In the same folder as the target, so the rename stays within one file system and replaces
    // the file in one step. The rename consumes this name, hence O_CREAT on each pass.
    const std::string tmp = file + ".peer";
    for (auto _ : state) {
        int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
        ::fsync(fd);
        ::close(fd);
        ::rename(tmp.c_str(), file.c_str());
        // The fsync above covers the file's contents; the rename is an entry in the folder, which
        // needs its own fsync to survive a crash.
        int dir = ::open(g_dir.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(dir);
        ::close(dir);
    }
}

void QueryValue(benchmark::State& state) {
    Prepare(static_cast<int>(state.range(0)));
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Kalvora", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    BYTE buffer[510];
    for (auto _ : state) {
        // The size is both input and output in this call: capacity going in, data length coming
        // out. It must be reset each pass, or the next call would be offered only the length last
        // returned.
        DWORD size = sizeof buffer;
        benchmark::DoNotOptimize(RegQueryValueExW(key, u"DestPhoneNumber", nullptr, nullptr, buffer, &size));
    }
    RegCloseKey(key);
}

void PeerRead(benchmark::State& state) {
    const std::string file = Prepare(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(Slurp(file));
}

// The arguments here must match the "/1" and "/1000" suffixes in Finalize, which finds its pairs
// by name.
BENCHMARK(SetValue)->Arg(1)->Arg(1000);
BENCHMARK(PeerReplace)->Arg(1)->Arg(1000);
BENCHMARK(QueryValue)->Arg(1)->Arg(1000);
BENCHMARK(PeerRead)->Arg(1)->Arg(1000);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps the real time per iteration, which includes waiting for the disk in fsync, then leaves
    // the table to the base class.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const std::pair<const char*, const char*> pairs[] = {{"SetValue", "PeerReplace"}, {"QueryValue", "PeerRead"}};
        for (const auto& [ours, peer] : pairs)
            for (const char* arg : {"/1", "/1000"}) {
                // A pair with a side missing, as when a filter selects only some benchmarks,
                // prints nothing. With 300 for SetValue/1 and 200 for PeerReplace/1 the line ends
                // in 1.50.
                auto a = times_.find(std::string(ours) + arg), b = times_.find(std::string(peer) + arg);
                if (a != times_.end() && b != times_.end() && b->second > 0)
                    std::printf("ratio %s%s / %s%s = %.2f\n", ours, arg, peer, arg, a->second / b->second);
            }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char tmpl[] = "/tmp/kalvora-bench-registry-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    g_dir = tmpl;
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::filesystem::remove_all(g_dir);
    return 0;
}
