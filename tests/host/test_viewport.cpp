// Viewport per scaling mode, display palettes, UI scale, and the headless
// presentation path (counting, last-frame copy).
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace {

// Checks the host's path from a 160 x 144 guest picture to the window: first the calculations for
// viewport, palette and UI scale, then presentation without a window, then the same calls with an
// SDL window, and last start-up and shutdown. The host keeps its state in g_ globals that outlive
// a test, so tests set what they rely on. Several tests plant odd values first, to tell a value
// left alone from one written anew. The windowed tests read pixels back and use sdl_calls to make
// SDL fail or to see which window calls were made.
struct ViewportCase {
    int mode;
    int w, h;
    SDL_Rect expect;
};

TEST(Viewport, EveryScalingModeAndWindowSize) {
    // At 1000 x 700 the exact factors are 6.25 across and 4.86 down. Pixel perfect takes the whole
    // part of the smaller, 4, giving 640 x 576 at ((1000 - 640) / 2, (700 - 576) / 2) = (180, 62).
    // Fit keeps 4.86 and rounds 777.8 to 778; fill takes 6.25, so its 900 lines overhang by 100 at
    // top and bottom. At width 1001 the height 900.9 becomes 901 and the offset -100.5 is cut to
    // -100. In a 150 x 100 window pixel perfect stays at factor 1, so the offsets go negative.
    const ViewportCase cases[] = {
        {GB_SCALING_PIXEL_PERFECT, 1000, 700, {180, 62, 640, 576}},
        {GB_SCALING_ASPECT_FIT, 1000, 700, {111, 0, 778, 700}},
        {GB_SCALING_ASPECT_FILL, 1000, 700, {0, -100, 1000, 900}},
        {GB_SCALING_STRETCH, 1000, 700, {0, 0, 1000, 700}},
        {GB_SCALING_ASPECT_FILL, 1001, 700, {0, -100, 1001, 901}},
        {GB_SCALING_PIXEL_PERFECT, 1920, 1080, {400, 36, 1120, 1008}},
        {GB_SCALING_PIXEL_PERFECT, 150, 100, {-5, -22, 160, 144}},
        {GB_SCALING_PIXEL_PERFECT, 800, 720, {0, 0, 800, 720}},
        {GB_SCALING_ASPECT_FIT, 800, 720, {0, 0, 800, 720}},
        {GB_SCALING_ASPECT_FILL, 800, 720, {0, 0, 800, 720}},
        {GB_SCALING_STRETCH, 800, 720, {0, 0, 800, 720}},
        {7, 300, 200, {0, 0, 300, 200}},                    // unknown modes stretch
        {GB_SCALING_STRETCH, 0, -4, {0, 0, 160, 144}},      // non-positive sizes count as 160 x 144
        {GB_SCALING_ASPECT_FIT, 1, 1, {0, 0, 1, 1}},        // a factor below 1 is kept
    };
    for (const ViewportCase& c : cases) {
        const SDL_Rect r = compute_game_viewport(c.mode, c.w, c.h);
        EXPECT_EQ(r.x, c.expect.x) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.y, c.expect.y) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.w, c.expect.w) << c.mode << " " << c.w << "x" << c.h;
        EXPECT_EQ(r.h, c.expect.h) << c.mode << " " << c.w << "x" << c.h;
    }
}

TEST(Viewport, WithoutWindowFollowsTheScale) {
    // The scale decides the viewport only while there is no window; with one, the viewport follows
    // the window's size, as the windowed tests show.
    ASSERT_EQ(g_window, nullptr);
    g_scale = 3;
    update_game_viewport();
    EXPECT_EQ(g_game_viewport.w, 480);
    EXPECT_EQ(g_game_viewport.h, 432);
    // g_scale outlives this test, so the 3 is not left for whichever test runs next.
    g_scale = 5;
}

