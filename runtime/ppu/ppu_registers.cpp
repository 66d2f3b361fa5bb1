// PPU record, LCD and palette registers, palettes and colour conversion.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "diag/trace.h"
#include "ppu/ppu_internal.h"

// Indexed by a 2-bit shade, 0 lightest to 3 darkest, with red in bits 0-4, green in 5-9 and blue
// in 10-14. 0x67DC is red 28, green 30, blue 25.
const uint16_t dmg_palette_rgb555[4] = {0x67DC, 0x32EE, 0x2A66, 0x0841};

// The CGB boot ROM's palette choice for DMG-only cartridges, keyed by the
// title checksum; entries 65-93 share checksums and are told apart by the
// fourth title letter.
const uint8_t compat_title_checksums[94] = {
    0x00, 0x88, 0x16, 0x36, 0xD1, 0xDB, 0xF2, 0x3C, 0x8C, 0x92, 0x3D, 0x5C, 0x58, 0xC9, 0x3E, 0x70,
    0x1D, 0x59, 0x69, 0x19, 0x35, 0xA8, 0x14, 0xAA, 0x75, 0x95, 0x99, 0x34, 0x6F, 0x15, 0xFF, 0x97,
    0x4B, 0x90, 0x17, 0x10, 0x39, 0xF7, 0xF6, 0xA2, 0x49, 0x4E, 0x43, 0x68, 0xE0, 0x8B, 0xF0, 0xCE,
    0x0C, 0x29, 0xE8, 0xB7, 0x86, 0x9A, 0x52, 0x01, 0x9D, 0x71, 0x9C, 0xBD, 0x5D, 0x6D, 0x67, 0x3F,
    0x6B, 0xB3, 0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
    0x46, 0x28, 0xA5, 0xC6, 0xD3, 0x27, 0x61, 0x18, 0x66, 0x6A, 0xBF, 0x0D, 0xF4, 0xB3,
};

// Entry i of the checksum table pairs with letter i - 65 here. Checksum 0xB3, for example, stands
// at entries 65, 79 and 93, which answer to the letters B, U and R. The thirtieth byte is the
// terminator and is not reached by the lookup.
const char compat_dup_fourth_letters[30] = "BEFAARBEKEK R-URAR INAILICE R";

// Runs parallel to compat_title_checksums, so an entry added or moved in one must move in the
// other. The lookup masks off bit 7 (0x87 gives 7); what is left must stay below 51, the number of
// rows in compat_palette_combo_offsets.
const uint8_t compat_palette_per_checksum[94] = {
    0x00, 0x04, 0x05, 0x23, 0x22, 0x03, 0x1F, 0x0F, 0x0A, 0x05, 0x13, 0x24, 0x87, 0x25, 0x1E, 0x2C,
    0x15, 0x20, 0x1F, 0x14, 0x05, 0x21, 0x0D, 0x0E, 0x05, 0x1D, 0x05, 0x12, 0x09, 0x03, 0x02, 0x1A,
    0x19, 0x19, 0x29, 0x2A, 0x1A, 0x2D, 0x2A, 0x2D, 0x24, 0x26, 0x9A, 0x2A, 0x1E, 0x29, 0x22, 0x22,
    0x05, 0x2A, 0x06, 0x05, 0x21, 0x19, 0x2A, 0x2A, 0x28, 0x02, 0x10, 0x19, 0x2A, 0x2A, 0x05, 0x00,
    0x27, 0x24, 0x16, 0x19, 0x06, 0x20, 0x0C, 0x24, 0x0B, 0x27, 0x12, 0x27, 0x18, 0x1F, 0x32, 0x11,
    0x2E, 0x06, 0x1B, 0x00, 0x2F, 0x29, 0x29, 0x00, 0x00, 0x13, 0x22, 0x17, 0x12, 0x1D,
};

