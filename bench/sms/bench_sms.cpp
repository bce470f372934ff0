// SMS service performance, each against a peer measured in the same run:
//  - "Get time(No SMS)" as a whole program (start, modem initialisation, query, clock, exit)
//    against `gammu getdatetime`, both on the same kalvora-modem (target: at most 0.5x);
//  - a delivery report's last byte to SmsGetMessageStatus returning with the record filled (the
//    "Msg delivered to" line is written right after it) against a bare pty round trip
//    (target: under 1 ms).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/api/sms.h"
#include "host/sms/backend.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string BuildDir() {
    const char* d = std::getenv("KALVORA_BUILD_DIR");
    return d ? d : KALVORA_DEFAULT_BUILD_DIR;
}

// mkdtemp replaces the X's of the template in place, so the array must be writable and the name is
// read back from it.
std::string TempDir() {
    char tmpl[] = "/tmp/kalvora-bench-sms-XXXXXX";
    return ::mkdtemp(tmpl) ? tmpl : "/tmp";
}

// Runs argv with `env` added, output discarded; its exit status.
int Run(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The variables are set after the fork, in the child alone, so the run of gammu with an
        // empty list still sees this process's own environment.
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        // The pointers borrow the strings of argv, which the child keeps in its own copy of memory
        // until execvp replaces it.
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that cannot be executed gives 127 and one ended by a signal gives -1, so a caller
    // testing for nonzero catches both.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// kalvora-modem running for the benchmark's life.
struct StandaloneModem {
    StandaloneModem() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[1], 1);
            const std::string exe = BuildDir() + "/kalvora-modem";
            // The network's time is the emulator's default: this machine's clock, plausible on any date.
            ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char c;
        // The first line the modem prints is the path of its pty. The parent has closed its own
        // write end by now, so a child that exits without printing causes end of file here, not an
        // endless wait, and path stays empty.
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            path += c;
        ::close(fds[0]);
    }
    ~StandaloneModem() {
        // pid is still -1 when the pipe or the fork failed, and kill(-1) would signal every
        // process this user may signal.
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    std::string path;
};

void BM_NoSmsProgramVsGammuGetdatetime(benchmark::State& state) {
    StandaloneModem modem;
    if (modem.path.empty()) {
        state.SkipWithError("kalvora-modem did not start");
        return;
    }
    const std::string dir = TempDir();
    for (const char* d : {"/run", "/config", "/state"})
        std::filesystem::create_directories(dir + d);
    ::chmod((dir + "/run").c_str(), 0700);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before gammu reads it.
    std::ofstream(dir + "/gammurc") << "[gammu]\ndevice = " << modem.path << "\nconnection = at\n";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"XDG_RUNTIME_DIR", dir + "/run"}, {"XDG_CONFIG_HOME", dir + "/config"}, {"XDG_STATE_HOME", dir + "/state"}};
    const std::vector<std::string> kalvora = {
        BuildDir() + "/kalvora", "--ui", "headless", "--modem", modem.path, "--menu", "Get time(No SMS)"};
    const std::vector<std::string> gammu = {"gammu", "-c", dir + "/gammurc", "getdatetime"};
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // The two programs take turns on the one pty and never hold it together. Run returns after
        // waitpid, so each span covers process start through exit, and t1 both ends the first and
        // starts the second.
        auto t0 = Clock::now();
        if (Run(kalvora, env) != 0) state.SkipWithError("kalvora failed");
        auto t1 = Clock::now();
        if (Run(gammu, {}) != 0) state.SkipWithError("gammu getdatetime failed");
        auto t2 = Clock::now();
        const double a = std::chrono::duration<double, std::milli>(t1 - t0).count();
        const double b = std::chrono::duration<double, std::milli>(t2 - t1).count();
        ours += a;
        theirs += b;
        // Manual time is in seconds: a run of 250 ms is passed as 0.25. Only kalvora's run counts
        // as the benchmark's time; gammu's appears in the counters.
        state.SetIterationTime(a / 1000.0);
    }
    state.counters["kalvora_ms"] = benchmark::Counter(ours, benchmark::Counter::kAvgIterations);
    state.counters["gammu_ms"] = benchmark::Counter(theirs, benchmark::Counter::kAvgIterations);
    // Both sums cover the same iterations, so their quotient equals that of the averages: 1000 ms
    // against 2500 ms gives 0.4.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_NoSmsProgramVsGammuGetdatetime)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// A modem on a pty that answers OK, takes a PDU with "+CMGS: 7", and sends a status report for
