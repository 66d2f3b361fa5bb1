// The SDL2 host: start-up, shutdown, the event pump and one event's handling.
#include "host.h"

#include <cstdio>
#include <cstring>

#include "audio.h"
#include "autosave.h"
#include "gb.h"
#include "imgui_compat.h"
#include "input.h"
#include "input_script.h"
#include "persistence.h"
#include "preferences.h"
#include "mods/port.h"

// Holds the host's shared state and runs its life cycle. gb_platform_init brings up SDL,
// controllers, audio, window, renderer and ImGui in that order, undoing the earlier steps if the
// window, renderer or texture fails; gb_platform_shutdown releases them. In between,
// gb_platform_poll_events drains the SDL queue through handle_runtime_event, where key, button and
// axis events change the binding state and then go through one shared joypad pass. Headless mode
// skips the window, the audio device and the event queue, but still runs the input script,
// recording and autosave steps.
bool g_benchmark_mode = false;
int g_scale = 5;
int g_windowed_width = 800;
int g_windowed_height = 720;
SDL_Rect g_game_viewport = {0, 0, 800, 720};
bool g_fullscreen = false;
bool g_show_menu = false;
bool g_show_overlay = false;
int g_speed_percent = 100;
bool g_fast_forward_active = false;
bool g_max_speed_mode = false;
bool g_app_suspended = false;
bool g_renderer_reset_pending = false;
uint8_t g_exit_action = 0;
GBContext* g_registered_ctx = nullptr;
int g_frame_count = 0;
uint64_t g_present_count = 0;
bool g_last_guest_framebuffer_valid = false;
GBPlatformTimingInfo g_last_timing = {};
SDL_Window* g_window = nullptr;
SDL_Renderer* g_renderer = nullptr;
SDL_Texture* g_texture = nullptr;

