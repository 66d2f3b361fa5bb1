// Bindings to joypad bytes, shortcut rising edges and the joypad interrupt.
#include <gtest/gtest.h>

#include "audio.h"
#include "host_fixture.h"
#include "persistence.h"

namespace {

using Bindings = InputFixture;

// Joypad bytes are active low: a pressed input clears its bit and 0xFF means nothing is held.
// Right clears bit 0 of the direction byte (0xFE), Left bit 1, Up bit 2 and Down bit 3 (0xF7).
// Most actions have two default keys, so both are tried, and Q stands for an unbound key that must
// change neither byte.
TEST_F(Bindings, DefaultKeysDriveTheJoypadBytes) {
    const struct {
        SDL_Scancode key;
        uint8_t dpad, buttons;
    } cases[] = {
        {SDL_SCANCODE_RIGHT, 0xFE, 0xFF}, {SDL_SCANCODE_D, 0xFE, 0xFF},         {SDL_SCANCODE_LEFT, 0xFD, 0xFF},
        {SDL_SCANCODE_A, 0xFD, 0xFF},     {SDL_SCANCODE_UP, 0xFB, 0xFF},        {SDL_SCANCODE_W, 0xFB, 0xFF},
        {SDL_SCANCODE_DOWN, 0xF7, 0xFF},  {SDL_SCANCODE_S, 0xF7, 0xFF},         {SDL_SCANCODE_Z, 0xFF, 0xFE},
        {SDL_SCANCODE_J, 0xFF, 0xFE},     {SDL_SCANCODE_X, 0xFF, 0xFD},         {SDL_SCANCODE_K, 0xFF, 0xFD},
        {SDL_SCANCODE_BACKSPACE, 0xFF, 0xFB}, {SDL_SCANCODE_RSHIFT, 0xFF, 0xFB}, {SDL_SCANCODE_RETURN, 0xFF, 0xF7},
        {SDL_SCANCODE_Q, 0xFF, 0xFF},
    };
    for (const auto& c : cases) {
        key(c.key, true);
        EXPECT_EQ(g_joypad_dpad, c.dpad) << SDL_GetScancodeName(c.key);
        EXPECT_EQ(g_joypad_buttons, c.buttons) << SDL_GetScancodeName(c.key);
        key(c.key, false);
        // The AND of the two bytes is 0xFF only when both are, so one check proves that the
        // release restored every bit.
        EXPECT_EQ(g_joypad_dpad & g_joypad_buttons, 0xFF);
    }
}

// Scripted presses live in masks of their own. The effective bytes merge them with the manual
// ones, so Right from the keyboard and bit 0 from the script show together, while the manual
// button byte stays 0xFF.
TEST_F(Bindings, ScriptMasksCombineWithTheManualState) {
    key(SDL_SCANCODE_RIGHT, true);
    g_script_joypad_buttons = 0xFE;
    // Writing the mask directly recomputes nothing, unlike key(), after which the effective bytes
    // are already current.
    update_effective_joypad_state();
    EXPECT_EQ(g_manual_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_EQ(g_joypad_buttons, 0xFE);
}

// The threshold is inclusive in both directions: 16000 and -16000 press, 15999 and -15999 do not.
// The extremes -32768 and 32767 are tried as well, the first having no positive counterpart in
// int16_t.
TEST_F(Bindings, AxisThresholdIsSixteenThousand) {
    const struct {
        uint8_t axis;
        int16_t value;
        uint8_t dpad;
    } cases[] = {
        {SDL_CONTROLLER_AXIS_LEFTX, 16000, 0xFE},  {SDL_CONTROLLER_AXIS_LEFTX, 15999, 0xFF},
        {SDL_CONTROLLER_AXIS_LEFTX, -16000, 0xFD}, {SDL_CONTROLLER_AXIS_LEFTX, -15999, 0xFF},
        {SDL_CONTROLLER_AXIS_LEFTY, -32768, 0xFB}, {SDL_CONTROLLER_AXIS_LEFTY, 32767, 0xF7},
        {6, 32767, 0xFF},  // no such axis: neither stored nor bound
    };
    for (const auto& c : cases) {
        // The order matters: the stored value feeds the binding state, which in turn feeds the
        // effective bytes.
        store_controller_axis_value(c.axis, c.value);
        update_controller_axis_binding_state();
        update_effective_joypad_state();
        EXPECT_EQ(g_joypad_dpad, c.dpad) << int(c.axis) << " " << c.value;
        // Centre the axis again before the next row. Otherwise the left stick held down at 32767
        // would still give 0xF7 in the last row, where 0xFF is expected.
        store_controller_axis_value(c.axis, 0);
    }
}

TEST_F(Bindings, OneKeyOnSeveralSlotsPressesAndReleasesThemAll) {
    // Right already has this key in slot 0 by default. Adding it to slot 1 of two actions makes
    // one key event drive three slots.
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_FAST_FORWARD, 1, {GB_BINDING_KEY, SDL_SCANCODE_RIGHT});
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_RIGHT, 1, {GB_BINDING_KEY, SDL_SCANCODE_RIGHT});
    key(SDL_SCANCODE_RIGHT, true);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_TRUE(g_fast_forward_active);
    // Fast forward raises the effective speed to 250 % while it is held.
    EXPECT_EQ(effective_speed_percent(), 250);
    key(SDL_SCANCODE_RIGHT, false);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    // Pressed state is kept per slot, so each one has to be cleared by the release; a slot left
    // set would keep Right held.
    EXPECT_FALSE(g_keyboard_binding_pressed[GB_ACTION_RIGHT][0]);
    EXPECT_FALSE(g_keyboard_binding_pressed[GB_ACTION_RIGHT][1]);
    EXPECT_FALSE(g_fast_forward_active);
}

