/*
 * Turns the --modem text into a checked choice, then serves that choice as a device path and baud
 * rate. A bad text is reported while parsing, before Find() is ever asked for a device.
 */
#include "host/runtime/modem_choice.h"

#include "host/sms/port.h"
#include "tools/modem-emulator/emulator.h"
#include "tools/modem-emulator/settings.h"

namespace kalvora::runtime {

std::expected<ModemChoice, std::string> ParseModemChoice(std::string_view text) {
    ModemChoice c;
    if (text == "emulator" || text.starts_with("emulator:")) {
        // The 9 skips "emulator:", so "emulator:a=1" leaves "a=1" to be split.
        if (text != "emulator") c.emulatorSettings = modem::SplitSettingsList(std::string(text.substr(9)));
        if (auto s = modem::ParseSettings(c.emulatorSettings); !s) return std::unexpected(s.error());
        return c;
    }
    c.kind = ModemChoice::Kind::Device;
    std::string_view path = text;
    // The last @ splits, so a path that itself holds one needs an explicit rate: "/dev/a@b@9600"
    // gives "/dev/a@b" and 9600.
    if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
        path = text.substr(0, at);
        const std::string b(text.substr(at + 1));
        // Length and digits are checked before std::stoi, which throws on other text or overflow;
        // eight digits always fit an int.
        if (b.empty() || b.size() > 8 || b.find_first_not_of("0123456789") != std::string::npos ||
            !sms::KnownBaud(std::stoi(b)))
            return std::unexpected("unknown baud rate \"" + b + "\"");
        c.baud = std::stoi(b);
    }
    if (path.empty()) return std::unexpected("no modem device given");
    c.device = std::string(path);
    return c;
}

ModemDevice::ModemDevice(ModemChoice choice) : choice_(std::move(choice)) {}

// Defined here because destroying the unique_ptr needs the complete Emulator type, which the
// header only declares.
ModemDevice::~ModemDevice() = default;

std::expected<sms::DeviceSource::Device, std::string> ModemDevice::Find() {
    if (choice_.kind == ModemChoice::Kind::Device) return Device{choice_.device, choice_.baud};
    // A failed start leaves emulator_ empty, so the next call tries again.
    if (!emulator_) {
        auto settings = modem::ParseSettings(choice_.emulatorSettings);
        if (!settings) return std::unexpected("emulator: " + settings.error());
        auto started = modem::Emulator::Start(*settings);
        if (!started) return std::unexpected("emulator: " + started.error());
        emulator_ = std::move(*started);
    }
    return Device{emulator_->DevicePath(), 115200};
}

}  // namespace kalvora::runtime
