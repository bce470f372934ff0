#include <cstring>

#include "tools/modem-emulator/vendor.h"

namespace kalvora::modem {

// Each in its vendor's file.
Final SimcomLocalTimeStamp(Context& c, const Command& cmd);                             // vendors/simcom.cpp
bool SimcomTimeReport(ModemState& state, const NetworkEvent& event, std::string& out);  // vendors/simcom.cpp
Final QuectelLatestTime(Context& c, const Command& cmd);                                // vendors/quectel.cpp
Final HuaweiNetworkTime(Context& c, const Command& cmd);                                // vendors/huawei.cpp

namespace {

constexpr VendorTimeRow kVendorTimes[] = {
    {"simcom", "+CLTS", SimcomLocalTimeStamp, nullptr, nullptr, SimcomTimeReport},
    {"quectel", nullptr, nullptr, "+QLTS", QuectelLatestTime, nullptr},
    {"huawei", nullptr, nullptr, "^NWTIME", HuaweiNetworkTime, nullptr},
};

// A vendor's command: the profile's own row answers it; any other profile lacks it.
Final VendorCommand(Context& c, const Command& cmd) {
    if (const VendorTimeRow* row = VendorTimeOf(ProfileOf(c))) {
        if (row->follow && cmd.name == row->follow) return row->onFollow(c, cmd);
        if (row->query && cmd.name == row->query) return row->onQuery(c, cmd);
    }
    return Unsupported();
}

}  // namespace

std::span<const VendorTimeRow> VendorTimeRows() {
    return kVendorTimes;
}

const VendorTimeRow* VendorTimeOf(const ProfileTraits& profile) {
    if (!profile.vendorTime) return nullptr;
    for (const VendorTimeRow& row : kVendorTimes)
        if (std::strcmp(row.name, profile.vendorTime) == 0) return &row;
    return nullptr;
}

void AddVendorTimeHandlers(std::map<std::string, Handler, std::less<>>& table) {
    for (const VendorTimeRow& row : kVendorTimes) {
        if (row.follow) table[row.follow] = VendorCommand;
        if (row.query) table[row.query] = VendorCommand;
    }
}

}  // namespace kalvora::modem
