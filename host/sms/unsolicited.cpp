/*
 * Looks a line up by prefix in table order, so the earliest match wins.
 */
#include "host/sms/unsolicited.h"

namespace kalvora::sms::at {

const Unsolicited* UnsolicitedTable::Find(std::string_view line) const {
    for (const Unsolicited& u : entries_)
        if (line.starts_with(u.prefix)) return &u;
    return nullptr;
}

}  // namespace kalvora::sms::at
