// The menu at the sizes the program offers: its text drawn from a filtered
// font texture (the UI scale is fractional), and a list that stays reachable
// in the smallest windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host.h"
#include "imgui_compat.h"
#include "imgui_frame.h"
#include "menu.h"

namespace {

TEST(MenuText, FontTextureFiltersLinearly) {
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    g_benchmark_mode = false;
    testing::internal::CaptureStderr();
    const bool ok = gb_platform_init(5);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << log;
    // 1000 x 700 gives a UI scale of 0.97: nearest sampling drops glyph columns.
    SDL_SetWindowSize(g_window, 1000, 700);
    g_show_menu = true;
    const std::vector<uint32_t> picture(160 * 144, 0xFF88C070);
    gb_platform_render_frame(picture.data());
    gb_platform_render_frame(picture.data());
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 700.0f / 720.0f);
    SDL_Texture* font = static_cast<SDL_Texture*>(ImGui::GetIO().Fonts->TexID);
    ASSERT_NE(font, nullptr);
    SDL_ScaleMode mode = SDL_ScaleModeNearest;
    EXPECT_EQ(SDL_GetTextureScaleMode(font, &mode), 0) << SDL_GetError();
    EXPECT_EQ(mode, SDL_ScaleModeLinear);
    g_show_menu = false;
    gb_platform_shutdown();
}

class MenuLayout : public ImGuiFrameFixture {
protected:
    void SetUp() override {
        ImGuiFrameFixture::SetUp();
        g_show_menu = true;
    }
    void TearDown() override {
        g_show_menu = false;
        ImGuiFrameFixture::TearDown();
    }
    // Frames as the presentation path draws them, until the layout settles.
    float draw_at(float w, float h) {
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(w, h);
        io.FontGlobalScale = compute_ui_scale(w, h);
        for (int i = 0; i < 3; ++i) frame(render_settings_menu);
        return io.FontGlobalScale;
    }
    ImGuiWindow* menu() { return window("GameBoy Corvex"); }
    ImGuiWindow* list() { return child(menu(), "SettingsScroll"); }
};

TEST_F(MenuLayout, SmallWindowsKeepTwoRowsOfTheListAndScroll) {
    const struct {
        float w, h;
        bool menu_scrolls;
    } cases[] = {
        {160, 144, true},   // 1x: header and footer alone fill the window
        {320, 288, false},  // 2x
        {480, 432, false},  // 3x
        {1000, 700, false},
        {800, 720, false},
    };
    for (const auto& c : cases) {
        const float u = draw_at(c.w, c.h);
        ASSERT_NE(list(), nullptr);
        // A row of the menu: the font, twice its frame padding and the spacing.
        const float row = 13.0f * u + 2.0f * 10.0f * u + 10.0f * u;
        EXPECT_GE(list()->Size.y, 2.0f * row - 1.0f) << c.w << "x" << c.h;
        EXPECT_GT(list()->ScrollMax.y, 0.0f) << c.w << "x" << c.h;  // the list itself scrolls
        EXPECT_EQ(menu()->ScrollMax.y > 0.0f, c.menu_scrolls) << c.w << "x" << c.h;
    }
}

}  // namespace
