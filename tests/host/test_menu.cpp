// The settings menu: what each control changes, the slot file actions, the
// menu drawn in real Dear ImGui frames (texts, conditional lines, pressed
// widgets), and the menu and overlay on the windowed host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio.h"
#include "gb.h"
#include "host_fixture.h"
#include "imgui_frame.h"
#include "input.h"
#include "menu.h"
#include "persistence.h"
#include "preferences.h"

namespace fs = std::filesystem;

// Preference rewrites the menu asks for (see the link options).
namespace prefs {
// Counts the calls that reach the wrapper below. default_host_state() sets it back to 0, so a test
// can compare it with the exact number of saves one action should ask for.
int saves = 0;
}

extern "C" {
// The names are the C++ symbol of save_preferences() behind the linker's __real_ and __wrap_
// prefixes. With the linker's wrap option, a call to that symbol from another object file lands in
// __wrap_, while __real_ reaches the true function. extern "C" keeps the compiler from mangling
// the names a second time, which would break the match.
void __real__Z16save_preferencesv(void);
void __wrap__Z16save_preferencesv(void) {
    // Counting comes before the real save, which still runs, so the code under test behaves as it
    // would without the counter.
    ++prefs::saves;
    __real__Z16save_preferencesv();
}
}

namespace {

// Every setting the menu touches, at its default.
void default_host_state() {
    // The size fields must agree with each other: scale 5 of the 160 x 144 picture is 800 x 720,
    // and the viewport starts at 0, 0 with that same size. Tests that check a viewport or a size
    // line rely on this.
    g_scale = 5;
    g_windowed_width = 800;
    g_windowed_height = 720;
    g_game_viewport = {0, 0, 800, 720};
    g_fullscreen = false;
    g_show_menu = g_show_overlay = false;
    g_speed_percent = 100;
    g_fast_forward_active = g_max_speed_mode = false;
    g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
    g_render_filter_mode = 0;
    g_palette_idx = 0;
    g_vsync = false;
    g_smooth_lcd_transitions = true;
    g_audio_output_enabled = true;
    g_audio_muted.store(false);
    g_audio_volume_percent.store(100);
    g_audio_latency_ms = 80;
    g_audio_target_device_name.clear();
    g_audio_active_device_name.clear();
    g_audio_output_devices.clear();
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    // With both marks at 0, a test that finds other values knows the menu action computed them.
    // The same goes for the device buffer size above, which a case sets when it needs one.
    g_audio_start_threshold = g_audio_low_watermark = 0;
    g_audio_write_pos.store(0);
    g_audio_read_pos.store(0);
    g_audio_producer_write_pos = 0;
    g_audio_underruns.store(0);
    g_audio_started = false;
    g_savestate_slot = 0;
    g_savestate_status.clear();
    // Forgets the pointer without destroying the context. The test that created a context still
    // owns it and has to destroy it.
    g_registered_ctx = nullptr;
    g_controller_name.clear();
    g_controller_type = SDL_CONTROLLER_TYPE_UNKNOWN;
    set_default_input_bindings();
    cancel_binding_capture();
    // Runs after the bindings are back to their defaults and the capture is cancelled, because the
    // joypad bytes are derived from the input state. Without it a press from an earlier test could
    // stay in them.
    update_effective_joypad_state();
    // Cleared last, so that nothing done by the calls above can count towards a test's expected
    // saves.
    prefs::saves = 0;
}

// Something queued in the ring, so that a reset of the buffer shows, and
// counters that only a reset without "keep counters" would clear.
void fill_audio_ring() {
    // Leaves 100 - 20 = 80 samples queued. The producer's own write position is set to the same
    // 100 as the shared one, so the ring is consistent if the code under test goes on using it.
    g_audio_write_pos.store(100);
    g_audio_read_pos.store(20);
    g_audio_producer_write_pos = 100;
    g_audio_started = true;
    // Any value but 0 would do; tests look for this 7 afterwards to tell a reset that keeps the
    // counters from one that clears them.
    g_audio_underruns.store(7);
}
// True when both positions are 0 and playback is marked as not started. After fill_audio_ring()
// each of the three differs from that, so a true result means the action in between did the reset.
bool audio_ring_was_reset() { return g_audio_write_pos.load() == 0 && g_audio_read_pos.load() == 0 && !g_audio_started; }

class MenuActions : public ::testing::Test {
protected:
    // The settings are globals shared by the whole test process. They are put back before a test,
    // so that it starts from known values, and after it, so that later fixtures do not inherit its
    // changes.
    void SetUp() override { default_host_state(); }
    void TearDown() override { default_host_state(); }
};

TEST_F(MenuActions, WhatEachControlChanges) {
    struct Case {
        const char* control;
        // setup brings the globals to the state before the control is used, act calls the menu's
        // handler, and check looks at the result. For a control whose widget writes the setting
        // itself, such as Speed %, setup makes that write and act is the handler that follows it.
        std::function<void()> setup, act, check;
        // Whether the action must empty the audio ring. Speed, latency and output changes do,
        // while volume, mute and device choices leave the queued samples alone here.
        bool audio_reset;
        int saves;
    };
    // Slots are numbered from 1 in the menu and from 0 in g_savestate_slot, so choosing slot 7
    // stores 6. Window size items count from 0 and scales from 1, so item 2 means 3x, which is 480
    // x 432.
    const Case cases[] = {
        {"Speed % moved", [] { g_speed_percent = 40; }, menu_speed_changed,
         [] { EXPECT_EQ(g_speed_percent, 40); }, true, 0},
        {"Reset Speed", [] { g_speed_percent = 300; g_max_speed_mode = g_fast_forward_active = true; },
         menu_reset_speed,
         [] {
             EXPECT_EQ(g_speed_percent, 100);
             EXPECT_FALSE(g_max_speed_mode);
             EXPECT_TRUE(g_fast_forward_active);  // a held key is not the menu's
         },
         true, 0},
        {"Enable Audio Output off", [] { g_audio_output_enabled = false; }, menu_audio_output_toggled,
         [] { EXPECT_FALSE(g_audio_output_enabled); }, true, 1},
        {"Mute", [] {}, [] { menu_set_muted(true); }, [] { EXPECT_TRUE(g_audio_muted.load()); }, false, 1},
        {"Mute off", [] { g_audio_muted.store(true); }, [] { menu_set_muted(false); },
         [] { EXPECT_FALSE(g_audio_muted.load()); }, false, 1},
        {"Master Volume", [] {}, [] { menu_set_volume(150); }, [] { EXPECT_EQ(g_audio_volume_percent.load(), 150); },
         false, 1},
        // Ctrl+click types past the slider's range: below 0 would invert the
        // sound, so the volume stays within what the preferences file holds.
        {"Master Volume typed -50", [] {}, [] { menu_set_volume(-50); },
         [] { EXPECT_EQ(g_audio_volume_percent.load(), 0); }, false, 1},
        {"Master Volume typed 900", [] {}, [] { menu_set_volume(900); },
         [] { EXPECT_EQ(g_audio_volume_percent.load(), 200); }, false, 1},
        {"Output Device", [] {}, [] { menu_choose_output_device("USB Headset"); },
         [] { EXPECT_EQ(g_audio_target_device_name, "USB Headset"); }, false, 1},
        {"Output Device System Default", [] { g_audio_target_device_name = "USB Headset"; },
         [] { menu_choose_output_device(nullptr); }, [] { EXPECT_EQ(g_audio_target_device_name, ""); }, false, 1},
        {"Latency 20 ms, 2048-sample device",
         [] { g_audio_device_buffer_samples = 2048; }, [] { menu_set_audio_latency(20); },
         [] {
             // 20 ms at 44,100 Hz is 882 samples, less than one device buffer of 2048. The start
             // threshold is raised to that buffer, and the low watermark is half of it, 1024.
             EXPECT_EQ(g_audio_latency_ms, 20);
             EXPECT_EQ(g_audio_start_threshold, 2048u);
             EXPECT_EQ(g_audio_low_watermark, 1024u);
         },
         true, 1},
        {"Latency 250 ms is capped", [] { g_audio_device_buffer_samples = 2048; },
         [] { menu_set_audio_latency(250); },
         [] {
             // 250 ms at 44,100 Hz would be 11,025 samples. The threshold stops at 8192, half of
             // the 16,384-sample ring, and the low watermark is again half of the threshold.
             EXPECT_EQ(g_audio_start_threshold, 8192u);
             EXPECT_EQ(g_audio_low_watermark, 4096u);
         },
         true, 1},
        {"Latency 30 ms, closed device", [] { g_audio_device_sample_rate = 0; g_audio_device_buffer_samples = 0; },
         [] { menu_set_audio_latency(30); },
         [] {
             // With the device rate at 0 the calculation falls back to 44,100 Hz: 44,100 x 30 /
             // 1000 = 1323. Half of that is 661.5, which the low watermark cuts to 661.
             EXPECT_EQ(g_audio_start_threshold, 1323u);  // 44,100 Hz, rounded up
             EXPECT_EQ(g_audio_low_watermark, 661u);
         },
         true, 1},
        {"Reset Audio",
         [] {
             // Each value differs from its default, so a setting that the reset skipped would fail
             // its check below.
             g_audio_output_enabled = false;
             g_audio_muted.store(true);
             g_audio_latency_ms = 200;
             g_audio_volume_percent.store(10);
             g_audio_target_device_name = "USB Headset";
         },
         menu_reset_audio,
         [] {
             EXPECT_TRUE(g_audio_output_enabled);
             EXPECT_FALSE(g_audio_muted.load());
             EXPECT_EQ(g_audio_latency_ms, 80);
             EXPECT_EQ(g_audio_volume_percent.load(), 100);
             EXPECT_EQ(g_audio_target_device_name, "");
         },
         false, 1},
        {"Active Slot 7", [] {}, [] { menu_set_active_slot(7); }, [] { EXPECT_EQ(g_savestate_slot, 6); }, false, 1},
        {"Reset Controls",
         [] {
             // The binding of A is moved from Z to Q, so finding Z afterwards shows that the
             // defaults were loaded again.
             g_keyboard_bindings[GB_ACTION_A][0] = {GB_BINDING_KEY, SDL_SCANCODE_Q};
             // Marks a direction key as held through the binding state and lets
             // update_effective_joypad_state() carry it into g_joypad_dpad. The reset has to
             // release it there too, or the game would see Right held with no key down.
             g_keyboard_binding_pressed[GB_ACTION_RIGHT][0] = true;
             g_runtime_action_pressed[GB_ACTION_FAST_FORWARD] = g_fast_forward_active = true;
             update_effective_joypad_state();
         },
         menu_reset_controls,
         [] {
             EXPECT_EQ(g_keyboard_bindings[GB_ACTION_A][0].code, SDL_SCANCODE_Z);
             // The joypad bytes are active low: a pressed button clears its bit, so 0xFF means
             // that no direction is held.
             EXPECT_EQ(g_joypad_dpad, 0xFF);
             // Nothing stays held, fast forward included.
             EXPECT_FALSE(g_runtime_action_pressed[GB_ACTION_FAST_FORWARD]);
             EXPECT_FALSE(g_fast_forward_active);
         },
         false, 1},
        {"Window Size 3x", [] {}, [] { menu_set_window_size_item(2); },
         [] {
             EXPECT_EQ(g_scale, 3);
             // Three times the 160 x 144 picture. Without a window the handler still updates the
             // stored scale and size.
             EXPECT_EQ(g_windowed_width, 480);
             EXPECT_EQ(g_windowed_height, 432);
         },
         false, 0},
        {"Reset Display without a window",
         [] {
             // Moves the display settings away from their defaults, together with three that
             // belong to other parts of the menu. The last three, fast forward, slot and mute,
             // must survive the reset.
             g_scale = 3;
             g_speed_percent = 40;
             g_palette_idx = 2;
             g_smooth_lcd_transitions = false;
             // With no window there is no real fullscreen mode to leave, so the reset is expected
             // simply to clear the flag.
             g_vsync = g_show_overlay = g_max_speed_mode = g_fullscreen = true;
             g_render_scaling_mode = GB_SCALING_ASPECT_FILL;
             g_render_filter_mode = 1;
             g_fast_forward_active = true;
             g_savestate_slot = 4;
             g_audio_muted.store(true);
         },
         menu_reset_display,
         [] {
             EXPECT_EQ(g_scale, 5);
             EXPECT_EQ(g_speed_percent, 100);
             EXPECT_EQ(g_palette_idx, 0);
             EXPECT_TRUE(g_smooth_lcd_transitions);
             // One check for four flags: it fails if any of them is still set, though the message
             // will not say which one.
             EXPECT_FALSE(g_vsync || g_show_overlay || g_max_speed_mode || g_fullscreen);
             EXPECT_EQ(g_render_scaling_mode, GB_SCALING_PIXEL_PERFECT);
             EXPECT_EQ(g_render_filter_mode, 0);
             // Not the display's.
             EXPECT_TRUE(g_fast_forward_active);
             EXPECT_EQ(g_savestate_slot, 4);
             EXPECT_TRUE(g_audio_muted.load());
         },
         true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        // Each case starts from the defaults, which also zeroes the save counter, so neither the
        // order of the rows nor a failed row affects the next one.
        default_host_state();
        c.setup();
        // Filled after setup and right before the action, so that an empty ring can be put down to
        // the action alone.
        fill_audio_ring();
        c.act();
        c.check();
        EXPECT_EQ(audio_ring_was_reset(), c.audio_reset);
        EXPECT_EQ(g_audio_underruns.load(), 7u);  // a reset keeps the counters
        EXPECT_EQ(prefs::saves, c.saves);
    }
}

TEST_F(MenuActions, AudioPauseNoteAwayFromNormalSpeed) {
    // The note depends on the speed that is in effect, not just on the slider. A speed of 0 or
    // below counts as normal speed and hides the note, but fast forward or max speed shows it even
    // then, as the {0, true, false, true} row checks.
    const struct {
        int speed;
        bool fast_forward, max_speed, shown;
    } cases[] = {
        {100, false, false, false}, {40, false, false, true}, {300, false, false, true}, {100, true, false, true},
        {100, false, true, true},   {0, false, false, false}, {-5, false, false, false}, {0, true, false, true},
    };
    for (const auto& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(menu_audio_pause_note_shown(), c.shown) << c.speed << " " << c.fast_forward << " " << c.max_speed;
    }
}

TEST_F(MenuActions, RequestedDeviceMissingFromTheList) {
    // An empty request means the system default, which is not reported as unavailable even with an
    // empty device list. A named request has to be found in the list.
    const struct {
        const char* requested;
        std::vector<std::string> devices;
        bool unavailable;
    } cases[] = {
        {"", {}, false},
        {"", {"Speakers"}, false},
        {"Speakers", {"Headset", "Speakers"}, false},
        {"Speakers", {"Headset"}, true},
        {"Speakers", {}, true},
        {"speakers", {"Speakers"}, true},  // byte for byte
    };
    for (const auto& c : cases) {
        g_audio_target_device_name = c.requested;
        g_audio_output_devices = c.devices;
        EXPECT_EQ(menu_requested_device_unavailable(), c.unavailable) << c.requested;
    }
}

// Slot files in a folder of the test.
class SlotFiles : public MenuActions {
protected:
    GBContext* ctx = nullptr;
    fs::path dir;
    void SetUp() override {
        MenuActions::SetUp();
        ctx = gb_context_create(Quorvath_default_config());
        ASSERT_NE(ctx, nullptr);
        // The save ID becomes the stem of the slot file names: with "MenuTest", slot index 3 gives
        // MenuTest.state4.
        strcpy(ctx->save_id, "MenuTest");
        // The process ID in the name keeps test processes that run at the same time out of each
        // other's folders.
        dir = fs::temp_directory_path() / ("quorvath_menu_" + std::to_string(getpid()));
        fs::create_directories(dir);
        ASSERT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));
    }
    void TearDown() override {
        // The platform is pointed away from the folder before the folder is deleted, so no later
        // slot path leads into a directory that is gone.
        gb_platform_set_persistence_dir(nullptr);
        fs::remove_all(dir);
        gb_context_destroy(ctx);
        MenuActions::TearDown();
    }
    // Asks the platform for the path instead of building it here, so the tests act on the same
    // file as the menu. The return value copies the text into a string before the local buffer
    // goes out of scope.
    std::string slot_path(int slot) {
        char path[GB_PERSISTENT_PATH_SIZE];
        sdl_get_savestate_path(path, ctx, slot);
        return path;
    }
};

