// ICMP answers as the sockets hand them over: raw IPv4 packets, datagram messages and error-queue
// payloads, against a fixed probe.
#include <time.h>
#include <linux/errqueue.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "host/net/icmp_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kalvora::net::icmp;
    static const uint8_t payload[64] = {0xaa, 0xaa, 0xaa, 0xaa};
    const Probe probe{0x0203000a, 0x1234, 7, std::span<const uint8_t>(payload, sizeof payload)};
    std::span<const uint8_t> bytes(data, size);
    if (auto a = MatchRaw(bytes, probe)) {
        // What a match points at lies inside the input.
        if (!a->data.empty() && (a->data.data() < data || a->data.data() + a->data.size() > data + size))
            __builtin_trap();
    }
    (void)MatchDatagram(bytes, 64, probe);
    if (size >= 2) {
        sock_extended_err error{};
        error.ee_origin = SO_EE_ORIGIN_ICMP;
        error.ee_type = data[0];
        error.ee_code = data[1];
        (void)MatchQueued(error, 0x0201000a, bytes.subspan(2), probe);
        (void)StatusOf(data[0], data[1]);
    }
    (void)Checksum(bytes);
    return 0;
}
