// The service built without the modem emulator: "--modem emulator" is refused with a reason.
#include "host/sms/emulator_link.h"

namespace kalvora::sms {

// Empty items are dropped: "a=1,,b=2" gives "a=1" and "b=2", and an empty list gives none.
std::vector<std::string> SplitEmulatorSettings(const std::string& list) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        // The last item ends with the list; start then becomes size + 1, which ends the loop.
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Fails whatever the settings, so a caller that checks first stops here.
std::expected<void, std::string> CheckEmulatorSettings(const std::vector<std::string>&) {
    return std::unexpected("this build has no modem emulator; use --modem DEVICE");
}

std::expected<std::unique_ptr<RunningEmulator>, std::string> StartEmulator(const std::vector<std::string>&) {
    return std::unexpected("this build has no modem emulator");
}

}  // namespace kalvora::sms