TEST_F(Bindings, ShortcutsFireOnRisingEdgesOnly) {
    const SDL_Scancode grave = SDL_SCANCODE_GRAVE;  // toggle_max_speed
    key(grave, true);
    EXPECT_TRUE(g_max_speed_mode);
    key(grave, true, true);  // a repeat keeps it held
    key(grave, true);        // a second down while held is no new edge
    EXPECT_TRUE(g_max_speed_mode);
    key(grave, false);
    key(grave, true);
    EXPECT_FALSE(g_max_speed_mode);
    key(grave, false);

    // The toggles flip on each press. The overlay's default key is F1, a
    // fixed key: it fires from a key of its own.
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_TOGGLE_OVERLAY, 1, {GB_BINDING_KEY, SDL_SCANCODE_O});
    const struct {
        const char* name;
        SDL_Scancode key;
        bool (*state)();
    } toggles[] = {
        {"toggle_menu", SDL_SCANCODE_F10, [] { return g_show_menu; }},
        {"toggle_overlay", SDL_SCANCODE_O, [] { return g_show_overlay; }},
        {"toggle_mute", SDL_SCANCODE_M, [] { return g_audio_muted.load(); }},
    };
    for (const auto& t : toggles) {
        // Each toggle has to start out false. Two presses bring it back to false, leaving the
        // state as it was found.
        for (bool expected : {true, false}) {
            key(t.key, true);
            // The repeat comes before the check, so a toggle that reacted to repeats would have
            // flipped back and failed.
            key(t.key, true, true);
            EXPECT_EQ(t.state(), expected) << t.name;
            key(t.key, false);
        }
    }
}

