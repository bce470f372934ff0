// The network-time estimator's state file and readings fed arbitrary bytes: the first byte picks
// the identity the file is read for, the rest is the file. Whatever it holds, the reading given
// is a plausible time with a margin that is not negative, and string values in any character set
// decode without reading past their text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/gsm/at_syntax.h"
#include "host/sms/modem_text.h"
#include "host/sms/network_time.h"

using namespace kalvora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const std::string file = "/tmp/kalvora-fuzz-network-time-" + std::to_string(::getpid());
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
    }
    int64_t boot = 1'000'000'000'000;
    sms::NetworkTime t(file, {[&] { return boot; }, [] { return std::string("boot"); }});
    t.UseModem(data[0] & 1 ? "x" : "356938035643809/001010123456789");
    auto check = [&] {
        if (auto r = t.Now()) {
            if (r->margin.count() < 0 || r->age.count() < 0) __builtin_trap();
            if (!sms::NetworkTime::Plausible(r->utc - r->age - r->margin) &&
                !sms::NetworkTime::Plausible(r->utc - r->age + r->margin))
                __builtin_trap();
        }
    };
    check();
    // The same bytes as a network time report and a modem clock, learnt as the driver would.
    if (auto utc = sms::ParseNitz(body)) t.Learn(sms::TimeSource::NetworkReport, *utc);
    if (auto m = sms::ParseModemTime(body); m && m->zoneQuarters)
        t.Learn(sms::TimeSource::ModemClock, sms::UtcOf(*m, *m->zoneQuarters));
    boot += 3'600'000'000'000;
    check();
    for (auto set : {gsm::at::Charset::Ucs2, gsm::at::Charset::Hex, gsm::at::Charset::Gsm})
        (void)gsm::at::DecodeText(body, set);
    return 0;
}
