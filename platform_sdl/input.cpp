// Input bindings, the game controller and the joypad bytes the machine reads.
#include "input.h"

#include <cctype>
#include <cstring>

#include "audio.h"
#include "gb.h"
#include "host.h"
#include "joypad_script.h"
#include "mods/port.h"
#include "persistence.h"
#include "preferences.h"

// Turns keyboard and controller state into the two active-low joypad bytes and into one-shot host
// shortcuts. The event setters mark pressed flags per action and slot;
// update_effective_joypad_state folds the first eight actions into the bytes and
// update_runtime_action_state fires the rest. Axis motion takes an extra step: the raw value is
// stored first, then update_controller_axis_binding_state derives the flags that the other two
// read. Rebinding, loading defaults and swapping the controller clear the flags they make stale,
// so a press is not left stuck on a binding that no longer exists.
const char* const g_input_action_names[GB_INPUT_ACTION_COUNT] = {
    "Right", "Left", "Up", "Down", "Game Boy A", "Game Boy B", "Select", "Start",
    "Fast Forward (Hold)", "Toggle Max Speed", "Save State", "Load State", "Previous State Slot",
    "Next State Slot", "Toggle Overlay", "Toggle Mute", "Toggle Menu", "Toggle Game Panel",
};

namespace {

// Indexed by GBInputAction, so the order has to follow the enum exactly, as it does for the
// display names above.
const char* const kActionConfigNames[GB_INPUT_ACTION_COUNT] = {
    "right", "left", "up", "down", "a", "b", "select", "start", "fast_forward", "toggle_max_speed",
    "save_state", "load_state", "previous_state_slot", "next_state_slot", "toggle_overlay", "toggle_mute",
    "toggle_menu", "toggle_port_ui",
};

// The code is an SDL scancode, because set_keyboard_binding_state compares it with the scancode of
// the key event.
constexpr GBInputBinding key(uint16_t scancode) { return {GB_BINDING_KEY, scancode}; }
constexpr GBInputBinding button(uint16_t b) { return {GB_BINDING_CONTROLLER_BUTTON, b}; }
constexpr GBInputBinding axis_pos(uint16_t a) { return {GB_BINDING_CONTROLLER_AXIS_POSITIVE, a}; }
constexpr GBInputBinding axis_neg(uint16_t a) { return {GB_BINDING_CONTROLLER_AXIS_NEGATIVE, a}; }
constexpr GBInputBinding none() { return {GB_BINDING_NONE, 0}; }

// One row per action in enum order, one column per slot. Row 0 is Right, bound to scancodes 79 and
// 7; a press of either one holds the action.
const GBInputBinding kDefaultKeyboard[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS] = {
    {key(79), key(7)},   {key(80), key(4)},  {key(82), key(26)}, {key(81), key(22)},
    {key(29), key(13)},  {key(27), key(14)}, {key(42), key(229)}, {key(40), none()},
    {key(43), none()},   {key(53), none()},  {key(62), none()},  {key(65), none()},
    {key(63), none()},   {key(64), none()},  {key(58), none()},  {key(16), none()},
    {key(67), none()},   {key(59), none()},
};

// Left and Right share axis 0 and Up and Down share axis 1, told apart only by the sign in the
// binding type. The slot, overlay and mute shortcuts start without a controller binding.
const GBInputBinding kDefaultController[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS] = {
    {button(14), axis_pos(0)}, {button(13), axis_neg(0)}, {button(11), axis_neg(1)}, {button(12), axis_pos(1)},
    {button(1), button(10)},   {button(0), button(9)},    {button(4), none()},       {button(6), none()},
    {axis_pos(5), none()},     {axis_pos(4), none()},     {button(2), none()},       {button(3), none()},
    {none(), none()},          {none(), none()},          {none(), none()},          {none(), none()},
    {button(7), none()},       {button(8), none()},
};

// An action counts as held while any source in any slot is down, so letting go of one of two bound
// keys does not release it while the other is still pressed.
bool action_held(int action) {
    for (int s = 0; s < GB_BINDING_SLOTS; ++s)
        if (g_keyboard_binding_pressed[action][s] || g_controller_button_binding_pressed[action][s] ||
            g_controller_axis_binding_pressed[action][s])
            return true;
    return false;
}

// Runs once per press, not once per poll: update_runtime_action_state latches the action
// afterwards. The toggles depend on that, since a held key would otherwise flip them at every
// update.
void run_shortcut(int action, GBContext* ctx) {
    switch (action) {
        case GB_ACTION_TOGGLE_MAX_SPEED: g_max_speed_mode = !g_max_speed_mode; break;
        case GB_ACTION_SAVE_STATE: save_savestate_slot(ctx, g_savestate_slot); break;
        case GB_ACTION_LOAD_STATE: load_savestate_slot(ctx, g_savestate_slot); break;
        case GB_ACTION_PREVIOUS_STATE_SLOT:
        case GB_ACTION_NEXT_STATE_SLOT:
            // Adding 9 modulo 10 steps back by one without going negative: slot 0 becomes 9 and
            // slot 3 becomes 12 % 10 = 2. Stepping forward from 9 wraps to 0.
            g_savestate_slot = (g_savestate_slot + (action == GB_ACTION_NEXT_STATE_SLOT ? 1 : 9)) % 10;
            // Slots are stored as 0 to 9 but shown to the user as 1 to 10.
            g_savestate_status = "Selected slot " + std::to_string(g_savestate_slot + 1);
            save_runtime_preferences();
            break;
        case GB_ACTION_TOGGLE_OVERLAY: g_show_overlay = !g_show_overlay; break;
        case GB_ACTION_TOGGLE_MUTE:
            g_audio_muted.store(!g_audio_muted.load(std::memory_order_acquire), std::memory_order_release);
            save_runtime_preferences();
            break;
        case GB_ACTION_TOGGLE_MENU: g_show_menu = !g_show_menu; break;
        case GB_ACTION_TOGGLE_PORT_UI:
            if (ctx) {
                const GBPortEvent event = {0, 1};
                rizu_port_input(ctx, &event);
            }
            break;
        default: break;  // fast_forward is a held state
    }
}

}  // namespace