// Audio plays only at 100 %: a shortcut that changes the effective speed
// empties the ring, keeping its counters; one that leaves it does not.
TEST_F(Bindings, SpeedChangeByShortcutEmptiesTheAudioRing) {
    // What counts is the effective speed before and after. At 100 %, Tab goes to 250 on press and
    // back to 100 on release, so both empty the ring; at 250 or 300 it changes nothing. Max speed
    // is a toggle, so only its press can matter, and at 500 % even that leaves the speed alone.
    const struct {
        const char* name;
        int speed;
        SDL_Scancode key;
        bool on_press, on_release;
    } cases[] = {
        {"fast forward at 100 %", 100, SDL_SCANCODE_TAB, true, true},
        {"fast forward at 300 %", 300, SDL_SCANCODE_TAB, false, false},
        {"fast forward at 250 %", 250, SDL_SCANCODE_TAB, false, false},
        {"max speed at 100 %", 100, SDL_SCANCODE_GRAVE, true, false},
        {"max speed at 500 %", 500, SDL_SCANCODE_GRAVE, false, false},
        {"Right", 100, SDL_SCANCODE_RIGHT, false, false},
    };
    // A ring in use: 80 units unread between positions 20 and 100, playback started, and an
    // underrun count of 7 that must survive the emptying.
    const auto fill = [] {
        g_audio_write_pos = 100;
        g_audio_read_pos = 20;
        g_audio_producer_write_pos = 100;
        g_audio_started = true;
        g_audio_underruns = 7;
    };
    const auto emptied = [] { return g_audio_write_pos.load() == 0 && g_audio_read_pos.load() == 0 && !g_audio_started; };
    for (const auto& c : cases) {
        g_speed_percent = c.speed;
        // Max speed stays on after its key is released. Without this reset, the 500 % row would
        // switch it off rather than on.
        g_max_speed_mode = false;
        fill();
        key(c.key, true);
        EXPECT_EQ(emptied(), c.on_press) << c.name;
        EXPECT_EQ(g_audio_underruns.load(), 7u) << c.name;
        // Refill, since the press may have emptied the ring and the release would then seem to
        // have done it.
        fill();
        key(c.key, false);
        EXPECT_EQ(emptied(), c.on_release) << c.name;
    }
    g_max_speed_mode = false;
    reset_audio_output_buffer(false);
}

// The slot is stored from 0 to 9 but reported from 1 to 10. F6 steps down, wrapping 0 to 9 ("slot
// 10"), and F7 steps up, wrapping 9 to 0 ("slot 1").
TEST_F(Bindings, StateSlotsWrapAndReport) {
    g_savestate_slot = 0;
    key(SDL_SCANCODE_F6, true);
    key(SDL_SCANCODE_F6, false);
    EXPECT_EQ(g_savestate_slot, 9);
    EXPECT_EQ(g_savestate_status, "Selected slot 10");
    key(SDL_SCANCODE_F7, true);
    key(SDL_SCANCODE_F7, false);
    EXPECT_EQ(g_savestate_slot, 0);
    EXPECT_EQ(g_savestate_status, "Selected slot 1");
    update_runtime_action_state(nullptr);
    key(SDL_SCANCODE_F5, true, false, 0, false);  // save_state without a context
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: No active game context");
    key(SDL_SCANCODE_F5, false, false, 0, false);
    key(SDL_SCANCODE_F8, true, false, 0, false);  // load_state likewise
    EXPECT_EQ(g_savestate_status, "Load slot 1 failed: No active game context");
    key(SDL_SCANCODE_F8, false, false, 0, false);
}

TEST_F(Bindings, StoredBindingTakesEffectAtOnce) {
    // A held key whose slot is given another key is released.
    key(SDL_SCANCODE_RIGHT, true);
    ASSERT_EQ(g_joypad_dpad, 0xFE);
    // No key event follows before the check: the assignment itself must recompute the effective
    // bytes.
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_RIGHT, 0, {GB_BINDING_KEY, SDL_SCANCODE_Q});
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    key(SDL_SCANCODE_RIGHT, false);
    // So is a held controller button (D-Pad Left drives Left).
    set_controller_button_binding_state(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    update_effective_joypad_state();
    ASSERT_EQ(g_joypad_dpad, 0xFD);
    assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_LEFT, 0,
                        {GB_BINDING_CONTROLLER_BUTTON, SDL_CONTROLLER_BUTTON_X});
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    // A stick already pushed presses its new binding; an axis SDL does not
    // have presses nothing.
    store_controller_axis_value(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    // Both axes are only stored here; the assignment below has to evaluate them. The left stick
    // held down also gives the last check a known direction bit.
    store_controller_axis_value(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_START, 1,
                        {GB_BINDING_CONTROLLER_AXIS_POSITIVE, SDL_CONTROLLER_AXIS_RIGHTX});
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_UP, 1, {GB_BINDING_CONTROLLER_AXIS_POSITIVE, 7});
    EXPECT_EQ(g_joypad_dpad, 0xF7);  // Down from the left stick, no Up from axis 7
}

