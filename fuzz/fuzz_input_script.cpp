// Input-script parser: any text is refused with a one-line explanation or
// gives entries that can be played at any cycle and frame.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "joypad_script.h"

namespace {

GBInputScriptEntry g_entries[GB_INPUT_SCRIPT_MAX_ENTRIES];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const GBInputScriptParse parsed = gb_input_script_parse(text, g_entries);
    if (parsed.status != GB_INPUT_SCRIPT_OK) {
        const std::string line = gb_input_script_error_line(text, parsed);
        // The bad entry is quoted as written, line breaks and all.
        if (line.rfind("[AUTO] Invalid input ", 0) != 0 || line.back() != '\n') abort();
        return 0;
    }
    if (parsed.count == 0 || parsed.count > GB_INPUT_SCRIPT_MAX_ENTRIES) abort();
    const std::span<const GBInputScriptEntry> script(g_entries, parsed.count);
    for (const GBInputScriptEntry& e : script) {
        if (e.duration == 0 || e.end < e.start) abort();
        for (uint64_t t : {e.start, e.end, e.start + e.duration - 1, e.end + e.duration, ~uint64_t{0}}) {
            uint8_t dpad = 0, buttons = 0;
            gb_input_script_masks(script, t, t, &dpad, &buttons);
        }
    }
    return 0;
}