// The match is on all 32 bits, alpha included: 0xFF346857 is one off a green and 0x00E0F8D0 has
// another alpha, so both pass through unchanged. Palette 0 leaves the green given here as it is.
TEST(DisplayPalette, ReplacesExactlyTheFourGreens) {
    const struct {
        int palette;
        uint32_t in, out;
    } cases[] = {
        {0, 0xFF346856, 0xFF346856}, {1, 0xFF346856, 0xFF555555}, {1, 0xFF346857, 0xFF346857},
        {1, 0xFFE0F8D0, 0xFFFFFFFF}, {2, 0xFFE0F8D0, 0xFFFFB000}, {2, 0xFF081820, 0xFF330000},
        {2, 0xFF88C070, 0xFFCB4F0E}, {1, 0x00E0F8D0, 0x00E0F8D0}, {1, 0xFF123456, 0xFF123456},
    };
    for (const auto& c : cases) EXPECT_EQ(map_display_palette(c.palette, c.in), c.out) << c.palette << " " << c.in;
}

TEST(UiScale, FollowsTheShorterSide) {
    EXPECT_FLOAT_EQ(compute_ui_scale(800, 720), 1.0f);
    EXPECT_FLOAT_EQ(compute_ui_scale(1280, 720), 1.0f);
    EXPECT_FLOAT_EQ(compute_ui_scale(1920, 1080), 1.25f);
    EXPECT_FLOAT_EQ(compute_ui_scale(640, 576), 0.95f);
    EXPECT_FLOAT_EQ(compute_ui_scale(0, 576), 1.0f);
}

// Puts the host into benchmark mode, where the platform calls count and keep pictures without a
// window. The two buffers hold different solid colours, so a single pixel tells which of them was
// kept.
class HeadlessPresentation : public ::testing::Test {
protected:
    std::vector<uint32_t> a = std::vector<uint32_t>(160 * 144, 0xFF88C070);
    std::vector<uint32_t> b = std::vector<uint32_t>(160 * 144, 0xFF081820);
    void SetUp() override {
        g_benchmark_mode = true;
        reset_presentation_state();
    }
    void TearDown() override { g_benchmark_mode = false; }
};

// A null guest frame counts as nothing. After that each presented picture raises g_present_count,
// but g_frame_count moves only with a real guest frame: present, render, present and LCD off end
// at 4 presented pictures and 1 guest frame.
TEST_F(HeadlessPresentation, CountsGuestFramesAndRepeats) {
    gb_platform_render_frame(nullptr);
    EXPECT_EQ(g_present_count, 0u);
    gb_platform_present_framebuffer(b.data());  // before any guest frame: shows the given buffer
    EXPECT_EQ(g_frame_count, 0);
    EXPECT_EQ(g_present_count, 1u);
    // A picture presented before the first guest frame must not be stored as one, or later repeats
    // would show it.
    EXPECT_FALSE(g_last_guest_framebuffer_valid);
    gb_platform_render_frame(a.data());
    EXPECT_EQ(g_frame_count, 1);
    EXPECT_EQ(g_present_count, 2u);
    ASSERT_TRUE(g_last_guest_framebuffer_valid);
    EXPECT_EQ(g_last_guest_framebuffer[0], 0xFF88C070u);
    gb_platform_present_framebuffer(b.data());
    gb_platform_render_lcd_off_frame();
    EXPECT_EQ(g_frame_count, 1);
    EXPECT_EQ(g_present_count, 4u);
    EXPECT_EQ(g_last_guest_framebuffer[160 * 144 - 1], 0xFF88C070u);
    EXPECT_EQ(g_last_timing.render_ms, 0.0);
}

}  // namespace