TEST_F(SlotFiles, DeleteReportsEveryOutcome) {
    const std::string p3 = slot_path(3);
    // Slot indexes start at 0 and file names at 1, hence state4 for index 3. The status messages
    // count from 1 as well.
    EXPECT_EQ(p3, (dir / "MenuTest.state4").string());
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before its status is read.
    std::ofstream(p3) << "state";
    EXPECT_STREQ(savestate_slot_file_status(p3.c_str()), "Present");
    delete_savestate_slot(ctx, 3);
    EXPECT_EQ(g_savestate_status, "Delete slot 4 succeeded: " + p3);
    EXPECT_FALSE(fs::exists(p3));
    EXPECT_STREQ(savestate_slot_file_status(p3.c_str()), "Empty");

    // Deleting the same slot again reaches the branch for a file that is not there, which has its
    // own message and no path in it.
    delete_savestate_slot(ctx, 3);
    EXPECT_EQ(g_savestate_status, "Delete slot 4 failed: Slot file does not exist");

    // A slot typed in beyond the range uses the last slot's file.
    delete_savestate_slot(ctx, 42);
    // Index 42 is brought down to 9, the last slot, and is reported as slot 10.
    EXPECT_EQ(g_savestate_status, "Delete slot 10 failed: Slot file does not exist");

    // A folder that will not go away is an error, with the path.
    const std::string p0 = slot_path(0);
    // Puts a directory with something in it where the slot file would be. Removing a single file
    // or an empty directory cannot take it away, so the delete fails without any change to access
    // rights.
    fs::create_directories(fs::path(p0) / "inside");
    delete_savestate_slot(ctx, 0);
    EXPECT_EQ(g_savestate_status, "Delete slot 1 failed: " + p0);
    EXPECT_TRUE(fs::exists(p0));
    // The status rests on whether something exists at the path, not on its being a regular file.
    EXPECT_STREQ(savestate_slot_file_status(p0.c_str()), "Present");

    // Without a context there is no save ID to build a path from, so this outcome is reported by
    // slot number alone. The folder left at slot 1 plays no part in it.
    delete_savestate_slot(nullptr, 0);
    EXPECT_EQ(g_savestate_status, "Delete slot 1 failed: No active game context");
    EXPECT_STREQ(savestate_slot_file_status(""), "Empty");
}

