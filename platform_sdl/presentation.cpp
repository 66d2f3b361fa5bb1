// Presentation: the picture into the window through the streaming texture,
// the display palette, the viewport, scale filter, fullscreen and the
// window-size presets.
#include "host.h"

#include <cstring>

#include "frame_dump.h"
#include "gb.h"
#include "imgui_compat.h"
#include "menu.h"
#include "overlay.h"

// Shows a 160x144 picture in the window and times the steps. The three gb_platform entry points at
// the end meet in render_frame_internal, which counts the picture, keeps a copy if it came from
// the guest, offers it to the frame dump, and then uploads, composes and presents it. Repeated and
// LCD-off presentations reuse the kept copy while it is valid. Window and scaling changes act
// through g_game_viewport, which must be recomputed after each of them because drawing just reads
// it.
int g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
int g_render_filter_mode = 0;
int g_palette_idx = 0;
bool g_vsync = false;
bool g_smooth_lcd_transitions = true;
double g_timing_render_total = 0.0;
// Holds the guest's colours before palette mapping, so a palette change also shows when this
// picture is presented again.
uint32_t g_last_guest_framebuffer[160 * 144];

const char* const g_render_scaling_mode_names[4] = {"Pixel Perfect", "Aspect Fit", "Aspect Fill", "Stretch"};
const char* const g_render_filter_names[2] = {"Nearest", "Linear"};
const char* const g_scale_names[8] = {"1x (160x144)", "2x (320x288)", "3x (480x432)", "4x (640x576)",
                                      "5x (800x720)", "6x (960x864)", "7x (1120x1008)", "8x (1280x1152)"};
const char* const g_palette_names[3] = {"Original (Green)", "Black & White (Pocket)", "Amber (Plasma)"};
// Rows run from lightest to darkest. Row 0 is also the lookup key in map_display_palette: a pixel
// equal to entry n there becomes entry n of the chosen row.
const uint32_t g_palettes[3][4] = {
    {0xFFE0F8D0, 0xFF88C070, 0xFF346856, 0xFF081820},
    {0xFFFFFFFF, 0xFFAAAAAA, 0xFF555555, 0xFF000000},
    {0xFFFFB000, 0xFFCB4F0E, 0xFF800000, 0xFF330000},
};

namespace {

constexpr int kPixels = 160 * 144;
// Equal to the lightest entry of palette 0, so the blank picture follows the chosen palette: with
// palette 1 it becomes 0xFFFFFFFF.
constexpr uint32_t kLcdOffColour = 0xFFE0F8D0;
// The four DMG shades as the picture unit converts them (lightest first).
constexpr uint32_t kDmgShades[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};
uint32_t g_lcd_off_framebuffer[kPixels];
bool g_lcd_off_framebuffer_initialized = false;

double now_ms() {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return f ? static_cast<double>(SDL_GetPerformanceCounter()) * 1000.0 / static_cast<double>(f) : 0.0;
}

void zero_render_times() {
    g_last_timing.upload_ms = g_last_timing.compose_ms = g_last_timing.present_ms = g_last_timing.render_ms = 0.0;
}

// Changes the title on every 60th guest frame or every 30th presentation to spare window-system
// calls. The counters have already been advanced: 90 presentations without a guest frame give
// "Starting... (3)".
void update_window_title(bool is_guest_frame) {
    char title[96];
    if (is_guest_frame) {
        if (g_frame_count % 60 != 0) return;
        snprintf(title, sizeof title, "GameBoy Corvex - Frame %d", g_frame_count);
    } else {
        if (g_present_count % 30 != 0) return;
        if (g_frame_count != 0)
            snprintf(title, sizeof title, "GameBoy Corvex - Frame %d (Working...)", g_frame_count);
        else
            snprintf(title, sizeof title, "GameBoy Corvex - Starting... (%llu)",
                     static_cast<unsigned long long>(g_present_count / 30));
    }
    SDL_SetWindowTitle(g_window, title);
}

// A CGB machine (colour or compatibility mode) may draw any colour, the DMG
// shades included, so the machine's mode decides, not the pixel.
bool picture_in_dmg_shades(void) { return !g_registered_ctx || g_registered_ctx->config.model != GB_MODEL_CGB; }

void upload_picture(const uint32_t* frame) {
    const bool dmg = picture_in_dmg_shades();
    void* pixels = nullptr;
    int pitch = 0;
    // A failed lock skips the upload; the frame is still composed with whatever the texture holds.
    if (SDL_LockTexture(g_texture, nullptr, &pixels, &pitch) != 0) return;
    for (int y = 0; y < 144; ++y) {
        // pitch is in bytes and may exceed the 640 bytes of a row, so each row is located from it
        // and not by counting pixels.
        uint32_t* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitch);
        const uint32_t* src = frame + y * 160;
        if (g_palette_idx == 0) {
            memcpy(row, src, 160 * sizeof(uint32_t));
        } else {
            for (int x = 0; x < 160; ++x) row[x] = map_display_palette(g_palette_idx, src[x], dmg);
        }
    }
    SDL_UnlockTexture(g_texture);
}

}  // namespace