namespace {

// The entries are positional and must follow the field order of GBPlatformCallbacks. Contexts are
// given this table's address, so it has static lifetime.
const GBPlatformCallbacks kHostCallbacks = {
    nullptr, on_audio_sample, nullptr, nullptr,
    sdl_load_battery_ram, sdl_save_battery_ram, sdl_load_rtc_data, sdl_save_rtc_data,
};

bool is_alt_held(const SDL_KeyboardEvent& key) { return (key.keysym.mod & KMOD_ALT) != 0; }

// The binding pass shared by keys, buttons and axes: recompute, fire
// shortcuts, offer the input to a port, then the joypad interrupt rule.
void finish_binding_input(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons, bool may_interrupt) {
    // Callers copy the old joypad masks before they change any binding state; the steps below
    // compare them with the masks recomputed here.
    update_effective_joypad_state();
    update_runtime_action_state(ctx);
    const bool captured = dispatch_captured_port_input(ctx, old_dpad, old_buttons);
    // Input that a port has captured must not also raise the joypad interrupt.
    if (may_interrupt && ctx && !captured)
        apply_joypad_interrupt_rule(ctx, old_dpad, old_buttons, g_joypad_dpad, g_joypad_buttons);
}

// Only the kind of device being bound can answer. Escape, Back and Guide cancel, so they can't be
// chosen as bindings here.
void handle_capture_input(const SDL_Event* e) {
    switch (e->type) {
        case SDL_KEYDOWN:
            // Auto-repeats of a key that is already held are ignored; only a fresh press is taken.
            if (e->key.repeat || g_binding_capture_device != GB_CAPTURE_DEVICE_KEYBOARD) return;
            if (e->key.keysym.scancode == SDL_SCANCODE_ESCAPE || e->key.keysym.scancode == SDL_SCANCODE_AC_BACK)
                cancel_binding_capture();
            else
                commit_binding_capture({GB_BINDING_KEY, static_cast<uint16_t>(e->key.keysym.scancode)});
            return;
        case SDL_CONTROLLERBUTTONDOWN:
            if (g_binding_capture_device != GB_CAPTURE_DEVICE_CONTROLLER) return;
            if (e->cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE)
                cancel_binding_capture();
            else
                commit_binding_capture({GB_BINDING_CONTROLLER_BUTTON, e->cbutton.button});
            return;
        case SDL_CONTROLLERAXISMOTION:
            if (g_binding_capture_device != GB_CAPTURE_DEVICE_CONTROLLER) return;
            // Values between the two thresholds choose nothing, so a stick resting slightly off
            // centre doesn't become a binding.
            if (e->caxis.value >= GB_AXIS_THRESHOLD)
                commit_binding_capture({GB_BINDING_CONTROLLER_AXIS_POSITIVE, e->caxis.axis});
            else if (e->caxis.value <= -GB_AXIS_THRESHOLD)
                commit_binding_capture({GB_BINDING_CONTROLLER_AXIS_NEGATIVE, e->caxis.axis});
            return;
        default: return;
    }
}

// Lists releases, text, mouse and touch as well as presses, so that during a capture they are
// swallowed and don't act on the game or menu. Window, device and application events are left out
// and are still handled.
bool is_capture_input(uint32_t type) {
    switch (type) {
        case SDL_KEYDOWN: case SDL_KEYUP: case SDL_TEXTINPUT: case SDL_TEXTEDITING:
        case SDL_MOUSEMOTION: case SDL_MOUSEBUTTONDOWN: case SDL_MOUSEBUTTONUP: case SDL_MOUSEWHEEL:
        case SDL_CONTROLLERBUTTONDOWN: case SDL_CONTROLLERBUTTONUP: case SDL_CONTROLLERAXISMOTION:
        case SDL_FINGERDOWN: case SDL_FINGERUP: case SDL_FINGERMOTION:
            return true;
        default: return false;
    }
}

// The host's own keys are tested first and return on release and repeat too, so F1 to F3, Escape
// and Back never reach the bindings.
void handle_key(const SDL_KeyboardEvent& key, GBContext* ctx) {
    const bool down = key.type == SDL_KEYDOWN;
    const bool first_press = down && !key.repeat;
    const SDL_Scancode sc = key.keysym.scancode;
    switch (sc) {
        case SDL_SCANCODE_F1:
            if (first_press && ctx) set_fullscreen_enabled(!g_fullscreen);
            return;
        case SDL_SCANCODE_F2:
        case SDL_SCANCODE_F3:
            if (first_press && ctx) {
                const GBPortEvent event = {sc == SDL_SCANCODE_F2 ? 0u : 10u, 1};
                rizu_port_input(ctx, &event);
            }
            return;
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_AC_BACK:
            // Unlike fullscreen and the port events, the menu can be toggled without a context.
            if (first_press) g_show_menu = !g_show_menu;
            return;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            // Only the first press with Alt is taken. Plain Enter and any release of Enter go on
            // to the bindings, so an Enter pressed before Alt went down is still let go.
            if (first_press && ctx && is_alt_held(key)) {
                set_fullscreen_enabled(!g_fullscreen);
                return;
            }
            break;
        default: break;
    }
    const uint8_t old_dpad = g_joypad_dpad, old_buttons = g_joypad_buttons;
    set_keyboard_binding_state(sc, down);
    // Repeats and releases update the state but may not interrupt; only a first press may.
    finish_binding_input(ctx, old_dpad, old_buttons, first_press);
}

// Button and axis events of a controller other than the open one are not ours.
bool from_open_controller(SDL_JoystickID which) {
    return g_controller && which == active_controller_instance_id();
}

// The font atlas is drawn at the UI scale (0.95 to 1.25); sampled nearest,
// whole glyph columns drop out or double. The backend would create the
// texture at its first frame; made here, it can be told to filter.
void use_linear_font_texture(void) {
    if (!ImGui_ImplSDLRenderer2_CreateDeviceObjects()) return;
    // The renderer backend keeps its SDL_Texture pointer in TexID, which is filled by the call
    // above.
    if (SDL_Texture* font = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID))
        SDL_SetTextureScaleMode(font, SDL_ScaleModeLinear);
}

}  // namespace

// Max speed wins over everything. With fast forward held, a setting of 100 gives 250 and a setting
// of 300 stays 300; a setting of 0 is first read as 100.
int effective_speed_percent(void) {
    if (g_max_speed_mode) return 500;
    const int speed = g_speed_percent < 1 ? 100 : g_speed_percent;
    if (g_fast_forward_active) return speed > 250 ? speed : 250;
    return speed;
}

