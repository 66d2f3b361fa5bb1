// One event at a time, built by hand: fixed keys, key repeats, captures,
// quit, and controllers arriving and leaving (virtual SDL joysticks).
#include <gtest/gtest.h>

#include <vector>

#include "host_fixture.h"

namespace {

using Events = InputFixture;

// The handler returns false to end the poll and true to carry on. One zeroed SDL_Event is reused,
// so each step changes just the fields it needs.
TEST_F(Events, QuitAndWindowCloseEndThePoll) {
    SDL_Event e = {};
    e.type = SDL_QUIT;
    EXPECT_FALSE(handle_runtime_event(&e, ctx));
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    EXPECT_FALSE(handle_runtime_event(&e, ctx));  // no window of ours: any close quits
    // An event that is neither kind of quit must return true, otherwise a handler that returned
    // false for everything would pass the two checks above.
    e.type = SDL_USEREVENT;
    EXPECT_TRUE(handle_runtime_event(&e, ctx));
}

TEST_F(Events, FixedKeysNeverReachBindings) {
    const SDL_Scancode fixed[] = {SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F3, SDL_SCANCODE_ESCAPE,
                                  SDL_SCANCODE_AC_BACK};
    for (SDL_Scancode sc : fixed) {
        // Binding the fixed key to Right makes a leak visible: were the key to reach the bindings,
        // bit 0 of the direction lines would drop and 0xFF would become 0xFE.
        assign_binding_slot(GB_CAPTURE_DEVICE_KEYBOARD, GB_ACTION_RIGHT, 1, {GB_BINDING_KEY, static_cast<uint16_t>(sc)});
        // Bit 4 low selects the directions, so a leaked Right press would also request the joypad
        // interrupt checked below.
        select(0x20);
        key(sc, true);
        EXPECT_EQ(g_joypad_dpad, 0xFF) << SDL_GetScancodeName(sc);
        EXPECT_FALSE(joypad_interrupt_requested());
        key(sc, false);
        EXPECT_FALSE(g_keyboard_binding_pressed[GB_ACTION_RIGHT][1]);
        // Escape and the Back key open the menu, so it is closed here to give the next key the
        // same starting state.
        g_show_menu = false;
    }
    // The default F1 and F2 bindings (overlay, game panel) never fire either.
    EXPECT_FALSE(g_show_overlay);
}

TEST_F(Events, EscapeTogglesTheMenuOncePerPress) {
    // After the scancode come down, repeat, the modifiers and whether a context is passed.
    key(SDL_SCANCODE_ESCAPE, true, false, 0, false);  // no context needed
    EXPECT_TRUE(g_show_menu);
    // A repeat of the held key must leave the menu open; toggling on repeats would make it flicker
    // for as long as Escape is down.
    key(SDL_SCANCODE_ESCAPE, true, true);
    EXPECT_TRUE(g_show_menu);
    key(SDL_SCANCODE_ESCAPE, false);
    // The Back key works the same toggle, so it closes the menu that Escape opened.
    key(SDL_SCANCODE_AC_BACK, true);
    EXPECT_FALSE(g_show_menu);
}

TEST_F(Events, KeyRepeatsHoldButNeverInterrupt) {
    select(0x10);  // buttons selected
    key(SDL_SCANCODE_RETURN, true);
    // Lines are active low: 0xF7 is 1111 0111, with bit 3, Start, pulled down.
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_TRUE(joypad_interrupt_requested());
    // The real press leaves the CPU running, while the unseen repeat at the end of the test leaves
    // halted at 1, so the wake-up goes with the interrupt and not with the line.
    EXPECT_EQ(ctx->halted, 0);
    // The first press left an interrupt requested. Selecting the buttons again clears the way, so
    // that a request seen after the repeat could only come from the repeat.
    select(0x10);
    key(SDL_SCANCODE_RETURN, true, true);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_FALSE(joypad_interrupt_requested());
    key(SDL_SCANCODE_RETURN, false);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    // Letting go raises the line from 0xF7 to 0xFF. The joypad interrupt belongs to a line going
    // low, so a release must not request it.
    EXPECT_FALSE(joypad_interrupt_requested());
    // A repeat whose press the bindings never saw (the key was bound while
    // held) presses the line, still without the interrupt.
    select(0x10);
    // Start was released just above, so to the bindings this repeat is the first sign of the key:
    // the line falls from 0xFF to 0xF7 although no fresh press was reported.
    key(SDL_SCANCODE_RETURN, true, true);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_FALSE(joypad_interrupt_requested());
    EXPECT_EQ(ctx->halted, 1);
    key(SDL_SCANCODE_RETURN, false);
}

TEST_F(Events, AltReturnIsTakenOnlyWithAContext) {
    key(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    EXPECT_EQ(g_joypad_buttons, 0xFF);  // fullscreen toggle, not Start
    key(SDL_SCANCODE_RETURN, false, false, KMOD_LALT);
    // The keypad Enter is pressed without a context and never released, so the final 0xFF also
    // shows that it holds no button down.
    key(SDL_SCANCODE_KP_ENTER, true, false, KMOD_RALT, false);
    key(SDL_SCANCODE_RETURN, true, false, KMOD_RALT, false);  // without a context it is Start
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    // Alt is still down here. If the release were swallowed as the Alt+Return press is, Start
    // would stay stuck at 0xF7.
    key(SDL_SCANCODE_RETURN, false, false, KMOD_RALT);  // key-up always reaches the bindings
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(Events, KeyboardCaptureCommitsOrCancels) {
    // Without a capture under way a commit stores nothing.
    g_binding_capture_device = GB_CAPTURE_DEVICE_KEYBOARD;
    // Q is offered while no capture is active, and Right's first slot must still hold its default
    // key afterwards.
    commit_binding_capture({GB_BINDING_KEY, SDL_SCANCODE_Q});
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_RIGHT][0].code, SDL_SCANCODE_RIGHT);
    // Right goes down before the capture starts, so the capture begins with a key held and the
    // direction lines at 0xFE.
    key(SDL_SCANCODE_RIGHT, true);
    g_binding_capture_action = GB_ACTION_A;
    g_binding_capture_slot = 1;
    g_binding_capture_device = GB_CAPTURE_DEVICE_KEYBOARD;
    g_binding_capture_active = true;
    key(SDL_SCANCODE_RIGHT, false);  // a key-up serves nothing, the bindings included
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    // The capture swallowed the key-up, so the binding still counts as pressed. It is released by
    // hand, and the joypad lines are then worked out again, because changing the binding state is
    // a separate step from updating the lines.
    set_keyboard_binding_state(SDL_SCANCODE_RIGHT, false);
    update_effective_joypad_state();
    key(SDL_SCANCODE_Q, true, true);  // nor a key held since before the capture
    EXPECT_TRUE(g_binding_capture_active);
    // Outside a capture F1 never gets as far as the bindings; during one it is stored like any
    // other key, here in the second slot of A.
    key(SDL_SCANCODE_F1, true);  // fixed keys can be captured
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_A][1].type, GB_BINDING_KEY);
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_A][1].code, SDL_SCANCODE_F1);
    // F1 is now bound to A and is still down, yet the press that made the binding must not also
    // press the button.
    EXPECT_EQ(g_joypad_buttons, 0xFF);

    // Both keys that normally toggle the menu cancel a keyboard capture instead. The capture is
    // armed anew for each of them, since its end resets the device to none and the slot to 0.
    for (SDL_Scancode cancel : {SDL_SCANCODE_ESCAPE, SDL_SCANCODE_AC_BACK}) {
        g_binding_capture_active = true;
        g_binding_capture_device = GB_CAPTURE_DEVICE_KEYBOARD;
        g_binding_capture_slot = 1;
        key(cancel, true);
        EXPECT_FALSE(g_binding_capture_active) << SDL_GetScancodeName(cancel);
        EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_DEVICE_NONE);
        EXPECT_EQ(g_binding_capture_slot, 0);
        EXPECT_EQ(g_keyboard_bindings[GB_ACTION_A][1].code, SDL_SCANCODE_F1);  // nothing stored
        // The cancelling press is used up by the capture, so it must not open the menu as well.
        EXPECT_FALSE(g_show_menu);
    }
}

