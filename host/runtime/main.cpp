// main(): the host's options, the backends, the presenter, then the program's WinMain, and the
// exit status from what the host recorded of the run (see outcome.h).

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "host/api/window.h"
#include "host/kernel/clock.h"
#include "host/kernel/mutex.h"
#include "host/kernel/notice.h"
#include "host/kernel/paths.h"
#include "host/kernel/published.h"
#include "host/kernel/results.h"
#include "host/kernel/rights.h"
#include "host/kernel/timezone.h"
#include "host/kernel/trace.h"
#include "host/kernel/visible.h"
#include "host/registry/registry.h"
#include "host/runtime/journal.h"
#include "host/runtime/modem_choice.h"
#include "host/runtime/options.h"
#include "host/runtime/outcome.h"
#include "host/runtime/report.h"
#include "host/runtime/serve.h"
#include "host/screen/headless.h"
#include "host/screen/terminal/terminal.h"
#include "host/sms/backend.h"
#include "host/sms/gnss_port.h"
#include "host/sms/mm_backend.h"
#include "host/ui/ui.h"

namespace {

int Usage(const std::string& error) {
    // The error quotes what was given: shown visibly, as all outside text is.
    std::fprintf(stderr, "kalvora: %s\n%s", kalvora::kernel::VisibleUtf8(error, false).c_str(),
                 kalvora::runtime::Usage().c_str());
    return kalvora::runtime::kExitMisuse;
}

// Hands everything to the presenter and keeps the log's lines on the way (for --json).
class Observed final : public kalvora::screen::ForwardingPresenter {
public:
    Observed(std::unique_ptr<kalvora::screen::Presenter> inner, kalvora::runtime::LogLines& lines)
        : ForwardingPresenter(std::move(inner)), lines_(lines) {}
    void LogAppended(std::u16string_view text) override {
        lines_.Append(text);
        inner().LogAppended(text);
    }

private:
    kalvora::runtime::LogLines& lines_;
};

// The --clock backend's name, a row of the clock table.
const char* ClockName(const kalvora::runtime::Options& o) {
    return o.clock ? o.clock->name : kalvora::kernel::ClockRows().front().name;
}

// The built-in emulator keeps a profile of its own: trying it never touches a real modem's
// stored number, device clock or network time.
bool IsEmulator(const std::string& modem) {
    return modem == "emulator" || modem.starts_with("emulator:");
}

// Delivers the --menu and --command actions first, then hands over to the terminal.
class Preset final : public kalvora::screen::ForwardingPresenter {
public:
    Preset(std::unique_ptr<kalvora::screen::Presenter> inner, const std::vector<std::string>& actions)
        : ForwardingPresenter(std::move(inner)) {
        for (const auto& line : actions) {
            std::chrono::milliseconds wait{-1};
            bool dump = false;
            std::string error;
            kalvora::screen::HeadlessPresenter::ParseLine(line, pending_, wait, dump, error);
        }
        kalvora::screen::MarkForMainDialog(pending_);
    }
    // One action at each wait, as the program asks for input; then the terminal's own input.
    void Connect(kalvora::kernel::EventLoop& loop, kalvora::screen::InputSink push) override {
        if (next_ >= pending_.size()) {
            inner().Connect(loop, std::move(push));
            return;
        }
        polled_.Start(
            loop,
            [this, &loop, push]() -> std::optional<kalvora::screen::Input> {
                if (next_ < pending_.size()) return pending_[next_++];
                polled_.Stop();
                inner().Connect(loop, push);
                return std::nullopt;
            },
            push);
    }
    void Disconnect() override {
        polled_.Stop();
        inner().Disconnect();
    }

private:
    std::vector<kalvora::screen::Input> pending_;
    size_t next_ = 0;
    kalvora::screen::PolledInput polled_;
};

}  // namespace