// Offsets count 16-bit words into compat_palette_words, not bytes or palettes. Some, such as 15,
// 91 and 111, start in the middle of a group of four, so they must not be rounded to a multiple of
// 4. Each must leave four words to copy, which makes 124 the highest usable value.
const uint8_t compat_palette_combo_offsets[51][3] = {
    {16, 16, 116}, {72, 72, 72},    {80, 80, 80},    {96, 96, 96},   {36, 36, 36},   {0, 0, 0},
    {108, 108, 108}, {20, 20, 20},  {48, 48, 48},    {104, 104, 104}, {64, 32, 32},  {16, 112, 112},
    {16, 8, 8},    {12, 16, 16},    {16, 116, 116},  {112, 16, 112}, {8, 68, 8},     {64, 64, 32},
    {16, 16, 28},  {16, 16, 72},    {16, 16, 80},    {76, 76, 36},   {15, 15, 44},   {68, 68, 8},
    {16, 16, 8},   {16, 16, 12},    {112, 112, 0},   {12, 12, 0},    {0, 0, 4},      {72, 88, 72},
    {80, 88, 80},  {96, 88, 96},    {64, 88, 32},    {68, 16, 52},   {111, 0, 56},   {111, 16, 60},
    {76, 91, 36},  {64, 112, 40},   {16, 92, 112},   {68, 88, 8},    {16, 0, 8},     {16, 112, 12},
    {112, 12, 0},  {12, 112, 16},   {84, 112, 16},   {12, 112, 0},   {100, 12, 112}, {0, 112, 32},
    {16, 12, 112}, {112, 12, 24},   {16, 112, 116},
};

const uint16_t compat_palette_words[128] = {
    0x7FFF, 0x32BF, 0x00D0, 0x0000, 0x639F, 0x4279, 0x15B0, 0x04CB, 0x7FFF, 0x6E31, 0x454A, 0x0000,
    0x7FFF, 0x1BEF, 0x0200, 0x0000, 0x7FFF, 0x421F, 0x1CF2, 0x0000, 0x7FFF, 0x5294, 0x294A, 0x0000,
    0x7FFF, 0x03FF, 0x012F, 0x0000, 0x7FFF, 0x03EF, 0x01D6, 0x0000, 0x7FFF, 0x42B5, 0x3DC8, 0x0000,
    0x7E74, 0x03FF, 0x0180, 0x0000, 0x67FF, 0x77AC, 0x1A13, 0x2D6B, 0x7ED6, 0x4BFF, 0x2175, 0x0000,
    0x53FF, 0x4A5F, 0x7E52, 0x0000, 0x4FFF, 0x7ED2, 0x3A4C, 0x1CE0, 0x03ED, 0x7FFF, 0x255F, 0x0000,
    0x036A, 0x021F, 0x03FF, 0x7FFF, 0x7FFF, 0x01DF, 0x0112, 0x0000, 0x231F, 0x035F, 0x00F2, 0x0009,
    0x7FFF, 0x03EA, 0x011F, 0x0000, 0x299F, 0x001A, 0x000C, 0x0000, 0x7FFF, 0x027F, 0x001F, 0x0000,
    0x7FFF, 0x03E0, 0x0206, 0x0120, 0x7FFF, 0x7EEB, 0x001F, 0x7C00, 0x7FFF, 0x3FFF, 0x7E00, 0x001F,
    0x7FFF, 0x03FF, 0x001F, 0x0000, 0x03FF, 0x001F, 0x000C, 0x0000, 0x7FFF, 0x033F, 0x0193, 0x0000,
    0x0000, 0x4200, 0x037F, 0x7FFF, 0x7FFF, 0x7E8C, 0x7C00, 0x0000, 0x7FFF, 0x1BEF, 0x6180, 0x0000,
    0x7FFF, 0x7FEA, 0x7D5F, 0x0000, 0x4778, 0x3290, 0x1D87, 0x0861,
};