TEST_F(Events, ControllerCaptureIgnoresKeysAndTakesAxes) {
    g_binding_capture_action = GB_ACTION_B;
    g_binding_capture_slot = 0;
    g_binding_capture_device = GB_CAPTURE_DEVICE_CONTROLLER;
    g_binding_capture_active = true;
    // While a controller input is awaited, Escape neither cancels the capture nor opens the menu.
    key(SDL_SCANCODE_ESCAPE, true);
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_FALSE(g_show_menu);
    // Each input in turn while the capture waits: what the slot holds after it.
    const struct {
        // The type decides how a row is read: for axis motion the code is an axis and the value
        // its position, otherwise the code is a button and the value goes unused.
        uint32_t type;
        uint8_t code;  // button or axis
        int16_t value;
        bool still_waiting;
        // An empty binding means that the slot stays cleared, either because the capture still
        // waits or because it was cancelled.
        GBInputBinding stored;
    } inputs[] = {
        {SDL_CONTROLLERAXISMOTION, SDL_CONTROLLER_AXIS_RIGHTY, -15999, true, {}},
        {SDL_CONTROLLERAXISMOTION, SDL_CONTROLLER_AXIS_RIGHTY, 15999, true, {}},
        {SDL_CONTROLLERAXISMOTION, SDL_CONTROLLER_AXIS_RIGHTY, -16000, false,
         {GB_BINDING_CONTROLLER_AXIS_NEGATIVE, SDL_CONTROLLER_AXIS_RIGHTY}},
        {SDL_CONTROLLERAXISMOTION, SDL_CONTROLLER_AXIS_LEFTX, 16000, false,
         {GB_BINDING_CONTROLLER_AXIS_POSITIVE, SDL_CONTROLLER_AXIS_LEFTX}},
        {SDL_CONTROLLERBUTTONUP, SDL_CONTROLLER_BUTTON_X, 0, true, {}},
        {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_X, 0, false,
         {GB_BINDING_CONTROLLER_BUTTON, SDL_CONTROLLER_BUTTON_X}},
        // Guide cancels and stores nothing.
        {SDL_CONTROLLERBUTTONDOWN, SDL_CONTROLLER_BUTTON_GUIDE, 0, false, {}},
    };
    // An axis counts from 16000 in either direction: -15999 and 15999 leave the capture waiting,
    // -16000 stores the negative side and 16000 the positive one. The sign picks the binding type,
    // so the two halves of a stick can serve different actions.
    for (const auto& in : inputs) {
        // Each row starts from an empty slot and an armed capture, because an accepted input ends
        // the capture and would leave its binding behind for the next row.
        g_controller_bindings[GB_ACTION_B][0] = {};
        g_binding_capture_device = GB_CAPTURE_DEVICE_CONTROLLER;
        g_binding_capture_active = true;
        SDL_Event e = {};
        e.type = in.type;
        if (in.type == SDL_CONTROLLERAXISMOTION) {
            e.caxis.axis = in.code;
            e.caxis.value = in.value;
        } else {
            e.cbutton.button = in.code;
        }
        handle_runtime_event(&e, ctx);
        SCOPED_TRACE(testing::Message() << in.type << " " << int(in.code) << " " << in.value);
        EXPECT_EQ(g_binding_capture_active, in.still_waiting);
        EXPECT_EQ(g_controller_bindings[GB_ACTION_B][0].type, in.stored.type);
        EXPECT_EQ(g_controller_bindings[GB_ACTION_B][0].code, in.stored.code);
        // Guide normally opens the menu; as the cancel input of a capture it must not.
        EXPECT_FALSE(g_show_menu);
    }
}