// The menu in real frames, without a window.
class MenuFrame : public ImGuiFrameFixture {
protected:
    void SetUp() override {
        ImGuiFrameFixture::SetUp();
        default_host_state();
        // default_host_state() closes the menu, so it has to be opened after that call.
        g_show_menu = true;
    }
    void TearDown() override {
        // Takes the steps of SetUp in reverse: the settings go back first and the ImGui fixture is
        // closed down last.
        default_host_state();
        ImGuiFrameFixture::TearDown();
    }
    // Draws one frame of the menu and returns the text found in it. Windows exist in ImGui once
    // they have been drawn, so a test must call this before it looks up a window or presses a
    // widget.
    std::string draw() { return frame(render_settings_menu); }
    ImGuiWindow* menu() { return window("GameBoy Corvex"); }
    // The sections live in a child window of the menu. Widget IDs are hashed from the window that
    // holds them, so a widget in here must be looked up through this window; Resume, Reset Display
    // and Quit belong to the outer one.
    ImGuiWindow* scroll() { return child(menu(), "SettingsScroll"); }
    // Presses a widget of the scrolling region and gives the next frame's text.
    std::string press_in_scroll(const char* label) { return press(id_in(scroll(), label), render_settings_menu); }
    // Chooses an entry of a combo of the scrolling region by its ID in the
    // combo's list.
    void choose_in_scroll(const char* combo, const std::function<ImGuiID(ImGuiWindow* list)>& entry) {
        // Works in two presses. The first opens the combo, whose entries appear in a popup window
        // of their own, and the second presses the entry in that popup. The entry's ID is
        // therefore worked out by a callback once the popup exists.
        press_in_scroll(combo);
        ImGuiWindow* list = open_combo_list();
        // A failed assertion leaves this helper but not the test that called it; the caller's own
        // checks then fail on the unchanged setting.
        ASSERT_NE(list, nullptr) << combo;
        press(entry(list), render_settings_menu);
    }
    // Entry `index` of a combo over one of the display's name tables.
    void choose_in_scroll(const char* combo, const char* const* names, int index) {
        // The name table has to be the one the combo is drawn from, because an entry is identified
        // by its index together with its text.
        choose_in_scroll(combo, [&](ImGuiWindow* list) { return combo_entry_id(list, index, names[index]); });
    }
};

