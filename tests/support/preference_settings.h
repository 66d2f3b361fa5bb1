// Every setting the preferences file holds, taken from the host's globals,
// and a readable list of how two such sets differ.
#pragma once

#include <cstring>
#include <sstream>
#include <string>

#include "audio.h"
#include "input.h"
#include "persistence.h"
#include "preferences.h"

namespace prefsettings {

// Every setting the file holds.
struct Settings {
    bool enabled = true;
    bool muted = false;
    int latency = 80;
    int volume = 100;
    std::string device;
    int slot = 0;
    // The tables are held by value, so a snapshot stays as it was when the globals change later.
    GBInputBinding keyboard[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS] = {};
    GBInputBinding controller[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS] = {};
};

// The globals are read one after another, not in a single atomic step, so take a snapshot while
// nothing else is changing the settings.
inline Settings current_settings() {
    Settings s;
    s.enabled = g_audio_output_enabled;
    s.muted = g_audio_muted.load();
    s.latency = g_audio_latency_ms;
    s.volume = g_audio_volume_percent.load();
    s.device = g_audio_target_device_name;
    s.slot = g_savestate_slot;
    // Copies the whole table at once, which relies on the global having the same dimensions as the
    // member.
    memcpy(s.keyboard, g_keyboard_bindings, sizeof s.keyboard);
    memcpy(s.controller, g_controller_bindings, sizeof s.controller);
    return s;
}

// Bindings are compared through their config text, so two that would be written alike count as
// equal whatever their raw fields hold.
inline std::string binding_text(const GBInputBinding& b) {
    char v[GB_BINDING_CONFIG_VALUE_SIZE];
    binding_to_config_value(b, v, sizeof v);
    return v;
}

// The fields that differ, one per line; empty when both are alike.
inline std::string differences(const Settings& want, const Settings& got) {
    // The wanted value comes first and flags print as 1 or 0: "muted 0 != 1".
    std::ostringstream d;
    if (want.enabled != got.enabled) d << "enabled " << want.enabled << " != " << got.enabled << "\n";
    if (want.muted != got.muted) d << "muted " << want.muted << " != " << got.muted << "\n";
    if (want.latency != got.latency) d << "latency " << want.latency << " != " << got.latency << "\n";
    if (want.volume != got.volume) d << "volume " << want.volume << " != " << got.volume << "\n";
    if (want.device != got.device) d << "device '" << want.device << "' != '" << got.device << "'\n";
    if (want.slot != got.slot) d << "slot " << want.slot << " != " << got.slot << "\n";
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a)
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            // The config name and slot number locate a difference, as in "keyboard.", the name,
            // then ".0" for the first slot.
            const char* name = input_action_config_name(static_cast<GBInputAction>(a));
            const std::string wk = binding_text(want.keyboard[a][s]), gk = binding_text(got.keyboard[a][s]);
            const std::string wc = binding_text(want.controller[a][s]), gc = binding_text(got.controller[a][s]);
            if (wk != gk) d << "keyboard." << name << "." << s << " " << wk << " != " << gk << "\n";
            if (wc != gc) d << "controller." << name << "." << s << " " << wc << " != " << gc << "\n";
        }
    return d.str();
}

}  // namespace prefsettings
