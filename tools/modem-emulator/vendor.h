// The vendors' own ways to the network time, as rows of the same shape as the driver's
// (host/sms/vendor.h): the command that makes the modem's clock follow the network and its
// reports come, the time query, and the unsolicited report it sends instead of the 27.007 forms.
// A profile names its row (ProfileTraits::vendorTime); a vendor is one file in vendors/ and one
// row in vendor_rows.cpp. Internal to the emulator.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tools/modem-emulator/handlers.h"

namespace kalvora::modem {

struct VendorTimeRow {
    const char* name;    // as ProfileTraits::vendorTime names it
    const char* follow;  // the command (by handler name, "+CLTS") that makes its clock follow the network
    Handler onFollow;
    const char* query;  // its time query ("+QLTS"); its answer carries the query's own prefix
    Handler onQuery;
    // Writes its report of a network time event and returns true; false (or none): the 27.007
    // forms AT+CTZR asked for.
    bool (*report)(ModemState& state, const NetworkEvent& event, std::string& out);
};

std::span<const VendorTimeRow> VendorTimeRows();
// The row a profile names; nullptr for none.
const VendorTimeRow* VendorTimeOf(const ProfileTraits& profile);
// Every row's commands, answered by the profile's own row and as a command it lacks otherwise.
void AddVendorTimeHandlers(std::map<std::string, Handler, std::less<>>& table);

}  // namespace kalvora::modem
