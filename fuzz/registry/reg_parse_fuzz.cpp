// libFuzzer target for the .reg parser. Beyond not crashing, a document that parses must be
// written back as bytes that parse to the same text again, and a value set in it must read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/registry/reg_format.h"

using namespace kalvora::registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ParseOutcome parsed = Parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed.document) return 0;

    const std::string once = Serialize(*parsed.document);
    ParseOutcome again = Parse(once);
    if (!again.document) std::abort();
    if (Serialize(*again.document) != once) std::abort();

    const KeyPath key = {u"Software", u"Kalvora"};
    const std::vector<std::uint8_t> number = {0x2b, 0, 0x31, 0, 0x32, 0, 0};
    SetValue(*again.document, key, u"DestPhoneNumber", 3, number);
    ParseOutcome changed = Parse(Serialize(*again.document));
    if (!changed.document) std::abort();
    const Item* item = FindValue(*changed.document, key, u"DestPhoneNumber");
    if (!item || item->type != 3 || item->data != number) std::abort();
    if (!KeyExists(*changed.document, key)) std::abort();
    return 0;
}
