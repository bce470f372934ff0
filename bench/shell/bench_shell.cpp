// The log's cost: appends through LogPrintfW against formatting, widening and appending to a
// plain string in the same run; drawing with 10 lines against 10 million; headless start-up;
// reading a headless script line of 16 MB against one of 32 MB.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/ui/ui.h"
#include "src/shell/input_dialog.h"
#include "src/shell/log.h"
#include "src/shell/shell.h"
#include "tests/support/process.h"
#include "tests/support/program.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One append of the log's kind of line: "Reply from 192.168.100.200, t = 12ms\r\n" is 40 units.
void PeerAppend(std::u16string& text, int i) {
    char narrow[672];
    const int n =
        std::snprintf(narrow, sizeof narrow, "Reply from 192.168.%03d.200, t = %02dms\r\n", i % 1000, i % 100);
    char16_t wide[666];
    for (int k = 0; k <= n; ++k)
        wide[k] = static_cast<unsigned char>(narrow[k]);
    text.append(wide, static_cast<size_t>(n));
}

void BM_LogPrintfW_MillionAppends(benchmark::State& state) {
    const int appends = static_cast<int>(state.range(0));
    double ours = 0, peer = 0;
    for (auto _ : state) {
        {
            kalvora::testing::ProgramLog log;
            const auto start = Clock::now();
            for (int i = 0; i < appends; ++i)
                LogPrintfW(u"Reply from 192.168.%03d.200, t = %02dms\r\n", i % 1000, i % 100);
            ours += Seconds(Clock::now() - start);
            benchmark::DoNotOptimize(log.Text().size());
        }
        std::u16string plain;
        const auto start = Clock::now();
        for (int i = 0; i < appends; ++i)
            PeerAppend(plain, i);
        peer += Seconds(Clock::now() - start);
        benchmark::DoNotOptimize(plain.size());
    }
    state.counters["ns_per_append"] = ours / static_cast<double>(state.iterations()) / appends * 1e9;
    state.counters["peer_ns_per_append"] = peer / static_cast<double>(state.iterations()) / appends * 1e9;
    state.counters["ratio_to_peer"] = ours / peer;
}
BENCHMARK(BM_LogPrintfW_MillionAppends)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);

// Drawing the main screen (title, log, soft keys) with n lines in the log: the real main dialog,
// run modally; the measurement runs while it waits for its first input.
void BM_DrawLog(benchmark::State& state) {
    const long lines = state.range(0);
    kalvora::ui::Reset();
    kalvora::testing::ScriptedPresenter presenter(44, 27);
    kalvora::ui::Attach(&presenter);
    bool measured = false;
    int visibleChars = 0;
    presenter.onRead = [&] {
        if (measured) return;
        measured = true;
        std::u16string text;
        text.reserve(static_cast<size_t>(lines) * 16);
        for (long i = 0; i < lines; ++i) {
            text += u"line ";
            for (char c : std::to_string(i))
                text += static_cast<char16_t>(c);
            text += u"\r\n";
        }
        LogPrintfW(u"");  // the log takes the focus, as every append does
        SendMessageW(GetDlgItem(g_hMainDlg, IDC_LOG), EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(text.c_str()));
        kalvora::screen::Canvas canvas(44, 27);
        for (auto _ : state) {
            kalvora::ui::Render(canvas);
            benchmark::DoNotOptimize(canvas.at(0, 1));
        }
        for (int y = 1; y < 25; ++y)
            for (int x = 0; x < 44; ++x)
                visibleChars += canvas.at(x, y).ch != U' ';
    };
    RunDialog(IDD_MAIN, MainDlgProc);
    kalvora::ui::Reset();
    state.counters["log_lines"] = static_cast<double>(lines);
    state.counters["drawn_chars"] = visibleChars;  // the frame really shows the log
}
BENCHMARK(BM_DrawLog)->Arg(10)->Arg(10000000)->Unit(benchmark::kMicrosecond);

// Headless start to an idle main screen: from exec until the program, waiting for input, has
// printed its first screen. Resident memory is read from /proc while it waits.
struct StartSample {
    double toIdleS = 0;
    long rssKb = 0;
};