namespace {

// 0x91 sets bit 7 (LCD on), bit 4 (unsigned tile numbers) and bit 0 (background on), and leaves
// sprites and window off.
constexpr uint8_t kPowerOnLcdc = 0x91;
// Both reset colours go straight into rgb_framebuffer without conversion, so changing the RGB555
// blank in ppu_reset does not change them.
constexpr uint32_t kCgbResetArgb = 0xFFFFFFFF;
constexpr uint32_t kDmgResetArgb = 0xFFE0F8D0;

// Stores four colours as eight bytes, low byte first whatever the host's byte order, as palette
// RAM is laid out: 0x7FFF becomes FF 7F.
void put_palette(uint8_t* ram, const uint16_t* words) {
    for (int i = 0; i < 4; ++i) {
        ram[2 * i] = static_cast<uint8_t>(words[i]);
        ram[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
}

// Fills OBJ palettes 0 and 1 and BG palette 0, the ones compatibility mode draws with. Combination
// 0 is a real row too, so a cartridge without a match still gets colours.
void load_compat_palettes(GBPPU* ppu, const GBContext* ctx) {
    const uint8_t* offsets = compat_palette_combo_offsets[ppu_compat_palette_combination(ctx)];
    put_palette(ppu->obj_palette_ram + 0, compat_palette_words + offsets[0]);
    put_palette(ppu->obj_palette_ram + 8, compat_palette_words + offsets[1]);
    put_palette(ppu->bg_palette_ram + 0, compat_palette_words + offsets[2]);
}

// A register write mirrors just its own address into ctx->io. STAT and LY can change as a side
// effect of other writes, so they are copied here, with STAT bit 7 reading as 1.
void sync_io(GBPPU* ppu, GBContext* ctx) {
    ctx->io[0x41] = static_cast<uint8_t>(ppu->stat | 0x80);
    ctx->io[0x44] = ppu->ly;
}

bool lcd_on(const GBPPU* ppu) { return (ppu->lcdc & 0x80) != 0; }

// Both LCD switches restart the line state; only switching on begins the
// start-up line.
void restart_lcd(GBPPU* ppu, bool on) {
    ppu->ly = ppu->line = 0;
    ppu->mode = 0;
    ppu->visible_mode = ppu->irq_mode = 0;
    ppu->startup = on ? 1 : 0;
    ppu->mode_cycles = 0;
    // Default lengths: with the 80 dots of OAM scan, 172 and 204 make up the 456 dots of a line.
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->window_line = ppu->window_triggered = ppu->window_y_hit = 0;
    ppu->window_active = ppu->window_drawn = 0;
    ppu->frame_ready = 0;
    // Switching on compares LYC with the new LY of 0 at once. Switching off clears just the mode
    // bits and keeps the coincidence bit, so 0x45 becomes 0x44.
    if (on)
        ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->lyc == 0 ? 4 : 0));
    else
        ppu->stat = static_cast<uint8_t>(ppu->stat & 0xFC);
}

// Only a change of bit 7 restarts the line state; other bits are simply stored and take effect on
// pixels drawn afterwards. Without a context the PPU still restarts, but no I/O mirror, interrupt
// check or transition note follows.
void write_lcdc(GBPPU* ppu, GBContext* ctx, uint8_t value) {
    const uint8_t old = ppu->lcdc;
    ppu->lcdc = value;
    const bool was_on = (old & 0x80) != 0, is_on = (value & 0x80) != 0;
    if (was_on == is_on) return;
    restart_lcd(ppu, is_on);
    if (!ctx) return;
    sync_io(ppu, ctx);
    // LY has just become 0, so an LYC of 0 matches right away and the STAT condition has to be
    // looked at here. sync_io comes first so that ctx->io already shows the new STAT and LY.
    if (is_on) check_stat_interrupt(ppu, ctx, "lcd-enable-lyc");
    rizu_note_lcd_transition(ctx, is_on ? 1 : 0, old, value, ppu->ly, static_cast<uint8_t>(ppu->mode));
}

void write_palette_data(GBPPU* ppu, uint8_t* ram, uint8_t* index, uint8_t value) {
    const uint8_t i = *index;
    if (ppu->mode != 3) ram[i & 0x3F] = value;  // dropped while the PPU reads palettes
    // The index advances even when the data byte was dropped. Bit 7 survives and the low six bits
    // wrap, so 0xBF goes to 0x80.
    if (i & 0x80) *index = static_cast<uint8_t>(((i + 1) & 0x3F) | 0x80);
}

}  // namespace

