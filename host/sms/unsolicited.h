// The unsolicited results the driver knows, in one table that framing, conversation and driver
// all read: the prefix, whether a PDU line follows it in PDU mode, and the driver's handler. A
// line with a known prefix is never taken as the answer of a command that has no prefix of its
// own; a PDU-bearing one takes its PDU line with it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "host/sms/at_parser.h"

namespace kalvora::sms::at {

using Handler = std::function<void(const Event&)>;

struct Unsolicited {
    std::string_view prefix;  // "+CDS:", or a whole word such as "RING"
    bool pdu = false;         // a PDU line follows (its length is the header's last field)
    Handler handler;          // empty: known, and nothing to do
};

class UnsolicitedTable {
public:
    UnsolicitedTable() = default;
    explicit UnsolicitedTable(std::vector<Unsolicited> entries) : entries_(std::move(entries)) {}

    // The entry whose prefix starts `line`; nullptr for a line no entry knows.
    const Unsolicited* Find(std::string_view line) const;

private:
    std::vector<Unsolicited> entries_;
};

}  // namespace kalvora::sms::at
