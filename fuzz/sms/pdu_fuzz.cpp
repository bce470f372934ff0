// The PDU decoders fed arbitrary hex (the first byte picks the announced TPDU length); whatever
// decodes must encode again and decode to the same fields.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "host/gsm/pdu.h"

namespace pdu = kalvora::gsm::pdu;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::optional<size_t> length = data[0] == 0 ? std::nullopt : std::optional<size_t>(data[0]);
    const std::string hex = pdu::ToHex(std::span<const uint8_t>(data + 1, size - 1));

    if (auto r = pdu::DecodeStatusReport(hex, length)) {
        (void)pdu::ToUtc(r->dischargeTime);
        if (auto e = pdu::EncodeStatusReport(*r)) {
            auto again = pdu::DecodeStatusReport(e->hex);
            if (!again || again->reference != r->reference || again->status != r->status ||
                again->dischargeTime != r->dischargeTime)
                __builtin_trap();
        }
    }
    if (auto d = pdu::DecodeDeliver(hex, length)) (void)pdu::EncodeDeliver(*d);
    if (auto s = pdu::DecodeSubmit(hex, length)) {
        if (auto e = pdu::EncodeSubmit(*s)) {
            auto again = pdu::DecodeSubmit(e->hex);
            if (!again || again->text != s->text || again->destination.text != s->destination.text) __builtin_trap();
        }
    }
    (void)pdu::PeekKind(hex, true, length);
    // Raw text as hex digits too: odd lengths and non-hex characters.
    (void)pdu::DecodeStatusReport(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
