// Viewport per scaling mode, display palettes, UI scale, and the headless
// presentation path (counting, last-frame copy).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"

namespace {

struct ViewportCase {
    int mode;
    int w, h;
    SDL_Rect expect;
};

TEST(Viewport, EveryScalingModeAndWindowSize) {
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
    ASSERT_EQ(g_window, nullptr);
    g_scale = 3;
    update_game_viewport();
    EXPECT_EQ(g_game_viewport.w, 480);
    EXPECT_EQ(g_game_viewport.h, 432);
    g_scale = 5;
}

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

TEST_F(HeadlessPresentation, CountsGuestFramesAndRepeats) {
    gb_platform_render_frame(nullptr);
    EXPECT_EQ(g_present_count, 0u);
    gb_platform_present_framebuffer(b.data());  // before any guest frame: shows the given buffer
    EXPECT_EQ(g_frame_count, 0);
    EXPECT_EQ(g_present_count, 1u);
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

// The windowed host on SDL's dummy video driver: window, software renderer,
// Dear ImGui and the streaming texture, read back after presenting.
class WindowedPresentation : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        g_benchmark_mode = false;
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(2);
        log_ = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << log_;
    }
    void TearDown() override {
        g_palette_idx = 0;
        gb_platform_shutdown();
    }
    uint32_t pixel_at(int x, int y) {
        uint32_t p = 0;
        SDL_Rect r = {x, y, 1, 1};
        EXPECT_EQ(SDL_RenderReadPixels(g_renderer, &r, SDL_PIXELFORMAT_ARGB8888, &p, 4), 0) << SDL_GetError();
        return p;
    }
    std::string log_;
};

TEST_F(WindowedPresentation, DrawsThePictureScaledThroughThePalette) {
    EXPECT_NE(log_.find("[SDL] Window created.\n"), std::string::npos);
    ASSERT_NE(g_window, nullptr);
    ASSERT_NE(g_texture, nullptr);
    EXPECT_EQ(g_game_viewport.w, 320);
    EXPECT_EQ(g_game_viewport.h, 288);
    std::vector<uint32_t> picture(160 * 144, 0xFF88C070);
    picture[0] = 0xFF346856;
    picture[160 * 144 - 1] = 0xFF123456;
    gb_platform_render_frame(picture.data());
    EXPECT_EQ(g_frame_count, 1);
    EXPECT_EQ(pixel_at(0, 0), 0xFF346856u);
    EXPECT_EQ(pixel_at(1, 1), 0xFF346856u);  // integer scaling: 2 x 2 per pixel
    EXPECT_EQ(pixel_at(2, 0), 0xFF88C070u);
    EXPECT_EQ(pixel_at(319, 287), 0xFF123456u);
    g_palette_idx = 1;
    gb_platform_present_framebuffer(nullptr);  // repeats the last guest frame
    EXPECT_EQ(pixel_at(0, 0), 0xFF555555u);
    EXPECT_EQ(pixel_at(2, 0), 0xFFAAAAAAu);
    EXPECT_EQ(pixel_at(319, 287), 0xFF123456u);
    EXPECT_EQ(g_frame_count, 1);
    EXPECT_EQ(g_present_count, 2u);
    // A bigger window centres the picture.
    SDL_SetWindowSize(g_window, 400, 300);
    g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
    update_game_viewport();
    EXPECT_EQ(g_game_viewport.x, 40);
    EXPECT_EQ(g_game_viewport.y, 6);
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
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    for (const auto& c : cases) {
        const char* label = c.value ? c.value : "(unset)";
        if (c.value)
            setenv("VEDAVIRI_BENCHMARK", c.value, 1);
        else
            unsetenv("VEDAVIRI_BENCHMARK");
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
