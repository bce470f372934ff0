// --modem: which modem the SMS service talks to, and the device source that serves it. The
// runtime composes the service here: host/sms opens whatever device it is handed and knows
// nothing of the emulator.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/sms/backend.h"

namespace kalvora::modem {
class Emulator;
}

namespace kalvora::runtime {

struct ModemChoice {
    enum class Kind { Emulator, Device } kind = Kind::Emulator;
    std::vector<std::string> emulatorSettings;  // Emulator: its key=value texts
    std::string device;                         // Device: the path
    int baud = 115200;                          // Device
};

// "emulator" or "emulator:key=value,..." runs the built-in modem emulator; "DEVICE" or
// "DEVICE@BAUD" opens a serial device (115200 baud by default). Only checks the text (and the
// emulator's settings): nothing is opened or started. An error names what is wrong.
std::expected<ModemChoice, std::string> ParseModemChoice(std::string_view text);

// The device of a choice, as the SMS service asks for it: the device itself, or the pty of the
// built-in emulator, started on the first request and stopped when this source is destroyed.
class ModemDevice final : public sms::DeviceSource {
public:
    explicit ModemDevice(ModemChoice choice);
    ~ModemDevice() override;
    ModemDevice(const ModemDevice&) = delete;
    ModemDevice& operator=(const ModemDevice&) = delete;

    std::expected<Device, std::string> Find() override;

private:
    ModemChoice choice_;
    std::unique_ptr<modem::Emulator> emulator_;
};

}  // namespace kalvora::runtime