// Returns a row number for compat_palette_combo_offsets. The size test guarantees that the header
// bytes up to 0x14B can be read.
uint8_t ppu_compat_palette_combination(const GBContext* ctx) {
    if (!ctx || !ctx->rom || ctx->rom_size < 0x14C) return 0;
    const uint8_t* r = ctx->rom;
    // Old licensee code 0x33 means that the two-character code at 0x144 counts instead.
    const bool licensed = r[0x14B] == 0x01 || (r[0x14B] == 0x33 && r[0x144] == '0' && r[0x145] == '1');
    if (!licensed) return 0;
    // The sum of the sixteen title bytes is kept to eight bits, so it wraps at 256.
    uint8_t sum = 0;
    for (int a = 0x134; a <= 0x143; ++a) sum = static_cast<uint8_t>(sum + r[a]);
    for (int i = 0; i < 94; ++i) {
        if (compat_title_checksums[i] != sum) continue;
        // Checksums below entry 65 decide alone. From 65 on the fourth title letter, at 0x134 + 3,
        // must match as well; if it does not, the search goes on, because the same checksum may
        // come again with another letter.
        if (i < 65 || r[0x137] == static_cast<uint8_t>(compat_dup_fourth_letters[i - 65]))
            return compat_palette_per_checksum[i] & 0x7F;
    }
    return 0;
}

// Scales each 5-bit channel to 0-255, rounding down: 31 gives 255 and 16 gives 131. Bit 15 is
// ignored and alpha is always full, so 0x67DC becomes 0xFFE6F6CD.
uint32_t ppu_rgb555_to_argb8888(uint16_t color) {
    const uint32_t r = (color & 0x1F) * 255u / 31u;
    const uint32_t g = ((color >> 5) & 0x1F) * 255u / 31u;
    const uint32_t b = ((color >> 10) & 0x1F) * 255u / 31u;
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

void ppu_convert_frame(GBPPU* ppu) {
    for (uint32_t i = 0; i < GB_LCD_PIXELS; ++i)
        ppu->rgb_framebuffer[i] = ppu_rgb555_to_argb8888(ppu->color_framebuffer[i]);
}

void ppu_convert_frame_fast(GBPPU* ppu) {
#if defined(__SSE2__)
    // v * 255 / 31 for a 5-bit channel v is the high half of (v << k) * m,
    // exact for every v with k and m below; the masks drop bit 15.
    const __m128i red_field = _mm_set1_epi16(0x1F00), green_field = _mm_set1_epi16(0x3E0);
    const __m128i blue_field = _mm_set1_epi16(0x3E00), alpha = _mm_set1_epi16(static_cast<short>(0xFF00));
    // Each factor fits its channel's position. Red 31 is 0x1F00 = 7936 after the shift, and 7936 *
    // 2106 >> 16 is 255, as in the scalar conversion. A changed shift needs a new factor.
    const __m128i red_scale = _mm_set1_epi16(2106), green_scale = _mm_set1_epi16(16847);
    const __m128i blue_scale = _mm_set1_epi16(1053);
    auto convert8 = [&](uint32_t i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ppu->color_framebuffer + i));
        const __m128i r = _mm_mulhi_epu16(_mm_and_si128(_mm_slli_epi16(c, 8), red_field), red_scale);    // v << 8
        const __m128i g = _mm_mulhi_epu16(_mm_and_si128(c, green_field), green_scale);                    // v << 5
        const __m128i b = _mm_mulhi_epu16(_mm_and_si128(_mm_srli_epi16(c, 1), blue_field), blue_scale);  // v << 9
        // Green and blue share one 16-bit lane, alpha and red another. Interleaving them with gb
        // in the low half gives 0xAARRGGBB in each 32-bit pixel; swapping the unpack operands
        // would swap the halves.
        const __m128i gb = _mm_or_si128(_mm_slli_epi16(g, 8), b);
        const __m128i ar = _mm_or_si128(r, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ppu->rgb_framebuffer + i), _mm_unpacklo_epi16(gb, ar));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ppu->rgb_framebuffer + i + 4), _mm_unpackhi_epi16(gb, ar));
    };
    // Each pass converts two groups of eight and there is no loop for a remainder, so the pixel
    // count must divide by 16.
    static_assert(GB_LCD_PIXELS % 16 == 0);
    for (uint32_t i = 0; i < GB_LCD_PIXELS; i += 16) {
        convert8(i);
        convert8(i + 8);
    }
