// An IPv4 address from its four parts, in network byte order, as the IP helper's records hold it.
#pragma once

#include <cstdint>
#include <cstring>

namespace kalvora::testing {

inline uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    const uint8_t bytes[4] = {a, b, c, d};
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}

}  // namespace kalvora::testing
