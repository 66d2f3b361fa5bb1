// The settings menu: display, speed, audio output, save-state slots,
// bindings and the interpreter figures. It pauses nothing; every control
// acts between two runs of guest code, while the picture is composed.
#include "menu.h"

#include <filesystem>
#include <system_error>

#include "audio.h"
#include "gb.h"
#include "host.h"
#include "imgui_compat.h"
#include "input.h"
#include "overlay.h"
#include "persistence.h"
#include "preferences.h"

namespace {

// Draws the settings as one window covering the display and applies each change at once.
// render_settings_menu rebuilds the whole menu on every call, with the draw functions filling a
// scrolling list between header and footer. A control edits a setting in place, or edits a local
// copy and hands it to a menu function that stores it and does the follow-up work: refreshing the
// viewport, resetting the audio buffer or saving preferences. The setters know nothing of the
// widgets, so they can be called without a menu on screen.
constexpr const char* kTitle = "GameBoy Corvex";

// Brings a slot into the valid range 0 to 9: -1 becomes 0 and 12 becomes 9.
int clamp_slot(int slot) { return slot < 0 ? 0 : (slot > 9 ? 9 : slot); }

void section(const char* heading) {
    ImGui::Separator();
    ImGui::TextDisabled("%s", heading);
}

void draw_graphics(void) {
    section("Graphics");
    // Without a window the size is shown as 0 x 0.
    int window_w = 0, window_h = 0;
    if (g_window) SDL_GetWindowSize(g_window, &window_w, &window_h);
    ImGui::Text("Window: %d x %d", window_w, window_h);
    // The factor is relative to the 160-pixel width of the Game Boy screen, so a viewport 800 wide
    // shows 5.00x.
    ImGui::Text("Viewport: %d x %d (%.2fx)", g_game_viewport.w, g_game_viewport.h,
                static_cast<double>(g_game_viewport.w) / 160.0);

    // A local copy, so that g_fullscreen still holds the old state when the setter is called.
    bool fullscreen = g_fullscreen;
    if (ImGui::Checkbox("Fullscreen", &fullscreen)) menu_set_fullscreen(fullscreen);
    int mode = g_render_scaling_mode;
    // The 4 is the number of names the combo reads from the array, so it has to change together
    // with the list of modes.
    if (ImGui::Combo("Scaling Mode", &mode, g_render_scaling_mode_names, 4)) menu_set_scaling_mode(mode);
    int filter = g_render_filter_mode;
    if (ImGui::Combo("Scale Filter", &filter, g_render_filter_names, 2)) menu_set_filter_mode(filter);
    if (g_fullscreen) {
        ImGui::TextDisabled("Window Size is disabled while fullscreen is active.");
    } else {
        // The combo counts from 0 and the scale from 1: scale 5 is item 4, and
        // menu_set_window_size_item adds the 1 back.
        int item = g_scale - 1;
        if (ImGui::Combo("Window Size", &item, g_scale_names, 8)) menu_set_window_size_item(item);
    }
}

void draw_runtime(void) {
    section("Runtime");
    // The checkbox has already changed g_vsync when it returns true; the call only passes the new
    // value to the renderer.
    if (ImGui::Checkbox("V-Sync", &g_vsync)) menu_apply_vsync();
    ImGui::Checkbox("Show Overlay", &g_show_overlay);
    ImGui::Checkbox("Smooth Slow Frames", &g_smooth_lcd_transitions);
    if (ImGui::SliderInt("Speed %", &g_speed_percent, 10, 500, "%d", 0)) menu_speed_changed();
    if (ImGui::Button("Reset Speed")) menu_reset_speed();
    ImGui::Text("Effective Speed: %d%%", effective_speed_percent());
    if (g_fast_forward_active)
        ImGui::TextDisabled("Fast forward shortcut is active.");
    else if (g_max_speed_mode)
        ImGui::TextDisabled("Max speed shortcut is active.");
    ImGui::Combo("Palette", &g_palette_idx, g_palette_names, 3);
}

void draw_output_device_combo(void) {
    const std::string& requested = g_audio_target_device_name;
    if (!ImGui::BeginCombo("Output Device", requested.empty() ? "System Default" : requested.c_str())) return;
    // A null name stands for the system default, so a separate flag is needed to tell that choice
    // from no click at all.
    const char* chosen = nullptr;
    bool choice = false;
    const bool default_selected = requested.empty();
    if (ImGui::Selectable("System Default", default_selected)) choice = true;
    if (default_selected) ImGui::SetItemDefaultFocus();
    for (size_t i = 0; i < g_audio_output_devices.size(); ++i) {
        const std::string& name = g_audio_output_devices[i];
        const bool selected = !requested.empty() && name == requested;
        // Two devices may carry the same name; the index keeps them apart.
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::Selectable(name.c_str(), selected)) {
            choice = true;
            chosen = name.c_str();
        }
        if (selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    // Left until the loop is over, because the choice reopens the audio output and the name points
    // into the list being walked.
    if (choice) menu_choose_output_device(chosen);
    // Paired only with a BeginCombo that returned true; the early return above must not reach it.
    ImGui::EndCombo();
}

void draw_audio(void) {
    section("Audio");
    if (ImGui::Checkbox("Enable Audio Output", &g_audio_output_enabled)) menu_audio_output_toggled();
    // ImGui edits through a plain pointer, so the atomic is read into a local and written back by
    // the setter.
    bool muted = g_audio_muted.load(std::memory_order_acquire);
    if (ImGui::Checkbox("Mute", &muted)) menu_set_muted(muted);
    int volume = g_audio_volume_percent.load(std::memory_order_acquire);
    if (ImGui::SliderInt("Master Volume (%)", &volume, 0, 200, "%d", 0)) menu_set_volume(volume);
    draw_output_device_combo();
    int latency = g_audio_latency_ms;
    if (ImGui::SliderInt("Target Audio Latency (ms)", &latency, 20, 250, "%d", 0)) menu_set_audio_latency(latency);
    if (ImGui::Button("Refresh Devices")) refresh_audio_output_devices();
    ImGui::SameLine();
    if (ImGui::Button("Reconnect Audio")) reopen_audio_output_device(true);
    ImGui::SameLine();
    if (ImGui::Button("Clear Audio Buffer")) reset_audio_output_buffer(true);
    ImGui::Text("Requested Output: %s",
                g_audio_target_device_name.empty() ? "System Default" : g_audio_target_device_name.c_str());
    ImGui::Text("Active Output: %s",
                g_audio_active_device_name.empty() ? "Unavailable" : g_audio_active_device_name.c_str());
    if (menu_requested_device_unavailable())
        ImGui::TextDisabled("Requested device is unavailable. Using the default output when possible.");
    ImGui::Text("Ring Buffer: %u / %u samples", audio_ring_fill(), static_cast<unsigned>(GB_AUDIO_RING_FRAMES));
    ImGui::Text("Device: %u Hz, device buffer %u, start %u, low-water %u",
                static_cast<unsigned>(g_audio_device_sample_rate), static_cast<unsigned>(g_audio_device_buffer_samples),
                g_audio_start_threshold, g_audio_low_watermark);
    // The text is a format string, so the doubled percent sign prints as one.
    if (menu_audio_pause_note_shown()) ImGui::TextDisabled("Audio output pauses while Speed %% is not 100.");
    if (ImGui::Button("Reset Audio")) menu_reset_audio();
}

void draw_savestates(void) {
    section("Savestates");
    // Shown as 1 to 10 and stored as 0 to 9; menu_set_active_slot converts back.
    int shown = g_savestate_slot + 1;
    if (ImGui::SliderInt("Active Slot", &shown, 1, 10, "%d", 0)) menu_set_active_slot(shown);
    if (ImGui::Button("Save State (F5)")) save_savestate_slot(g_registered_ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Load State (F8)")) load_savestate_slot(g_registered_ctx, g_savestate_slot);
    ImGui::SameLine();
    if (ImGui::Button("Delete Slot")) delete_savestate_slot(g_registered_ctx, g_savestate_slot);
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(path, g_registered_ctx, g_savestate_slot);
    // An empty path means no file name could be formed for the slot; the status below then reads
    // "Empty".
    ImGui::Text("Slot File: %s", path[0] ? path : "(unavailable)");
    ImGui::Text("Slot Status: %s", savestate_slot_file_status(path));
    // Passed as an argument and not as the format, since the status can contain a file path with
    // percent signs.
    if (!g_savestate_status.empty()) ImGui::TextWrapped("%s", g_savestate_status.c_str());
}

void draw_controls(void) {
    section("Controls");
    if (!g_controller_name.empty()) {
        ImGui::Text("Detected Controller: %s", g_controller_name.c_str());
        ImGui::TextDisabled("Profile: %s", controller_type_name(g_controller_type));
    } else {
        ImGui::TextDisabled("No controller detected.");
    }
    // Gameplay and shortcut editors divide the enum at GB_ACTION_FAST_FORWARD, so an action added
    // on either side of it lands in the matching section.
    render_binding_editor("Keyboard Gameplay", GB_CAPTURE_DEVICE_KEYBOARD, g_keyboard_bindings, GB_ACTION_RIGHT,
                          GB_ACTION_FAST_FORWARD);
    ImGui::Spacing();
    render_binding_editor("Controller Gameplay", GB_CAPTURE_DEVICE_CONTROLLER, g_controller_bindings,
                          GB_ACTION_RIGHT, GB_ACTION_FAST_FORWARD);
    ImGui::Spacing();
    render_binding_editor("Keyboard Shortcuts", GB_CAPTURE_DEVICE_KEYBOARD, g_keyboard_bindings,
                          GB_ACTION_FAST_FORWARD, GB_INPUT_ACTION_COUNT);
    ImGui::Spacing();
    render_binding_editor("Controller Shortcuts", GB_CAPTURE_DEVICE_CONTROLLER, g_controller_bindings,
                          GB_ACTION_FAST_FORWARD, GB_INPUT_ACTION_COUNT);
    if (g_binding_capture_active) {
        ImGui::Separator();
        // Held as an int so that the range can be checked before it indexes the name table.
        const int action = g_binding_capture_action;
        ImGui::TextDisabled("Waiting for %s input for %s slot %d",
                            g_binding_capture_device == GB_CAPTURE_DEVICE_KEYBOARD ? "keyboard" : "controller",
                            action >= 0 && action < GB_INPUT_ACTION_COUNT ? g_input_action_names[action] : "",
                            g_binding_capture_slot + 1);
        if (ImGui::Button("Cancel Capture")) cancel_binding_capture();
    }
    if (ImGui::Button("Reset Controls")) menu_reset_controls();
    ImGui::TextDisabled(
        "Shortcut bindings can also control fast forward, max speed, savestates, overlay, mute, and the menu.");
    ImGui::BulletText("Guide / Home: Settings Menu");
    ImGui::BulletText("Escape: Settings Menu");
}

// Adds nothing to the menu, not even a heading, until the interpreter has been active.
void draw_interpreter_fallback(void) {
    const GBContext* ctx = g_registered_ctx;
    if (!has_interpreter_activity(ctx)) return;
    section("Interpreter Fallback");
    ImGui::Text("Frame Fallbacks: %u", ctx->frame_fallbacks);
    ImGui::Text("Interp Entries: %llu", static_cast<unsigned long long>(ctx->interpreter_entries));
    ImGui::Text("Total Fallbacks: %llu", static_cast<unsigned long long>(ctx->total_fallbacks));
    ImGui::Text("Interp Instr: frame %llu total %llu", static_cast<unsigned long long>(ctx->frame_interpreter_instructions),
                static_cast<unsigned long long>(ctx->interpreter_instructions));
    ImGui::Text("Interp Cycles: frame %llu total %llu", static_cast<unsigned long long>(ctx->frame_interpreter_cycles),
                static_cast<unsigned long long>(ctx->interpreter_cycles));
    const GBInterpreterHotspot& top = ctx->hotspots[0];
    // The first hotspot is shown only once it is in use and has been entered, so an unused record
    // does not appear as an address.
    if (top.used && top.entries != 0) {
        ImGui::Text("Top Hotspot: %03X:%04X", top.bank, top.pc);
        ImGui::Text("Hits %llu Instr %llu Cycles %llu", static_cast<unsigned long long>(top.entries),
                    static_cast<unsigned long long>(top.instructions), static_cast<unsigned long long>(top.cycles));
    }
    if (ctx->coverage_gap_present)
        ImGui::Text("Coverage Gap: %02X at %03X:%04X", ctx->coverage_gap_opcode, ctx->coverage_gap_bank,
                    ctx->coverage_gap_pc);
}

void draw_footer(void) {
    ImGui::Separator();
    // Half of what remains after the gap between the two buttons: 410 available with a spacing of
    // 10 gives 200 each.
    const float w = (ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x) / 2.0f;
    if (ImGui::Button("Reset Display", ImVec2(w, 0.0f))) menu_reset_display();
    ImGui::SameLine();
    if (ImGui::Button("Quit", ImVec2(w, 0.0f))) menu_quit();
}

}  // namespace

void menu_set_fullscreen(bool on) { set_fullscreen_enabled(on); }

// The viewport depends on the mode, so it is recalculated right after the change.
void menu_set_scaling_mode(int mode) {
    g_render_scaling_mode = mode;
    update_game_viewport();
}

void menu_set_filter_mode(int mode) {
    g_render_filter_mode = mode;
    update_render_filter();
}

void menu_set_window_size_item(int item) {
    g_scale = item + 1;
    apply_window_scale_preset();
}

void menu_apply_vsync(void) {
    if (g_renderer) SDL_RenderSetVSync(g_renderer, g_vsync ? 1 : 0);
}

void menu_speed_changed(void) { reset_audio_output_buffer(true); }

// Also drops the max speed toggle, which would otherwise still override the percentage. Fast
// forward is left alone, since it follows a held key and is set again by
// update_runtime_action_state.
void menu_reset_speed(void) {
    g_speed_percent = 100;
    g_max_speed_mode = false;
    reset_audio_output_buffer(true);
}

// True for either speed shortcut or for any positive percentage other than 100: 150 shows the
// note, while 100 with no shortcut active does not.
bool menu_audio_pause_note_shown(void) {
    return g_max_speed_mode || g_fast_forward_active || (g_speed_percent > 0 && g_speed_percent != 100);
}

// Called after the checkbox has written g_audio_output_enabled, so the saved preferences hold the
// new value.
void menu_audio_output_toggled(void) {
    reset_audio_output_buffer(true);
    save_preferences();
}

void menu_set_muted(bool muted) {
    g_audio_muted.store(muted, std::memory_order_release);
    save_preferences();
}

void menu_set_volume(int percent) {
    // A value typed with Ctrl+click is not held to the slider; below 0 the
    // samples would change sign.
    if (percent < 0) percent = 0;
    if (percent > 200) percent = 200;
    g_audio_volume_percent.store(percent, std::memory_order_release);
    save_preferences();
}

// Null selects the system default, stored as an empty string. The name is copied before the device
// is reopened, as it may point into the device list.
void menu_choose_output_device(const char* name) {
    g_audio_target_device_name = name ? name : "";
    save_preferences();
    reopen_audio_output_device(true);
}

// The buffer targets are updated from the new latency before the buffer is reset, so the restart
// works with the new figures.
void menu_set_audio_latency(int ms) {
    g_audio_latency_ms = ms;
    update_audio_buffer_targets();
    reset_audio_output_buffer(true);
    save_preferences();
}

// Puts the settings back first and reopens the device afterwards, so it opens with the defaults:
// enabled, not muted, 80 ms, 100 percent and the system default output.
void menu_reset_audio(void) {
    g_audio_output_enabled = true;
    g_audio_muted.store(false, std::memory_order_release);
    g_audio_latency_ms = 80;
    g_audio_volume_percent.store(100, std::memory_order_release);
    g_audio_target_device_name.clear();
    refresh_audio_output_devices();
    reopen_audio_output_device(true);
    save_preferences();
}

// The system default is never reported as unavailable. A named device is looked up by exact name
// in the list from the last refresh, so one plugged in since then counts as missing until the list
// is refreshed.
bool menu_requested_device_unavailable(void) {
    if (g_audio_target_device_name.empty()) return false;
    for (const std::string& name : g_audio_output_devices)
        if (name == g_audio_target_device_name) return false;
    return true;
}

void menu_set_active_slot(int shown_slot) {
    g_savestate_slot = shown_slot - 1;
    save_preferences();
}

// Every outcome ends in a status message, including a call without a context, which touches no
// file.
void delete_savestate_slot(GBContext* ctx, int slot) {
    slot = clamp_slot(slot);
    if (!ctx) {
        set_savestate_status("Delete", slot, false, "No active game context");
        return;
    }
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(path, ctx, slot);
    // The error_code overloads report failure through ec instead of throwing, which matters in the
    // middle of drawing a frame.
    std::error_code ec;
    // A missing file is not an error to remove: it returns false and leaves ec clear. That
    // separates the last case below from a real failure.
    const bool removed = std::filesystem::remove(path, ec);
    if (removed && !ec)
        set_savestate_status("Delete", slot, true, path);
    else if (ec)
        set_savestate_status("Delete", slot, false, path);
    else
        set_savestate_status("Delete", slot, false, "Slot file does not exist");
}

// A null or empty path and a failed lookup all read as "Empty"; only a file confirmed to exist is
// "Present".
const char* savestate_slot_file_status(const char* path) {
    if (!path || !*path) return "Empty";
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    return present && !ec ? "Present" : "Empty";
}

// Loading the defaults clears the pressed flags, so the joypad bytes are recomputed to release
// whatever was held.
void menu_reset_controls(void) {
    set_default_input_bindings();
    update_effective_joypad_state();
    save_preferences();
}

// Sets the values first and applies them afterwards. Fullscreen is left before the window is
// resized, because the scale preset is meant for a normal window.
void menu_reset_display(void) {
    g_scale = 5;
    g_speed_percent = 100;
    g_palette_idx = 0;
    g_smooth_lcd_transitions = true;
    g_vsync = false;
    g_show_overlay = false;
    g_max_speed_mode = false;
    g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
    g_render_filter_mode = 0;
    update_render_filter();
    if (g_renderer) SDL_RenderSetVSync(g_renderer, 0);
    if (g_window) {
        if (g_fullscreen) set_fullscreen_enabled(false);
        // Tested again because leaving fullscreen can fail; the window size is then left alone and
        // only the viewport follows the new scaling mode.
        if (g_fullscreen)
            update_game_viewport();
        else
            apply_window_scale_preset();
    } else {
        g_fullscreen = false;
    }
    reset_audio_output_buffer(true);
}

// Queues a quit event instead of stopping on the spot, so the current frame finishes and the event
// loop handles the exit. SDL copies the event, so a local variable is enough.
void menu_quit(void) {
    g_exit_action = 0;
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
}

// Begin with End, BeginChild with EndChild and the style pushes with their pops have to stay
// balanced on every path, so this function has no early return.
void render_settings_menu(void) {
    ImGuiIO& io = ImGui::GetIO();
    const float u = compute_ui_scale(io.DisplaySize.x, io.DisplaySize.y);
    // Measured before the style changes below, so it reflects the unscaled padding and spacing;
    // the minimum list height further down is measured after them.
    const float h = ImGui::GetFrameHeightWithSpacing();

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize, ImGuiCond_Always);
    ImGui::SetNextWindowBgAlpha(0.96f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(18.0f * u, 16.0f * u));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14.0f * u, 10.0f * u));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10.0f * u, 10.0f * u));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 18.0f * u);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    // End has to be called whatever Begin returns, so the result is ignored.
    ImGui::Begin(kTitle, &g_show_menu, flags);

    ImGui::TextUnformatted(kTitle);
    ImGui::TextDisabled("Settings");
    ImGui::SameLine();
    // Takes effect from the next frame; the rest of this one is still drawn.
    if (ImGui::Button("Resume")) g_show_menu = false;
    ImGui::Separator();
    ImGui::TextWrapped("Toggle menu: %s", "Guide / Home: Settings Menu");
    ImGui::TextWrapped("Escape also opens or closes the menu.");
    ImGui::Separator();

    // A small window leaves the list no room between header and footer: it
    // keeps two rows then, and the whole menu scrolls around it.
    const float list_h = ImGui::GetContentRegionAvail().y - 3.0f * h;
    const float min_list_h = 2.0f * ImGui::GetFrameHeightWithSpacing();
    // A negative height tells ImGui to leave that much room below the child. With h at 30 and rows
    // of 40, 500 available gives 410 for the list, above the minimum of 80, so -90 is passed; 150
    // available gives 60, and the list gets 80 instead.
    ImGui::BeginChild("SettingsScroll", ImVec2(0.0f, list_h < min_list_h ? min_list_h : -3.0f * h));
    ImGui::Text("Performance: %.1f FPS", static_cast<double>(io.Framerate));
    draw_graphics();
    draw_runtime();
    draw_audio();
    draw_savestates();
    draw_controls();
    draw_interpreter_fallback();
    ImGui::EndChild();

    // Drawn after the child has ended, so the buttons stay put while the list scrolls.
    draw_footer();
    ImGui::End();
    // The count must match the six PushStyleVar calls above.
    ImGui::PopStyleVar(6);
}