GBInputBinding g_keyboard_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
GBInputBinding g_controller_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
// The three flag arrays share the [action][slot] index of the binding tables. Buttons and axes
// have separate flags because a controller slot can hold either kind.
bool g_keyboard_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
bool g_controller_button_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
bool g_controller_axis_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
// The last raw value of each axis is kept so that the flags can be worked out again after a
// rebind, without waiting for the stick to move.
int16_t g_controller_axis_values[GB_CONTROLLER_AXES];
// Latches for the shortcut actions, from GB_ACTION_FAST_FORWARD on; true means the current press
// has already been acted on.
bool g_runtime_action_pressed[GB_INPUT_ACTION_COUNT];
// Live input alone, before scripted presses are merged in. The input recorder reads these two
// bytes, so a running script is not recorded as if it were played by hand.
uint8_t g_manual_joypad_dpad = 0xFF;
uint8_t g_manual_joypad_buttons = 0xFF;
uint8_t g_script_joypad_dpad = 0xFF;
uint8_t g_script_joypad_buttons = 0xFF;

// Device, action and slot name the binding being replaced and matter only while the active flag is
// set.
bool g_binding_capture_active = false;
GBBindingCaptureDevice g_binding_capture_device = GB_CAPTURE_DEVICE_NONE;
GBInputAction g_binding_capture_action = GB_ACTION_RIGHT;
int g_binding_capture_slot = 0;

// Owned here: clear_controller_state closes the handle, and open_controller_index replaces it.
SDL_GameController* g_controller = nullptr;
SDL_GameControllerType g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
int g_controller_label_profile = 0;
std::string g_controller_name;

const char* input_action_config_name(GBInputAction action) {
    return action < GB_INPUT_ACTION_COUNT ? kActionConfigNames[action] : "unknown";
}

void set_default_input_bindings(void) {
    memcpy(g_keyboard_bindings, kDefaultKeyboard, sizeof g_keyboard_bindings);
    memcpy(g_controller_bindings, kDefaultController, sizeof g_controller_bindings);
    // The flags described the old bindings. A key held across the reset reads as released until
    // its next event; the joypad bytes keep their old value until update_effective_joypad_state
    // runs, which is why menu_reset_controls calls it next.
    memset(g_keyboard_binding_pressed, 0, sizeof g_keyboard_binding_pressed);
    memset(g_controller_button_binding_pressed, 0, sizeof g_controller_button_binding_pressed);
    memset(g_controller_axis_binding_pressed, 0, sizeof g_controller_axis_binding_pressed);
    memset(g_runtime_action_pressed, 0, sizeof g_runtime_action_pressed);
    memset(g_controller_axis_values, 0, sizeof g_controller_axis_values);
    g_fast_forward_active = false;
}

