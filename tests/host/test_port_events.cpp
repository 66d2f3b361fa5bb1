// The host's side of the extension port: F2, F3 and the game-panel action
// send their events, and a capturing port takes joypad presses from the
// game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"
#include "port_harness.h"

namespace {

using Strings = std::vector<std::string>;

class PortEvents : public InputFixture {
  protected:
    testport::Harness harness;
    GBPort* port = nullptr;
    void SetUp() override {
        InputFixture::SetUp();
        port = harness.attach(ctx, 0);
    }
    void press(SDL_Scancode sc) {
        key(sc, true);
        key(sc, false);
    }
};

TEST_F(PortEvents, FunctionKeysSendTheirCodesOncePerPress) {
    key(SDL_SCANCODE_F2, true);
    key(SDL_SCANCODE_F2, true, true);  // repeat
    key(SDL_SCANCODE_F2, false);
    press(SDL_SCANCODE_F3);
    key(SDL_SCANCODE_F2, true, false, 0, false);  // without a context
    EXPECT_EQ(harness.inputs(), (Strings{"module:0=1", "module:10=1"}));
    EXPECT_EQ(port->status[1], 2u);
}

TEST_F(PortEvents, GamePanelActionSendsCodeZeroOnItsRisingEdge) {
    assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_TOGGLE_PORT_UI, 1, {GB_BINDING_KEY, SDL_SCANCODE_P});
    key(SDL_SCANCODE_P, true);
    key(SDL_SCANCODE_P, true, true);
    key(SDL_SCANCODE_P, false);
    EXPECT_EQ(harness.inputs(), (Strings{"module:0=1"}));
    key(SDL_SCANCODE_P, true, false, 0, false);  // without a context it does nothing
    EXPECT_EQ(harness.inputs().size(), 1u);
}

TEST_F(PortEvents, CapturingPortTakesDirectionsAndAB) {
    port->capture[0] = 1;
    struct Case {
        SDL_Scancode sc;
        const char* event;  // "" when the port gets nothing
    };
    const Case cases[] = {
        {SDL_SCANCODE_RIGHT, "module:5=1"}, {SDL_SCANCODE_LEFT, "module:4=1"}, {SDL_SCANCODE_UP, "module:2=1"},
        {SDL_SCANCODE_DOWN, "module:3=1"},  {SDL_SCANCODE_Z, "module:6=1"},    {SDL_SCANCODE_X, "module:7=1"},
        {SDL_SCANCODE_BACKSPACE, ""},       {SDL_SCANCODE_RETURN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.sc));
        harness.calls.clear();
        select(0x00);  // both groups selected
        key(c.sc, true);
        EXPECT_EQ(g_joypad_dpad, 0xFF);
        EXPECT_EQ(g_joypad_buttons, 0xFF);
        EXPECT_FALSE(joypad_interrupt_requested());
        EXPECT_EQ(harness.inputs(), c.event[0] ? Strings{c.event} : Strings{});
        // The game's bytes were cleared, so a repeat of the held key is a
        // new press for the port again; the release sends nothing.
        key(c.sc, true, true);
        key(c.sc, false);
        EXPECT_EQ(harness.inputs(), (c.event[0] ? Strings{c.event, c.event} : Strings{}));
        EXPECT_EQ(g_joypad_dpad, 0xFF);
    }
}

TEST_F(PortEvents, OnlyCaptureFlagOneTakesInput) {
    for (uint8_t flag : {0, 2, 0xFF}) {
        port->capture[0] = flag;
        select(0x20);
        key(SDL_SCANCODE_RIGHT, true);
        EXPECT_EQ(g_joypad_dpad, 0xFE) << int(flag);
        EXPECT_TRUE(joypad_interrupt_requested()) << int(flag);
        key(SDL_SCANCODE_RIGHT, false);
    }
    EXPECT_TRUE(harness.calls.empty());
}

TEST_F(PortEvents, WithoutAPortFunctionKeysAndPressesBehaveAsUsual) {
    rizu_port_detach(ctx);
    press(SDL_SCANCODE_F2);
    press(SDL_SCANCODE_F3);
    select(0x20);
    key(SDL_SCANCODE_RIGHT, true);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_TRUE(joypad_interrupt_requested());
    key(SDL_SCANCODE_RIGHT, false);
    EXPECT_EQ(harness.log.size(), 1u);  // only the detach
}

}  // namespace