// The match is exact and case-sensitive: "yes" and "YES" select it, "Yes" doesn't. Null, meaning
// an unset variable, gives false.
bool benchmark_env_value_selects_headless(const char* v) {
    if (!v) return false;
    static const char* const kOn[] = {"1", "true", "TRUE", "yes", "YES", "on", "ON"};
    for (const char* s : kOn)
        if (strcmp(v, s) == 0) return true;
    return false;
}

void gb_platform_set_benchmark_mode(bool on) { g_benchmark_mode = on; }

bool gb_platform_init(int scale) {
    // The variable can switch headless mode on but not off, and is read only if
    // gb_platform_set_benchmark_mode hasn't already chosen it. That call therefore has to come
    // before this one.
    if (!g_benchmark_mode) g_benchmark_mode = benchmark_env_value_selects_headless(SDL_getenv("VEDAVIRI_BENCHMARK"));

    // Out-of-range scales are clamped: 0 becomes 1 and 12 becomes 8. A scale of 5 gives a window
    // of 800 x 720.
    g_scale = scale < 1 ? 1 : (scale > 8 ? 8 : scale);
    g_windowed_width = g_scale * 160;
    g_windowed_height = g_scale * 144;
    g_game_viewport = {0, 0, g_windowed_width, g_windowed_height};

    g_exit_action = 0;
    g_frame_count = 0;
    // All bits set means nothing is held, as in the Game Boy's active-low joypad register. Both
    // sources are cleared before update_effective_joypad_state runs below.
    g_manual_joypad_dpad = g_manual_joypad_buttons = 0xFF;
    g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
    g_fullscreen = g_app_suspended = g_renderer_reset_pending = g_show_overlay = g_max_speed_mode = false;
    cancel_binding_capture();
    update_effective_joypad_state();
    reset_presentation_state();
    g_present_count = 0;
    g_last_timing = GBPlatformTimingInfo{};

    if (g_benchmark_mode) {
        // The last argument, 0, keeps a driver already named in the environment.
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 0);
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 0);
        if (SDL_Init(SDL_INIT_TIMER) != 0) {
            fprintf(stderr, "[SDL] SDL_Init failed in benchmark mode: %s\n", SDL_GetError());
            return false;
        }
        // Preferences are loaded in headless mode too. The window, renderer and ImGui context stay
        // null, which polling and shutdown allow for.
        load_runtime_preferences();
        return true;
    }

    fprintf(stderr, "[SDL] Initializing SDL...\n");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO | SDL_INIT_GAMECONTROLLER) != 0) {
        fprintf(stderr, "[SDL] SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    load_runtime_preferences();  // before the audio device opens with its settings
    fprintf(stderr, "[SDL] SDL initialized.\n");
    clear_controller_state();
    open_first_available_controller();
    refresh_audio_output_devices();
    // Nothing is returned here, so start-up goes on whether or not a device could be opened. False
    // starts the audio counters afresh.
    reopen_audio_output_device(false);

    fprintf(stderr, "[SDL] Creating window...\n");
    g_window = SDL_CreateWindow("GameBoy Corvex", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, g_windowed_width,
                                g_windowed_height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    // From here on each failure releases what was already set up before returning false, as the
    // caller gets no half-started host.
    if (!g_window) {
        fprintf(stderr, "[SDL] SDL_CreateWindow failed: %s\n", SDL_GetError());
        clear_controller_state();
        close_audio_output_device();
        SDL_Quit();
        return false;
    }
    fprintf(stderr, "[SDL] Window created.\n");
    SDL_SetWindowMinimumSize(g_window, 160, 144);

    fprintf(stderr, "[SDL] Creating renderer...\n");
    g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_ACCELERATED);
    if (!g_renderer) {
        fprintf(stderr, "[SDL] Hardware renderer failed, trying software fallback...\n");
        // Drawing in software is slower but lets the host run where no accelerated driver works.
        g_renderer = SDL_CreateRenderer(g_window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!g_renderer) {
        fprintf(stderr, "[SDL] SDL_CreateRenderer failed: %s\n", SDL_GetError());
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
        clear_controller_state();
        close_audio_output_device();
        SDL_Quit();
        return false;
    }

    update_render_filter();
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // The menu and overlay are placed anew every frame: no settings file to
    // leave in the working directory.
    io.IniFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    ImGui::StyleColorsDark();
    // The ImGui context must exist before either backend starts, and the renderer backend must be
    // running before the font texture can be made.
    ImGui_ImplSDL2_InitForSDLRenderer(g_window, g_renderer);
    ImGui_ImplSDLRenderer2_Init(g_renderer);
    use_linear_font_texture();

    // The undo runs backwards: backends before the ImGui context they live in, then the renderer,
    // then its window, and SDL itself last.
    if (!recreate_streaming_texture()) {
        ImGui_ImplSDLRenderer2_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        SDL_DestroyRenderer(g_renderer);
        g_renderer = nullptr;
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
        clear_controller_state();
        close_audio_output_device();
        SDL_Quit();
        return false;
    }
    // Replaces the rectangle worked out from the scale alone, now that there is a real window.
    update_game_viewport();
    return true;
}

void gb_platform_register_context(GBContext* ctx) {
    g_registered_ctx = ctx;
    // Autosave tells contexts apart by address. Without this reset, a new context placed at a
    // freed one's address would inherit its write count and pending save.
    reset_autosave();
    if (ctx) gb_set_platform_callbacks(ctx, &kHostCallbacks);
}

int gb_platform_get_exit_action(void) { return g_exit_action; }

// Returns false once the user has asked to quit; the steps at the end are then skipped for that
// call.
bool gb_platform_poll_events(GBContext* ctx) {
    if (!g_benchmark_mode) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            // ImGui sees each event first, including those that a binding capture swallows
            // afterwards.
            if (ImGui::GetCurrentContext()) ImGui_ImplSDL2_ProcessEvent(&e);
            if (!handle_runtime_event(&e, ctx)) return false;
        }
        // While suspended the thread sleeps in SDL_WaitEvent, so this call doesn't return and no
        // guest code runs until the foreground event clears the flag. A failed wait leaves the
        // loop instead of spinning.
        while (g_app_suspended) {
            if (!SDL_WaitEvent(&e)) break;
            if (ImGui::GetCurrentContext()) ImGui_ImplSDL2_ProcessEvent(&e);
            if (!handle_runtime_event(&e, ctx)) return false;
        }
    }
    // These run once per call, after the queue is drained and between runs of guest code, in
    // headless mode as well.
    run_input_script_step(ctx);
    run_input_record_step(ctx);
    run_autosave_step(ctx);
    return true;
}