// Starts from all lines released and clears one bit per held action. Right is action 0 and gives a
// dpad byte of 0xFE; Start is action 7, so bit 7 - 4 = 3 gives a buttons byte of 0xF7. Opposite
// directions are not filtered: Right and Left together give 0xFC.
void update_effective_joypad_state(void) {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (int a = GB_ACTION_RIGHT; a <= GB_ACTION_START; ++a) {
        if (!action_held(a)) continue;
        if (a <= GB_ACTION_DOWN) dpad = static_cast<uint8_t>(dpad & ~(1u << a));
        else buttons = static_cast<uint8_t>(buttons & ~(1u << (a - GB_ACTION_A)));
    }
    g_manual_joypad_dpad = dpad;
    g_manual_joypad_buttons = buttons;
    // With active-low bytes, AND means pressed by either side: manual 0xFE and script 0xFD give
    // 0xFC.
    g_joypad_dpad = g_manual_joypad_dpad & g_script_joypad_dpad;
    g_joypad_buttons = g_manual_joypad_buttons & g_script_joypad_buttons;
}

// Rebuilds the axis flags from the stored values and the current bindings, so it has to run after
// either changes and before the joypad bytes are updated.
void update_controller_axis_binding_state(void) {
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a)
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            const GBInputBinding& b = g_controller_bindings[a][s];
            bool pressed = false;
            if (b.type == GB_BINDING_CONTROLLER_AXIS_POSITIVE || b.type == GB_BINDING_CONTROLLER_AXIS_NEGATIVE) {
                // A code beyond the stored axes reads as 0, which reaches neither threshold. For
                // valid ones 16000 is pressed and 15999 is not; the negative side begins at
                // -16000.
                const int value = b.code < GB_CONTROLLER_AXES ? g_controller_axis_values[b.code] : 0;
                pressed = b.type == GB_BINDING_CONTROLLER_AXIS_POSITIVE ? value >= GB_AXIS_THRESHOLD
                                                                         : value <= -GB_AXIS_THRESHOLD;
            }
            // Written for button and empty bindings too, which clears a flag left over from an
            // earlier axis binding in the slot.
            g_controller_axis_binding_pressed[a][s] = pressed;
        }
}

// Acts on the edge from released to held: the first update that sees an action held runs it and
// latches it, later ones skip it, and a release clears the latch for the next press.
void update_runtime_action_state(GBContext* ctx) {
    // Taken before any shortcut runs, so that a change from max speed or from fast forward shows
    // up in the comparison at the end.
    const int speed_before = effective_speed_percent();
    for (int a = GB_ACTION_FAST_FORWARD; a < GB_INPUT_ACTION_COUNT; ++a) {
        if (!action_held(a)) {
            g_runtime_action_pressed[a] = false;
            continue;
        }
        if (g_runtime_action_pressed[a]) continue;
        run_shortcut(a, ctx);
        g_runtime_action_pressed[a] = true;
    }
    // Fast forward has no case in run_shortcut; its latch doubles as the held state and drops on
    // release.
    g_fast_forward_active = g_runtime_action_pressed[GB_ACTION_FAST_FORWARD];
    if (effective_speed_percent() != speed_before) reset_audio_output_buffer(true);
}

// While an attached port captures input, new Right/Left/Up/Down and A/B
// presses go to it and the game sees nothing pressed.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t previous_dpad, uint8_t previous_buttons) {
    // Returning false leaves the joypad bytes as they are, so the game receives the input.
    if (!ctx) return false;
    GBPortStatus status;
    if (rizu_port_snapshot(&status, ctx)->capture[0] != 1) return false;
    // Indexed by joypad bit, in the order Right, Left, Up, Down; the values are the codes sent to
    // the port.
    static const uint32_t dpad_actions[4] = {5, 4, 2, 3};
    static const uint32_t button_actions[2] = {6, 7};
    for (int bit = 0; bit < 4; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit);
        // Set before and clear now is a new press in active-low terms. Going from 0xFF to 0xFE
        // sends code 5 once for bit 0; a bit clear in both bytes sends nothing.
        if ((previous_dpad & mask) && !(g_joypad_dpad & mask)) {
            const GBPortEvent event = {dpad_actions[bit], 1};
            rizu_port_input(ctx, &event);
        }
    }
    // Only bits 0 and 1, A and B, are forwarded. Select and Start do not reach the port, yet the
    // reset below hides them from the game as well.
    for (int bit = 0; bit < 2; ++bit) {
        const uint8_t mask = static_cast<uint8_t>(1u << bit);
        if ((previous_buttons & mask) && !(g_joypad_buttons & mask)) {
            const GBPortEvent event = {button_actions[bit], 1};
            rizu_port_input(ctx, &event);
        }
    }
    // Has to come after the edge checks, which read these bytes. The manual bytes stay untouched,
    // so the real button state is not lost.
    g_joypad_dpad = 0xFF;
    g_joypad_buttons = 0xFF;
    return true;
}