// reference 7 when told to, noting when its last byte was written.
class ReportingPeer {
public:
    ReportingPeer() {
        // Raw mode stops the line discipline from echoing the replies back and from turning \r
        // into \n; Serve relies on \r to find the end of a command.
        termios raw{};
        ::cfmakeraw(&raw);
        char name[256];
        int slave = -1;
        if (::openpty(&master_, &slave, name, &raw, nullptr) != 0) return;
        ::close(slave);
        path = name;
        // Started last, because Serve uses master_ as soon as it runs.
        thread_ = std::thread([this] { Serve(); });
    }
    ~ReportingPeer() {
        // The order matters: the flag ends the loop, the join waits for it, and only then may the
        // descriptor that the loop polls be closed.
        stop_ = true;
        thread_.join();
        ::close(master_);
    }
    void SendReport() {
        static const std::string report =
            "\r\n+CDS: 23\r\n0591515500000607089151551000031030015070400310300150904000\r\n";
        (void)!::write(master_, report.data(), report.size());
        // Taken once write has returned, so the cost of the write is not part of the latency.
        lastByte = Clock::now();
    }
    std::string path;
    // Not atomic: the sending thread writes it, and the benchmark reads it only after joining that
    // thread.
    Clock::time_point lastByte;

private:
    // Collects characters in line, across reads if a command arrives in pieces, and answers at
    // each \r or \x1a; \n is dropped.
    void Serve() {
        std::string line;
        char buf[256];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            // The 20 ms timeout bounds how long the destructor waits for stop_ to be noticed. A
            // wakeup without POLLIN, such as a hangup while nobody has the slave open, is passed
            // over.
            if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
            const ssize_t n = ::read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r' && buf[i] != '\x1a') {
                    if (buf[i] != '\n') line += buf[i];
                    continue;
                }
                std::string reply = "\r\nOK\r\n";
                // Sending takes two steps: "AT+CMGS=" ended by \r gets the prompt, then the PDU
                // ended by \x1a gets reference 7. Any other line gets a plain OK.
                if (line.starts_with("AT+CMGS=")) reply = "\r\n> ";
                if (buf[i] == '\x1a') reply = "\r\n+CMGS: 7\r\n\r\nOK\r\n";
                (void)!::write(master_, reply.data(), reply.size());
                line.clear();
            }
        }
    }
    int master_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void BM_ReportToStatus(benchmark::State& state) {
    const std::string dir = TempDir();
    ::setenv("XDG_STATE_HOME", dir.c_str(), 1);
    ReportingPeer peer;
    kalvora::sms::FixedDevice device(peer.path);
    kalvora::sms::UseDevice(&device);
    SMS_HANDLE h = nullptr;
    if (FAILED(SmsOpen(SMS_MSGTYPE_TEXT, SMS_MODE_SEND, &h, nullptr))) {
        state.SkipWithError("SmsOpen failed");
        return;
    }
    SMS_ADDRESS to{};
    // The rest of the zeroed struct ends the string, so the address is "1".
    to.ptsAddress[0] = u'1';
    const std::u16string text = u"hi";
    const TEXT_PROVIDER_SPECIFIC_DATA pd = {PS_MESSAGE_OPTION_STATUSREPORT, PS_MESSAGE_CLASS1, PSRO_NONE};
    double total = 0;
    for (auto _ : state) {
        SMS_MESSAGE_ID id = 0;
        // The text length is in bytes: "hi" is two 16-bit units, hence 4. Every message gets
        // reference 7, so each one's report is awaited before the next is sent.
        if (FAILED(SmsSendMessage(h, nullptr, &to, nullptr, reinterpret_cast<const BYTE*>(text.data()), 4,
                                  reinterpret_cast<const BYTE*>(&pd), sizeof pd, SMSDE_OPTIMAL, 0, &id))) {
            state.SkipWithError("send failed");
            break;
        }
        // The report comes while the status query waits (after its liveness probe).
        std::thread sender([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            peer.SendReport();
        });
        SMS_STATUS_INFORMATION st{};
        const HRESULT hr = SmsGetMessageStatus(h, id, &st, 5000);
        // Read before the join, so that waiting for the sender to finish is not counted.
        const auto done = Clock::now();
        // Joined before either break below, since destroying a joinable std::thread terminates the
        // program.
        sender.join();
        if (FAILED(hr)) {
            state.SkipWithError("no report");
            break;
        }
        const double s = std::chrono::duration<double>(done - peer.lastByte).count();
        total += s;
        state.SetIterationTime(s);
    }
    // The total is in seconds: 0.01 s over 50 iterations shows as 200.
    state.counters["latency_us"] = benchmark::Counter(total * 1e6, benchmark::Counter::kAvgIterations);
    // Called while device and peer still exist and before the state directory is removed.
    kalvora::sms::Shutdown();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReportToStatus)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The peer: one byte through a raw pty, master to a poll()ing reader of the slave.
void BM_PtyRoundTrip(benchmark::State& state) {
    // Without raw mode the slave would hold the byte back until a newline came, and the poll would
    // run into its timeout.
    termios raw{};
    ::cfmakeraw(&raw);
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
        state.SkipWithError("openpty failed");
        return;
    }
    char c = 'x';
    for (auto _ : state) {
        const auto t0 = Clock::now();
        (void)!::write(master, &c, 1);
        pollfd p{slave, POLLIN, 0};
        ::poll(&p, 1, 1000);
        (void)!::read(slave, &c, 1);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    ::close(master);
    ::close(slave);
}
BENCHMARK(BM_PtyRoundTrip)->Iterations(50)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