TEST_F(MenuFrame, CoversTheDisplayWithEverySection) {
    // The first frame creates and lays out the windows. The text and positions are read from the
    // second, when the sizes have settled.
    draw();
    const std::string text = draw();
    ImGuiWindow* w = menu();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 0.0f);
    EXPECT_EQ(w->Pos.y, 0.0f);
    EXPECT_EQ(w->Size.x, 1280.0f);
    EXPECT_EQ(w->Size.y, 9000.0f);
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse;
    // Compares just the listed flags, so the window may carry others without failing the test.
    EXPECT_EQ(w->Flags & fixed, fixed);
    ASSERT_NE(scroll(), nullptr);
    // Three frame heights stay below the scrolling region for the footer.
    EXPECT_LT(scroll()->Pos.y + scroll()->Size.y, 9000.0f - 60.0f);

    // The numbers follow from default_host_state(): 800 / 160 gives the 5.00x viewport, slot index
    // 0 gives state1, and the thresholds of 0 appear as start 0 and low-water 0. No game is
    // registered, so the file name uses "game", and with no window its size reads 0 x 0.
    const char* const expected[] = {
        "GameBoy Corvex", "Settings", "Resume", "Toggle menu: Guide / Home: Settings Menu",
        "Escape also opens or closes the menu.", "Performance: ", "Graphics", "Window: 0 x 0",
        "Viewport: 800 x 720 (5.00x)", "Fullscreen", "Scaling Mode", "Pixel Perfect", "Scale Filter", "Nearest",
        "Window Size", "5x (800x720)", "Runtime", "V-Sync", "Show Overlay", "Smooth Slow Frames", "Speed %",
        "Reset Speed", "Effective Speed: 100%", "Palette", "Original (Green)", "Audio", "Enable Audio Output", "Mute",
        "Master Volume (%)", "Output Device", "System Default", "Target Audio Latency (ms)", "Refresh Devices",
        "Reconnect Audio", "Clear Audio Buffer", "Requested Output: System Default", "Active Output: Unavailable",
        "Ring Buffer: 0 / 16384 samples", "Device: 44100 Hz, device buffer 0, start 0, low-water 0", "Reset Audio",
        "Savestates", "Active Slot", "Save State (F5)", "Load State (F8)", "Delete Slot", "Slot File: ", "game.state1",
        "Slot Status: Empty", "Controls", "No controller detected.", "Keyboard Gameplay", "Controller Gameplay",
        "Keyboard Shortcuts", "Controller Shortcuts", "Toggle Game Panel", "Fast Forward (Hold)", "Reset Controls",
        "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.",
        "Escape: Settings Menu", "Reset Display", "Quit",
    };
    for (const char* e : expected) EXPECT_TRUE(contains(text, e)) << e;
    // Each of these lines needs a condition that the defaults do not meet, such as a registered
    // game with fallbacks, an active shortcut, a running binding capture or a connected
    // controller.
    const char* const absent[] = {
        "Interpreter Fallback", "Fast forward shortcut is active.", "Max speed shortcut is active.",
        "Audio output pauses", "Requested device is unavailable", "Waiting for", "Cancel Capture",
        "Window Size is disabled", "Detected Controller",
    };
    for (const char* a : absent) EXPECT_FALSE(contains(text, a)) << a;
}

TEST_F(MenuFrame, PaddingFollowsTheUiScale) {
    // u is the UI scale expected for that display size. The padding is 18 by 16 units times u, so
    // the first row expects 22.5 by 20 pixels and the last one 17.1 by 15.2.
    const struct {
        float w, h, u;
    } cases[] = {{1280, 9000, 1.25f}, {1280, 720, 1.0f}, {600, 540, 0.95f}};
    for (const auto& c : cases) {
        // ImGui takes the display size at the start of a frame, so it must be set before draw().
        ImGui::GetIO().DisplaySize = ImVec2(c.w, c.h);
        draw();
        EXPECT_FLOAT_EQ(menu()->WindowPadding.x, 18.0f * c.u) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(menu()->WindowPadding.y, 16.0f * c.u) << c.w << "x" << c.h;
    }
}

TEST_F(MenuFrame, SpeedLinesAndNotes) {
    // Fast forward raises the speed to at least 250%: 40 becomes 250, but 300 stays 300. Max speed
    // gives 500% and wins when both are on, though only the fast forward note is shown then. A
    // stored 0 runs as 100%.
    const struct {
        int speed;
        bool fast_forward, max_speed;
        const char* effective;
        bool ff_note, max_note, pause_note;
    } cases[] = {
        {40, true, false, "Effective Speed: 250%", true, false, true},
        {300, true, false, "Effective Speed: 300%", true, false, true},
        {40, false, true, "Effective Speed: 500%", false, true, true},
        {100, true, true, "Effective Speed: 500%", true, false, true},
        {40, false, false, "Effective Speed: 40%", false, false, true},
        {100, false, false, "Effective Speed: 100%", false, false, false},
        {0, false, false, "Effective Speed: 100%", false, false, false},
    };
    for (const auto& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        const std::string text = draw();
        SCOPED_TRACE(c.effective);
        EXPECT_TRUE(contains(text, c.effective));
        EXPECT_EQ(contains(text, "Fast forward shortcut is active."), c.ff_note);
        EXPECT_EQ(contains(text, "Max speed shortcut is active."), c.max_note);
        EXPECT_EQ(contains(text, "Audio output pauses while Speed % is not 100."), c.pause_note);
    }
}

TEST_F(MenuFrame, FullscreenReplacesTheWindowSizeChoice) {
    g_fullscreen = true;
    const std::string text = draw();
    // The combo is not drawn at all in fullscreen, so its current value must be gone from the text
    // as well.
    EXPECT_TRUE(contains(text, "Window Size is disabled while fullscreen is active."));
    EXPECT_FALSE(contains(text, "5x (800x720)"));
}

TEST_F(MenuFrame, AudioDeviceLines) {
    g_audio_target_device_name = "USB Headset";
    g_audio_active_device_name = "System Default";
    g_audio_output_devices = {"Speakers"};
    g_audio_device_sample_rate = 48000;
    g_audio_device_buffer_samples = 1024;
    // These are the values that 80 ms would give at 48,000 Hz: 48,000 x 80 / 1000 = 3840, and half
    // of that. The test writes them directly because it checks how they are shown, not how they
    // are computed.
    g_audio_start_threshold = 3840;
    g_audio_low_watermark = 1920;
    // The write position has wrapped past the end of the ring while the read position has not. The
    // fill level is 5 - 16,380 + 16,384 = 9 samples; a plain subtraction would come out negative.
    g_audio_write_pos.store(5);
    g_audio_read_pos.store(16380);
    std::string text = draw();
    EXPECT_TRUE(contains(text, "Requested Output: USB Headset"));
    EXPECT_TRUE(contains(text, "Active Output: System Default"));
    EXPECT_TRUE(contains(text, "Requested device is unavailable. Using the default output when possible."));
    EXPECT_TRUE(contains(text, "Ring Buffer: 9 / 16384 samples"));
    EXPECT_TRUE(contains(text, "Device: 48000 Hz, device buffer 1024, start 3840, low-water 1920"));
    // Adding the name to the list is enough to remove the note, although the active device is
    // still the default. The note compares the request with the list, not with what is playing.
    g_audio_output_devices.push_back("USB Headset");
    text = draw();
    EXPECT_FALSE(contains(text, "Requested device is unavailable"));
    // A request that nothing could open.
    g_audio_active_device_name.clear();
    text = draw();
    EXPECT_TRUE(contains(text, "Requested Output: USB Headset"));
    EXPECT_TRUE(contains(text, "Active Output: Unavailable"));
}

