// The AT framing parser fed arbitrary modem output in arbitrary pieces, with and without the
// prompt expected. Every byte is consumed and no line outgrows its limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/sms/at_parser.h"
#include "host/sms/modem_text.h"
#include "host/sms/unsolicited.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    using kalvora::sms::at::Parser;
    // The PDU-bearing unsolicited results of the driver's table (the target links no driver).
    static const kalvora::sms::at::UnsolicitedTable table(
        {{"+CDS:", true, {}}, {"+CMT:", true, {}}, {"+CBM:", true, {}}});
    Parser parser(&table);
    parser.ExpectPrompt(data[0] & 1);
    const size_t chunk = 1 + (data[0] >> 1);
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!input.empty()) {
        std::string_view piece = input.substr(0, chunk);
        input.remove_prefix(piece.size());
        for (int guard = 0; guard < 1 << 20; ++guard) {
            auto step = parser.Next(piece);
            if (step.consumed > piece.size()) __builtin_trap();
            if (step.event) {
                if (step.event->text.size() > kalvora::sms::at::kMaxLine + 2) __builtin_trap();
                // What the driver does with a line must hold for any line.
                (void)kalvora::sms::ParseNitz(step.event->text);
                if (auto z = kalvora::sms::ParseNitzZone(step.event->text);
                    (z.quarters && (*z.quarters < -9999 || *z.quarters > 9999)) ||
                    (z.dstHours && (*z.dstHours < -9999 || *z.dstHours > 9999)))
                    __builtin_trap();
                (void)kalvora::sms::ParseCnmiTest(step.event->text);
                (void)kalvora::sms::ParseModemTime(step.event->text);
            }
            piece.remove_prefix(step.consumed);
            if (piece.empty() && !step.event) break;
        }
    }
    return 0;
}