namespace {

// The windowed host at scale 2 (a 320 x 288 window), read back after
// presenting.
class WindowedPresentation : public ::testing::Test {
protected:
    // When the start fails, this fatal assertion makes GoogleTest skip the test body, but TearDown
    // still runs, so stop_windowed_host is called after a failed start too.
    void SetUp() override { ASSERT_TRUE(start_windowed_host(2, &log_)); }
    void TearDown() override { stop_windowed_host(); }
    static uint32_t pixel_at(int x, int y) { return rendered_pixel(x, y); }
    // The window is w x h, centred on the 1024 x 768 dummy display.
    static void expect_centred_window(int w, int h) {
        int ww = 0, wh = 0, x = 0, y = 0;
        SDL_GetWindowSize(g_window, &ww, &wh);
        SDL_GetWindowPosition(g_window, &x, &y);
        EXPECT_EQ(ww, w);
        EXPECT_EQ(wh, h);
        EXPECT_EQ(x, (1024 - w) / 2) << w << "x" << h;
        EXPECT_EQ(y, (768 - h) / 2) << w << "x" << h;
    }
    std::string log_;
};

TEST_F(WindowedPresentation, DrawsThePictureScaledThroughThePalette) {
    EXPECT_NE(log_.find("[SDL] Window created.\n"), std::string::npos);
    // The menu is reached by keyboard and by controller.
    const ImGuiConfigFlags nav = ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NavEnableGamepad;
    EXPECT_EQ(ImGui::GetIO().ConfigFlags & nav, nav);
    ASSERT_NE(g_window, nullptr);
    ASSERT_NE(g_texture, nullptr);
    EXPECT_EQ(g_game_viewport.w, 320);
    EXPECT_EQ(g_game_viewport.h, 288);
    std::vector<uint32_t> picture(160 * 144, 0xFF88C070);
    // One corner gets a palette green and the opposite one a colour outside the palette, so the
    // later switch to palette 1 has to change the first and leave the last alone.
    picture[0] = 0xFF346856;
    picture[160 * 144 - 1] = 0xFF123456;
    // Starting the sum at zero lets the exact comparisons below hold: 0.0 plus the first time is
    // that time, and the second check repeats the same addition.
    g_timing_render_total = 0.0;
    gb_platform_render_frame(picture.data());
    EXPECT_EQ(g_frame_count, 1);
    // The overlay's render average adds up every drawn picture's time.
    const double first_render_ms = g_last_timing.render_ms;
    EXPECT_GT(first_render_ms, 0.0);
    EXPECT_EQ(g_timing_render_total, first_render_ms);
    // The shorter side of the 320 x 288 window gives the smallest UI scale.
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.95f);
    EXPECT_EQ(pixel_at(0, 0), 0xFF346856u);
    EXPECT_EQ(pixel_at(1, 1), 0xFF346856u);  // integer scaling: 2 x 2 per pixel
    EXPECT_EQ(pixel_at(2, 0), 0xFF88C070u);
    EXPECT_EQ(pixel_at(319, 287), 0xFF123456u);
    // The palette takes effect when a picture is drawn, so a repeat of the old guest frame already
    // shows the new colours.
    g_palette_idx = 1;
    gb_platform_present_framebuffer(nullptr);  // repeats the last guest frame
    EXPECT_EQ(pixel_at(0, 0), 0xFF555555u);
    EXPECT_EQ(pixel_at(2, 0), 0xFFAAAAAAu);
    EXPECT_EQ(pixel_at(319, 287), 0xFF123456u);
    EXPECT_EQ(g_frame_count, 1);
    EXPECT_EQ(g_present_count, 2u);
    EXPECT_EQ(g_timing_render_total, first_render_ms + g_last_timing.render_ms);
    // Each step's time lies within the whole presentation's.
    EXPECT_GT(g_last_timing.upload_ms, 0.0);
    EXPECT_GT(g_last_timing.compose_ms, 0.0);
    EXPECT_GT(g_last_timing.present_ms, 0.0);
    EXPECT_GE(g_last_timing.render_ms + 1e-9,
              g_last_timing.upload_ms + g_last_timing.compose_ms + g_last_timing.present_ms);
    // A bigger window centres the picture on black.
    SDL_SetWindowSize(g_window, 400, 300);
    g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
    // The test recomputes the viewport itself, as it handles no window event here. 300 / 144 gives
    // factor 2, so 320 x 288 sits at ((400 - 320) / 2, (300 - 288) / 2) = (40, 6).
    update_game_viewport();
    EXPECT_EQ(g_game_viewport.x, 40);
    EXPECT_EQ(g_game_viewport.y, 6);
    gb_platform_present_framebuffer(nullptr);
    // The picture covers x 40 to 359 and y 6 to 293, so these probes sit just inside and just
    // outside its edges.
    EXPECT_EQ(pixel_at(39, 100), 0xFF000000u);
    EXPECT_EQ(pixel_at(40, 100), 0xFFAAAAAAu);
    EXPECT_EQ(pixel_at(359, 200), 0xFFAAAAAAu);
    EXPECT_EQ(pixel_at(360, 200), 0xFF000000u);
    EXPECT_EQ(pixel_at(200, 294), 0xFF000000u);
}