TEST_F(Events, ResizeRemembersTheWindowedSizeOutsideFullscreen) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_RESIZED;
    e.window.data1 = 1000;
    e.window.data2 = 700;
    handle_runtime_event(&e, ctx);
    EXPECT_EQ(g_windowed_width, 1000);
    g_fullscreen = true;
    // The fullscreen width must not replace the remembered 1000, which is the size to return to
    // when fullscreen ends.
    e.window.data1 = 1920;
    handle_runtime_event(&e, ctx);
    EXPECT_EQ(g_windowed_width, 1000);
    // These are globals, so the values set above would outlive this test if they were not put
    // back.
    g_fullscreen = false;
    g_windowed_width = 800;
    g_windowed_height = 720;
}

TEST_F(Events, BackgroundSuspendsAndForegroundResumes) {
    SDL_Event e = {};
    e.type = SDL_APP_WILLENTERBACKGROUND;
    handle_runtime_event(&e, ctx);
    EXPECT_TRUE(g_app_suspended);
    e.type = SDL_APP_DIDENTERFOREGROUND;
    handle_runtime_event(&e, ctx);
    EXPECT_FALSE(g_app_suspended);
    // The foreground event only marks the renderer for a reset; the work waits for the next
    // picture. No picture is drawn in this test, so the flag is cleared by hand.
    EXPECT_TRUE(g_renderer_reset_pending);
    g_renderer_reset_pending = false;
}

