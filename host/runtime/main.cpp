// main(): the host's options, the backends, the presenter, then the program's WinMain.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "host/api/window.h"
#include "host/kernel/clock.h"
#include "host/kernel/paths.h"
#include "host/kernel/trace.h"
#include "host/registry/registry.h"
#include "host/runtime/options.h"
#include "host/screen/headless.h"
#include "host/ui/ui.h"
#include "host/screen/terminal/terminal.h"
#include "host/sms/backend.h"
#include "host/sms/mm_backend.h"

namespace {

int Usage(const std::string& error) {
    std::fprintf(stderr, "kalvora: %s\n%s", error.c_str(), kalvora::runtime::kUsage);
    return 2;
}

// Delivers the --menu and --command actions first, then hands over to the terminal.
class Preset final : public kalvora::screen::Presenter {
public:
    Preset(std::unique_ptr<kalvora::screen::Presenter> inner, const std::vector<std::string>& actions)
        : inner_(std::move(inner)) {
        for (const auto& line : actions) {
            std::chrono::milliseconds wait{-1};
            bool dump = false;
            std::string error;
            kalvora::screen::HeadlessPresenter::ParseLine(line, pending_, wait, dump, error);
        }
    }
    kalvora::screen::Point Size() const override { return inner_->Size(); }
    void Present(const kalvora::screen::Canvas& c) override { inner_->Present(c); }
    std::optional<kalvora::screen::Input> Read(std::chrono::milliseconds timeout) override {
        if (next_ < pending_.size()) return pending_[next_++];
        return inner_->Read(timeout);
    }
    int InputFd() const override { return next_ < pending_.size() ? -1 : inner_->InputFd(); }
    void LogAppended(std::u16string_view text) override { inner_->LogAppended(text); }

private:
    std::unique_ptr<kalvora::screen::Presenter> inner_;
    std::vector<kalvora::screen::Input> pending_;
    size_t next_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    using kalvora::runtime::Options;
    std::string error;
    auto parsed = kalvora::runtime::ParseOptions(argc, argv, error);
    if (!parsed) return Usage(error);
    Options& o = *parsed;
    if (o.help) {
        std::fputs(kalvora::runtime::kUsage, stdout);
        return 0;
    }
    if (o.version) {
        std::printf("kalvora %s\n", KALVORA_VERSION);
        return 0;
    }
    if (o.ui == Options::Ui::Auto)
        o.ui = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) ? Options::Ui::Terminal : Options::Ui::Headless;

    if (o.trace && !kalvora::trace::Open(*o.trace)) return Usage("cannot write the trace file " + *o.trace);
    kalvora::registry::UseFile(o.registry ? *o.registry : kalvora::registry::DefaultPath());
    if (o.clock == Options::Clock::System) {
        kalvora::kernel::UseSystemClock();
    } else if (auto state = kalvora::kernel::StateDir()) {
        kalvora::kernel::UseVirtualClock(*state);
    } else {
        return Usage("no state folder for the device clock");
    }
    std::unique_ptr<kalvora::sms::Backend> modemManager;
    if (kalvora::sms::mm::IsChoice(o.modem)) {
        auto selector = kalvora::sms::mm::ParseChoice(o.modem);
        if (!selector) return Usage("--modem: " + selector.error());
        modemManager = kalvora::sms::mm::Make(*selector);
        kalvora::sms::Install(modemManager.get());
    } else if (auto ok = kalvora::sms::Configure(o.modem); !ok) {
        return Usage("--modem: " + ok.error());
    }

    std::unique_ptr<kalvora::screen::Presenter> presenter;
    int scriptFd = -1;
    if (o.ui == Options::Ui::Headless) {
        if (o.script && *o.script != "-") {
            scriptFd = ::open(o.script->c_str(), O_RDONLY | O_CLOEXEC);
            if (scriptFd < 0) return Usage("cannot read the script " + *o.script);
        } else if (o.script || o.actions.empty()) {
            scriptFd = STDIN_FILENO;
        }
        presenter = std::make_unique<kalvora::screen::HeadlessPresenter>(o.cols, o.rows, o.actions, scriptFd, stdout);
        kalvora::screen::HeadlessPresenter::CatchCloseSignals();
    } else {
        auto terminal = kalvora::screen::MakeTerminalPresenter();
        if (!terminal) return Usage(terminal.error());
        presenter = std::make_unique<Preset>(std::move(*terminal), o.actions);
    }

    kalvora::ui::Attach(presenter.get());
    const int code = WinMain(GetModuleHandleW(nullptr), nullptr, const_cast<LPWSTR>(u""), SW_SHOW);
    kalvora::ui::Detach();
    presenter.reset();
    kalvora::sms::Shutdown();
    kalvora::sms::Install(nullptr);
    modemManager.reset();
    if (scriptFd > STDIN_FILENO) ::close(scriptFd);
    std::fflush(stdout);
    return code;
}