void set_app_suspended(bool suspended) {
    // A repeated foreground event stops here and doesn't mark another renderer reset.
    if (g_app_suspended == suspended) return;
    g_app_suspended = suspended;
    refresh_audio_device_pause_state();
    if (!suspended) {
        if (g_window) update_game_viewport();
        // Textures may be lost in the background, so a resume marks the same reset as SDL's render
        // reset events do.
        g_renderer_reset_pending = true;
    }
}

// False means quit and comes only from the two tests below; every other event, handled or not,
// gives true.
bool handle_runtime_event(const SDL_Event* e, GBContext* ctx) {
    if (!e) return true;
    // Quit and close are tested ahead of the capture, so the program can still be closed while it
    // waits for a binding.
    if (e->type == SDL_QUIT) return false;
    if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_CLOSE)
        return !(!g_window || e->window.windowID == SDL_GetWindowID(g_window));

    if (g_binding_capture_active && is_capture_input(e->type)) {
        handle_capture_input(e);
        return true;
    }

    switch (e->type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            handle_key(e->key, ctx);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            if (!from_open_controller(e->cbutton.which)) break;
            const bool down = e->type == SDL_CONTROLLERBUTTONDOWN;
            // Guide is reserved for the menu: its release also ends here, so neither edge reaches
            // the bindings.
            if (e->cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
                if (down) g_show_menu = !g_show_menu;
                break;
            }
            const uint8_t old_dpad = g_joypad_dpad, old_buttons = g_joypad_buttons;
            set_controller_button_binding_state(e->cbutton.button, down);
            finish_binding_input(ctx, old_dpad, old_buttons, down);
            break;
        }
        case SDL_CONTROLLERAXISMOTION: {
            if (!from_open_controller(e->caxis.which)) break;
            const uint8_t old_dpad = g_joypad_dpad, old_buttons = g_joypad_buttons;
            store_controller_axis_value(e->caxis.axis, e->caxis.value);
            update_controller_axis_binding_state();
            // One axis movement can press or release a direction, so there is no press flag to
            // pass. The interrupt rule is given the old and new masks and decides from those.
            finish_binding_input(ctx, old_dpad, old_buttons, true);
            break;
        }
        case SDL_CONTROLLERDEVICEADDED:
            // SDL also sends this event for controllers attached before start-up, and init may
            // already have opened one. Here "which" is a device index, while in the removed and
            // remapped events it is an instance id.
            if (!g_controller) open_controller_index(e->cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if (g_controller && e->cdevice.which == active_controller_instance_id()) {
                clear_controller_state();
                // Another controller that is still attached takes over at once.
                open_first_available_controller();
            }
            break;
        case SDL_CONTROLLERDEVICEREMAPPED:
            if (g_controller && e->cdevice.which == active_controller_instance_id()) refresh_controller_profile();
            break;
        // Sets the flag that makes gb_platform_poll_events block, and updates the audio pause
        // state with it.
        case SDL_APP_WILLENTERBACKGROUND:
            if (!g_app_suspended) {
                g_app_suspended = true;
                refresh_audio_device_pause_state();
            }
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            set_app_suspended(false);
            break;
        case SDL_WINDOWEVENT:
            if (e->window.event == SDL_WINDOWEVENT_RESIZED || e->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                // The fullscreen size isn't stored, so these two keep the last windowed size.
                if (!g_fullscreen) {
                    g_windowed_width = e->window.data1;
                    g_windowed_height = e->window.data2;
                }
                update_game_viewport();
            }
            break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            g_renderer_reset_pending = true;
            // After a device reset the old textures are unusable, so the streaming texture is made
            // again at once and the pending flag stays set.
            recreate_streaming_texture();
            break;
        case SDL_AUDIODEVICEADDED:
            // Capture devices such as microphones don't belong in the output list.
            if (!e->adevice.iscapture) refresh_audio_output_devices();
            break;
        case SDL_AUDIODEVICEREMOVED:
            if (!e->adevice.iscapture) {
                refresh_audio_output_devices();
                // Only the loss of the device in use calls for a reopen; true keeps the counters
                // running across the change. For a removal, "which" is the opened device's id, so
                // it can be compared directly.
                if (g_audio_device != 0 && e->adevice.which == g_audio_device) reopen_audio_output_device(true);
            }
            break;
        default: break;
    }
    return true;
}

// Each step copes with parts that were never created, so this also serves the headless host.
void gb_platform_shutdown(void) {
    close_input_record_file();
    // Closing the device comes early so that SDL's audio thread no longer calls back while the
    // rest is taken down.
    close_audio_output_device();
    clear_audio_output_devices();
    clear_controller_state();
    cancel_binding_capture();
    // The backends still use the window and renderer, so they are shut down before either is
    // destroyed.
    if (ImGui::GetCurrentContext()) {
        ImGui_ImplSDLRenderer2_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
    }
    // Destroying a renderer frees its textures too, so the texture goes first; afterwards its
    // pointer would be stale.
    if (g_texture) {
        SDL_DestroyTexture(g_texture);
        g_texture = nullptr;
    }
    if (g_renderer) {
        SDL_DestroyRenderer(g_renderer);
        g_renderer = nullptr;
    }
    if (g_window) {
        SDL_DestroyWindow(g_window);
        g_window = nullptr;
    }
    // The context is only forgotten here, not freed.
    g_registered_ctx = nullptr;
    g_app_suspended = false;
    g_renderer_reset_pending = false;
    SDL_Quit();
}
