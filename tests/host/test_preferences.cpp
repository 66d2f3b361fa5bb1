// The preferences file on real files in the test's own per-user folder:
// the written text, reading it back, every kind of bad line, a missing file,
// a failed rewrite, and the callers that rewrite it or read it at start-up.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "audio.h"
#include "host_fixture.h"
#include "persistence.h"
#include "preference_settings.h"
#include "preferences.h"

namespace fs = std::filesystem;

using namespace prefsettings;

namespace {

void apply_settings(const Settings& s) {
    g_audio_output_enabled = s.enabled;
    g_audio_muted.store(s.muted);
    g_audio_latency_ms = s.latency;
    g_audio_volume_percent.store(s.volume);
    g_audio_target_device_name = s.device;
    g_savestate_slot = s.slot;
    memcpy(g_keyboard_bindings, s.keyboard, sizeof s.keyboard);
    memcpy(g_controller_bindings, s.controller, sizeof s.controller);
}

// The built-in defaults, leaving the live tables as they are.
Settings default_settings() {
    const Settings live = current_settings();
    set_default_input_bindings();
    Settings s;
    memcpy(s.keyboard, g_keyboard_bindings, sizeof s.keyboard);
    memcpy(s.controller, g_controller_bindings, sizeof s.controller);
    memcpy(g_keyboard_bindings, live.keyboard, sizeof live.keyboard);
    memcpy(g_controller_bindings, live.controller, sizeof live.controller);
    return s;
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class Preferences : public InputFixture {
protected:
    std::string path;
    void SetUp() override {
        InputFixture::SetUp();
        path = runtime_preferences_path();
        clean();
        load_runtime_preferences();
    }
    void TearDown() override {
        clean();
        load_runtime_preferences();
        InputFixture::TearDown();
    }
    void clean() {
        std::error_code ec;
        fs::remove_all(path, ec);
        fs::remove_all(path + ".tmp-v1", ec);
    }
    void load_text(const std::string& text) {
        write_text(path, text);
        load_runtime_preferences();
    }
};

TEST_F(Preferences, LiveInTheUsersFolderOfTheProgram) {
    const char* home = getenv("XDG_DATA_HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(path, (fs::path(home) / "vedaviri" / "runtime" / "runtime_prefs.ini").string());
    EXPECT_TRUE(fs::is_directory(fs::path(path).parent_path()));
}

TEST_F(Preferences, WithoutAUserFolderTheWorkingDirectoryHoldsThem) {
    const std::string xdg = getenv("XDG_DATA_HOME");
    const char* home_env = getenv("HOME");
    const std::string home = home_env ? home_env : "";
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    const std::string fallback = runtime_preferences_path();
    setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    if (home_env) setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(fallback, "runtime_prefs.ini");
}

// A hand-checked file: the defaults with a few settings changed.
TEST_F(Preferences, WriteEveryLineInTheFixedOrder) {
    g_audio_output_enabled = false;
    g_audio_muted.store(true);
    g_audio_latency_ms = 120;
    g_audio_volume_percent.store(35);
    g_audio_target_device_name = "USB Headset (2)";
    g_savestate_slot = 3;
    g_keyboard_bindings[GB_ACTION_RIGHT][0] = {GB_BINDING_NONE, 0};
    g_keyboard_bindings[GB_ACTION_START][1] = {GB_BINDING_KEY, 44};
    g_controller_bindings[GB_ACTION_SELECT][1] = {GB_BINDING_CONTROLLER_AXIS_POSITIVE, 3};
    g_controller_bindings[GB_ACTION_TOGGLE_OVERLAY][0] = {GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 2};
    ASSERT_TRUE(save_runtime_preferences());
    EXPECT_FALSE(fs::exists(path + ".tmp-v1"));
    EXPECT_EQ(read_text(path),
              "audio.enabled=0\n"
              "audio.muted=1\n"
              "audio.latency_ms=120\n"
              "audio.volume_percent=35\n"
              "audio.device_name=USB Headset (2)\n"
              "savestate.slot=3\n"
              "keyboard.right.0=none\n"
              "keyboard.right.1=key:7\n"
              "keyboard.left.0=key:80\n"
              "keyboard.left.1=key:4\n"
              "keyboard.up.0=key:82\n"
              "keyboard.up.1=key:26\n"
              "keyboard.down.0=key:81\n"
              "keyboard.down.1=key:22\n"
              "keyboard.a.0=key:29\n"
              "keyboard.a.1=key:13\n"
              "keyboard.b.0=key:27\n"
              "keyboard.b.1=key:14\n"
              "keyboard.select.0=key:42\n"
              "keyboard.select.1=key:229\n"
              "keyboard.start.0=key:40\n"
              "keyboard.start.1=key:44\n"
              "keyboard.fast_forward.0=key:43\n"
              "keyboard.fast_forward.1=none\n"
              "keyboard.toggle_max_speed.0=key:53\n"
              "keyboard.toggle_max_speed.1=none\n"
              "keyboard.save_state.0=key:62\n"
              "keyboard.save_state.1=none\n"
              "keyboard.load_state.0=key:65\n"
              "keyboard.load_state.1=none\n"
              "keyboard.previous_state_slot.0=key:63\n"
              "keyboard.previous_state_slot.1=none\n"
              "keyboard.next_state_slot.0=key:64\n"
              "keyboard.next_state_slot.1=none\n"
              "keyboard.toggle_overlay.0=key:58\n"
              "keyboard.toggle_overlay.1=none\n"
              "keyboard.toggle_mute.0=key:16\n"
              "keyboard.toggle_mute.1=none\n"
              "keyboard.toggle_menu.0=key:67\n"
              "keyboard.toggle_menu.1=none\n"
              "keyboard.toggle_port_ui.0=key:59\n"
              "keyboard.toggle_port_ui.1=none\n"
              "controller.right.0=button:14\n"
              "controller.right.1=axis:0:+\n"
              "controller.left.0=button:13\n"
              "controller.left.1=axis:0:-\n"
              "controller.up.0=button:11\n"
              "controller.up.1=axis:1:-\n"
              "controller.down.0=button:12\n"
              "controller.down.1=axis:1:+\n"
              "controller.a.0=button:1\n"
              "controller.a.1=button:10\n"
              "controller.b.0=button:0\n"
              "controller.b.1=button:9\n"
              "controller.select.0=button:4\n"
              "controller.select.1=axis:3:+\n"
              "controller.start.0=button:6\n"
              "controller.start.1=none\n"
              "controller.fast_forward.0=axis:5:+\n"
              "controller.fast_forward.1=none\n"
              "controller.toggle_max_speed.0=axis:4:+\n"
              "controller.toggle_max_speed.1=none\n"
              "controller.save_state.0=button:2\n"
              "controller.save_state.1=none\n"
              "controller.load_state.0=button:3\n"
              "controller.load_state.1=none\n"
              "controller.previous_state_slot.0=none\n"
              "controller.previous_state_slot.1=none\n"
              "controller.next_state_slot.0=none\n"
              "controller.next_state_slot.1=none\n"
              "controller.toggle_overlay.0=axis:2:-\n"
              "controller.toggle_overlay.1=none\n"
              "controller.toggle_mute.0=none\n"
              "controller.toggle_mute.1=none\n"
              "controller.toggle_menu.0=button:7\n"
              "controller.toggle_menu.1=none\n"
              "controller.toggle_port_ui.0=button:8\n"
              "controller.toggle_port_ui.1=none\n");
}

// Two profiles between them put every setting at an edge and every slot
// through every binding kind.
TEST_F(Preferences, EverySettingSurvivesARewriteAndARead) {
    for (int profile = 0; profile < 2; ++profile) {
        SCOPED_TRACE(profile);
        Settings want = default_settings();
        want.enabled = profile == 1;
        want.muted = profile == 0;
        want.latency = profile == 0 ? 5000 : 1;
        want.volume = profile == 0 ? 0 : 200;
        want.device = profile == 0 ? "Speakers (High Definition Audio)" : std::string(1000, 'd') + "=x";
        want.slot = profile == 0 ? 9 : 5;
        for (int a = 0; a < GB_INPUT_ACTION_COUNT; ++a)
            for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
                const int i = a * GB_BINDING_SLOTS + s + profile;
                want.keyboard[a][s] = i % 5 == 0 ? GBInputBinding{GB_BINDING_NONE, 0}
                                                 : GBInputBinding{GB_BINDING_KEY, static_cast<uint16_t>(i % 2 ? 511 - i : i)};
                const uint16_t code = static_cast<uint16_t>(i % 4 == 1 ? i % 21 : i % 6);
                want.controller[a][s] = {static_cast<GBInputBindingType>(i % 4 == 0 ? 0 : i % 4 + 1), code};
                if (want.controller[a][s].type == GB_BINDING_NONE) want.controller[a][s].code = 0;
            }
        apply_settings(want);
        ASSERT_TRUE(save_runtime_preferences());
        apply_settings(default_settings());
        load_runtime_preferences();
        EXPECT_EQ(differences(want, current_settings()), "");
    }
}

// A device name with a line break cannot come back as one line: the file
// names the default device, and no part of the name becomes a setting.
TEST_F(Preferences, ADeviceNameWithALineBreakIsWrittenAsTheDefaultDevice) {
    Settings want = default_settings();
    want.device = "Speakers\naudio.volume_percent=0";
    apply_settings(want);
    ASSERT_TRUE(save_runtime_preferences());
    EXPECT_NE(read_text(path).find("\naudio.device_name=\nsavestate.slot=0\n"), std::string::npos);
    load_runtime_preferences();
    want.device.clear();
    EXPECT_EQ(differences(want, current_settings()), "");
}

TEST_F(Preferences, AMissingFileMeansTheDefaults) {
    const struct {
        const char* name;
        bool folder_in_place;
    } cases[] = {{"no file", false}, {"a folder in its place", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings changed = default_settings();
        changed.muted = true;
        changed.slot = 6;
        changed.device = "Old";
        changed.keyboard[GB_ACTION_A][0] = {GB_BINDING_KEY, 4};
        apply_settings(changed);
        g_savestate_status = "Saved slot 7";
        g_max_speed_mode = true;
        clean();
        if (c.folder_in_place) fs::create_directories(path);
        load_runtime_preferences();
        EXPECT_EQ(differences(default_settings(), current_settings()), "");
        EXPECT_EQ(g_savestate_status, "");
        EXPECT_FALSE(g_max_speed_mode);
        EXPECT_EQ(g_manual_joypad_dpad & g_manual_joypad_buttons, 0xFF);
    }
}

// One file per case; the settings afterwards are the defaults changed by
// `change`.
struct ReadCase {
    const char* name;
    std::string text;
    void (*change)(Settings&);
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

const std::string kLongName(237, 'n');  // fills the first 255-character piece after "audio.device_name="
const std::string kHugeName(100000, 'h');

const ReadCase kReadCases[] = {
    {"switches: only 0 is off", "audio.enabled=0\naudio.muted=1\n", [](Settings& s) { s.enabled = false; s.muted = true; }},
    {"switches: false means on", "audio.enabled=0\naudio.enabled=false\n", [](Settings&) {}},
    {"switches: empty means on", "audio.enabled=0\naudio.enabled=\naudio.muted=\n", [](Settings& s) { s.muted = true; }},
    {"volume: no digits is 0", "audio.volume_percent=abc\n", [](Settings& s) { s.volume = 0; }},
    {"volume: negative is ignored", "audio.volume_percent=-5\n", [](Settings&) {}},
    {"volume: above 200 is 200", "audio.volume_percent=350\n", [](Settings& s) { s.volume = 200; }},
    {"volume: past 32 bits saturates", "audio.volume_percent=99999999999999\n", [](Settings& s) { s.volume = 200; }},
    {"volume: 2^32 + 1 saturates, not wraps to 1", "audio.volume_percent=4294967297\n", [](Settings& s) { s.volume = 200; }},
    {"volume: -(2^32 - 1) saturates, not wraps to 1", "audio.volume_percent=-4294967295\n", [](Settings&) {}},
    {"volume: digits then text", "audio.volume_percent=  42%\n", [](Settings& s) { s.volume = 42; }},
    {"latency: 0 is ignored", "audio.latency_ms=0\n", [](Settings&) {}},
    {"latency: no digits is ignored", "audio.latency_ms=abc\n", [](Settings&) {}},
    {"latency: negative is ignored", "audio.latency_ms=-20\n", [](Settings&) {}},
    {"latency: no upper bound", "audio.latency_ms=5000\n", [](Settings& s) { s.latency = 5000; }},
    {"slot: 10 is ignored", "savestate.slot=4\nsavestate.slot=10\n", [](Settings& s) { s.slot = 4; }},
    {"slot: -1 is ignored", "savestate.slot=4\nsavestate.slot=-1\n", [](Settings& s) { s.slot = 4; }},
    {"slot: no digits is slot 0", "savestate.slot=4\nsavestate.slot=x\n", [](Settings& s) { s.slot = 0; }},
    {"slot: 9 is the last", "savestate.slot=9\n", [](Settings& s) { s.slot = 9; }},
    {"device: trimmed", "audio.device_name=   My Device \t \n", [](Settings& s) { s.device = "My Device"; }},
    {"device: empty is the default device", "audio.device_name=X\naudio.device_name=\n", [](Settings&) {}},
    {"CRLF line ends", "savestate.slot=6\r\naudio.muted=1\r\n", [](Settings& s) { s.slot = 6; s.muted = true; }},
    {"later lines win", "savestate.slot=1\nsavestate.slot=2\n", [](Settings& s) { s.slot = 2; }},
    {"spaces around key and value", "  savestate.slot  =  7  \n", [](Settings& s) { s.slot = 7; }},
    {"comment, no '=', empty key, unknown key",
     "   # savestate.slot=5\naudio.muted 1\n=5\n  = 5\nvideo.scale=3\naudio.enabled.extra=0\n\n", [](Settings&) {}},
    {"a long line is read whole",
     "audio.device_name=" + kLongName + "savestate.slot=7\n",
     [](Settings& s) { s.device = kLongName + "savestate.slot=7"; }},
    {"a long name's tail is no setting",
     "audio.device_name=" + kLongName + "audio.volume_percent=0\naudio.latency_ms=90\n",
     [](Settings& s) {
         s.device = kLongName + "audio.volume_percent=0";
         s.latency = 90;
     }},
    {"a very long line, unended", "savestate.slot=3\naudio.device_name=" + kHugeName,
     [](Settings& s) {
         s.slot = 3;
         s.device = kHugeName;
     }},
    {"keyboard: slot 2 is ignored", "keyboard.right.2=key:80\n", [](Settings&) {}},
    {"slot 2 touches no other action", "keyboard.right.2=key:7\ncontroller.right.2=button:3\n", [](Settings&) {}},
    {"keyboard: slot -1 is ignored", "keyboard.right.-1=key:80\n", [](Settings&) {}},
    {"keyboard: empty slot text is slot 0", "keyboard.right.=key:80\n",
     [](Settings& s) { s.keyboard[GB_ACTION_RIGHT][0] = {GB_BINDING_KEY, 80}; }},
    {"keyboard: no slot part is ignored", "keyboard.right=key:80\n", [](Settings&) {}},
    {"keyboard: unknown action is ignored", "keyboard.jump.0=key:80\nkeyboard..0=key:80\nkeyboard.Right.0=key:3\n",
     [](Settings&) {}},
    {"keyboard: needs key:", "keyboard.start.0=button:6\nkeyboard.start.0=axis:1:+\nkeyboard.start.0=80\n",
     [](Settings&) {}},
    {"keyboard: codes 1 to 511", "keyboard.a.0=key:0\nkeyboard.a.1=key:512\nkeyboard.b.0=key:511\nkeyboard.b.1=key:1\n",
     [](Settings& s) {
         s.keyboard[GB_ACTION_B][0] = {GB_BINDING_KEY, 511};
         s.keyboard[GB_ACTION_B][1] = {GB_BINDING_KEY, 1};
     }},
    {"keyboard: none empties", "keyboard.a.0=none\n", [](Settings& s) { s.keyboard[GB_ACTION_A][0] = {GB_BINDING_NONE, 0}; }},
    {"controller: needs button: or axis:", "controller.start.0=key:40\ncontroller.start.0=6\n", [](Settings&) {}},
    {"controller: buttons below 21", "controller.a.0=button:21\ncontroller.b.0=button:20\n",
     [](Settings& s) { s.controller[GB_ACTION_B][0] = {GB_BINDING_CONTROLLER_BUTTON, 20}; }},
    {"controller: axis with one field empties", "controller.a.1=axis:5\n",
     [](Settings& s) { s.controller[GB_ACTION_A][1] = {GB_BINDING_NONE, 0}; }},
    {"controller: axis with no field empties", "controller.a.1=axis:\n",
     [](Settings& s) { s.controller[GB_ACTION_A][1] = {GB_BINDING_NONE, 0}; }},
    {"controller: any direction but + is negative", "controller.a.1=axis:5:x\n",
     [](Settings& s) { s.controller[GB_ACTION_A][1] = {GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 5}; }},
    {"controller: only a lone + is positive", "controller.a.1=axis:5:+1\n",
     [](Settings& s) { s.controller[GB_ACTION_A][1] = {GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 5}; }},
    {"controller: empty fields are skipped", "controller.a.1=axis::2::+:9\n",
     [](Settings& s) { s.controller[GB_ACTION_A][1] = {GB_BINDING_CONTROLLER_AXIS_POSITIVE, 2}; }},
    {"controller: axis 6 is ignored", "controller.a.1=axis:6:+\n", [](Settings&) {}},
    {"controller: none empties", "controller.b.0=none\n",
     [](Settings& s) { s.controller[GB_ACTION_B][0] = {GB_BINDING_NONE, 0}; }},
    {"old file: the right stick leaves the menu", "controller.toggle_menu.1=button:8\n", [](Settings&) {}},
    {"newer file: the right stick stays on the menu",
     "controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=none\n",
     [](Settings& s) {
         s.controller[GB_ACTION_TOGGLE_MENU][1] = {GB_BINDING_CONTROLLER_BUTTON, 8};
         s.controller[GB_ACTION_TOGGLE_PORT_UI][0] = {GB_BINDING_NONE, 0};
     }},
    {"a refused game-panel line does not count",
     "controller.toggle_menu.1=button:8\ncontroller.toggle_port_ui.0=button:99\nkeyboard.toggle_port_ui.0=key:5\n",
     [](Settings& s) { s.keyboard[GB_ACTION_TOGGLE_PORT_UI][0] = {GB_BINDING_KEY, 5}; }},
};

class PreferencesRead : public Preferences, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PreferencesRead, AcceptsWhatItCanAndSkipsTheRest) {
    const ReadCase& c = GetParam();
    load_text(c.text);
    Settings want = default_settings();
    c.change(want);
    EXPECT_EQ(differences(want, current_settings()), "");
}

INSTANTIATE_TEST_SUITE_P(Lines, PreferencesRead, ::testing::ValuesIn(kReadCases),
                         [](const ::testing::TestParamInfo<ReadCase>& info) { return std::to_string(info.index); });

TEST_F(Preferences, AFailedRewriteKeepsTheOldFileAndTheSettings) {
    g_savestate_slot = 2;
    ASSERT_TRUE(save_runtime_preferences());
    const std::string before = read_text(path);
    g_savestate_slot = 8;
    fs::create_directories(path + ".tmp-v1");  // the staging file cannot be created
    testing::internal::CaptureStderr();
    const bool ok = save_runtime_preferences();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "[SDL] Failed to save runtime prefs to " + path + "\n");
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(g_savestate_slot, 8);
}

// A press and release of one key, as the event pump hands them over.
void tap(GBContext* ctx, SDL_Scancode sc) {
    for (const bool down : {true, false}) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.type = e.type;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = sc;
        handle_runtime_event(&e, ctx);
    }
}

// Shortcuts, captures and "Clear" each leave the file holding exactly what
// memory holds.
TEST_F(Preferences, ShortcutsAndBindingChangesRewriteTheFile) {
    const struct {
        const char* name;
        void (*act)(GBContext* ctx);
        const char* line;
    } cases[] = {
        {"next slot", [](GBContext* c) { tap(c, SDL_SCANCODE_F7); }, "savestate.slot=1\n"},
        {"previous slot", [](GBContext* c) { tap(c, SDL_SCANCODE_F6); }, "savestate.slot=9\n"},
        {"mute", [](GBContext* c) { tap(c, SDL_SCANCODE_M); }, "audio.muted=1\n"},
        {"keyboard capture",
         [](GBContext* c) {
             g_binding_capture_device = GB_CAPTURE_DEVICE_KEYBOARD;
             g_binding_capture_action = GB_ACTION_A;
             g_binding_capture_slot = 1;
             g_binding_capture_active = true;
             tap(c, SDL_SCANCODE_Q);
         },
         "keyboard.a.1=key:20\n"},
        {"clear",
         [](GBContext*) { assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_B, 0, {GB_BINDING_NONE, 0}); },
         "controller.b.0=none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clean();
        load_runtime_preferences();
        c.act(ctx);
        const std::string text = read_text(path);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        const Settings in_memory = current_settings();
        load_runtime_preferences();
        EXPECT_EQ(differences(in_memory, current_settings()), "");
    }
}

TEST_F(Preferences, OtherShortcutsLeaveTheFileAlone) {
    tap(ctx, SDL_SCANCODE_GRAVE);  // max speed
    tap(ctx, SDL_SCANCODE_F10);    // menu
    EXPECT_TRUE(g_max_speed_mode);
    EXPECT_FALSE(fs::exists(path));
}

// Both hosts read the file during start-up; the windowed one before it
// opens the audio device with the file's latency.
TEST_F(Preferences, BothHostsReadTheFileAtStartUp) {
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "windowed");
        write_text(path, "savestate.slot=4\naudio.latency_ms=120\nkeyboard.a.0=key:4\n");
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        gb_platform_set_benchmark_mode(headless);
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(2);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << err;
        EXPECT_EQ(g_savestate_slot, 4);
        EXPECT_EQ(g_keyboard_bindings[GB_ACTION_A][0].code, 4);
        if (!headless) {
            EXPECT_NE(err.find(", target latency 120 ms\n"), std::string::npos) << err;
        }
        gb_platform_shutdown();
        gb_platform_set_benchmark_mode(false);
    }
}

}  // namespace