StartSample StartOnce(kalvora::testing::Kalvora& k) {
    StartSample sample;
    int in[2], out[2];
    if (pipe(in) || pipe(out)) return sample;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        for (const auto& [key, v] : k.env())
            setenv(key.c_str(), v.c_str(), 1);
        execl(k.exe().c_str(), k.exe().c_str(), "--ui", "headless", nullptr);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (write(in[1], "screen\n", 7) != 7) return sample;
    std::string got;
    char buf[4096];
    while (got.find("--- end ---") == std::string::npos) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    sample.toIdleS = Seconds(Clock::now() - start);
    if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmRSS: %ld kB", &sample.rssKb) == 1) break;
        std::fclose(f);
    }
    close(in[1]);
    while (read(out[0], buf, sizeof buf) > 0) {
    }
    close(out[0]);
    waitpid(pid, nullptr, 0);
    return sample;
}

void BM_HeadlessStart(benchmark::State& state) {
    kalvora::testing::Kalvora k;
    double idleS = 0, trueS = 0;
    long rssKb = 0;
    for (auto _ : state) {
        const StartSample s = StartOnce(k);
        idleS += s.toIdleS;
        rssKb = std::max(rssKb, s.rssKb);
        auto t = kalvora::testing::RunProcess({"/bin/true"}, {}, "", std::chrono::seconds(5));
        trueS += Seconds(t.elapsed);
    }
    state.counters["start_to_idle_ms"] = idleS / static_cast<double>(state.iterations()) * 1e3;
    state.counters["bin_true_ms"] = trueS / static_cast<double>(state.iterations()) * 1e3;
    state.counters["rss_mb"] = static_cast<double>(rssKb) / 1024.0;
}
BENCHMARK(BM_HeadlessStart)->Iterations(20)->Unit(benchmark::kMillisecond);

// A headless script whose first line is long (a comment of 16 or 32 MB, then `screen`): the time
// from start to exit, less that of an empty script, should double with the line's length
// (reading linear in it), not quadruple.
double ScriptRunMs(kalvora::testing::Kalvora& k, const std::string& path) {
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) {
        auto r = k.Headless({"--script", path}, "", std::chrono::seconds(120));
        if (r.exitCode != 0 || (std::filesystem::file_size(path) > 0 && r.out.find("--- end ---") == std::string::npos))
            return -1;
        times.push_back(std::chrono::duration<double, std::milli>(r.elapsed).count());
    }
    std::sort(times.begin(), times.end());
    return times[1];
}

void BM_HeadlessLongScriptLine(benchmark::State& state) {
    kalvora::testing::Kalvora k;
    auto write = [&](const std::string& name, size_t bytes) {
        const std::string path = k.dir() / name;
        std::FILE* f = std::fopen(path.c_str(), "w");
        if (!f) return std::string();
        if (bytes > 0) {
            std::string line = "# " + std::string(bytes, 'x') + "\nscreen\n";
            std::fwrite(line.data(), 1, line.size(), f);
        }
        std::fclose(f);
        return path;
    };
    const std::string empty = write("empty", 0), mb16 = write("16mb", 16u << 20), mb32 = write("32mb", 32u << 20);
    double t0 = 0, t16 = 0, t32 = 0;
    for (auto _ : state) {
        t0 = ScriptRunMs(k, empty);
        t16 = ScriptRunMs(k, mb16);
        t32 = ScriptRunMs(k, mb32);
    }
    if (t0 < 0 || t16 < 0 || t32 < 0) return state.SkipWithError("a script run failed");
    state.counters["empty_ms"] = t0;
    state.counters["line_16MB_ms"] = t16;
    state.counters["line_32MB_ms"] = t32;
    state.counters["ratio_32_to_16"] = (t32 - t0) / (t16 - t0);  // 2 when linear, 4 when quadratic
}
BENCHMARK(BM_HeadlessLongScriptLine)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("KALVORA_BUILD_DIR", KALVORA_BUILD_DIR_DEFAULT, 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