TEST_F(MenuFrame, InterpreterFallbackSectionWithActivity) {
    GBContext* ctx = gb_context_create(Quorvath_default_config());
    ASSERT_NE(ctx, nullptr);
    g_registered_ctx = ctx;
    // A registered game alone does not bring up the section; its counters are still 0 here.
    EXPECT_FALSE(contains(draw(), "Interpreter Fallback"));
    ctx->frame_fallbacks = 3;
    ctx->total_fallbacks = 120;
    ctx->interpreter_entries = 121;
    ctx->frame_interpreter_instructions = 9;
    ctx->interpreter_instructions = 5000;
    ctx->frame_interpreter_cycles = 36;
    ctx->interpreter_cycles = 20000;
    // The line shows the bank with three hex digits and the address with four, as in 002:D000,
    // followed by the hits, instructions and cycles 77, 4000 and 16,000.
    ctx->hotspots[0] = {1, 0, 0x002, 0xD000, 0, 77, 4000, 16000, 9};
    ctx->coverage_gap_present = 1;
    ctx->coverage_gap_opcode = 0xD3;
    // Shown with three hex digits, so 0x1A reads 01A, after the opcode D3 and before the address
    // 4321.
    ctx->coverage_gap_bank = 0x1A;
    ctx->coverage_gap_pc = 0x4321;
    const std::string text = draw();
    const char* const lines[] = {
        "Interpreter Fallback", "Frame Fallbacks: 3", "Interp Entries: 121", "Total Fallbacks: 120",
        "Interp Instr: frame 9 total 5000", "Interp Cycles: frame 36 total 20000", "Top Hotspot: 002:D000",
        "Hits 77 Instr 4000 Cycles 16000", "Coverage Gap: D3 at 01A:4321",
    };
    for (const char* l : lines) EXPECT_TRUE(contains(text, l)) << l;
    // An entry count of 0 marks the hotspot as unused, so its lines disappear even though the
    // other fields keep their values.
    ctx->hotspots[0].entries = 0;
    EXPECT_FALSE(contains(draw(), "Top Hotspot"));
    // Unregistered before it is destroyed, because the menu reads its counters through
    // g_registered_ctx and would otherwise be left with a pointer to freed memory.
    g_registered_ctx = nullptr;
    gb_context_destroy(ctx);
}

TEST_F(MenuFrame, ControllerLinesAndCaptureCancel) {
    g_controller_name = "Wireless Pad";
    g_controller_type = SDL_CONTROLLER_TYPE_PS4;
    g_binding_capture_action = GB_ACTION_TOGGLE_MAX_SPEED;
    // Slot indexes start at 0, so index 1 reads "slot 2" in the text.
    g_binding_capture_slot = 1;
    g_binding_capture_device = GB_CAPTURE_DEVICE_CONTROLLER;
    g_binding_capture_active = true;
    std::string text = draw();
    EXPECT_TRUE(contains(text, "Detected Controller: Wireless Pad"));
    EXPECT_TRUE(contains(text, "Profile: PlayStation 4"));
    EXPECT_TRUE(contains(text, "Waiting for controller input for Toggle Max Speed slot 2"));
    EXPECT_TRUE(contains(text, "Press Input..."));
    text = press_in_scroll("Cancel Capture");
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_DEVICE_NONE);
    EXPECT_EQ(g_binding_capture_slot, 0);
    // Cancelling clears the device, slot and active flag but leaves the action as it was. Code
    // that asks whether a capture is running must therefore look at the flag and not at the
    // action.
    EXPECT_EQ(g_binding_capture_action, GB_ACTION_TOGGLE_MAX_SPEED);
    EXPECT_FALSE(contains(draw(), "Waiting for"));
    // A keyboard capture names its device; slots count from 1.
    g_binding_capture_device = GB_CAPTURE_DEVICE_KEYBOARD;
    g_binding_capture_action = GB_ACTION_SELECT;
    g_binding_capture_active = true;
    EXPECT_TRUE(contains(draw(), "Waiting for keyboard input for Select slot 1"));
}

TEST_F(MenuFrame, PressedWidgetsAct) {
    // Creates the menu's windows, which press_in_scroll() needs for its ID lookup in the first
    // row.
    draw();
    const struct {
        const char* label;
        std::function<void()> setup, check;
        int saves;
    } buttons[] = {
        {"Reset Speed", [] { g_speed_percent = 300; g_max_speed_mode = true; fill_audio_ring(); },
         [] {
             // The widgets must lead to the same results as the handlers that MenuActions calls
             // directly. These rows check the wiring between a button and its handler.
             EXPECT_EQ(g_speed_percent, 100);
             EXPECT_FALSE(g_max_speed_mode);
             EXPECT_TRUE(audio_ring_was_reset());
         },
         0},
        {"Clear Audio Buffer", fill_audio_ring,
         [] {
             EXPECT_TRUE(audio_ring_was_reset());
             EXPECT_EQ(g_audio_underruns.load(), 7u);
         },
         0},
        {"Enable Audio Output", fill_audio_ring,
         [] {
             // The checkbox flips the default of true to false and then runs its handler, which
             // empties the ring and saves once.
             EXPECT_FALSE(g_audio_output_enabled);
             EXPECT_TRUE(audio_ring_was_reset());
         },
         1},
        // Without SDL's audio the list is emptied.
        {"Refresh Devices", [] { g_audio_output_devices = {"Gone"}; },
         [] { EXPECT_TRUE(g_audio_output_devices.empty()); }, 0},
        {"Load State (F8)", [] {},
         [] { EXPECT_EQ(g_savestate_status, "Load slot 1 failed: No active game context"); }, 0},
        {"Reset Controls", [] { g_keyboard_bindings[GB_ACTION_A][0] = {GB_BINDING_KEY, SDL_SCANCODE_Q}; },
         [] { EXPECT_EQ(g_keyboard_bindings[GB_ACTION_A][0].code, SDL_SCANCODE_Z); }, 1},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.label);
        default_host_state();
        // Needed in each round, because default_host_state() has just closed the menu.
        g_show_menu = true;
        b.setup();
        press_in_scroll(b.label);
        b.check();
        EXPECT_EQ(prefs::saves, b.saves);
    }
    default_host_state();
    g_show_menu = true;

    // Checkboxes write their settings directly.
    press_in_scroll("Show Overlay");
    EXPECT_TRUE(g_show_overlay);
    press_in_scroll("Smooth Slow Frames");
    EXPECT_FALSE(g_smooth_lcd_transitions);
    // Mute goes through the atomic and saves the preferences.
    press_in_scroll("Mute");
    EXPECT_TRUE(g_audio_muted.load());
    // The counter was zeroed before the two checkboxes above, so a total of 1 also shows that
    // neither of them saved anything.
    EXPECT_EQ(prefs::saves, 1);
    // Slot buttons without a game report it in the status line.
    std::string text = press_in_scroll("Save State (F5)");
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: No active game context");
    // The status text is read from a frame drawn after the press, by which time the message has
    // certainly been set.
    text = draw();
    EXPECT_TRUE(contains(text, "Save slot 1 failed: No active game context"));
    press_in_scroll("Delete Slot");
    EXPECT_EQ(g_savestate_status, "Delete slot 1 failed: No active game context");
    // The footer resets the display; Resume closes the menu.
    g_palette_idx = 2;
    press(id_in(menu(), "Reset Display"), render_settings_menu);
    EXPECT_EQ(g_palette_idx, 0);
    EXPECT_FALSE(g_show_overlay);
    EXPECT_TRUE(g_show_menu);
    press(id_in(menu(), "Resume"), render_settings_menu);
    EXPECT_FALSE(g_show_menu);
}

