/*
 * Hands the service's emulator calls on to the modem emulator's own code, which parses the
 * settings and starts the emulator. StartEmulator parses the texts itself before it starts
 * anything, so it does not rely on an earlier CheckEmulatorSettings.
 */
#include "host/sms/emulator_link.h"

#include "tools/modem-emulator/emulator.h"
#include "tools/modem-emulator/settings.h"

namespace kalvora::sms {
namespace {

// Owns the emulator, so destroying the RunningEmulator that StartEmulator gave out destroys it
// too.
class Embedded final : public RunningEmulator {
public:
    explicit Embedded(std::unique_ptr<modem::Emulator> emulator) : emulator_(std::move(emulator)) {}
    const std::string& DevicePath() const override { return emulator_->DevicePath(); }

private:
    std::unique_ptr<modem::Emulator> emulator_;
};

}  // namespace

std::vector<std::string> SplitEmulatorSettings(const std::string& list) { return modem::SplitSettingsList(list); }

// The parsed settings are dropped; success carries no value.
std::expected<void, std::string> CheckEmulatorSettings(const std::vector<std::string>& keyValues) {
    auto s = modem::ParseSettings(keyValues);
    if (!s) return std::unexpected(s.error());
    return {};
}

std::expected<std::unique_ptr<RunningEmulator>, std::string> StartEmulator(const std::vector<std::string>& keyValues) {
    auto settings = modem::ParseSettings(keyValues);
    if (!settings) return std::unexpected(settings.error());
    auto emulator = modem::Emulator::Start(*settings);
    if (!emulator) return std::unexpected(emulator.error());
    return std::make_unique<Embedded>(std::move(*emulator));
}

}  // namespace kalvora::sms
