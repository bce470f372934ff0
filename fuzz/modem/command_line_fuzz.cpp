// The emulator's AT command-line reader and splitter fed arbitrary terminal bytes. The first
// byte picks where PDU text is expected, as after a "> " prompt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tools/modem-emulator/command_line.h"

using namespace kalvora::modem;

// Drives one LineReader byte by byte and aborts if a command line or PDU text exceeds its limit,
// or if a split command has an empty name; argument parsing only has to survive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    LineReader reader;
    const uint8_t promptEvery = data[0];
    size_t lines = 0;
    for (size_t i = 1; i < size; ++i) {
        auto event = reader.Feed(static_cast<char>(data[i]));
        if (!event) continue;
        switch (event->kind) {
        case LineEvent::Kind::Command: {
            if (event->text.size() > kMaxCommandLine) std::abort();
            auto commands = SplitCommandLine(event->text);
            // A line that fails to split is acceptable input and still counts towards the next
            // prompt below.
            if (commands) {
                for (const Command& command : *commands) {
                    if (command.name.empty()) std::abort();
                    for (const std::string& arg : SplitFields(command.args)) {
                        (void)Unquote(arg);
                        (void)ParseInt(arg);
                    }
                }
            }
            if (promptEvery && ++lines % promptEvery == 0) reader.ExpectPdu();
            break;
        }
        case LineEvent::Kind::Pdu:
            if (event->text.size() > kMaxPduText) std::abort();
            break;
        default: break;
        }
    }
    return 0;
}