TEST_F(WindowedPresentation, InTheBackgroundPicturesAreCountedButNotDrawn) {
    const std::vector<uint32_t> first(160 * 144, 0xFF88C070), second(160 * 144, 0xFF081820);
    gb_platform_render_frame(first.data());
    SDL_Event e = {};
    e.type = SDL_APP_WILLENTERBACKGROUND;
    handle_runtime_event(&e, nullptr);
    // Non-zero times are planted so that the zeros expected below must have been written for the
    // skipped picture, not left over.
    g_last_timing = {9.0, 9.0, 9.0, 9.0, 5.0, 7};
    gb_platform_render_frame(second.data());
    EXPECT_EQ(g_frame_count, 2);
    EXPECT_EQ(g_last_guest_framebuffer[0], 0xFF081820u);
    EXPECT_EQ(g_last_timing.upload_ms, 0.0);
    EXPECT_EQ(g_last_timing.compose_ms, 0.0);
    EXPECT_EQ(g_last_timing.present_ms, 0.0);
    EXPECT_EQ(g_last_timing.render_ms, 0.0);
    EXPECT_EQ(pixel_at(100, 100), 0xFF88C070u);  // still the picture from before
    e.type = SDL_APP_DIDENTERFOREGROUND;
    handle_runtime_event(&e, nullptr);
    // No new guest frame is sent: the null repeat draws the second picture, which was kept while
    // in the background.
    gb_platform_present_framebuffer(nullptr);
    EXPECT_EQ(pixel_at(100, 100), 0xFF081820u);
}