// The same events with a window of the host (scale 2, 320 x 288).
class WindowedEvents : public InputFixture {
protected:
    // The input state is set up before the host starts. A failed start is fatal here, so the test
    // body does not run without a window.
    void SetUp() override {
        InputFixture::SetUp();
        ASSERT_TRUE(start_windowed_host(2));
        // Start-up read the preferences file, which earlier tests may have left.
        set_default_input_bindings();
        // The joypad lines are derived from the bindings, so they are worked out again once the
        // defaults are back.
        update_effective_joypad_state();
    }
    // Teardown goes in the opposite order, stopping the host before the input fixture is taken
    // down.
    void TearDown() override {
        stop_windowed_host();
        InputFixture::TearDown();
    }
};

TEST_F(WindowedEvents, FullscreenKeysToggleOncePerPress) {
    key(SDL_SCANCODE_F1, true);
    EXPECT_TRUE(g_fullscreen);
    // A held F1 sends repeats; acting on them would flip the window in and out of fullscreen.
    key(SDL_SCANCODE_F1, true, true);
    EXPECT_TRUE(g_fullscreen);
    key(SDL_SCANCODE_F1, false);
    key(SDL_SCANCODE_F1, true);
    EXPECT_FALSE(g_fullscreen);
    key(SDL_SCANCODE_F1, false);
    // F1 needs a context to toggle, unlike Escape, which opens the menu without one.
    key(SDL_SCANCODE_F1, true, false, 0, false);  // without a context
    EXPECT_FALSE(g_fullscreen);
    key(SDL_SCANCODE_F1, false);

    key(SDL_SCANCODE_RETURN, true, false, KMOD_LALT);
    EXPECT_TRUE(g_fullscreen);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    key(SDL_SCANCODE_RETURN, false, false, KMOD_LALT);
    // The other Enter key and the other Alt key undo what Return with the left Alt did, so either
    // pair works the same toggle.
    key(SDL_SCANCODE_KP_ENTER, true, false, KMOD_RALT);
    EXPECT_FALSE(g_fullscreen);
    key(SDL_SCANCODE_KP_ENTER, false, false, KMOD_RALT);
    key(SDL_SCANCODE_RETURN, true);  // without Alt: Start
    EXPECT_FALSE(g_fullscreen);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    key(SDL_SCANCODE_RETURN, false);
}

TEST_F(WindowedEvents, OnlyOurWindowsCloseButtonQuits) {
    SDL_Event e = {};
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    // One more than our window's ID stands for some other window. Closing that must not end the
    // program, whereas without a window of our own any close does.
    e.window.windowID = SDL_GetWindowID(g_window) + 1;
    EXPECT_TRUE(handle_runtime_event(&e, ctx));
    e.window.windowID = SDL_GetWindowID(g_window);
    EXPECT_FALSE(handle_runtime_event(&e, ctx));
}

TEST_F(WindowedEvents, ResizedWindowGetsItsViewport) {
    SDL_SetWindowSize(g_window, 1000, 700);  // SDL queues the size change
    EXPECT_TRUE(gb_platform_poll_events(ctx));
    EXPECT_EQ(g_windowed_width, 1000);
    EXPECT_EQ(g_windowed_height, 700);
    // The picture is scaled by whole steps: 1000 / 160 is 6.25 and 700 / 144 is 4.86, so the
    // smaller, cut down to 4, gives 640 x 576. Centring leaves (1000 - 640) / 2 = 180 on the left
    // and (700 - 576) / 2 = 62 at the top.
    EXPECT_EQ(g_game_viewport.x, 180);
    EXPECT_EQ(g_game_viewport.y, 62);
    EXPECT_EQ(g_game_viewport.w, 640);
    EXPECT_EQ(g_game_viewport.h, 576);
}