void reset_presentation_state(void) {
    g_frame_count = 0;
    g_present_count = 0;
    g_last_guest_framebuffer_valid = false;
}

// Palette 0 and unknown numbers return the pixel as it is. With palette 2, 0xFF319C52 in a DMG
// picture is shade 2 and becomes 0xFF800000; in a CGB picture it stays. The colours of palette row
// 0 are mapped in both cases.
uint32_t map_display_palette(int palette, uint32_t pixel, bool dmg_picture) {
    if (palette <= 0 || palette > 2) return pixel;
    for (int shade = 0; shade < 4; ++shade) {
        if (pixel == g_palettes[0][shade]) return g_palettes[palette][shade];
        if (dmg_picture && pixel == kDmgShades[shade]) return g_palettes[palette][shade];
    }
    return pixel;
}

// Scales by the shorter side against 720, held within 0.95 to 1.25: 640x576 gives 0.8 and so 0.95,
// 1280x864 gives 1.2. The negated test also catches NaN.
float compute_ui_scale(float w, float h) {
    const float m = w < h ? w : h;
    if (!(m > 0.0f)) return 1.0f;
    const float u = m / 720.0f;
    return u < 0.95f ? 0.95f : (u > 1.25f ? 1.25f : u);
}

SDL_Rect compute_game_viewport(int mode, int W, int H) {
    if (W <= 0) W = 160;
    if (H <= 0) H = 144;
    int w = W, h = H;
    if (mode == GB_SCALING_PIXEL_PERFECT) {
        // Whole multiples keep guest pixels equally large. A 1000x700 window allows 6 across and 4
        // down, so 4 is used: 640x576 at (180, 62).
        int n = W / 160 < H / 144 ? W / 160 : H / 144;
        // A window below 160x144 still gets the full-size picture, centred with its edges outside.
        if (n == 0) n = 1;
        w = n * 160;
        h = n * 144;
    } else if (mode == GB_SCALING_ASPECT_FIT || mode == GB_SCALING_ASPECT_FILL) {
        const double sx = W / 160.0, sy = H / 144.0;
        // Fit takes the smaller factor and leaves bars, fill the larger and crops. For 1000x700
        // the factors are 6.25 and about 4.86: fit gives 778x700 at x 111, fill gives 1000x900 at
        // y -100.
        double s = mode == GB_SCALING_ASPECT_FIT ? (sx < sy ? sx : sy) : (sx > sy ? sx : sy);
        if (!(s > 0.0)) s = 1.0;
        w = static_cast<int>(s * 160.0 + 0.5);
        h = static_cast<int>(s * 144.0 + 0.5);
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    return SDL_Rect{(W - w) / 2, (H - h) / 2, w, h};
}

void update_game_viewport(void) {
    if (!g_window) {
        g_game_viewport = {0, 0, g_scale * 160, g_scale * 144};
        return;
    }
    int W = 0, H = 0;
    SDL_GetWindowSize(g_window, &W, &H);
    g_game_viewport = compute_game_viewport(g_render_scaling_mode, W, H);
}

void update_render_filter(void) {
    if (!g_renderer || !g_texture) return;
    SDL_SetTextureScaleMode(g_texture, g_render_filter_mode == 1 ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

// Returning true with no renderer or in benchmark mode means there was nothing to do, not that a
// texture exists.
bool recreate_streaming_texture(void) {
    if (!g_renderer || g_benchmark_mode) return true;
    if (g_texture) {
        SDL_DestroyTexture(g_texture);
        g_texture = nullptr;
    }
    g_texture = SDL_CreateTexture(g_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, 160, 144);
    if (!g_texture) {
        fprintf(stderr, "[SDL] Failed to recreate texture: %s\n", SDL_GetError());
        return false;
    }
    // The scale mode belongs to the texture, so a new one needs the chosen filter set again.
    update_render_filter();
    // Cleared on success alone, so after a failure the next frame tries again.
    g_renderer_reset_pending = false;
    return true;
}

void set_fullscreen_enabled(bool on) {
    if (!g_window || on == g_fullscreen) return;
    if (on) {
        // The size must be read before the switch; afterwards it would be the fullscreen size, and
        // leaving could not restore the window.
        SDL_GetWindowSize(g_window, &g_windowed_width, &g_windowed_height);
        if (SDL_SetWindowFullscreen(g_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) g_fullscreen = true;
    } else if (SDL_SetWindowFullscreen(g_window, 0) == 0) {
        g_fullscreen = false;
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

// In fullscreen the new size is merely stored, and set_fullscreen_enabled applies it on leaving.
void apply_window_scale_preset(void) {
    g_windowed_width = g_scale * 160;
    g_windowed_height = g_scale * 144;
    if (g_window && !g_fullscreen) {
        SDL_SetWindowSize(g_window, g_windowed_width, g_windowed_height);
        SDL_SetWindowPosition(g_window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    update_game_viewport();
}

bool gb_platform_get_smooth_lcd_transitions(void) { return g_smooth_lcd_transitions; }
void gb_platform_set_smooth_lcd_transitions(bool on) { g_smooth_lcd_transitions = on; }

void render_frame_internal(const uint32_t* frame, bool is_guest_frame) {
    if (!frame) return;
    g_present_count += 1;
    if (is_guest_frame) {
        g_frame_count += 1;
        // Repeated pictures pass is_guest_frame as false, so this buffer is never copied onto
        // itself.
        memcpy(g_last_guest_framebuffer, frame, sizeof g_last_guest_framebuffer);
        g_last_guest_framebuffer_valid = true;
    }
    // Comes before the early returns, so dumps also work without a window, and before the palette
    // is applied.
    dump_presented_picture(frame, is_guest_frame);

    if (g_benchmark_mode || g_app_suspended || !g_renderer) {
        // Zeroed so that the timing info does not keep reporting an earlier frame's values.
        zero_render_times();
        return;
    }
    if (!g_texture || g_renderer_reset_pending) {
        if (!recreate_streaming_texture()) {
            zero_render_times();
            return;
        }
    }

    const double t0 = now_ms();
    update_window_title(is_guest_frame);

    const double t1 = now_ms();
    upload_picture(frame);
    g_last_timing.upload_ms = now_ms() - t1;

    const double t3 = now_ms();
    // The clear paints the bars around the viewport black; without it they would keep old
    // contents.
    SDL_SetRenderDrawColor(g_renderer, 0, 0, 0, 255);
    SDL_RenderClear(g_renderer);
    SDL_RenderCopy(g_renderer, g_texture, nullptr, &g_game_viewport);
    // Both backends must start their frame before ImGui::NewFrame, because the SDL2 one supplies
    // the DisplaySize and input it uses.
    ImGui_ImplSDLRenderer2_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.FontGlobalScale = compute_ui_scale(io.DisplaySize.x, io.DisplaySize.y);
    if (g_show_menu)
        render_settings_menu();
    else if (g_show_overlay)
        render_statistics_overlay();
    // Needed even when neither menu nor overlay was drawn: it closes the frame begun by NewFrame
    // and produces the draw data.
    ImGui::Render();
    ImGui_ImplSDLRenderer2_RenderDrawData(ImGui::GetDrawData());
    g_last_timing.compose_ms = now_ms() - t3;

    // Timed apart from composing because the present call can block until the display is ready.
    const double t5 = now_ms();
    SDL_RenderPresent(g_renderer);
    g_last_timing.present_ms = now_ms() - t5;

    g_last_timing.render_ms = now_ms() - t0;
    g_timing_render_total += g_last_timing.render_ms;
}

void gb_platform_render_frame(const uint32_t* frame) { render_frame_internal(frame, true); }

// The argument matters just until a guest picture has been kept, or after the valid flag is
// cleared; a null one then does nothing.
void gb_platform_present_framebuffer(const uint32_t* frame) {
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : frame, false);
}

void gb_platform_render_lcd_off_frame(void) {
    if (!g_lcd_off_framebuffer_initialized) {
        for (uint32_t& p : g_lcd_off_framebuffer) p = kLcdOffColour;
        g_lcd_off_framebuffer_initialized = true;
    }
    render_frame_internal(g_last_guest_framebuffer_valid ? g_last_guest_framebuffer : g_lcd_off_framebuffer, false);
}