TEST_F(MenuFrame, SlidersActOnTheirSettings) {
    const struct {
        const char* label;
        std::function<void()> check;
        bool audio_reset;
        int saves;
    } sliders[] = {
        {"Speed %", [] { EXPECT_GT(g_speed_percent, 100); }, true, 0},
        {"Master Volume (%)", [] { EXPECT_GT(g_audio_volume_percent.load(), 100); }, false, 1},
        {"Target Audio Latency (ms)",
         [] {
             EXPECT_GT(g_audio_latency_ms, 80);
             // 44,100 x 80 / 1000 = 3528 samples is the threshold for the default latency, so a
             // longer latency has to exceed it.
             EXPECT_GT(g_audio_start_threshold, 3528u);  // past the 80 ms of the default
             EXPECT_EQ(g_audio_low_watermark, g_audio_start_threshold / 2);
         },
         true, 1},
        {"Active Slot", [] { EXPECT_EQ(g_savestate_slot, 1); }, false, 1},  // one slot on
    };
    for (const auto& sl : sliders) {
        SCOPED_TRACE(sl.label);
        default_host_state();
        g_show_menu = true;
        draw();
        // Filled after the frame that was drawn for the lookup, right before the slider moves, so
        // the reset can be put down to the nudge.
        fill_audio_ring();
        nudge_up(id_in(scroll(), sl.label), render_settings_menu);
        sl.check();
        EXPECT_EQ(audio_ring_was_reset(), sl.audio_reset);
        EXPECT_EQ(prefs::saves, sl.saves);
    }
}

TEST_F(MenuFrame, SlotLinesAndButtonsUseTheRegisteredGame) {
    GBContext* ctx = gb_context_create(Quorvath_default_config());
    ASSERT_NE(ctx, nullptr);
    strcpy(ctx->save_id, "MenuTest");
    // Registers the game through the platform call instead of setting the global, so the file name
    // and the buttons have to find the context in the way a running game provides it.
    gb_platform_register_context(ctx);
    EXPECT_TRUE(contains(draw(), "MenuTest.state1"));
    press_in_scroll("Delete Slot");
    // The reason is now that the file does not exist, not that there is no game, which shows that
    // the button passed the registered context on.
    EXPECT_EQ(g_savestate_status, "Delete slot 1 failed: Slot file does not exist");
    g_registered_ctx = nullptr;
    gb_context_destroy(ctx);
}

TEST_F(MenuFrame, SlotFileLinesFollowTheActiveSlot) {
    const fs::path dir = fs::temp_directory_path() / ("quorvath_menu_frame_" + std::to_string(getpid()));
    fs::create_directories(dir);
    ASSERT_TRUE(gb_platform_set_persistence_dir(dir.c_str()));
    // Index 2 is slot 3. With no game registered the file is named game.state3, inside the folder
    // set above.
    g_savestate_slot = 2;
    const std::string path = (dir / "game.state3").string();
    std::string text = draw();
    EXPECT_TRUE(contains(text, "Slot File: " + path));
    EXPECT_TRUE(contains(text, "Slot Status: Empty"));
    // The file appears between two frames with no menu action, so the changed status shows that
    // the menu looks at the disk again when it draws.
    std::ofstream(path) << "state";
    text = draw();
    EXPECT_TRUE(contains(text, "Slot Status: Present"));
    gb_platform_set_persistence_dir(nullptr);
    fs::remove_all(dir);
}

// The menu over SDL objects without a window: a software renderer on a
// surface with the game texture, and the dummy audio driver's device.
class MenuOverSdl : public MenuFrame {
protected:
    // The software renderer draws into this surface without owning it, so the fixture has to free
    // it, and only after the renderer is gone.
    SDL_Surface* surface = nullptr;
    void SetUp() override {
        MenuFrame::SetUp();
        surface = SDL_CreateRGBSurfaceWithFormat(0, 320, 288, 32, SDL_PIXELFORMAT_ARGB8888);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        g_renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(g_renderer, nullptr) << SDL_GetError();
        g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 160, 144);
        ASSERT_NE(g_texture, nullptr) << SDL_GetError();
        // SDL picks its audio driver when the subsystem starts, so this must come first. The last
        // argument overwrites a driver already chosen in the environment, which keeps the test off
        // real sound hardware.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        refresh_audio_output_devices();
        ASSERT_FALSE(g_audio_output_devices.empty());
        // Opening the device may write to stderr. The text is captured and dropped so that it does
        // not clutter the test's output.
        testing::internal::CaptureStderr();
        reopen_audio_output_device(false);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(g_audio_active_device_name, "System Default");
    }
    void TearDown() override {
        // The device is closed while SDL's audio still runs. The texture then goes before the
        // renderer, because destroying a renderer also frees its textures, and the surface goes
        // last. The null checks matter because TearDown also runs after an assertion in SetUp has
        // failed.
        close_audio_output_device();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        if (g_texture) SDL_DestroyTexture(g_texture);
        if (g_renderer) SDL_DestroyRenderer(g_renderer);
        if (surface) SDL_FreeSurface(surface);
        // Cleared because these are the host's globals; a later test that draws without a renderer
        // would otherwise use freed objects.
        g_texture = nullptr;
        g_renderer = nullptr;
        MenuFrame::TearDown();
    }
    static SDL_ScaleMode texture_filter() {
        // Starts from a mode the tests do not expect, so a failed query cannot pass for Nearest or
        // Linear.
        SDL_ScaleMode mode = SDL_ScaleModeBest;
        SDL_GetTextureScaleMode(g_texture, &mode);
        return mode;
    }
    static bool renderer_vsync() {
        // Zeroed first, so a failed query reads as V-Sync off and not as random flags.
        SDL_RendererInfo info = {};
        SDL_GetRendererInfo(g_renderer, &info);
        return (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    }
    // A press that may reopen the audio device, whose log is not the test's.
    void press_quietly(const std::function<void()>& act) {
        // GoogleTest allows one stderr capture at a time, so the action passed in must not start
        // another.
        testing::internal::CaptureStderr();
        act();
        testing::internal::GetCapturedStderr();
    }
};

