// A machine context and clean input state for the host's input tests, and
// the windowed host on SDL's dummy video driver.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "gb.h"
#include "host.h"
#include "input.h"
#include "sdl_calls.h"

class InputFixture : public ::testing::Test {
protected:
    GBContext* ctx = nullptr;
    void SetUp() override {
        ctx = gb_context_create(Quorvath_default_config());
        ASSERT_NE(ctx, nullptr);
        set_default_input_bindings();
        g_script_joypad_dpad = g_script_joypad_buttons = 0xFF;
        update_effective_joypad_state();
        cancel_binding_capture();
        g_show_menu = g_show_overlay = g_max_speed_mode = g_fast_forward_active = false;
        g_speed_percent = 100;
    }
    void TearDown() override {
        set_default_input_bindings();
        update_effective_joypad_state();
        // A shortcut a test fired must not open the menu over a later test's picture.
        g_show_menu = g_show_overlay = g_max_speed_mode = g_fast_forward_active = false;
        g_speed_percent = 100;
        gb_context_destroy(ctx);
    }
    // P1 group select: bit 4 clear selects directions, bit 5 clear buttons.
    void select(uint8_t p1) {
        ctx->io[0x00] = p1;
        ctx->io[0x0F] = 0xE0;
        ctx->halted = 1;
    }
    bool joypad_interrupt_requested() const { return (ctx->io[0x0F] & 0x10) != 0; }

    static SDL_Event key_event(SDL_Scancode sc, bool down, bool repeat = false, uint16_t mod = 0) {
        SDL_Event e = {};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.type = e.type;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = repeat ? 1 : 0;
        e.key.keysym.scancode = sc;
        e.key.keysym.mod = mod;
        return e;
    }
    bool key(SDL_Scancode sc, bool down, bool repeat = false, uint16_t mod = 0, bool with_ctx = true) {
        const SDL_Event e = key_event(sc, down, repeat, mod);
        return handle_runtime_event(&e, with_ctx ? ctx : nullptr);
    }
};

// The windowed host on SDL's dummy video driver: window, software renderer,
// Dear ImGui and the streaming texture. The start-up log goes to `log`.
inline testing::AssertionResult start_windowed_host(int scale, std::string* log = nullptr) {
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_benchmark_mode = false;
    testing::internal::CaptureStderr();
    const bool ok = gb_platform_init(scale);
    const std::string text = testing::internal::GetCapturedStderr();
    if (log) *log = text;
    sdl_calls::clear();
    if (!ok) return testing::AssertionFailure() << text;
    return testing::AssertionSuccess();
}

// Shuts the windowed host down with its display settings at their defaults.
inline void stop_windowed_host() {
    gb_platform_shutdown();
    g_palette_idx = 0;
    g_render_filter_mode = 0;
    g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
    g_scale = 5;
    g_windowed_width = 800;
    g_windowed_height = 720;
    g_game_viewport = {0, 0, 800, 720};
    g_fullscreen = false;
    sdl_calls::clear();
}

// One pixel of what the renderer has drawn, ARGB8888.
inline uint32_t rendered_pixel(int x, int y) {
    uint32_t p = 0;
    SDL_Rect r = {x, y, 1, 1};
    EXPECT_EQ(SDL_RenderReadPixels(g_renderer, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4), 0) << SDL_GetError();
    return p;
}