TEST_F(WindowedPresentation, TitleCountsGuestFramesAndShowsProgressDuringRepeats) {
    const std::vector<uint32_t> picture(160 * 144, 0xFF88C070);
    EXPECT_STREQ(SDL_GetWindowTitle(g_window), "GameBoy Corvex");
    // The steps build on one another, since both counters run on. The presented pictures number 30
    // and 60 after the second and third row, 61 with the first guest frame and 90 at "Frame 1
    // (Working...)". Guest frame 60 is picture 149, so the next repeat is picture 150 and changes
    // the title again. Guest frame 120 is picture 210, a multiple of 30, yet the guest rule
    // decides and no "Working" appears.
    const struct {
        const char* what;  // "guest", "repeat" or "lcd off"
        int count;
        const char* title;  // after the pictures
    } steps[] = {
        // Before any guest frame: every 30th picture, numbered by thirties.
        {"lcd off", 29, "GameBoy Corvex"},
        {"lcd off", 1, "GameBoy Corvex - Starting... (1)"},
        {"repeat", 30, "GameBoy Corvex - Starting... (2)"},
        // From the first guest frame on, repeats name it.
        {"guest", 1, "GameBoy Corvex - Starting... (2)"},
        {"repeat", 28, "GameBoy Corvex - Starting... (2)"},
        {"repeat", 1, "GameBoy Corvex - Frame 1 (Working...)"},
        // Guest frames follow their own count, every 60th.
        {"guest", 58, "GameBoy Corvex - Frame 1 (Working...)"},
        {"guest", 1, "GameBoy Corvex - Frame 60"},
        {"repeat", 1, "GameBoy Corvex - Frame 60 (Working...)"},
        {"guest", 59, "GameBoy Corvex - Frame 60 (Working...)"},
        {"guest", 1, "GameBoy Corvex - Frame 120"},
        {"repeat", 29, "GameBoy Corvex - Frame 120"},
        {"repeat", 1, "GameBoy Corvex - Frame 120 (Working...)"},
        {"guest", 1, "GameBoy Corvex - Frame 120 (Working...)"},
        {"lcd off", 28, "GameBoy Corvex - Frame 120 (Working...)"},
        {"lcd off", 1, "GameBoy Corvex - Frame 121 (Working...)"},
    };
    for (const auto& step : steps) {
        const std::string what = step.what;
        for (int i = 0; i < step.count; ++i) {
            if (what == "guest")
                gb_platform_render_frame(picture.data());
            else if (what == "repeat")
                gb_platform_present_framebuffer(picture.data());
            else
                gb_platform_render_lcd_off_frame();
        }
        // Only the title after the whole step is checked; the rows that end one picture short of a
        // multiple pin down the exact picture on which it changes.
        EXPECT_STREQ(SDL_GetWindowTitle(g_window), step.title)
            << step.count << " " << what << ", frame " << g_frame_count << ", present " << g_present_count;
    }
}

TEST_F(WindowedPresentation, RepeatsShowTheLastGuestFrameElseTheirOwnPicture) {
    // Before any guest frame the LCD-off picture is the lightest shade of
    // the display palette, all over.
    const uint32_t lightest[3] = {0xFFE0F8D0, 0xFFFFFFFF, 0xFFFFB000};
    // An LCD-off picture is no guest frame, so the second and third rounds still start without one
    // and show the plain shade again.
    for (int palette = 0; palette < 3; ++palette) {
        g_palette_idx = palette;
        gb_platform_render_lcd_off_frame();
        for (const auto& xy : {std::pair{0, 0}, std::pair{161, 143}, std::pair{319, 287}})
            EXPECT_EQ(pixel_at(xy.first, xy.second), lightest[palette]) << palette << " " << xy.first;
    }
    g_palette_idx = 0;
    const std::vector<uint32_t> given(160 * 144, 0xFF081820);
    gb_platform_present_framebuffer(given.data());
    EXPECT_EQ(pixel_at(100, 100), 0xFF081820u);
    // Once a guest frame exists, both kinds of repeat show it.
    const std::vector<uint32_t> guest(160 * 144, 0xFF346856);
    gb_platform_render_frame(guest.data());
    gb_platform_present_framebuffer(given.data());
    EXPECT_EQ(pixel_at(100, 100), 0xFF346856u);
    // The same buffer sent as a guest frame replaces the kept one, and the LCD-off call then shows
    // it instead of the lightest shade.
    gb_platform_render_frame(given.data());
    gb_platform_render_lcd_off_frame();
    EXPECT_EQ(pixel_at(100, 100), 0xFF081820u);
    EXPECT_EQ(g_frame_count, 2);
}