int main(int argc, char** argv) {
    using kalvora::runtime::Options;
    // File capabilities stay permitted but not effective; they are raised around the calls that need them.
    kalvora::kernel::DropEffectiveRights();
    std::string error;
    auto parsed = kalvora::runtime::ParseOptions(argc, argv, error);
    if (!parsed) return Usage(error);
    Options& o = *parsed;
    if (o.help) {
        std::fputs(kalvora::runtime::Usage().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        std::printf("kalvora %s\n", KALVORA_VERSION);
        return 0;
    }
    if (o.ui == Options::Ui::Auto && o.json) o.ui = Options::Ui::Headless;
    if (o.ui == Options::Ui::Auto) {
        o.ui = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? Options::Ui::Terminal : Options::Ui::Headless;
        // Typed at a terminal with the output piped on (kalvora | tee): say what happens instead.
        if (!o.serve && o.ui == Options::Ui::Headless && isatty(STDIN_FILENO))
            std::fputs(o.script || o.actions.empty()
                           ? "kalvora: stdout is not a terminal, so no screen is shown: headless, the log goes to "
                             "stdout and script lines are read from stdin (see --help)\n"
                           : "kalvora: stdout is not a terminal, so no screen is shown: headless, the log goes to "
                             "stdout (see --help)\n",
                       stderr);
    }

    if (o.trace && !kalvora::trace::Open(*o.trace)) return Usage("cannot write the trace file " + *o.trace);
    kalvora::kernel::TraceRights("at start-up");
    // The named mutex and the published windows live in the runtime folder: one that is not ours
    // alone is refused here, loudly, rather than failing the single-instance check in silence.
    std::string refusal = kalvora::kernel::RuntimeDirRefusal();
    if (refusal.empty()) refusal = kalvora::kernel::StateDirRefusal();
    if (!refusal.empty()) {
        std::fprintf(stderr, "kalvora: %s\n", refusal.c_str());
        kalvora::trace::Line("refused: %s", refusal.c_str());
        return 1;
    }
    std::string registryFile = o.registry ? *o.registry : kalvora::registry::DefaultPath();
    if (IsEmulator(o.modem)) {
        kalvora::kernel::UseStateProfile("emulator");
        kalvora::notice::SetTag("emulator");
        if (!o.registry) {
            auto state = kalvora::kernel::StateDir();
            registryFile = state ? *state + "/registry.reg" : std::string();
        }
    }
    kalvora::registry::UseFile(registryFile);
    kalvora::kernel::UseZoneMode(
        o.zone == Options::Zone::Set ? kalvora::kernel::ZoneMode::Set : kalvora::kernel::ZoneMode::Show,
        o.ui == Options::Ui::Terminal);
    {
        const kalvora::kernel::ClockRow& clock = o.clock ? *o.clock : kalvora::kernel::ClockRows().front();
        auto state = kalvora::kernel::StateDir();
        auto backend = clock.factory(kalvora::kernel::ClockSetting{
            o.clockParameter, state ? std::optional(*state) : std::nullopt, o.ui == Options::Ui::Terminal && !o.serve});
        if (!backend) return Usage(backend.error());
        kalvora::kernel::UseClock(std::move(*backend));
    }
    // The SMS service: through ModemManager (its backend installed in place of the modem's), or
    // the AT driver on the device --modem names.
    std::unique_ptr<kalvora::sms::Backend> modemManager;
    std::optional<kalvora::runtime::ModemDevice> modemDevice;
    if (kalvora::sms::mm::IsChoice(o.modem)) {
        auto selector = kalvora::sms::mm::ParseChoice(o.modem);
        if (!selector) return Usage("--modem: " + selector.error());
        modemManager = kalvora::sms::mm::Make(*selector);
        kalvora::sms::Install(modemManager.get());
    } else {
        auto modemChoice = kalvora::runtime::ParseModemChoice(o.modem);
        if (!modemChoice) return Usage("--modem: " + modemChoice.error());
        modemDevice.emplace(std::move(*modemChoice));
        kalvora::sms::SetGnssUse(o.gnss == kalvora::runtime::Options::Gnss::Start ? kalvora::sms::GnssUse::Start
                                 : o.gnss == kalvora::runtime::Options::Gnss::Off ? kalvora::sms::GnssUse::Off
                                                                                  : kalvora::sms::GnssUse::IfOn);
        kalvora::sms::SetGnssPort(o.gnssPort, o.gnssBaud);
        kalvora::sms::UseDevice(&*modemDevice);
    }
    struct ReleaseModem {  // on every way out, before the device source or the backend goes
        ~ReleaseModem() {
            kalvora::sms::Install(nullptr);
            kalvora::sms::Shutdown();
        }
    } releaseModem;

    if (o.serve) {
        auto kernelTime = kalvora::runtime::MakeKernelTime();
        return kalvora::runtime::Serve(o, *kernelTime);
    }

    // Where systemd gave stdout or stderr to the journal, the results go there with fields too.
    if (kalvora::runtime::StdioIsJournal()) kalvora::runtime::SendResultsToJournal(ClockName(o));
    std::unique_ptr<kalvora::screen::Presenter> presenter;
    kalvora::runtime::LogLines logLines;
    // With --json stdout is the document alone: the log's mirror and screen dumps go nowhere.
    std::FILE* mirror = stdout;
    struct CloseMirror {
        std::FILE*& f;
        ~CloseMirror() {
            if (f != stdout) std::fclose(f);
        }
    } closeMirror{mirror};
    if (o.json && !(mirror = std::fopen("/dev/null", "w"))) {
        mirror = stdout;
        return Usage("--json: cannot open /dev/null");
    }
    int scriptFd = -1;
    if (o.ui == Options::Ui::Headless) {
        if (o.script && *o.script != "-") {
            scriptFd = kalvora::runtime::OpenScript(*o.script, error);
            if (scriptFd < 0) return Usage(error);
        } else if (o.script || o.actions.empty()) {
            scriptFd = STDIN_FILENO;
        }
        presenter = std::make_unique<kalvora::screen::HeadlessPresenter>(o.cols, o.rows, o.actions, scriptFd, mirror);
        kalvora::screen::HeadlessPresenter::CatchCloseSignals();
    } else {
        auto terminal = kalvora::screen::MakeTerminalPresenter();
        if (!terminal) return Usage(terminal.error());
        // The terminal is the screen now: the host's warnings wait until it is given back.
        kalvora::notice::HoldStderr(true);
        // The first screen says how to begin; the first command takes it away.
        kalvora::notice::Set("F1 or [: Menu, F2 or ]: Help");
        presenter = std::make_unique<Preset>(std::move(*terminal), o.actions);
    }
    if (o.json) presenter = std::make_unique<Observed>(std::move(presenter), logLines);

    kalvora::ui::Attach(presenter.get());
    const int code = WinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(u""), SW_SHOW);
    kalvora::ui::Detach();
    presenter.reset();
    kalvora::notice::HoldStderr(false);
    kalvora::sms::Shutdown();
    kalvora::sms::Install(nullptr);
    modemManager.reset();
    if (scriptFd > STDIN_FILENO) ::close(scriptFd);
    std::fflush(stdout);
    if (code != 0) return code;

    using namespace kalvora::runtime;
    RunFindings findings;
    findings.failures = kalvora::results::Failures();
    findings.hostActionFailed = kalvora::ui::HostActionFailed();
    // The program handed over to a running instance when its last look at the single-instance
    // mutex found it held: it never became the instance itself.
    if (auto holder = kalvora::kernel::NamedMutexHeldElsewhere()) {
        const std::string who = *holder > 0 ? "process id " + std::to_string(*holder) : "process id unknown";
        const bool asked = kalvora::kernel::ForegroundRequestsDelivered() > 0;
        std::fprintf(stderr, "kalvora: another instance is running (%s); %s\n", who.c_str(),
                     asked ? "it was asked to come forward" : "its window could not be reached");
        findings.otherInstance = true;
    }
    // A setting the registry could not store is a failed step too (notice.h).
    if (kalvora::notice::StepFailed()) ++findings.failures;
    const ExitStatus status = ExitStatusOf(findings);
    if (o.json || o.metrics) {
        RunReport report;
        report.log = logLines.Lines();
        report.events = kalvora::results::Events();
        report.modemHash = kalvora::results::ModemHash();
        report.modemReachable = kalvora::results::ModemReachable();
        report.backend = ClockName(o);
        report.exitStatus = status;
        report.finishedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        if (o.json) {
            const std::string doc = JsonDocument(report);
            std::fwrite(doc.data(), 1, doc.size(), stdout);
            std::fflush(stdout);
        }
        if (o.metrics) {
            if (const std::string why = WriteWhole(*o.metrics, MetricsText(report)); !why.empty()) {
                std::fprintf(stderr, "kalvora: --metrics: %s\n", why.c_str());
                return status > kExitStepFailed ? status : kExitStepFailed;
            }
        }
    }
    return status;
}