TEST_F(WindowedEvents, RendererResetsAndForegroundRemakeTheTexture) {
    const std::vector<uint32_t> picture(160 * 144, 0xFF88C070);
    gb_platform_render_frame(picture.data());
    // Linear filtering is chosen before the resets because a new SDL texture does not inherit the
    // scale mode of the one it replaces. The mode has to be applied again each time the texture is
    // remade.
    g_render_filter_mode = 1;
    update_render_filter();
    for (uint32_t type : {SDL_RENDER_TARGETS_RESET, SDL_RENDER_DEVICE_RESET}) {
        // The count is compared with its value just before the event, so exactly one texture must
        // be made for each reset.
        const int made = sdl_calls::game_textures_created;
        SDL_Event e = {};
        e.type = type;
        EXPECT_TRUE(handle_runtime_event(&e, ctx));
        EXPECT_EQ(sdl_calls::game_textures_created, made + 1) << type;
        EXPECT_FALSE(g_renderer_reset_pending) << type;
        // Starting from the other mode means that a query that fails to write its result cannot
        // pass the check.
        SDL_ScaleMode mode = SDL_ScaleModeNearest;
        ASSERT_NE(g_texture, nullptr);
        SDL_GetTextureScaleMode(g_texture, &mode);
        EXPECT_EQ(mode, SDL_ScaleModeLinear) << type;
    }
    // Back from the background the viewport follows the window as it is
    // now, and the texture is made again at the next picture.
    SDL_Event e = {};
    e.type = SDL_APP_WILLENTERBACKGROUND;
    handle_runtime_event(&e, ctx);
    // The resize events stay in the queue, so the new viewport can only come from the foreground
    // handler asking the window for its size.
    SDL_SetWindowSize(g_window, 1000, 700);  // its events are not handled here
    e.type = SDL_APP_DIDENTERFOREGROUND;
    handle_runtime_event(&e, ctx);
    EXPECT_EQ(g_game_viewport.x, 180);
    EXPECT_EQ(g_game_viewport.w, 640);
    EXPECT_TRUE(g_renderer_reset_pending);
    // The foreground event itself made no texture yet. Drawing the next picture makes exactly one
    // and clears the flag.
    const int made = sdl_calls::game_textures_created;
    gb_platform_render_frame(picture.data());
    EXPECT_EQ(sdl_calls::game_textures_created, made + 1);
    EXPECT_FALSE(g_renderer_reset_pending);
    // The point lies inside the viewport, which spans 180 to 819 across and 62 to 637 down. The
    // picture has a single colour, so linear filtering cannot change the expected value.
    EXPECT_EQ(rendered_pixel(400, 300), 0xFF88C070u);
}

// Controllers: virtual SDL joysticks stand in for real pads.
class Controllers : public InputFixture {
protected:
    // SDL's controller subsystem has to be running before a virtual joystick can be attached and
    // recognised.
    void SetUp() override {
        InputFixture::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    }
    // The host lets go of its controller before the devices vanish. Index 0 is then detached until
    // none are left, because the remaining devices move down after each removal. The subsystem is
    // shut down after that.
    void TearDown() override {
        clear_controller_state();
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        InputFixture::TearDown();
    }
    // Gives the device index, or a negative value on failure. The controller type together with
    // the full set of axes and buttons lets SDL map the device as a game controller without a
    // mapping of its own.
    static int attach(const char* name) {
        SDL_VirtualJoystickDesc desc = {};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = SDL_CONTROLLER_AXIS_MAX;
        desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        desc.name = name;
        return SDL_JoystickAttachVirtualEx(&desc);
    }
    // An index is only a place in the current device list and shifts when pads leave; the instance
    // ID stays with a pad while it is attached. Button, axis, removal and remap events carry the
    // ID.
    static int instance_of(int index) { return SDL_JoystickGetDeviceInstanceID(index); }
    // Opens the controller at `index` without its log line.
    static bool open_quietly(int index) {
        testing::internal::CaptureStderr();
        const bool ok = open_controller_index(index);
        testing::internal::GetCapturedStderr();
        return ok;
    }
    bool button(int which, uint8_t b, bool down) {
        SDL_Event e = {};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.which = which;
        e.cbutton.button = b;
        return handle_runtime_event(&e, ctx);
    }
    bool stick(int which, uint8_t axis, int16_t value) {
        SDL_Event e = {};
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = which;
        e.caxis.axis = axis;
        e.caxis.value = value;
        return handle_runtime_event(&e, ctx);
    }
    // The meaning of `which` depends on the type: a device index for an added controller, an
    // instance ID for a removed or remapped one.
    void device(uint32_t type, int which) {
        SDL_Event e = {};
        e.type = type;
        e.cdevice.which = which;
        handle_runtime_event(&e, ctx);
    }
};