#else
    ppu_convert_frame(ppu);
#endif
}

// Without a context the reset picks the DMG regime and writes no I/O registers. A CGB machine
// therefore needs ppu_reset with its context afterwards.
void ppu_init(GBPPU* ppu) {
    if (!ppu) return;
    memset(ppu, 0, sizeof(*ppu));
    ppu_reset(ppu, nullptr);
}

// The context's model, compatibility setting and ROM must be in place before this call, since they
// choose the blank colour, register values and palettes.
void ppu_reset(GBPPU* ppu, GBContext* ctx) {
    if (!ppu) return;
    const GBPpuRegime regime = ppu_regime(ctx);
    // Differs from the regime: it is also true for a DMG cartridge on CGB hardware. The DMA value
    // follows the hardware, while OPRI and the blank colour follow the regime.
    const bool cgb_hw = ctx && ctx->config.model == GB_MODEL_CGB;

    const uint16_t blank = regime == GB_PPU_CGB ? 0x7FFF : 0x67DC;
    const uint32_t blank_argb = regime == GB_PPU_CGB ? kCgbResetArgb : kDmgResetArgb;
    memset(ppu->framebuffer, 0, sizeof ppu->framebuffer);
    for (uint32_t i = 0; i < GB_LCD_PIXELS; ++i) {
        ppu->color_framebuffer[i] = blank;
        ppu->rgb_framebuffer[i] = blank_argb;
    }

    ppu->lcdc = kPowerOnLcdc;
    ppu->stat = 0x81;
    ppu->scy = ppu->scx = 0;
    // The machine starts inside vertical blank with the LCD on, which agrees with mode 1 below and
    // the mode bits of STAT 0x81. LYC is 0, so the coincidence bit is clear.
    ppu->ly = ppu->line = 145;
    ppu->lyc = 0;
    ppu->dma = cgb_hw ? 0x00 : 0xFF;
    ppu->bgp = 0xFC;
    ppu->obp0 = ppu->obp1 = 0xFF;
    ppu->wy = ppu->wx = 0;
    ppu->bgpi = ppu->obpi = 0xC0;
    ppu->opri = regime == GB_PPU_CGB ? 0 : 1;
    // Repeats the reset values of LCDC, BGP, OBP0 and OBP1 set above, so a change to one of those
    // has to be made here too.
    const uint8_t latch[8] = {kPowerOnLcdc, 0, 0, 0xFC, 0xFF, 0xFF, 0, 0};
    memcpy(ppu->mode3_latch, latch, sizeof latch);

    ppu->stat_irq_state = 0;
    ppu->mode = 1;
    ppu->visible_mode = ppu->irq_mode = 1;
    ppu->dmg_vblank_oam = 0;
    ppu->startup = 0;
    ppu->mode_cycles = 4;
    ppu->mode3_dots = 172;
    ppu->hblank_dots = 204;
    ppu->pixel_x = 0;
    ppu->start_delay = ppu->stall_dots = 0;
    ppu->sprites = 0;
    ppu->sprite_height = 8;
    ppu->sprite_fetched = 0;
    ppu->penalty_columns = 0;
    ppu->window_line = ppu->window_triggered = ppu->window_y_hit = 0;
    ppu->window_active = ppu->window_drawn = ppu->window_x = 0;
    ppu->frame_ready = 0;

    if (regime == GB_PPU_CGB) {
        memset(ppu->bg_palette_ram, 0xFF, sizeof ppu->bg_palette_ram);
        memset(ppu->obj_palette_ram, 0xFF, sizeof ppu->obj_palette_ram);
        // The high byte of each colour loses its unused bit 15, making every colour 0x7FFF, white.
        for (int i = 1; i < 64; i += 2) ppu->bg_palette_ram[i] = ppu->obj_palette_ram[i] = 0x7F;
    } else {
        // Cleared first because the compatibility palettes fill just part of the RAM. In the DMG
        // regime colours come from dmg_palette_rgb555 instead.
        memset(ppu->bg_palette_ram, 0, sizeof ppu->bg_palette_ram);
        memset(ppu->obj_palette_ram, 0, sizeof ppu->obj_palette_ram);
        if (regime == GB_PPU_COMPAT) load_compat_palettes(ppu, ctx);
    }

    if (!ctx) return;
    uint8_t* io = ctx->io;
    io[0x40] = kPowerOnLcdc;
    io[0x41] = ppu->stat;
    io[0x42] = ppu->scy;
    io[0x43] = ppu->scx;
    io[0x44] = ppu->ly;
    io[0x45] = ppu->lyc;
    io[0x46] = ppu->dma;
    io[0x47] = ppu->bgp;
    io[0x48] = ppu->obp0;
    io[0x49] = ppu->obp1;
    io[0x4A] = ppu->wy;
    io[0x4B] = ppu->wx;
    io[0x68] = static_cast<uint8_t>(ppu->bgpi | 0x40);
    io[0x6A] = static_cast<uint8_t>(ppu->obpi | 0x40);
    io[0x6C] = static_cast<uint8_t>(ppu->opri | 0xFE);
}

