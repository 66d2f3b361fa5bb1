// The preferences file: one "key=value" line per setting, 78 lines in a
// fixed order. Reading is forgiving (a line it cannot use is skipped and
// leaves that setting as it was); writing always puts out every line.
#include "preferences.h"

#include <SDL.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "audio.h"
#include "os/file_replace.h"
#include "host.h"
#include "persistence.h"

namespace {

// Carries the audio, save-slot and input-binding globals to text and back. Loading sets defaults
// first, then splits each usable line at its first '=' and hands key and value to apply_binding or
// apply_scalar, which write the globals directly, so a refused value leaves the default or an
// earlier line's value standing. Saving reads the same globals, builds the whole text in memory
// and then replaces the file. The spellings must agree both ways: a change to a writer needs the
// same change in its parser. Parsing cuts the line buffer in place, so key and value pointers last
// until the next line is read.
constexpr const char* kFileName = "runtime_prefs.ini";
constexpr const char* kStageSuffix = ".tmp-v1";

// This limit is inclusive, while kControllerButtons is a count: key code 511 is accepted, but the
// highest accepted button is 20.
constexpr uint16_t kMaxKeyCode = 511;
constexpr uint16_t kControllerButtons = 21;

// Takes a plain char and ignores the locale; isspace would be undefined for the negative char
// values that UTF-8 bytes can have.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtol in base 10 as a 32-bit long has it: an out-of-range number
// saturates, no digits give 0.
int32_t read_int32(const char* text) {
    // long long is at least 64 bits wide, so the saturation below gives the same result whether
    // the platform's long has 32 or 64 bits.
    const long long v = strtoll(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The cast keeps the low 16 bits. Both -1 and a saturated 2147483647 become 65535, which the
// callers' range checks refuse.
uint16_t read_u16(const char* text) { return static_cast<uint16_t>(read_int32(text)); }

bool starts_with(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

// Splits off up to two ':'-separated fields in place; empty fields are
// skipped, as strtok does.
int split_two_fields(char* text, char* fields[2]) {
    // "3:+" gives the fields "3" and "+" and returns 2; "3" or "3:" returns 1. The fields point
    // into text, whose separators are overwritten with terminators.
    int n = 0;
    char* p = text;
    while (n < 2) {
        while (*p == ':') ++p;
        if (!*p) break;
        fields[n++] = p;
        while (*p && *p != ':') ++p;
        // Stepping past the new terminator lets the next round start on the following field; at
        // the end of the text p stays on the final terminator.
        if (*p) *p++ = '\0';
    }
    return n;
}

// One whole line, however long, without its line feed; false at the end of
// the file. A line read in pieces would have its tail taken as a setting.
bool read_line(FILE* f, std::string* line) {
    line->clear();
    int c;
    while ((c = getc(f)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
    // A last line without a line feed still counts, and so does an empty line in the middle; the
    // end is reported when nothing was read before EOF.
    return c != EOF || !line->empty();
}

// Anything but exactly "0" means on, including an empty value.
bool read_switch(const char* value) { return strcmp(value, "0") != 0; }

// Unknown keys match no branch and are ignored. Out-of-range numbers are treated per setting: a
// latency of 0 or less and a slot outside 0..9 are dropped, whereas a volume of 250 is lowered to
// 200.
void apply_scalar(const char* key, const char* value) {
    if (strcmp(key, "audio.enabled") == 0) {
        g_audio_output_enabled = read_switch(value);
    } else if (strcmp(key, "audio.muted") == 0) {
        g_audio_muted.store(read_switch(value), std::memory_order_release);
    } else if (strcmp(key, "audio.latency_ms") == 0) {
        const int32_t ms = read_int32(value);
        if (ms > 0) g_audio_latency_ms = ms;
    } else if (strcmp(key, "audio.volume_percent") == 0) {
        const int32_t percent = read_int32(value);
        if (percent >= 0) g_audio_volume_percent.store(percent > 200 ? 200 : percent, std::memory_order_release);
    } else if (strcmp(key, "audio.device_name") == 0) {
        g_audio_target_device_name = value;
    } else if (strcmp(key, "savestate.slot") == 0) {
        const int32_t slot = read_int32(value);
        if (slot >= 0 && slot <= 9) g_savestate_slot = slot;
    }
}

// A keyboard slot takes only "key:" codes 1..511.
bool parse_keyboard_value(const char* value, GBInputBinding* out) {
    if (strcmp(value, "none") == 0) {
        *out = {GB_BINDING_NONE, 0};
        return true;
    }
    if (!starts_with(value, "key:")) return false;
    // Text without digits reads as 0, which the lower bound refuses, so "key:" cannot bind
    // anything.
    const uint16_t code = read_u16(value + 4);
    if (code < 1 || code > kMaxKeyCode) return false;
    *out = {GB_BINDING_KEY, code};
    return true;
}

// A controller slot takes buttons below 21 and the six axes; an axis value
// without both fields empties the slot.
bool parse_controller_value(char* value, GBInputBinding* out) {
    if (strcmp(value, "none") == 0) {
        *out = {GB_BINDING_NONE, 0};
        return true;
    }
    if (starts_with(value, "button:")) {
        const uint16_t code = read_u16(value + 7);
        if (code >= kControllerButtons) return false;
        *out = {GB_BINDING_CONTROLLER_BUTTON, code};
        return true;
    }
    if (!starts_with(value, "axis:")) return false;
    char* fields[2] = {nullptr, nullptr};
    // The text after "axis:" is split, so "axis:3:+" yields axis 3 and "+", while "axis:3" has one
    // field and clears the binding. That counts as a stored value, unlike the false returned for
    // an axis out of range.
    if (split_two_fields(value + 5, fields) < 2) {
        *out = {GB_BINDING_NONE, 0};
        return true;
    }
    const uint16_t axis = read_u16(fields[0]);
    if (axis >= GB_CONTROLLER_AXES) return false;
    // Any second field other than "+" selects the negative direction.
    const bool positive = strcmp(fields[1], "+") == 0;
    *out = {positive ? GB_BINDING_CONTROLLER_AXIS_POSITIVE : GB_BINDING_CONTROLLER_AXIS_NEGATIVE, axis};
    return true;
}

// "keyboard.<action>.<slot>" or "controller.<action>.<slot>". True when the
// line stored a controller binding of toggle_port_ui.
bool apply_binding(char* key, char* value) {
    const bool keyboard = starts_with(key, "keyboard.");
    // The caller has already checked that the key starts with one of the two prefixes, so the
    // skipped length lies within the key.
    char* rest = key + (keyboard ? strlen("keyboard.") : strlen("controller."));
    // The last dot separates the slot, so an action name may itself contain dots.
    char* dot = strrchr(rest, '.');
    if (!dot) return false;
    *dot = '\0';
    const int32_t slot = read_int32(dot + 1);
    GBInputAction action;
    // The slot is checked before it indexes a table, and action is set once the name is found;
    // both must hold before the bindings are touched.
    if (slot < 0 || slot >= GB_BINDING_SLOTS || !parse_input_action_name(rest, &action)) return false;
    GBInputBinding binding;
    if (keyboard) {
        if (parse_keyboard_value(value, &binding)) g_keyboard_bindings[action][slot] = binding;
        return false;
    }
    // binding is uninitialised until the parser returns true, so a refused value must leave here
    // before the store.
    if (!parse_controller_value(value, &binding)) return false;
    g_controller_bindings[action][slot] = binding;
    return action == GB_ACTION_TOGGLE_PORT_UI;
}

void set_preference_defaults(void) {
    // g_max_speed_mode is reset along with the rest although it has no line in the file, so it is
    // off after every load.
    g_audio_output_enabled = true;
    g_audio_muted.store(false, std::memory_order_release);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100, std::memory_order_release);
    g_audio_target_device_name.clear();
    set_default_input_bindings();
    g_savestate_slot = 0;
    g_savestate_status.clear();
    g_max_speed_mode = false;
}

void append_line(std::string* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append_line(std::string* text, const char* format, ...) {
    va_list args, measure;
    va_start(args, format);
    // The first vsnprintf consumes its argument list, so measuring works on a copy and args stays
    // fresh for the real formatting.
    va_copy(measure, args);
    const int n = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (n > 0) {
        const size_t at = text->size();
        // vsnprintf also writes a terminator, hence the extra byte that the second resize removes.
        // "savestate.slot=3\n" has 17 characters: the text grows by 18, then shrinks by one.
        text->resize(at + static_cast<size_t>(n) + 1);
        vsnprintf(text->data() + at, static_cast<size_t>(n) + 1, format, args);
        text->resize(at + static_cast<size_t>(n));
    }
    va_end(args);
}

void append_bindings(std::string* text, const char* device, const GBInputBinding table[][GB_BINDING_SLOTS]) {
    char value[GB_BINDING_CONFIG_VALUE_SIZE];
    // Every action and slot gets a line, empty ones as "none". Without that line a binding the
    // user cleared would return as its default at the next load.
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a)
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            binding_to_config_value(table[a][s], value, sizeof value);
            append_line(text, "%s.%s.%d=%s\n", device, input_action_config_name(static_cast<GBInputAction>(a)), s,
                        value);
        }
}

}  // namespace

std::string runtime_preferences_path(void) {
    char* folder = SDL_GetPrefPath("vedaviri", "runtime");
    // SDL_GetPrefPath returns null on failure; the name is then used alone, relative to the
    // current directory. The text is copied before SDL_free releases it, and SDL_free accepts
    // null.
    const std::string base = folder ? folder : "";
    SDL_free(folder);
    if (base.empty()) return kFileName;
    const std::filesystem::path path = (std::filesystem::path(base) / kFileName).lexically_normal();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);  // a failure shows when the file is used
    return path.string();
}

// Leading blanks are skipped by moving the pointer and trailing ones are cut in place, so use the
// returned pointer, not the argument. Text of blanks alone becomes empty.
char* trim_ascii(char* text) {
    while (is_space(*text)) ++text;
    size_t n = strlen(text);
    while (n > 0 && is_space(text[n - 1])) --n;
    text[n] = '\0';
    return text;
}

// Searches the same names that append_bindings writes, so both directions share one table. On
// failure *out is left untouched.
bool parse_input_action_name(const char* text, GBInputAction* out) {
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a) {
        const GBInputAction action = static_cast<GBInputAction>(a);
        if (strcmp(text, input_action_config_name(action)) == 0) {
            *out = action;
            return true;
        }
    }
    return false;
}

// Writes the form that the two value parsers read: button 8 becomes "button:8", axis 3 upwards
// becomes "axis:3:+". Unknown types become "none".
void binding_to_config_value(const GBInputBinding& binding, char* out, size_t size) {
    if (!out || size == 0) return;
    const unsigned code = binding.code;
    switch (binding.type) {
        case GB_BINDING_KEY: snprintf(out, size, "key:%u", code); break;
        case GB_BINDING_CONTROLLER_BUTTON: snprintf(out, size, "button:%u", code); break;
        case GB_BINDING_CONTROLLER_AXIS_POSITIVE: snprintf(out, size, "axis:%u:+", code); break;
        case GB_BINDING_CONTROLLER_AXIS_NEGATIVE: snprintf(out, size, "axis:%u:-", code); break;
        default: snprintf(out, size, "none"); break;
    }
}

void load_runtime_preferences(void) {
    // Must come before the file is read: a missing file or absent line then means the default, not
    // what an earlier load or the menu left behind.
    set_preference_defaults();
    const std::string path = runtime_preferences_path();
    FILE* f = path.empty() ? nullptr : fopen(path.c_str(), "r");
    if (f) {
        bool port_ui_controller_stored = false;
        std::string text;
        while (read_line(f, &text)) {
            // Also removes the carriage return of a file with Windows line ends.
            char* line = trim_ascii(text.data());
            if (!*line || *line == '#') continue;
            // Splitting at the first '=' lets the value contain more of them, as a device name
            // may.
            char* eq = strchr(line, '=');
            if (!eq) continue;
            *eq = '\0';
            char* key = trim_ascii(line);
            char* value = trim_ascii(eq + 1);
            if (!*key) continue;
            // The |= below has no short circuit, so apply_binding still runs for later lines once
            // the flag is set.
            if (starts_with(key, "keyboard.") || starts_with(key, "controller."))
                port_ui_controller_stored |= apply_binding(key, value);
            else
                apply_scalar(key, value);
        }
        fclose(f);
        // Files from before the game-panel action had the right stick on
        // the menu's second slot; the stick now belongs to the panel.
        GBInputBinding& menu = g_controller_bindings[GB_ACTION_TOGGLE_MENU][1];
        // A file from save_runtime_preferences has toggle_port_ui lines, and even "none" sets the
        // flag, so a user who later puts button 8 back on the menu keeps it.
        if (!port_ui_controller_stored && menu.type == GB_BINDING_CONTROLLER_BUTTON && menu.code == 8)
            menu = {GB_BINDING_NONE, 0};
    }
    // Runs even without a file, because the defaults have replaced the bindings too.
    update_effective_joypad_state();
}

bool save_runtime_preferences(void) {
    const std::string path = runtime_preferences_path();
    if (path.empty()) return false;
    std::string text;
    append_line(&text, "audio.enabled=%d\n", g_audio_output_enabled ? 1 : 0);
    append_line(&text, "audio.muted=%d\n", g_audio_muted.load(std::memory_order_acquire) ? 1 : 0);
    append_line(&text, "audio.latency_ms=%u\n", static_cast<unsigned>(g_audio_latency_ms));
    append_line(&text, "audio.volume_percent=%u\n",
                static_cast<unsigned>(g_audio_volume_percent.load(std::memory_order_acquire)));
    // A name with a line break could not be read back as one line: the
    // file then names the default device.
    const std::string& device = g_audio_target_device_name;
    append_line(&text, "audio.device_name=%s\n", device.find('\n') == std::string::npos ? device.c_str() : "");
    append_line(&text, "savestate.slot=%d\n", g_savestate_slot);
    append_bindings(&text, "keyboard", g_keyboard_bindings);
    append_bindings(&text, "controller", g_controller_bindings);

    // The new text goes to a staged file under the suffix first, so a failed write does not cut
    // short the existing preferences.
    const GBReplaceResult r = os_replace_file(path.c_str(), kStageSuffix, text.data(), text.size());
    if (r.status != GB_REPLACE_OK) {
        fprintf(stderr, "[SDL] Failed to save runtime prefs to %s\n", path.c_str());
        return false;
    }
    return true;
}

// Drops the result; a failed replacement has already printed its line.
void save_preferences(void) { save_runtime_preferences(); }
