// The built-in modem emulator, as the SMS service starts it for "--modem emulator[:...]". Kept
// behind this seam so that the service builds without the emulator too (it then says so).
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace kalvora::sms {

class RunningEmulator {
public:
    virtual ~RunningEmulator() = default;
    // The pseudo-terminal the emulator serves.
    virtual const std::string& DevicePath() const = 0;
};

// "a=1,b=2" as its key=value texts.
std::vector<std::string> SplitEmulatorSettings(const std::string& list);
// Checks the settings without starting anything; the error names the offending key.
std::expected<void, std::string> CheckEmulatorSettings(const std::vector<std::string>& keyValues);
// Starts an emulator serving on its own thread until the result is destroyed.
std::expected<std::unique_ptr<RunningEmulator>, std::string> StartEmulator(const std::vector<std::string>& keyValues);

}  // namespace kalvora::sms