TEST_F(Controllers, KeyboardsPosingAsControllersAreRefused) {
    // Each name alone, opened by its index.
    const struct {
        const char* name;
        bool opened;
        const char* shown;  // the controller's name as the host keeps it
    } cases[] = {
        {"USB KeyBoard Controller", false, ""}, {"QWERTY Game Pad", false, ""}, {"Numeric KEYPAD", false, ""},
        {"Key Pad Deluxe", true, "Key Pad Deluxe"}, {"Test Xbox Pad", true, "Test Xbox Pad"},
        {"", true, "Controller"},  // a pad without a name still gets one
    };
    for (const auto& c : cases) {
        const int index = attach(c.name);
        ASSERT_GE(index, 0) << SDL_GetError();
        // SDL itself accepts every one of these devices, so a refusal below comes from the host's
        // check of the name. That check ignores case, and "Key Pad" with a space passes where
        // "KEYPAD" does not.
        ASSERT_TRUE(SDL_IsGameController(index));
        EXPECT_EQ(open_quietly(index), c.opened) << c.name;
        EXPECT_EQ(g_controller_name, c.shown) << c.name;
        EXPECT_EQ(g_controller != nullptr, c.opened) << c.name;
        // The controller is released before its device is detached, so every name is tried as the
        // sole pad with nothing open.
        clear_controller_state();
        SDL_JoystickDetachVirtual(index);
    }
    // The first pad that is no keyboard is the one opened.
    const int keyboard = attach("USB KeyBoard Controller");
    // The keyboard is attached first and so comes earlier in the list; the search has to pass over
    // it to reach this pad.
    const int pad = attach("Test Xbox Pad");
    ASSERT_GE(keyboard, 0) << SDL_GetError();
    ASSERT_GE(pad, 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(pad));
    EXPECT_FALSE(open_controller_index(keyboard));
    // Indexes just outside the list, -1 and the number of joysticks, are refused like the keyboard
    // is.
    EXPECT_FALSE(open_controller_index(-1));
    EXPECT_FALSE(open_controller_index(SDL_NumJoysticks()));
    testing::internal::CaptureStderr();
    open_first_available_controller();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SDL] Controller: Test Xbox Pad [Virtual]\n");
    EXPECT_EQ(active_controller_instance_id(), instance_of(pad));
    EXPECT_EQ(g_controller_label_profile, 1);
    EXPECT_EQ(g_controller_name, "Test Xbox Pad");
}

