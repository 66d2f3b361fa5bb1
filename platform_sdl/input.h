// Input bindings, the game controller and the joypad bytes.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string>

// Declares the shared state between event handling, the binding editor, the input script and the
// joypad bytes. Bindings live in tables indexed by action and slot, with pressed flags at the same
// indices. Events change the flags or axis values, and the update functions must run afterwards
// for the machine and the shortcuts to see the change.
struct GBContext;

// Selects how the code of a binding is read; for an axis it also carries the direction.
enum GBInputBindingType : uint32_t {
    GB_BINDING_NONE = 0,
    GB_BINDING_KEY = 1,
    GB_BINDING_CONTROLLER_BUTTON = 2,
    GB_BINDING_CONTROLLER_AXIS_POSITIVE = 3,
    GB_BINDING_CONTROLLER_AXIS_NEGATIVE = 4,
};

// The code is a scancode, a button number or an axis index depending on the type, so compare both
// fields: 0 is a valid button and axis as well as the filler of an empty slot.
struct GBInputBinding {
    GBInputBindingType type;
    uint16_t code;
};

enum GBBindingCaptureDevice : uint32_t {
    GB_CAPTURE_DEVICE_NONE = 0,
    GB_CAPTURE_DEVICE_KEYBOARD = 1,
    GB_CAPTURE_DEVICE_CONTROLLER = 2,
};

// The order carries meaning. Right to Down map to dpad bits 0 to 3, A to Start to button bits 0 to
// 3, and everything from GB_ACTION_FAST_FORWARD on is a host shortcut. A new action also needs a
// row in the name and default tables.
enum GBInputAction : int {
    GB_ACTION_RIGHT,
    GB_ACTION_LEFT,
    GB_ACTION_UP,
    GB_ACTION_DOWN,
    GB_ACTION_A,
    GB_ACTION_B,
    GB_ACTION_SELECT,
    GB_ACTION_START,
    GB_ACTION_FAST_FORWARD,
    GB_ACTION_TOGGLE_MAX_SPEED,
    GB_ACTION_SAVE_STATE,
    GB_ACTION_LOAD_STATE,
    GB_ACTION_PREVIOUS_STATE_SLOT,
    GB_ACTION_NEXT_STATE_SLOT,
    GB_ACTION_TOGGLE_OVERLAY,
    GB_ACTION_TOGGLE_MUTE,
    GB_ACTION_TOGGLE_MENU,
    GB_ACTION_TOGGLE_PORT_UI,
    // Has to stay last, because it sizes the tables and ends the loops over actions.
    GB_INPUT_ACTION_COUNT,
};

// Axis values are signed 16-bit, so the threshold is a little under half of full deflection, in
// either direction.
enum { GB_BINDING_SLOTS = 2, GB_CONTROLLER_AXES = 6, GB_AXIS_THRESHOLD = 16000 };

extern const char* const g_input_action_names[GB_INPUT_ACTION_COUNT];
const char* input_action_config_name(GBInputAction action);

extern GBInputBinding g_keyboard_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern GBInputBinding g_controller_bindings[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern bool g_keyboard_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern bool g_controller_button_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern bool g_controller_axis_binding_pressed[GB_INPUT_ACTION_COUNT][GB_BINDING_SLOTS];
extern int16_t g_controller_axis_values[GB_CONTROLLER_AXES];
extern bool g_runtime_action_pressed[GB_INPUT_ACTION_COUNT];
// Active-low and free of scripted presses; 0xFF means nothing is held.
extern uint8_t g_manual_joypad_dpad;
extern uint8_t g_manual_joypad_buttons;
// Scripted presses, active-low; 0xFF while nothing is scripted.
extern uint8_t g_script_joypad_dpad;
extern uint8_t g_script_joypad_buttons;

extern bool g_binding_capture_active;
extern GBBindingCaptureDevice g_binding_capture_device;
extern GBInputAction g_binding_capture_action;
extern int g_binding_capture_slot;

extern SDL_GameController* g_controller;
extern SDL_GameControllerType g_controller_type;
extern int g_controller_label_profile;  // 0 generic, 1 Xbox, 2 PlayStation, 3 Nintendo
extern std::string g_controller_name;

void set_default_input_bindings(void);
void update_effective_joypad_state(void);
void update_controller_axis_binding_state(void);
void update_runtime_action_state(GBContext* ctx);
// Returns true when the port took the input, in which case both joypad bytes have been set to
// 0xFF.
bool dispatch_captured_port_input(GBContext* ctx, uint8_t previous_dpad, uint8_t previous_buttons);
void assign_binding_slot(GBBindingCaptureDevice device, GBInputAction action, int slot,
                         const GBInputBinding& binding);
void commit_binding_capture(const GBInputBinding& binding);
void cancel_binding_capture(void);

// Key, button and axis events outside a capture, after the fixed keys.
void set_keyboard_binding_state(SDL_Scancode scancode, bool pressed);
void set_controller_button_binding_state(uint8_t button, bool pressed);
// Stores the value only; update_controller_axis_binding_state turns it into pressed flags.
void store_controller_axis_value(uint8_t axis, int16_t value);

// Requests the joypad interrupt when a selected line went from released to
// pressed between the two pairs of active-low bytes.
void apply_joypad_interrupt_rule(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons, uint8_t new_dpad,
                                 uint8_t new_buttons);

// Takes SDL's device index, not the ID returned by active_controller_instance_id.
bool open_controller_index(int joystick_index);
void open_first_available_controller(void);
void refresh_controller_profile(void);
void clear_controller_state(void);
int active_controller_instance_id(void);
const char* controller_type_name(SDL_GameControllerType type);
bool string_contains_case_insensitive(const char* text, const char* word);
int controller_profile_for(SDL_GameControllerType type, const char* name);