// An action or slot out of range, or a device of NONE, changes no binding, but the joypad bytes
// are still recomputed and the preferences saved.
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot,
                         const GBInputBinding& binding) {
    if (action < GB_INPUT_ACTION_COUNT && slot >= 0 && slot < GB_BINDING_SLOTS) {
        if (device == GB_CAPTURE_DEVICE_KEYBOARD) {
            g_keyboard_bindings[action][slot] = binding;
            // The flag belonged to the previous key. Without this, a key held while it was being
            // replaced would leave the action pressed, as its release no longer matches the slot.
            g_keyboard_binding_pressed[action][slot] = false;
        } else if (device == GB_CAPTURE_DEVICE_CONTROLLER) {
            g_controller_bindings[action][slot] = binding;
            g_controller_button_binding_pressed[action][slot] = false;
            g_controller_axis_binding_pressed[action][slot] = false;
            // Applies the stored axis values to the new binding, so a stick already past the
            // threshold counts as pressed at once.
            update_controller_axis_binding_state();
        }
    }
    update_effective_joypad_state();
    save_runtime_preferences();
}

void cancel_binding_capture(void) {
    g_binding_capture_active = false;
    g_binding_capture_device = GB_CAPTURE_DEVICE_NONE;
    g_binding_capture_slot = 0;
}

// Ends the capture whether or not one was active; only an active one assigns the binding. The
// assignment comes first because cancelling clears the device and slot it uses.
void commit_binding_capture(const GBInputBinding& binding) {
    if (g_binding_capture_active)
        assign_binding_slot(g_binding_capture_device, g_binding_capture_action, g_binding_capture_slot, binding);
    cancel_binding_capture();
}

// Visits every slot instead of stopping at the first match, so one key may drive several actions.
// It only sets flags; the joypad bytes follow at the next update.
void set_keyboard_binding_state(SDL_Scancode scancode, bool pressed) {
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a)
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            const GBInputBinding& b = g_keyboard_bindings[a][s];
            if (b.type == GB_BINDING_KEY && b.code == static_cast<uint16_t>(scancode))
                g_keyboard_binding_pressed[a][s] = pressed;
        }
}

void set_controller_button_binding_state(uint8_t btn, bool pressed) {
    for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a)
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            // The type test matters as much as the code: an empty slot has code 0, and so does the
            // button bound by default to Game Boy B.
            const GBInputBinding& b = g_controller_bindings[a][s];
            if (b.type == GB_BINDING_CONTROLLER_BUTTON && b.code == btn) g_controller_button_binding_pressed[a][s] = pressed;
        }
}

void store_controller_axis_value(uint8_t axis, int16_t value) {
    if (axis < GB_CONTROLLER_AXES) g_controller_axis_values[axis] = value;
}

void apply_joypad_interrupt_rule(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons, uint8_t new_dpad,
                                 uint8_t new_buttons) {
    gb_joypad_press_interrupt(ctx, old_dpad, old_buttons, new_dpad, new_buttons);
}

// An empty word is refused up front, since find would report it as present in any text. Null
// counts as no match, so a controller without a name can be passed in.
bool string_contains_case_insensitive(const char* text, const char* word) {
    if (!text || !word || !*text || !*word) return false;
    std::string t(text), w(word);
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    for (char& c : t) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    for (char& c : w) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return t.find(w) != std::string::npos;
}

