// The PPU's next event: the dots ppu_tick would spend counting within a mode
// before it next changes anything outside its own record, or, with no STAT
// source and no HBlank HDMA, anything but LY and STAT before the VBlank
// entry. The caught-up PPU and one that is behind by at most this many dots
// differ only in what nobody outside the video unit reads before the next
// sync.
#include "ppu/ppu_internal.h"

namespace {

constexpr uint32_t kNever = 0xFFFFFFFFu;
constexpr uint32_t kLineDots = 456;
constexpr uint32_t kOamDots = 80;
constexpr uint8_t kLastLine = 153;

// Dots before the one at which mode_cycles reaches target.
inline uint32_t before(uint32_t mode_cycles, int64_t target) {
    const int64_t q = target - static_cast<int64_t>(mode_cycles) - 1;
    return q > 0 ? static_cast<uint32_t>(q) : 0;
}

uint32_t hblank_quiet(const GBPPU* p, const GBContext* ctx) {
    const uint32_t mc = p->mode_cycles;
    if (p->visible_mode == 3 && mc == 0) return 0;  // STAT leaves mode 3 on the next dot
    if (p->startup == 1) return before(mc, 79);
    const int64_t h = p->hblank_dots;
    int64_t target = h;
    // LY and the OAM source move one dot early on lines 0-142; CGB hardware
    // raises the VBlank-line OAM source four dots early on line 143.
    if (p->startup == 0 && p->line <= 142 && h - 1 > mc && h - 1 < target) target = h - 1;
    if (p->line == 143 && ctx->config.model == GB_MODEL_CGB && h >= 4 && h - 4 > mc && h - 4 < target) target = h - 4;
    return before(mc, target);
}

uint32_t vblank_quiet(const GBPPU* p) {
    const uint32_t mc = p->mode_cycles;
    if (p->line == kLastLine && mc < 4) return before(mc, 4);  // LY reads 0 from dot 4 of line 153
    return before(mc, kLineDots);
}

uint32_t oam_quiet(const GBPPU* p) {
    const uint32_t mc = p->mode_cycles;
    if (p->visible_mode == 0) {
        if (mc < 3 && p->irq_mode != 2) return before(mc, 3);
        return mc < 4 ? before(mc, 4) : 0;
    }
    return before(mc, kOamDots);
}

uint32_t draw_quiet(const GBPPU* p) {
    const uint32_t mc = p->mode_cycles;
    if (p->visible_mode != 3) return before(mc, 3);  // STAT shows mode 3 from dot 3
    // Every dot spends a start delay, a stall or one pixel, and window starts
    // and sprite fetches only add dots: the line's last pixel, which ends
    // mode 3, is at least this far away.
    if (p->pixel_x >= GB_LCD_WIDTH) return 0;
    return p->start_delay + p->stall_dots + (GB_LCD_WIDTH - p->pixel_x) - 1;
}

// With no STAT source enabled and no HBlank HDMA, the events of a visible
// line change only LY, STAT and the PPU's own record, and everything that
// reads those first brings the PPU up (the bus before its registers, VRAM
// and OAM; the OAM corruption, the HALT skip). Nothing outside then needs
// the PPU before the VBlank entry, and every visible line after the start-up
// line lasts 456 dots whatever its mode 3 costs: the dots before the entry.
// The entry trace reads LY and STAT as stored, so not while it is written.
uint32_t until_vblank(const GBPPU* p, const GBContext* ctx) {
    if ((p->stat & 0x78) || ctx->hdma.active || ctx->hdma.hblank_mode || ctx->entry_trace_enabled || p->startup != 0 ||
        p->line > 143)
        return 0;
    uint32_t dot;
    switch (p->mode) {
        case 0: dot = kOamDots + p->mode3_dots + p->mode_cycles; break;
        case 2: dot = p->mode_cycles; break;
        case 3: dot = kOamDots + p->mode_cycles; break;
        default: return 0;
    }
    if (dot >= kLineDots) return 0;
    return (143u - p->line) * kLineDots + (kLineDots - dot) - 1;
}

}  // namespace

uint32_t ppu_quiet_dots(const GBPPU* p, const GBContext* ctx) {
    if (!p || !ctx) return kNever;
    if (!(p->lcdc & 0x80)) return kNever;
    if (ctx->ppu_trace_file) return 0;  // every dot may be traced
    uint32_t quiet;
    switch (p->mode) {
        case 0: quiet = hblank_quiet(p, ctx); break;
        case 1: return vblank_quiet(p);
        case 2: quiet = oam_quiet(p); break;
        case 3: quiet = draw_quiet(p); break;
        default: return kNever;
    }
    const uint32_t line_quiet = until_vblank(p, ctx);
    return line_quiet > quiet ? line_quiet : quiet;
}
