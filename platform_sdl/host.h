// Module-level state of the SDL2 host and the functions its files share.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "platform.h"

struct GBContext;

extern bool g_benchmark_mode;  // the headless host
extern int g_scale;            // window size preset 1..8
extern int g_windowed_width;
extern int g_windowed_height;
extern SDL_Rect g_game_viewport;
extern bool g_fullscreen;
extern bool g_show_menu;
extern bool g_show_overlay;
extern int g_speed_percent;
extern bool g_fast_forward_active;
extern bool g_max_speed_mode;
extern bool g_app_suspended;
extern bool g_renderer_reset_pending;
extern uint8_t g_exit_action;
extern GBContext* g_registered_ctx;
extern int g_frame_count;
extern uint64_t g_present_count;
extern bool g_last_guest_framebuffer_valid;
extern GBPlatformTimingInfo g_last_timing;
extern SDL_Window* g_window;
extern SDL_Renderer* g_renderer;
extern SDL_Texture* g_texture;

// 500 with max speed, at least 250 while fast forward is held, else the
// speed setting (below 1 counts as 100).
int effective_speed_percent(void);

// Events (host.cpp).
bool handle_runtime_event(const SDL_Event* event, GBContext* ctx);
void set_app_suspended(bool suspended);
// True for the values of VEDAVIRI_BENCHMARK that select the headless host.
bool benchmark_env_value_selects_headless(const char* value);

// Presentation (presentation.cpp).
enum GBRenderScalingMode { GB_SCALING_PIXEL_PERFECT = 0, GB_SCALING_ASPECT_FIT, GB_SCALING_ASPECT_FILL,
                           GB_SCALING_STRETCH };
extern int g_render_scaling_mode;
extern int g_render_filter_mode;  // 0 nearest, 1 linear
extern int g_palette_idx;
extern bool g_vsync;
extern bool g_smooth_lcd_transitions;
extern double g_timing_render_total;
extern uint32_t g_last_guest_framebuffer[160 * 144];
extern const char* const g_render_scaling_mode_names[4];
extern const char* const g_render_filter_names[2];
extern const char* const g_scale_names[8];
extern const char* const g_palette_names[3];
extern const uint32_t g_palettes[3][4];

// The picture's place in a window of w x h (window coordinates).
SDL_Rect compute_game_viewport(int scaling_mode, int window_w, int window_h);
// One pixel through display palette `palette`: the four greens (the LCD-off
// picture among them) and, in a DMG-mode picture, the picture unit's four
// shades become its shades; every other value stays.
uint32_t map_display_palette(int palette, uint32_t pixel, bool dmg_picture = false);
float compute_ui_scale(float display_w, float display_h);
void update_game_viewport(void);
void update_render_filter(void);
bool recreate_streaming_texture(void);
void set_fullscreen_enabled(bool on);
void apply_window_scale_preset(void);
void render_frame_internal(const uint32_t* frame, bool is_guest_frame);
void reset_presentation_state(void);

// Pacing (pacing.cpp). The clock is a table so that tests can drive it.
struct GBPacingClock {
    uint64_t (*counter)(void);
    uint64_t (*frequency)(void);
    void (*delay_ms)(uint32_t ms);
};
extern GBPacingClock g_pacing_clock;
extern uint64_t g_pacing_next_frame_time;
extern uint64_t g_pacing_frame_remainder;
extern uint32_t g_pacing_seen_write_pos;  // audio write position at the last paced call
extern double g_timing_vsync_total;
extern uint32_t g_timing_frame_count;
extern const GBPacingClock kSdlPacingClock;

// Ticks of one paced stretch: n = cycles x freq x 100 + remainder over
// divisor; at least one tick; the remainder carries.
uint64_t pacing_frame_ticks(uint32_t cycles, uint64_t frequency, uint64_t divisor, uint64_t* remainder);
uint64_t pacing_divisor(void);
// Milliseconds to sleep with `remaining_us` left, or 0 for spinning.
uint32_t pacing_sleep_ms(uint32_t remaining_us);