TEST_F(MenuOverSdl, DisplayChoicesReachTheTextureAndTheRenderer) {
    draw();
    choose_in_scroll("Scale Filter", g_render_filter_names, 1);
    EXPECT_EQ(g_render_filter_mode, 1);
    // Reads the mode back from SDL, which shows that the choice reached the texture itself and not
    // just the global.
    EXPECT_EQ(texture_filter(), SDL_ScaleModeLinear);
    press_in_scroll("V-Sync");
    EXPECT_TRUE(g_vsync);
    EXPECT_TRUE(renderer_vsync());
    press_in_scroll("V-Sync");
    EXPECT_FALSE(g_vsync);
    EXPECT_FALSE(renderer_vsync());
    const struct {
        // Item i stands for scale i + 1, so the size is 160 x (i + 1) by 144 x (i + 1): item 7
        // gives 1280 x 1152 and item 0 gives 160 x 144.
        int item, scale, w, h;
    } sizes[] = {{2, 3, 480, 432}, {7, 8, 1280, 1152}, {0, 1, 160, 144}};  // the list's last and first too
    for (const auto& sz : sizes) {
        choose_in_scroll("Window Size", g_scale_names, sz.item);
        EXPECT_EQ(g_scale, sz.scale) << g_scale_names[sz.item];
        EXPECT_EQ(g_windowed_width, sz.w) << g_scale_names[sz.item];
        EXPECT_EQ(g_windowed_height, sz.h) << g_scale_names[sz.item];
    }
    choose_in_scroll("Palette", g_palette_names, 2);
    EXPECT_EQ(g_palette_idx, 2);
    choose_in_scroll("Scaling Mode", g_render_scaling_mode_names, GB_SCALING_STRETCH);
    EXPECT_EQ(g_render_scaling_mode, GB_SCALING_STRETCH);

    // Reset Display puts the texture and the renderer back as well.
    press_in_scroll("V-Sync");
    ASSERT_TRUE(renderer_vsync());
    press(id_in(menu(), "Reset Display"), render_settings_menu);
    EXPECT_EQ(texture_filter(), SDL_ScaleModeNearest);
    EXPECT_FALSE(renderer_vsync());
    EXPECT_EQ(g_palette_idx, 0);
}

TEST_F(MenuOverSdl, AudioControlsReopenTheOutput) {
    // A copy and not a reference, because the device list is replaced further down and the name is
    // still needed after other reads of it.
    const std::string named = g_audio_output_devices[0];
    g_audio_underruns.store(7);
    draw();
    // Choosing a device keeps the choice and plays on it at once.
    press_quietly([&] {
        // Device entries sit under an extra ID level, their index in the list, which allows two
        // devices with the same name. The first device is therefore its name under ID 0 under the
        // popup, while System Default lies directly in the popup.
        choose_in_scroll("Output Device", [&](ImGuiWindow* list) { return id_under(id_under(list->ID, 0), named.c_str()); });
    });
    EXPECT_EQ(g_audio_target_device_name, named);
    EXPECT_EQ(g_audio_active_device_name, named);
    // SDL numbers opened audio devices from 1 upwards, so 0 means that none is open.
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(prefs::saves, 1);
    press_quietly([&] { choose_in_scroll("Output Device", [](ImGuiWindow* list) { return id_in(list, "System Default"); }); });
    EXPECT_EQ(g_audio_target_device_name, "");
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_EQ(prefs::saves, 2);

    // Reconnect opens the requested device anew, keeping the counters.
    g_audio_target_device_name = named;
    press_quietly([&] { press_in_scroll("Reconnect Audio"); });
    EXPECT_EQ(g_audio_active_device_name, named);
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_underruns.load(), 7u);

    // Reset Audio goes back to the default device, with the list read anew.
    const std::vector<std::string> listed = g_audio_output_devices;
    // A made-up entry takes the place of the real list. Getting the saved list back shows that the
    // reset asked SDL again instead of keeping what it had.
    g_audio_output_devices = {"Unplugged Headset"};
    g_audio_volume_percent.store(30);
    press_quietly([&] { press_in_scroll("Reset Audio"); });
    EXPECT_EQ(g_audio_target_device_name, "");
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_EQ(g_audio_volume_percent.load(), 100);
    EXPECT_EQ(g_audio_underruns.load(), 7u);
    EXPECT_EQ(g_audio_output_devices, listed);
}

// The windowed host on SDL's dummy video driver: the menu and the overlay
// drawn by the presentation path over the game picture.
class WindowedMenu : public ::testing::Test {
protected:
    GBContext* ctx = nullptr;
    // One game frame of 160 x 144 ARGB pixels in a single opaque colour. Any place where the
    // window shows something else has been drawn over by ImGui.
    std::vector<uint32_t> picture = std::vector<uint32_t>(160 * 144, 0xFF88C070);
    void SetUp() override {
        default_host_state();
        ASSERT_TRUE(start_windowed_host(5));
        ctx = gb_context_create(Quorvath_default_config());
        ASSERT_NE(ctx, nullptr);
        gb_platform_register_context(ctx);
    }
    void TearDown() override {
        // The host is stopped while the context it has registered still exists; the context is
        // destroyed after that.
        stop_windowed_host();
        gb_context_destroy(ctx);
        default_host_state();
    }
    static uint32_t pixel_at(int x, int y) { return rendered_pixel(x, y); }
    static ImGuiWindow* menu_window() { return ImGuiFrameFixture::window("GameBoy Corvex"); }
    // Presses a widget of the menu in the next presented picture.
    void press_in_menu(ImGuiID id) {
        // ImGui carries out an activation in the next frame, which the render call then draws. The
        // menu must have been presented once before, or there is no window from which to look up
        // the ID.
        ImGui::ActivateItem(id);
        gb_platform_render_frame(picture.data());
    }
};