uint8_t ppu_read_register(GBPPU* ppu, uint16_t address) {
    if (!ppu) return 0xFF;
    switch (address) {
        case 0xFF40: return ppu->lcdc;
        case 0xFF41: return static_cast<uint8_t>(ppu->stat | 0x80);
        case 0xFF42: return ppu->scy;
        case 0xFF43: return ppu->scx;
        case 0xFF44: return ppu->ly;
        case 0xFF45: return ppu->lyc;
        case 0xFF46: return ppu->dma;
        case 0xFF47: return ppu->bgp;
        case 0xFF48: return ppu->obp0;
        case 0xFF49: return ppu->obp1;
        case 0xFF4A: return ppu->wy;
        case 0xFF4B: return ppu->wx;
        case 0xFF68: return static_cast<uint8_t>(ppu->bgpi | 0x40);
        // Palette RAM reads as 0xFF during mode 3. A read leaves the index alone; only data writes
        // advance it.
        case 0xFF69: return ppu->visible_mode == 3 ? 0xFF : ppu->bg_palette_ram[ppu->bgpi & 0x3F];
        case 0xFF6A: return static_cast<uint8_t>(ppu->obpi | 0x40);
        case 0xFF6B: return ppu->visible_mode == 3 ? 0xFF : ppu->obj_palette_ram[ppu->obpi & 0x3F];
        default: return 0xFF;
    }
}