TEST_F(Bindings, JoypadInterruptNeedsANewPressOnASelectedLine) {
    // In P1 a group is selected by a low bit: bit 4 for directions, bit 5 for buttons. Thus 0x20
    // selects directions, 0x10 buttons, 0x00 both and 0x30 neither. A request needs a bit of a
    // selected group to go from 1 to 0.
    const struct {
        uint8_t p1;
        uint8_t old_dpad, old_buttons, new_dpad, new_buttons;
        bool request;
    } cases[] = {
        {0x20, 0xFF, 0xFF, 0xFE, 0xFF, true},   // directions selected, Right pressed
        {0x10, 0xFF, 0xFF, 0xFE, 0xFF, false},  // only buttons selected
        {0x10, 0xFF, 0xFF, 0xFF, 0xF7, true},   // Start with buttons selected
        {0x00, 0xFF, 0xFF, 0xFF, 0xFE, true},   // both groups selected
        {0x30, 0xFF, 0xFF, 0xF0, 0xF0, false},  // nothing selected
        {0x20, 0xFE, 0xFF, 0xFE, 0xFF, false},  // still held, no new press
        {0x20, 0xFE, 0xFF, 0xFF, 0xFF, false},  // a release
    };
    for (const auto& c : cases) {
        // Every row needs a halted CPU and no pending request to start from: row 1 wakes the CPU,
        // yet row 2 expects it halted.
        select(c.p1);
        apply_joypad_interrupt_rule(ctx, c.old_dpad, c.old_buttons, c.new_dpad, c.new_buttons);
        EXPECT_EQ(joypad_interrupt_requested(), c.request) << int(c.p1);
        // The same press that requests the interrupt also ends the halt.
        EXPECT_EQ(ctx->halted, c.request ? 0 : 1);
    }
    // Every input is newly pressed but there is no context; the call must simply return.
    apply_joypad_interrupt_rule(nullptr, 0xFF, 0xFF, 0x00, 0x00);
}

TEST(ControllerProfile, FromTypeThenName) {
    // A specific type decides alone, even with a null name. Types 0, 6 and 14 fall back to a
    // case-insensitive search of the name, so "Virtual XBOX pad" gives 1 and "PS4 clone" gives 2.
    // With no match, or a null name, the profile is 0.
    const struct {
        int type;
        const char* name;
        int profile;
    } cases[] = {
        {1, "", 1}, {2, nullptr, 1}, {8, "x", 1}, {9, "x", 1}, {10, "x", 1}, {3, "x", 2}, {4, "x", 2}, {7, "x", 2},
        {5, "x", 3}, {11, "x", 3}, {12, "x", 3}, {13, "x", 3},
        {6, "Virtual XBOX pad", 1}, {6, "Generic pad", 0}, {0, "DualSense Wireless", 2}, {0, "Joy-Con (L)", 3},
        {0, "8BitDo Retroid", 1}, {14, "PS4 clone", 2}, {0, nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(controller_profile_for(static_cast<SDL_GameControllerType>(c.type), c.name), c.profile)
            << c.type << " " << (c.name ? c.name : "(null)");
    EXPECT_STREQ(controller_type_name(static_cast<SDL_GameControllerType>(6)), "Virtual");
    EXPECT_STREQ(controller_type_name(static_cast<SDL_GameControllerType>(14)), "Unknown");
    // An empty text or a null search string counts as no match.
    EXPECT_FALSE(string_contains_case_insensitive("", "x"));
    EXPECT_FALSE(string_contains_case_insensitive("abc", nullptr));
    EXPECT_TRUE(string_contains_case_insensitive("USB KeyBoard", "keyboard"));
}

TEST(InputActions, ConfigNames) {
    EXPECT_STREQ(input_action_config_name(GB_ACTION_TOGGLE_PORT_UI), "toggle_port_ui");
    // A value without a config name yields the fallback string, not a null pointer.
    EXPECT_STREQ(input_action_config_name(static_cast<GBInputAction>(18)), "unknown");
    EXPECT_STREQ(g_input_action_names[GB_ACTION_A], "Game Boy A");
}

}  // namespace