TEST_F(Controllers, AddedByDeviceIndexRemovedByInstanceId) {
    const int first = attach("Pad One");
    ASSERT_GE(first, 0) << SDL_GetError();
    testing::internal::CaptureStderr();
    device(SDL_CONTROLLERDEVICEADDED, first);
    // The ID is read while the pad is attached, since its index leads nowhere useful once it is
    // gone.
    const int first_id = instance_of(first);
    EXPECT_EQ(active_controller_instance_id(), first_id);
    const int second = attach("Pad Two");
    ASSERT_GE(second, 0);
    device(SDL_CONTROLLERDEVICEADDED, second);  // one controller at a time
    EXPECT_EQ(active_controller_instance_id(), first_id);
    // This must also be read now: when the first pad leaves, the second moves to a lower index.
    const int second_id = instance_of(second);

    device(SDL_CONTROLLERDEVICEREMOVED, second_id);  // not the open one: ignored
    EXPECT_EQ(active_controller_instance_id(), first_id);

    button(first_id, SDL_CONTROLLER_BUTTON_A, true);  // SDL A is Game Boy B
    // 0xFD is 1111 1101, with bit 1, B, pulled low.
    EXPECT_EQ(g_joypad_buttons, 0xFD);
    stick(first_id, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    // The device goes before the host hears of it, so the search for a replacement cannot find the
    // same pad again.
    SDL_JoystickDetachVirtual(first);
    device(SDL_CONTROLLERDEVICEREMOVED, first_id);
    testing::internal::GetCapturedStderr();
    // The held button and stick are released with the controller, and the
    // next pad takes over.
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    EXPECT_EQ(active_controller_instance_id(), second_id);
    EXPECT_EQ(g_controller_name, "Pad Two");
}

TEST_F(Controllers, AddedEventOpensThePadAtItsIndex) {
    const int first = attach("Pad One");
    const int second = attach("Pad Two");
    ASSERT_GE(second, 0) << SDL_GetError();
    testing::internal::CaptureStderr();
    // Both pads are present and nothing is open, so a handler that just took the first available
    // pad would end up with Pad One.
    device(SDL_CONTROLLERDEVICEADDED, second);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(active_controller_instance_id(), instance_of(second));
    EXPECT_NE(active_controller_instance_id(), instance_of(first));
    EXPECT_EQ(g_controller_name, "Pad Two");
}

TEST_F(Controllers, OnlyTheOpenControllerDrivesBindings) {
    const int open = attach("Pad One");
    const int other = attach("Pad Two");
    ASSERT_GE(other, 0) << SDL_GetError();
    ASSERT_TRUE(open_quietly(open));
    const int open_id = instance_of(open), other_id = instance_of(other);

    select(0x10);
    // Start on the second pad would give 0xF7 and an interrupt if the handler did not compare
    // instance IDs.
    button(other_id, SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
    EXPECT_FALSE(joypad_interrupt_requested());
    stick(other_id, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(g_joypad_dpad, 0xFF);
    button(other_id, SDL_CONTROLLER_BUTTON_GUIDE, true);
    EXPECT_FALSE(g_show_menu);

    button(open_id, SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(g_joypad_buttons, 0xF7);
    EXPECT_TRUE(joypad_interrupt_requested());
    select(0x20);  // directions
    stick(open_id, SDL_CONTROLLER_AXIS_LEFTX, 32767);
    EXPECT_EQ(g_joypad_dpad, 0xFE);
    EXPECT_TRUE(joypad_interrupt_requested());  // a stick press wakes the game too
    button(open_id, SDL_CONTROLLER_BUTTON_GUIDE, true);
    EXPECT_TRUE(g_show_menu);
    button(open_id, SDL_CONTROLLER_BUTTON_GUIDE, false);  // once per press
    EXPECT_TRUE(g_show_menu);
    // Guide is never a binding, even when one names it.
    assign_binding_slot(GB_CAPTURE_DEVICE_CONTROLLER, GB_ACTION_UP, 1,
                        {GB_BINDING_CONTROLLER_BUTTON, SDL_CONTROLLER_BUTTON_GUIDE});
    button(open_id, SDL_CONTROLLER_BUTTON_GUIDE, true);
    // The stick still holds Right, hence 0xFE. Had Guide fired the Up binding, bit 2 would be low
    // too and the value 0xFA.
    EXPECT_EQ(g_joypad_dpad, 0xFE);
}

TEST_F(Controllers, RemapOfTheOpenControllerReadsItsProfileAgain) {
    const int pad = attach("Test Xbox Pad");
    const int other = attach("Pad Two");
    ASSERT_GE(other, 0) << SDL_GetError();
    ASSERT_TRUE(open_quietly(pad));
    // What the host holds has gone stale, as a new mapping would leave it.
    g_controller_name = "Stale";
    g_controller_label_profile = 2;
    testing::internal::CaptureStderr();
    // A remap of a pad that is not open must leave the stale name alone and log nothing; the
    // captured output holds one line, from the second event.
    device(SDL_CONTROLLERDEVICEREMAPPED, instance_of(other));
    EXPECT_EQ(g_controller_name, "Stale");
    device(SDL_CONTROLLERDEVICEREMAPPED, instance_of(pad));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[SDL] Controller: Test Xbox Pad [Virtual]\n");
    EXPECT_EQ(g_controller_name, "Test Xbox Pad");
    EXPECT_EQ(g_controller_label_profile, 1);
}

}  // namespace