TEST_F(WindowedPresentation, FailedTextureIsNotDrawnAndIsTriedAgain) {
    const std::vector<uint32_t> first(160 * 144, 0xFF88C070), second(160 * 144, 0xFF081820);
    gb_platform_render_frame(first.data());
    // A device reset whose texture cannot be made again, nor at the next
    // picture.
    sdl_calls::game_texture_failures = 2;
    // The first planted failure is used up by the reset event and the second by the next guest
    // frame, so the null repeat at the end is the first attempt that can succeed.
    SDL_Event reset = {};
    reset.type = SDL_RENDER_DEVICE_RESET;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(handle_runtime_event(&reset, nullptr));
    EXPECT_EQ(g_texture, nullptr);
    EXPECT_TRUE(g_renderer_reset_pending);
    // The planted 9.0 values must be zeroed for the undrawn picture, while the last two fields,
    // 5.0 and 7, must survive it.
    g_last_timing = {9.0, 9.0, 9.0, 9.0, 5.0, 7};
    gb_platform_render_frame(second.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[SDL] Failed to recreate texture: planted failure\n[SDL] Failed to recreate texture: planted failure\n");
    EXPECT_EQ(g_texture, nullptr);
    EXPECT_TRUE(g_renderer_reset_pending);
    EXPECT_EQ(g_last_timing.upload_ms, 0.0);
    EXPECT_EQ(g_last_timing.compose_ms, 0.0);
    EXPECT_EQ(g_last_timing.present_ms, 0.0);
    EXPECT_EQ(g_last_timing.render_ms, 0.0);
    EXPECT_EQ(g_last_timing.vsync_wait_ms, 5.0);  // pacing's, not the picture's
    EXPECT_EQ(g_last_timing.paced_cycles, 7u);
    // The picture was still counted and kept.
    EXPECT_EQ(g_frame_count, 2);
    EXPECT_EQ(g_last_guest_framebuffer[0], 0xFF081820u);
    // The next picture makes the texture and is drawn.
    gb_platform_present_framebuffer(nullptr);
    ASSERT_NE(g_texture, nullptr);
    EXPECT_FALSE(g_renderer_reset_pending);
    EXPECT_GT(g_last_timing.render_ms, 0.0);
    EXPECT_EQ(pixel_at(100, 100), 0xFF081820u);
}

TEST_F(WindowedPresentation, ScaleFilterReachesTheTextureAndOutlivesIt) {
    const auto texture_mode = [] {
        // SDL_ScaleModeBest is neither of the expected results, so a query that fails cannot pass
        // for a match.
        SDL_ScaleMode mode = SDL_ScaleModeBest;
        EXPECT_EQ(SDL_GetTextureScaleMode(g_texture, &mode), 0) << SDL_GetError();
        return mode;
    };
    EXPECT_EQ(texture_mode(), SDL_ScaleModeNearest);
    g_render_filter_mode = 1;
    update_render_filter();
    EXPECT_EQ(texture_mode(), SDL_ScaleModeLinear);
    // A new SDL texture does not inherit the old one's scale mode, so recreation has to apply
    // g_render_filter_mode again.
    ASSERT_TRUE(recreate_streaming_texture());
    EXPECT_EQ(texture_mode(), SDL_ScaleModeLinear);
    g_render_filter_mode = 0;
    update_render_filter();
    EXPECT_EQ(texture_mode(), SDL_ScaleModeNearest);
}

// The dummy display is 1024 x 768; a window resized and moved by hand.
TEST_F(WindowedPresentation, FullscreenRemembersTheWindowAndGivesItBackCentred) {
    SDL_SetWindowSize(g_window, 500, 400);
    SDL_SetWindowPosition(g_window, 7, 9);
    set_fullscreen_enabled(true);
    ASSERT_TRUE(g_fullscreen) << SDL_GetError();
    EXPECT_EQ(g_windowed_width, 500);
    EXPECT_EQ(g_windowed_height, 400);
    int w = 0, h = 0, x = 0, y = 0;
    SDL_GetWindowSize(g_window, &w, &h);
    ASSERT_EQ(w, 1024);
    ASSERT_EQ(h, 768);
    EXPECT_EQ(g_game_viewport.x, 112);  // five times 160 x 144, centred
    EXPECT_EQ(g_game_viewport.w, 800);

    // Asking for the state the window has already does nothing at all.
    sdl_calls::clear();
    // An odd viewport is planted: recomputing it would put x back to 112, so an x of 1 shows the
    // call returned without touching it.
    g_game_viewport = {1, 2, 3, 4};
    set_fullscreen_enabled(true);
    EXPECT_EQ(g_windowed_width, 500);
    EXPECT_EQ(g_windowed_height, 400);
    EXPECT_EQ(g_game_viewport.x, 1);
    EXPECT_TRUE(sdl_calls::window_calls.empty());

    set_fullscreen_enabled(false);
    EXPECT_FALSE(g_fullscreen);
    expect_centred_window(500, 400);
    EXPECT_EQ(g_game_viewport.x, 90);  // twice 160 x 144
    EXPECT_EQ(g_game_viewport.w, 320);

    // Moved off centre again, because a needless switch would put the window back at ((1024 - 500)
    // / 2, (768 - 400) / 2) = (262, 184).
    SDL_SetWindowPosition(g_window, 7, 9);
    sdl_calls::clear();
    g_game_viewport = {1, 2, 3, 4};
    set_fullscreen_enabled(false);
    SDL_GetWindowPosition(g_window, &x, &y);
    EXPECT_EQ(x, 7);
    EXPECT_EQ(y, 9);
    EXPECT_EQ(g_game_viewport.x, 1);
    EXPECT_TRUE(sdl_calls::window_calls.empty());

    // A switch SDL refuses changes nothing but the viewport, made anew from
    // the window as it is.
    g_game_viewport = {1, 2, 3, 4};
    sdl_calls::fullscreen_failures = 1;
    set_fullscreen_enabled(true);
    EXPECT_FALSE(g_fullscreen);
    EXPECT_EQ(g_game_viewport.x, 90);
    EXPECT_EQ(g_game_viewport.w, 320);
}

TEST_F(WindowedPresentation, WindowSizeChosenInFullscreenWaitsForItsEnd) {
    set_fullscreen_enabled(true);
    ASSERT_TRUE(g_fullscreen) << SDL_GetError();
    // Drops the calls recorded during the switch to fullscreen, so the empty list below speaks for
    // the preset alone.
    sdl_calls::clear();
    g_scale = 3;
    apply_window_scale_preset();
    EXPECT_TRUE(sdl_calls::window_calls.empty());
    // The new size, 3 x 160 by 3 x 144, is only noted here; leaving fullscreen then applies it.
    EXPECT_EQ(g_windowed_width, 480);
    EXPECT_EQ(g_windowed_height, 432);
    EXPECT_EQ(g_game_viewport.w, 800);  // still the fullscreen picture
    set_fullscreen_enabled(false);
    expect_centred_window(480, 432);

    // Outside fullscreen the size is taken at once, centred.
    SDL_SetWindowPosition(g_window, 7, 9);
    g_scale = 4;
    apply_window_scale_preset();
    expect_centred_window(640, 576);
    EXPECT_EQ(g_game_viewport.w, 640);
    EXPECT_EQ(g_game_viewport.x, 0);
}

// Start-up takes the scale clamped to 1..8 for the window and the viewport.
TEST(HostStart, ScaleIsClampedForTheWindowAndTheViewport) {
    const struct {
        // Scale 8 gives 1280 x 1152, more than the 1024 x 768 dummy display, and is still expected
        // unreduced.
        int asked, scale;
    } cases[] = {{0, 1}, {-3, 1}, {1, 1}, {8, 8}, {12, 8}};
    for (const auto& c : cases) {
        ASSERT_TRUE(start_windowed_host(c.asked));
        int w = 0, h = 0;
        SDL_GetWindowSize(g_window, &w, &h);
        EXPECT_EQ(g_scale, c.scale) << c.asked;
        EXPECT_EQ(w, c.scale * 160) << c.asked;
        EXPECT_EQ(h, c.scale * 144) << c.asked;
        EXPECT_EQ(g_windowed_width, c.scale * 160) << c.asked;
        EXPECT_EQ(g_windowed_height, c.scale * 144) << c.asked;
        EXPECT_EQ(g_game_viewport.w, c.scale * 160) << c.asked;
        EXPECT_EQ(g_game_viewport.h, c.scale * 144) << c.asked;
        stop_windowed_host();
    }
}

// Start-up begins from a clean host whatever the last run left; shutdown
// leaves no capture, context or suspension behind.
TEST(HostStart, StartAndShutdownPutTheHostStateBack) {
    // These leftovers are planted while no host is running, so it is the start below that has to
    // clear them.
    g_show_overlay = g_max_speed_mode = true;
    g_exit_action = 3;
    g_frame_count = 7;
    g_present_count = 9;
    g_last_timing = {1.0, 2.0, 3.0, 4.0, 5.0, 6};
    g_binding_capture_device = GB_CAPTURE_DEVICE_KEYBOARD;
    g_binding_capture_active = true;
    ASSERT_TRUE(start_windowed_host(2));
    EXPECT_FALSE(g_show_overlay);
    EXPECT_FALSE(g_max_speed_mode);
    EXPECT_EQ(g_exit_action, 0);
    EXPECT_EQ(g_frame_count, 0);
    EXPECT_EQ(g_present_count, 0u);
    EXPECT_EQ(g_last_timing.render_ms, 0.0);
    EXPECT_EQ(g_last_timing.paced_cycles, 0u);
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_DEVICE_NONE);

    GBContext* ctx = gb_context_create(Quorvath_default_config());
    ASSERT_NE(ctx, nullptr);
    gb_platform_register_context(ctx);
    g_binding_capture_device = GB_CAPTURE_DEVICE_CONTROLLER;
    g_binding_capture_active = true;
    // Planted while the host runs, so shutdown itself has to clear them.
    g_app_suspended = g_renderer_reset_pending = true;
    stop_windowed_host();
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_DEVICE_NONE);
    EXPECT_EQ(g_registered_ctx, nullptr);
    EXPECT_FALSE(g_app_suspended);
    EXPECT_FALSE(g_renderer_reset_pending);
    EXPECT_EQ(g_window, nullptr);
    EXPECT_EQ(g_renderer, nullptr);
    EXPECT_EQ(g_texture, nullptr);
    // Registering did not hand the context over: the test made it and destroys it, after the host
    // has dropped its pointer.
    gb_context_destroy(ctx);
}

}  // namespace