const char* controller_type_name(SDL_GameControllerType type) {
    switch (static_cast<int>(type)) {
        case 1: return "Xbox 360";
        case 2: return "Xbox One";
        case 3: return "PlayStation 3";
        case 4: return "PlayStation 4";
        case 5: return "Nintendo Switch Pro";
        case 6: return "Virtual";
        case 7: return "PlayStation 5";
        case 8: return "Luna";
        case 9: return "Stadia";
        case 10: return "NVIDIA Shield";
        case 11: return "Joy-Con Left";
        case 12: return "Joy-Con Right";
        case 13: return "Joy-Con Pair";
        default: return "Unknown";
    }
}

// The type decides when it is a known one; otherwise the name is searched, and the first list with
// a hit wins. An unknown type named "DualSense Edge" gives 2, and a name matching nothing gives 0.
int controller_profile_for(SDL_GameControllerType type, const char* name) {
    switch (static_cast<int>(type)) {
        case 1: case 2: case 8: case 9: case 10: return 1;
        case 3: case 4: case 7: return 2;
        case 5: case 11: case 12: case 13: return 3;
        default: break;
    }
    static const char* const xbox[] = {"xbox", "xinput", "stadia", "luna", "shield", "kishi", "odin", "retroid"};
    static const char* const ps[] = {"playstation", "dualshock", "dualsense", "ps3", "ps4", "ps5"};
    static const char* const nintendo[] = {"switch", "joy-con", "joycon", "nintendo"};
    for (const char* w : xbox)
        if (string_contains_case_insensitive(name, w)) return 1;
    for (const char* w : ps)
        if (string_contains_case_insensitive(name, w)) return 2;
    for (const char* w : nintendo)
        if (string_contains_case_insensitive(name, w)) return 3;
    return 0;
}

void refresh_controller_profile(void) {
    if (!g_controller) {
        g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
        g_controller_label_profile = 0;
        g_controller_name.clear();
        return;
    }
    g_controller_type = SDL_GameControllerGetType(g_controller);
    const char* name = SDL_GameControllerName(g_controller);
    g_controller_label_profile = controller_profile_for(g_controller_type, name);
    // Never empty while a controller is open, because the menu takes an empty name to mean that
    // none is connected.
    g_controller_name = (name && *name) ? name : "Controller";
    fprintf(stderr, "[SDL] Controller: %s [%s]\n", g_controller_name.c_str(), controller_type_name(g_controller_type));
}

// A closed controller sends no more release events, so its flags and axis values are zeroed here
// and the joypad bytes recomputed. Keyboard presses survive.
void clear_controller_state(void) {
    if (g_controller) SDL_GameControllerClose(g_controller);
    g_controller = nullptr;
    memset(g_controller_button_binding_pressed, 0, sizeof g_controller_button_binding_pressed);
    memset(g_controller_axis_binding_pressed, 0, sizeof g_controller_axis_binding_pressed);
    memset(g_controller_axis_values, 0, sizeof g_controller_axis_values);
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    g_controller_label_profile = 0;
    g_controller_name.clear();
    update_effective_joypad_state();
}

// The candidate is opened and checked before the current controller is given up, so a failure
// leaves the current one working. SDL counts repeated opens of one device, so opening the active
// one again is fine too.
bool open_controller_index(int index) {
    if (index < 0 || index >= SDL_NumJoysticks() || !SDL_IsGameController(index)) return false;
    SDL_GameController* pad = SDL_GameControllerOpen(index);
    if (!pad) return false;
    // Some keyboards present themselves as game controllers.
    const char* name = SDL_GameControllerName(pad);
    if (string_contains_case_insensitive(name, "qwerty") || string_contains_case_insensitive(name, "keyboard") ||
        string_contains_case_insensitive(name, "keypad")) {
        SDL_GameControllerClose(pad);
        return false;
    }
    // Must precede the assignment, as it closes whatever g_controller points to.
    clear_controller_state();
    g_controller = pad;
    refresh_controller_profile();
    return true;
}

// Keeps a controller that is already open and moves past devices that open_controller_index
// rejects.
void open_first_available_controller(void) {
    if (g_controller) return;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
        if (open_controller_index(i)) return;
}

// SDL's instance ID, which stays with a device while it is connected, unlike the device index
// passed to open_controller_index. No controller gives -1.
int active_controller_instance_id(void) {
    if (!g_controller) return -1;
    SDL_Joystick* joy = SDL_GameControllerGetJoystick(g_controller);
    return joy ? static_cast<int>(SDL_JoystickInstanceID(joy)) : -1;
}
