// Preferences reader: any file is read without harm, and what the writer
// then puts out reads back as the same settings.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "audio.h"
#include "fuzz_machine.h"
#include "input.h"
#include "persistence.h"
#include "preferences.h"

namespace {

std::string g_path;

struct Settings {
    bool enabled, muted;
    int latency, volume, slot;
    std::string device;
    GBInputBinding keyboard[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
    GBInputBinding controller[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];

    bool operator==(const Settings& o) const {
        auto same = [](const GBInputBinding(&a)[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS],
                       const GBInputBinding(&b)[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS]) {
            for (int i = 0; i < GB_INPUT_ACTION_COUNT; ++i)
                for (int k = 0; k < GB_BINDING_SLOTS; ++k)
                    if (a[i][k].type != b[i][k].type || a[i][k].code != b[i][k].code) return false;
            return true;
        };
        return enabled == o.enabled && muted == o.muted && latency == o.latency && volume == o.volume &&
               slot == o.slot && device == o.device && same(keyboard, o.keyboard) && same(controller, o.controller);
    }
};

Settings current() {
    Settings s;
    s.enabled = g_audio_output_enabled;
    s.muted = g_audio_muted.load();
    s.latency = g_audio_latency_ms;
    s.volume = g_audio_volume_percent.load();
    s.slot = g_savestate_slot;
    s.device = g_audio_target_device_name;
    memcpy(s.keyboard, g_keyboard_bindings, sizeof s.keyboard);
    memcpy(s.controller, g_controller_bindings, sizeof s.controller);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // SDL's per-user folder of a home of this process's own.
    const std::string home = fuzzmachine::scratch_path("-home");
    std::filesystem::create_directories(home);
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    g_path = runtime_preferences_path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzzmachine::write_file(g_path, data, size)) return 0;
    load_runtime_preferences();
    const Settings read = current();
    if (read.volume < 0 || read.volume > 200 || read.latency <= 0 || read.slot < 0 || read.slot > 9) abort();
    if (!save_runtime_preferences()) abort();
    load_runtime_preferences();
    if (!(current() == read)) abort();
    return 0;
}