namespace {

// The environment switch selects the headless host for its seven spellings
// only; anything else (another case, another word, an empty value) starts
// the windowed host, here on SDL's dummy driver.
TEST(HostStart, EnvironmentSwitchSelectsTheHeadlessHostOnlyForItsValues) {
    const struct {
        const char* value;  // null: not set
        bool headless;
    } cases[] = {{"1", true},     {"true", true},  {"TRUE", true},  {"yes", true}, {"YES", true},
                 {"on", true},    {"ON", true},    {"On", false},   {"2", false},  {"True", false},
                 {"", false},     {" on", false},  {nullptr, false}};
    // Lets the windowed cases open a window on a machine without a display; the 1 overwrites a
    // driver set outside.
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    for (const auto& c : cases) {
        const char* label = c.value ? c.value : "(unset)";
        if (c.value)
            setenv("VEDAVIRI_BENCHMARK", c.value, 1);
        else
            unsetenv("VEDAVIRI_BENCHMARK");
        // Cleared before each start, so that one headless case cannot decide the next.
        g_benchmark_mode = false;
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(1);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << label << "\n" << log;
        EXPECT_EQ(g_benchmark_mode, c.headless) << label;
        EXPECT_EQ(g_window != nullptr, !c.headless) << label;
        gb_platform_shutdown();
    }
    unsetenv("VEDAVIRI_BENCHMARK");
    g_benchmark_mode = false;
}

}  // namespace
