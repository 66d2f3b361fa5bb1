// The PPU's next event: the dots ppu_tick would spend counting within a mode
// before it next changes anything outside its own record. The caught-up PPU
// and one that is behind by at most this many dots differ only in counters
// and pixels nobody outside the video unit reads before the next sync.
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

}  // namespace

uint32_t ppu_quiet_dots(const GBPPU* p, const GBContext* ctx) {
    if (!p || !ctx) return kNever;
    if (!(p->lcdc & 0x80)) return kNever;
    if (ctx->ppu_trace_file) return 0;  // every dot may be traced
    switch (p->mode) {
        case 0: return hblank_quiet(p, ctx);
        case 1: return vblank_quiet(p);
        case 2: return oam_quiet(p);
        case 3: return draw_quiet(p);
        default: return kNever;
    }
}
