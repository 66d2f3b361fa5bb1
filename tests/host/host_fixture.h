// A machine context and clean input state for the host's input tests.
#pragma once

#include <gtest/gtest.h>

#include "gb.h"
#include "host.h"
#include "input.h"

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
