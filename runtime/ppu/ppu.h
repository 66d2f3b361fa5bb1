// Picture processing unit: the record and the interface the rest of the
// machine uses.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

inline constexpr uint32_t GB_LCD_WIDTH = 160;
inline constexpr uint32_t GB_LCD_HEIGHT = 144;
inline constexpr uint32_t GB_LCD_PIXELS = GB_LCD_WIDTH * GB_LCD_HEIGHT;
inline constexpr uint32_t GB_PPU_MAX_LINE_SPRITES = 10;

// The whole PPU state, flat and pointer-free. Save states write it raw, so
// the layout below (little-endian, offsets checked after the struct) is a
// file format.
struct GBPPU {
    uint8_t lcdc;
    uint8_t stat;  // bit 7 stays 1 from reset until the first STAT write
    uint8_t scy;
    uint8_t scx;
    uint8_t ly;    // as the CPU reads it
    uint8_t line;  // line being processed, 0-153
    uint8_t lyc;
    uint8_t dma;
    uint8_t bgp;
    uint8_t obp0;
    uint8_t obp1;
    uint8_t wy;
    uint8_t wx;
    uint8_t bgpi;  // bit 6 always stored 0
    uint8_t obpi;
    uint8_t opri;  // 0 = OAM-index priority, 1 = X priority
    uint8_t mode3_latch[8];  // LCDC SCY SCX BGP OBP0 OBP1 WY WX at mode-3 start
    uint8_t stat_irq_state;  // STAT interrupt line level
    uint8_t pad25[3];
    uint32_t mode;           // internal mode 0-3
    uint8_t visible_mode;    // mode in STAT bits 0-1
    uint8_t irq_mode;        // mode whose STAT source is active
    uint8_t dmg_vblank_oam;
    uint8_t startup;         // LCD-on line: 1 before mode 3, 2 in mode 3, 3 in HBlank
    uint32_t mode_cycles;    // dots in the current mode (mode 1: in the line)
    uint16_t mode3_dots;
    uint16_t hblank_dots;
    uint16_t pixel_x;
    uint8_t start_delay;
    uint8_t stall_dots;
    uint8_t sprites;
    uint8_t sprite_oam_index[GB_PPU_MAX_LINE_SPRITES];
    uint8_t sprite_x[GB_PPU_MAX_LINE_SPRITES];
    uint8_t sprite_y[GB_PPU_MAX_LINE_SPRITES];
    uint8_t sprite_height;
    uint16_t sprite_fetched;
    uint8_t pad82[6];
    uint64_t penalty_columns;  // 0-31 background columns, 32-63 window columns
    uint8_t window_line;
    uint8_t window_triggered;
    uint8_t window_y_hit;
    uint8_t window_active;
    uint8_t window_drawn;
    uint8_t window_x;
    uint8_t framebuffer[GB_LCD_PIXELS];         // shade or colour numbers
    uint16_t color_framebuffer[GB_LCD_PIXELS];  // RGB555
    uint32_t rgb_framebuffer[GB_LCD_PIXELS];    // ARGB8888, handed to the host
    uint8_t bg_palette_ram[64];
    uint8_t obj_palette_ram[64];
    uint8_t frame_ready;
    uint8_t pad161513[7];
};

static_assert(sizeof(GBPPU) == 161520, "GBPPU is a save-state block");
static_assert(offsetof(GBPPU, lcdc) == 0);
static_assert(offsetof(GBPPU, stat) == 1);
static_assert(offsetof(GBPPU, ly) == 4);
static_assert(offsetof(GBPPU, line) == 5);
static_assert(offsetof(GBPPU, dma) == 7);
static_assert(offsetof(GBPPU, wx) == 12);
static_assert(offsetof(GBPPU, opri) == 15);
static_assert(offsetof(GBPPU, mode3_latch) == 16);
static_assert(offsetof(GBPPU, stat_irq_state) == 24);
static_assert(offsetof(GBPPU, mode) == 28);
static_assert(offsetof(GBPPU, visible_mode) == 32);
static_assert(offsetof(GBPPU, irq_mode) == 33);
static_assert(offsetof(GBPPU, dmg_vblank_oam) == 34);
static_assert(offsetof(GBPPU, startup) == 35);
static_assert(offsetof(GBPPU, mode_cycles) == 36);
static_assert(offsetof(GBPPU, mode3_dots) == 40);
static_assert(offsetof(GBPPU, hblank_dots) == 42);
static_assert(offsetof(GBPPU, pixel_x) == 44);
static_assert(offsetof(GBPPU, start_delay) == 46);
static_assert(offsetof(GBPPU, stall_dots) == 47);
static_assert(offsetof(GBPPU, sprites) == 48);
static_assert(offsetof(GBPPU, sprite_oam_index) == 49);
static_assert(offsetof(GBPPU, sprite_x) == 59);
static_assert(offsetof(GBPPU, sprite_y) == 69);
static_assert(offsetof(GBPPU, sprite_height) == 79);
static_assert(offsetof(GBPPU, sprite_fetched) == 80);
static_assert(offsetof(GBPPU, penalty_columns) == 88);
static_assert(offsetof(GBPPU, window_line) == 96);
static_assert(offsetof(GBPPU, window_x) == 101);
static_assert(offsetof(GBPPU, framebuffer) == 102);
static_assert(offsetof(GBPPU, color_framebuffer) == 23142);
static_assert(offsetof(GBPPU, rgb_framebuffer) == 69224);
static_assert(offsetof(GBPPU, bg_palette_ram) == 161384);
static_assert(offsetof(GBPPU, obj_palette_ram) == 161448);
static_assert(offsetof(GBPPU, frame_ready) == 161512);

// Record and registers (ppu_registers.cpp).
void ppu_init(GBPPU* ppu);
void ppu_reset(GBPPU* ppu, GBContext* ctx);  // ctx may be null
uint8_t ppu_read_register(GBPPU* ppu, uint16_t address);
void ppu_write_register(GBPPU* ppu, GBContext* ctx, uint16_t address, uint8_t value);
void ppu_clear_frame_ready(GBPPU* ppu);
const uint32_t* ppu_get_framebuffer(const GBPPU* ppu);

// Timing (ppu_timing.cpp): advance by a number of dots; any split of the same
// dots into calls gives the same result.
void ppu_tick(GBPPU* ppu, GBContext* ctx, uint32_t dots);

// Events (ppu_events.cpp): how many of the next dots only advance the PPU's
// own counters and pixels, with no effect on IF, STAT, LY, frame_done, HDMA
// or a trace; ppu_tick over at most that many dots may wait. 0xFFFFFFFF
// while nothing can happen (LCD off, no state machine).
uint32_t ppu_quiet_dots(const GBPPU* ppu, const GBContext* ctx);
