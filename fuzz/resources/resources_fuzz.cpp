// Feeds arbitrary bytes to the resource parsers: as a whole .res file (every record found in it
// to the parser of its type, every string of its string table looked up), and directly as a
// dialog template, a menu and a soft-key bar.
// Seeds in corpus/: the program's compiled resource file and records cut from it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "host/resources/res_file.h"
#include "host/resources/resource_module.h"
#include "host/resources/templates.h"

namespace {

void ParseAll(const uint8_t* data, size_t size) {
    if (auto d = kalvora::resources::ParseDialogTemplate(data, size)) {
        // Touch what was read so that nothing is optimised away.
        volatile size_t n = d->items.size() + d->title.size() + d->faceName.size();
        (void)n;
    }
    if (auto m = kalvora::resources::ParseMenu(data, size)) {
        volatile size_t n = m->popups.size() + m->items.size();
        (void)n;
    }
    if (auto b = kalvora::resources::ParseSoftKeyBar(data, size)) {
        volatile size_t n = b->buttons.size();
        (void)n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto read = kalvora::resources::ReadResFile(std::span<const uint8_t>(data, size));
    if (read.error && !read.entries.empty()) __builtin_trap();  // a refused file yields no records
    if (read) {
        for (const auto& e : read.entries) {
            // Every record lies inside the input.
            if (e.data.size() > size || e.offset > size - e.data.size()) __builtin_trap();
            if (!e.type.isOrdinal) continue;
            switch (e.type.ordinal) {
            case 4: (void)kalvora::resources::ParseMenu(e.data.data(), e.data.size()); break;
            case 5: (void)kalvora::resources::ParseDialogTemplate(e.data.data(), e.data.size()); break;
            case 10: (void)kalvora::resources::ParseSoftKeyBar(e.data.data(), e.data.size()); break;
            default: break;
            }
        }
    }
    // The string table as LoadStringW reads it: every block present, every slot.
    if (auto module = kalvora::resources::ResourceModule::Parse(std::span<const uint8_t>(data, size))) {
        for (const auto& e : module->Entries()) {
            if (!e.type.isOrdinal || e.type.ordinal != 6 || !e.name.isOrdinal || e.name.ordinal == 0) continue;
            for (unsigned slot = 0; slot < 16; ++slot) {
                if (auto s = module->FindString((e.name.ordinal - 1u) * 16u + slot)) {
                    if (!module->Contains(s->units) || s->ToString().size() != s->length) __builtin_trap();
                }
            }
        }
    }
    ParseAll(data, size);
    return 0;
}