TEST_F(WindowedMenu, MenuCoversThePictureAndHidesTheOverlay) {
    // The plain picture comes first as a reference. It is sampled at the centre of the 800 x 720
    // window and near the top left corner, where the overlay will appear.
    gb_platform_render_frame(picture.data());
    EXPECT_EQ(pixel_at(400, 360), 0xFF88C070u);
    EXPECT_EQ(pixel_at(20, 20), 0xFF88C070u);

    g_show_overlay = true;
    gb_platform_render_frame(picture.data());
    gb_platform_render_frame(picture.data());  // an auto-sized window shows from its second frame
    EXPECT_NE(pixel_at(20, 20), 0xFF88C070u);
    // The opposite corner still shows the picture, so the overlay covers just a part of it.
    EXPECT_EQ(pixel_at(790, 710), 0xFF88C070u);
    // The overlay's background lets the picture through: each channel lies
    // between the window colour's and the picture's.
    const uint32_t seen = pixel_at(12, 12);
    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const float window_rgb[3] = {bg.x * 255.0f, bg.y * 255.0f, bg.z * 255.0f};
    // The red, green and blue bytes of the fill colour 0xFF88C070, to be compared with the shifts
    // in the loop below.
    const float picture_rgb[3] = {0x88, 0xC0, 0x70};
    for (int c = 0; c < 3; ++c) {
        // The shift runs through 16, 8 and 0 and picks red, green and blue out of an ARGB pixel.
        // For 0xFF88C070 that would give 0x88, 0xC0 and 0x70.
        const float v = static_cast<float>((seen >> (16 - 8 * c)) & 0xFF);
        // The margin of 20 steps on either side keeps a background that is almost opaque, or
        // almost invisible, from passing as a blend.
        EXPECT_GT(v, window_rgb[c] + 20.0f) << c;
        EXPECT_LT(v, picture_rgb[c] - 20.0f) << c;
    }
    ASSERT_NE(ImGui::FindWindowByName("Overlay"), nullptr);
    EXPECT_TRUE(ImGui::FindWindowByName("Overlay")->Active);

    g_show_menu = true;
    gb_platform_render_frame(picture.data());
    EXPECT_NE(pixel_at(400, 360), 0xFF88C070u);
    EXPECT_NE(pixel_at(790, 710), 0xFF88C070u);
    // The menu's background hides the picture almost wholly.
    const uint32_t covered = pixel_at(4, 4);
    for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>((covered >> (16 - 8 * c)) & 0xFF);
        // Allows at most a tenth of the way from the window colour to the picture. If a channel
        // were 15 in the window and 192 in the picture, the limit would be 15 + 17.7 = 32.7.
        EXPECT_LT(v, window_rgb[c] + 0.1f * (picture_rgb[c] - window_rgb[c])) << c;
    }
    // ImGui keeps a window's record after the window is no longer drawn, so the lookup still finds
    // it. The Active flag tells whether it was part of the latest frame.
    EXPECT_FALSE(ImGui::FindWindowByName("Overlay")->Active);
    ASSERT_NE(ImGui::FindWindowByName("GameBoy Corvex"), nullptr);
    EXPECT_TRUE(ImGui::FindWindowByName("GameBoy Corvex")->Active);
}

TEST_F(WindowedMenu, GameplayKeysStillReachTheJoypad) {
    g_show_menu = true;
    gb_platform_render_frame(picture.data());
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_RIGHT;
    // SDL copies the event into its queue, so the same variable can be changed and pushed again
    // for the release.
    SDL_PushEvent(&e);
    EXPECT_TRUE(gb_platform_poll_events(ctx));
    // Right is bit 0 of the active-low direction byte, so pressing it turns 0xFF into 0xFE.
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_TRUE(g_show_menu);
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    SDL_PushEvent(&e);
    EXPECT_TRUE(gb_platform_poll_events(ctx));
    EXPECT_EQ(g_joypad_dpad, 0xFF);
}

TEST_F(WindowedMenu, AspectFillTakesEffectAtOnce) {
    SDL_SetWindowSize(g_window, 1000, 700);
    menu_set_scaling_mode(GB_SCALING_ASPECT_FILL);
    // Filling uses the larger of the two ratios: 1000 / 160 = 6.25 against 700 / 144 = 4.86. The
    // picture becomes 1000 x 900, and the 200 rows too many are split evenly, which puts its top
    // at -100.
    EXPECT_EQ(g_game_viewport.y, -100);
    EXPECT_EQ(g_game_viewport.w, 1000);
    EXPECT_EQ(g_game_viewport.h, 900);
}

TEST_F(WindowedMenu, ResetDisplayLeavesFullscreenForTheDefaultSize) {
    // Picks 480 x 432 as the windowed size first, so that 800 x 720 at the end must come from the
    // reset and not from a return to the earlier size.
    menu_set_window_size_item(2);
    menu_set_fullscreen(true);
    ASSERT_TRUE(g_fullscreen) << SDL_GetError();
    menu_reset_display();
    EXPECT_FALSE(g_fullscreen);
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(g_game_viewport.w, 800);
    EXPECT_EQ(g_game_viewport.h, 720);

    // When fullscreen cannot be left, the picture is fitted to the screen
    // again and the size to come back to is kept.
    menu_set_window_size_item(2);
    menu_set_fullscreen(true);
    ASSERT_TRUE(g_fullscreen) << SDL_GetError();
    g_render_scaling_mode = GB_SCALING_STRETCH;
    // Works out the stretched viewport now, so the checks at the end can tell a newly fitted
    // picture from one left as it was.
    update_game_viewport();
    // Makes one attempt to change the fullscreen mode fail, which is the one the reset is about to
    // make.
    sdl_calls::fullscreen_failures = 1;
    menu_reset_display();
    EXPECT_TRUE(g_fullscreen);
    EXPECT_EQ(g_scale, 5);
    // The scale is back at 5, yet the stored window size is still the 3x one, since the window
    // never returned to windowed mode. The two may differ in this state.
    EXPECT_EQ(g_windowed_width, 480);
    EXPECT_EQ(g_windowed_height, 432);
    // Whole steps only: 1024 / 160 = 6.4 and 768 / 144 = 5.33, so the scale is 5 and the picture
    // is 800 wide. That leaves (1024 - 800) / 2 = 112 columns on the left.
    EXPECT_EQ(g_game_viewport.x, 112);  // Pixel Perfect again on the 1024 x 768 screen
    EXPECT_EQ(g_game_viewport.w, 800);
}

TEST_F(WindowedMenu, QuitEndsTheEventPoll) {
    // A value other than 0, so that the check below sees menu_quit() clear it.
    g_exit_action = 3;
    menu_quit();
    EXPECT_EQ(g_exit_action, 0);
    EXPECT_FALSE(gb_platform_poll_events(ctx));
    EXPECT_EQ(gb_platform_get_exit_action(), 0);
    // The same through the menu's button.
    g_show_menu = true;
    gb_platform_render_frame(picture.data());
    // Polling works again after the quit was reported once, so a request ends a single poll and
    // does not stay set. This also makes sure that the false below comes from the button.
    EXPECT_TRUE(gb_platform_poll_events(ctx));
    press_in_menu(ImGuiFrameFixture::id_in(menu_window(), "Quit"));
    EXPECT_FALSE(gb_platform_poll_events(ctx));
}

TEST_F(WindowedMenu, FullscreenCheckboxSwitchesTheWindow) {
    g_show_menu = true;
    gb_platform_render_frame(picture.data());
    // Looks the checkbox up again for each press, since the menu is drawn at a new size after the
    // window has changed.
    const auto fullscreen_box = [] {
        return ImGuiFrameFixture::id_in(ImGuiFrameFixture::child(menu_window(), "SettingsScroll"), "Fullscreen");
    };
    press_in_menu(fullscreen_box());
    EXPECT_TRUE(g_fullscreen);
    int w = 0, h = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    EXPECT_EQ(w, 1024);  // the dummy display
    press_in_menu(fullscreen_box());
    EXPECT_FALSE(g_fullscreen);
    SDL_GetWindowSize(g_window, &w, &h);
    // Leaving fullscreen brings back the size the host was started with, 5 x 160 by 5 x 144.
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 720);
}

}  // namespace