void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ppu) return;
    // Taken before the switch, as the trace at the end reports the value before and after the
    // write.
    const uint8_t old = ppu_read_register(ppu, address);
    switch (address) {
        case 0xFF40: write_lcdc(ppu, ctx, value); break;
        case 0xFF41:
            // Only the enable bits 3-6 are writable. With the LCD off, mode and coincidence bits
            // stay as they were: writing 0xFF over 0x85 stores 0x7D, and reads add bit 7.
            ppu->stat = static_cast<uint8_t>((ppu->stat & 0x07) | (value & 0x78));
            if (lcd_on(ppu)) {
                // With the LCD on, the low three bits are built afresh from visible_mode and the
                // LY comparison, so the interrupt check sees the current state.
                ppu->stat = static_cast<uint8_t>((value & 0x78) | (ppu->visible_mode & 3) |
                                                 (ppu->ly == ppu->lyc ? 4 : 0));
                if (ctx) {
                    sync_io(ppu, ctx);
                    check_stat_interrupt(ppu, ctx, "stat-write");
                }
            }
            break;
        case 0xFF42: ppu->scy = value; break;
        case 0xFF43: ppu->scx = value; break;
        case 0xFF44: break;  // read-only
        case 0xFF45:
            // With the LCD off the coincidence bit is not updated; restart_lcd compares again when
            // the LCD is switched on.
            ppu->lyc = value;
            if (lcd_on(ppu)) {
                ppu->stat = static_cast<uint8_t>((ppu->stat & 0xF8) | (ppu->visible_mode & 3) |
                                                 (ppu->ly == value ? 4 : 0));
                if (ctx) {
                    sync_io(ppu, ctx);
                    check_stat_interrupt(ppu, ctx, "lyc-write");
                }
            }
            break;
        // Stores the register value only; no transfer is started here.
        case 0xFF46: ppu->dma = value; break;
        case 0xFF47: ppu->bgp = value; break;
        case 0xFF48: ppu->obp0 = value; break;
        case 0xFF49: ppu->obp1 = value; break;
        case 0xFF4A: ppu->wy = value; break;
        case 0xFF4B: ppu->wx = value; break;
        // Bit 6 does not exist in the index register: it is dropped here and reads back as 1.
        case 0xFF68: ppu->bgpi = static_cast<uint8_t>(value & 0xBF); break;
        case 0xFF69: write_palette_data(ppu, ppu->bg_palette_ram, &ppu->bgpi, value); break;
        case 0xFF6A: ppu->obpi = static_cast<uint8_t>(value & 0xBF); break;
        case 0xFF6B: write_palette_data(ppu, ppu->obj_palette_ram, &ppu->obpi, value); break;
        default: break;
    }
    if (!ctx) return;
    // Mirrors what a read returns, not the value written, so a write to LY puts the true line back
    // into ctx->io. For these addresses the mask 0x4F leaves the low byte, 0xFF4B giving 0x4B. The
    // palette data ports below mirror their index instead, since a write may have advanced it.
    if (address >= 0xFF40 && address <= 0xFF4B)
        ctx->io[address & 0x4F] = ppu_read_register(ppu, address);
    else if (address == 0xFF68 || address == 0xFF69)
        ctx->io[0x68] = static_cast<uint8_t>(ppu->bgpi | 0x40);
    else if (address == 0xFF6A || address == 0xFF6B)
        ctx->io[0x6A] = static_cast<uint8_t>(ppu->obpi | 0x40);
    if (ctx->ppu_trace_file)
        rizu_log_ppu_register_write(ctx, address, old, ppu_read_register(ppu, address), ppu->ly,
                                    static_cast<uint8_t>(ppu->mode));
}

void ppu_clear_frame_ready(GBPPU* ppu) {
    if (ppu) ppu->frame_ready = 0;
}

// Points into the record itself, so it is valid as long as the record is. Drawing fills
// color_framebuffer; these pixels change on conversion or reset.
const uint32_t* ppu_get_framebuffer(const GBPPU* ppu) { return ppu ? ppu->rgb_framebuffer : nullptr; }
