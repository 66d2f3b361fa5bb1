// The display palettes on real pictures: a DMG machine's frame of a test ROM
// recoloured through each palette on the windowed host, and a CGB machine's
// picture left exact even where its colours equal the DMG shades.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gb.h"
#include "host.h"

namespace {

// The picture unit's DMG shades, lightest first.
constexpr uint32_t kShades[4] = {0xFFE6F6CD, 0xFF73BD62, 0xFF319C52, 0xFF081010};

int shade_of(uint32_t pixel) {
    for (int s = 0; s < 4; ++s)
        if (pixel == kShades[s]) return s;
    return -1;
}

TEST(DisplayPaletteMapping, DmgShadesOnlyInDmgPictures) {
    const struct {
        int palette;
        uint32_t in;
        bool dmg;
        uint32_t out;
    } cases[] = {
        {1, 0xFFE6F6CD, true, 0xFFFFFFFF}, {1, 0xFF73BD62, true, 0xFFAAAAAA}, {1, 0xFF319C52, true, 0xFF555555},
        {1, 0xFF081010, true, 0xFF000000}, {2, 0xFF73BD62, true, 0xFFCB4F0E}, {2, 0xFF081010, true, 0xFF330000},
        {0, 0xFF319C52, true, 0xFF319C52},   // the original palette changes nothing
        {1, 0xFF319C53, true, 0xFF319C53},   // one bit off is another colour
        {1, 0xFFE6F6CD, false, 0xFFE6F6CD},  // a CGB picture keeps its colours
        {2, 0xFF081010, false, 0xFF081010},
        {1, 0xFFE0F8D0, false, 0xFFFFFFFF},  // the LCD-off picture in either mode
        {2, 0xFFE0F8D0, true, 0xFFFFB000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(map_display_palette(c.palette, c.in, c.dmg), c.out) << c.palette << " " << std::hex << c.in;
}

std::vector<uint8_t> read_rom(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The windowed host at 1x on SDL's dummy driver, so the window shows the
// picture pixel for pixel, with a machine of the given model registered.
class PaletteOnWindow : public ::testing::Test {
protected:
    void SetUp() override {
        SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
        g_benchmark_mode = false;
        g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
        testing::internal::CaptureStderr();
        const bool ok = gb_platform_init(1);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok) << log;
    }
    void TearDown() override {
        g_palette_idx = 0;
        gb_platform_shutdown();
        gb_context_destroy(ctx_);
    }
    // A frame of Blargg's "06-ld r,r" after its verdict: its text in the
    // shades that BGP gives colours 0 and 3.
    std::vector<uint32_t> dmg_frame(uint8_t bgp) {
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = GB_MODEL_DMG;
        cfg.audio_enabled = 0;
        ctx_ = gb_context_create(&cfg);
        const std::vector<uint8_t> rom = read_rom(GB_ROMS_DIR "/blargg/cpu_instrs/individual/06-ld r,r.gb");
        EXPECT_FALSE(rom.empty());
        EXPECT_TRUE(gb_context_load_rom(ctx_, rom.data(), rom.size()));
        gb_context_reset(ctx_, true);
        rizu_rgb_framebuffer_enabled = 1;
        for (int f = 0; f < 80; ++f) {
            if (f == 77) gb_write8(ctx_, 0xFF47, bgp);  // the test never writes BGP again
            gb_reset_frame(ctx_);
            ctx_->stopped = 0;
            gb_run_cycles(ctx_, 70224);
        }
        rizu_rgb_framebuffer_enabled = 0;
        const uint32_t* fb = gb_get_framebuffer(ctx_);
        return std::vector<uint32_t>(fb, fb + 160 * 144);
    }
    std::vector<uint32_t> shown() {
        std::vector<uint32_t> px(160 * 144);
        EXPECT_EQ(SDL_RenderReadPixels(g_renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), 160 * 4), 0)
            << SDL_GetError();
        return px;
    }
    GBContext* ctx_ = nullptr;
};

TEST_F(PaletteOnWindow, EveryPaletteRecoloursADmgFrame) {
    ASSERT_EQ(g_game_viewport.w, 160);
    for (const uint8_t bgp : {uint8_t{0xE4}, uint8_t{0x81}}) {  // colours 0 and 3 as shades 0, 3 / 1, 2
        const std::vector<uint32_t> frame = dmg_frame(bgp);
        gb_platform_register_context(ctx_);
        int counts[4] = {};
        for (uint32_t p : frame) {
            ASSERT_GE(shade_of(p), 0) << std::hex << p;
            ++counts[shade_of(p)];
        }
        const int light = bgp == 0xE4 ? 0 : 1, dark = bgp == 0xE4 ? 3 : 2;
        EXPECT_GT(counts[light], 0);
        EXPECT_GT(counts[dark], 100);  // the text
        for (int palette = 0; palette < 3; ++palette) {
            g_palette_idx = palette;
            gb_platform_render_frame(frame.data());
            const std::vector<uint32_t> px = shown();
            int wrong = 0;
            for (size_t i = 0; i < frame.size(); ++i) {
                const uint32_t want = palette == 0 ? frame[i] : g_palettes[palette][shade_of(frame[i])];
                wrong += px[i] != want;
            }
            EXPECT_EQ(wrong, 0) << "palette " << palette << " BGP " << int{bgp};
        }
        gb_platform_register_context(nullptr);
        gb_context_destroy(ctx_);
        ctx_ = nullptr;
    }
}

TEST_F(PaletteOnWindow, CgbMachinePictureStaysExact) {
    // The DMG shades drawn by a CGB machine are colours of its own.
    const std::vector<uint32_t> frame = dmg_frame(0xE4);
    gb_context_destroy(ctx_);
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = GB_MODEL_CGB;
    cfg.audio_enabled = 0;
    ctx_ = gb_context_create(&cfg);
    ASSERT_NE(ctx_, nullptr);
    for (const uint8_t compat : {uint8_t{0}, uint8_t{1}}) {
        ctx_->config.cgb_compatibility_mode = compat;
        gb_platform_register_context(ctx_);
        for (int palette = 1; palette < 3; ++palette) {
            g_palette_idx = palette;
            gb_platform_render_frame(frame.data());
            EXPECT_EQ(shown(), frame) << "palette " << palette << " compatibility " << int{compat};
        }
    }
}

}  // namespace
