// Memory bus: the memory map, CPU access restrictions and the IO registers.
// Untimed; callers account for the cycles themselves.
#include "apu/apu.h"
#include "core_internal.h"
#include "diag/trace.h"
#include "mods/data_mod.h"
#include "ppu/ppu.h"

namespace {

// Routes CPU reads and writes by the top four address bits to ROM, VRAM, cartridge RAM, WRAM or
// the FE00-FFFF handlers. The gb_* accessors go through rizu_read8_impl and rizu_write8_impl,
// which fold echo RAM and test for OAM DMA before they choose a region. Where the result depends
// on the video or audio unit, that unit is brought up to its current time first and only then are
// its mode or registers looked at.
inline bool is_cgb(const GBContext* ctx) { return ctx->config.model == GB_MODEL_CGB; }
inline bool is_cgb_native(const GBContext* ctx) {
    // With compatibility mode on, registers tested with this act as on DMG, while those tested
    // with is_cgb alone (FF72, FF73, FF75-FF77) still answer.
    return ctx->config.model == GB_MODEL_CGB && ctx->config.cgb_compatibility_mode == 0;
}
// These mappers carry their own small four-bit RAM, so cartridge RAM is handled apart for them.
inline bool is_mbc2(const GBContext* ctx) { return ctx->mbc_type == 0x05 || ctx->mbc_type == 0x06; }

// The bank registers index memory directly, and a restored state may hold
// anything: keep them inside their buffers here.
inline uint32_t wram_bank_base(const GBContext* ctx) {
    uint32_t bank = ctx->wram_bank & 7u;
    // Bank 0 selects bank 1, as C000-CFFF already shows bank 0. The base therefore runs from
    // 0x1000 to 0x7000.
    bank += bank == 0;
    return bank * 0x1000;
}
inline uint32_t vram_index(const GBContext* ctx, uint16_t address) {
    // Address 0x9800 in bank 1 gives 0x2000 + 0x1800 = 0x3800.
    return (ctx->vram_bank & 1u) * 0x2000 + (address - 0x8000u);
}

inline uint8_t stat_mode(const GBContext* ctx) { return ctx->io[0x41] & 3; }

inline bool vram_read_blocked(const GBContext* ctx) {
    const GBPPU* ppu = ctx->ppu;
    if (!ppu) return stat_mode(ctx) == 3;
    // Either mode being 3 is enough, so reads stay blocked while the internal and the visible mode
    // differ around a change.
    return ppu->mode == 3 || ppu->visible_mode == 3;
}

inline bool oam_read_blocked(const GBContext* ctx) {
    const GBPPU* ppu = ctx->ppu;
    // Bit 1 of STAT is set in modes 2 and 3, the two that block OAM.
    if (!ppu) return (ctx->io[0x41] & 2) != 0;
    // An internal mode 3 alone does not block here, unlike for VRAM; an internal mode 2 does.
    return ppu->mode == 2 || ppu->visible_mode == 2 || ppu->visible_mode == 3;
}

// Only a requested or running transfer can block anything; test that here
// so ordinary accesses skip the call.
inline bool dma_blocks(const GBContext* ctx, uint16_t address) {
    return (ctx->dma.active | ctx->dma.starting) && gb_oam_dma_blocks_cpu_addr(ctx, address);
}

// On DMG a blocked read sees whatever the transfer is putting on the bus.
uint8_t dma_blocked_read(GBContext* ctx, uint16_t address) {
    if (is_cgb(ctx)) return 0xFF;
    // At progress 0 there is no current byte to show yet.
    if (!ctx->dma.active || ctx->dma.progress == 0 || address >= 0xFE00) return 0xFF;
    // progress is one past the byte on the bus: source page 0xC1 with progress 5 gives 0xC104.
    uint16_t source = static_cast<uint16_t>(ctx->dma.active_source_high << 8 | (ctx->dma.progress - 1));
    // Sources from E000 up fold onto WRAM: 0xFE10 becomes 0xDE10.
    if (source >= 0xE000) source &= 0xDFFF;
    return gb_direct_read_dma_source(ctx, source);
}

uint8_t read_joypad(const GBContext* ctx) {
    const uint8_t p1 = ctx->io[0x00];
    // An override supplies both bytes, the directions at index 0 and the buttons at index 1, and
    // replaces the global state entirely.
    const uint8_t dpad = ctx->joypad_override ? ctx->joypad_override[0] : g_joypad_dpad;
    const uint8_t buttons = ctx->joypad_override ? ctx->joypad_override[1] : g_joypad_buttons;
    // A clear select bit picks the group, and a pressed key is a 0 bit. A group not picked becomes
    // 0xFF and drops out of the AND; with both picked, a key in either one pulls its line low.
    const uint8_t d = (p1 & 0x10) ? 0xFF : dpad;
    const uint8_t b = (p1 & 0x20) ? 0xFF : buttons;
    // Only bits 4 and 5 of P1 are kept and bits 6 and 7 read as 1. P1 0x20 with directions 0xFE
    // gives 0xEF & 0xFE = 0xEE. The key bytes need their high nibble set, or they would clear the
    // select bits.
    return static_cast<uint8_t>((p1 | 0xCF) & d & b);
}

inline bool is_ppu_register(uint16_t address) {
    // FF6C lies just outside, so both switches below handle it themselves.
    return (address >= 0xFF40 && address <= 0xFF4B) || (address >= 0xFF68 && address <= 0xFF6B);
}

uint8_t read_io(GBContext* ctx, uint16_t address) {
    const uint8_t index = address & 0x7F;
    if (index >= 0x10 && index <= 0x3F) {
        if (!ctx->apu) return 0xFF;
        // Channel status changes with time, so the audio unit has to catch up before it is read.
        rizu_audio_sync(ctx);
        return gb_audio_read(ctx, address);
    }
    if (is_ppu_register(address)) {
        gb_sync(ctx);
        // Without a PPU the registers are the plain bytes last written.
        return ctx->ppu ? ppu_read_register(ctx->ppu, address) : ctx->io[index];
    }
    const uint8_t stored = ctx->io[index];
    switch (index) {
        case 0x00: return read_joypad(ctx);
        // DIV is the high byte of the 16-bit counter: 0x1234 reads as 0x12.
        case 0x04: return static_cast<uint8_t>(ctx->div_counter >> 8);
        case 0x0F: return stored | 0xE0;
        case 0x4D:
            if (!is_cgb_native(ctx)) return 0xFF;
            // Bit 7 shows the current speed and bit 0 whether a switch is armed; the rest read as
            // 1. Single speed with a switch armed gives 0x7F.
            return static_cast<uint8_t>((ctx->cgb_double_speed ? 0xFE : 0x7E) | (stored & 1));
        case 0x4F: return is_cgb_native(ctx) ? static_cast<uint8_t>((ctx->vram_bank & 1) | 0xFE) : 0xFF;
        case 0x51: case 0x52: case 0x53: case 0x54: return is_cgb_native(ctx) ? stored : 0xFF;
        case 0x55: return gb_hdma_status_read(ctx);
        case 0x56:
            if (!is_cgb(ctx)) return 0xFF;
            return ctx->config.cgb_compatibility_mode == 0 ? 0x3E : 0xFF;
        case 0x6C:
            if (!is_cgb_native(ctx)) return 0xFF;
            return static_cast<uint8_t>((ctx->ppu ? ctx->ppu->opri : stored) | 0xFE);
        case 0x70: case 0x74: return is_cgb_native(ctx) ? stored : 0xFF;
        case 0x72: case 0x73: return is_cgb(ctx) ? stored : 0xFF;
        // Only bits 4-6 can be stored, so the others read as 1.
        case 0x75: return is_cgb(ctx) ? static_cast<uint8_t>(stored | 0x8F) : 0xFF;
        case 0x76: case 0x77:
            if (!is_cgb(ctx)) return 0xFF;
            if (!ctx->apu) return 0;
            rizu_audio_sync(ctx);
            return index == 0x76 ? gb_audio_read_pcm12(ctx->apu) : gb_audio_read_pcm34(ctx->apu);
        default: return stored;
    }
}

void write_io_effect(GBContext* ctx, uint16_t address, uint8_t value) {
    const uint8_t index = address & 0x7F;
    uint8_t* io = ctx->io;
    if (index >= 0x10 && index <= 0x3F) {
        if (!ctx->apu) return;
        // The cycles before the write must be heard with the old register values.
        rizu_audio_sync(ctx);
        gb_audio_write(ctx, address, value);
        return;
    }
    // FF46 is kept out because its write also starts a transfer, which the switch below does.
    if (is_ppu_register(address) && index != 0x46) {
        if (ctx->ppu) {
            // The dots before the write still see the old value.
            gb_ppu_settle(ctx);
            ppu_write_register(ctx->ppu, ctx, address, value);
        } else if (index == 0x41) {
            // The mode bits gate VRAM and OAM access here; the CPU never sets them.
            io[index] = static_cast<uint8_t>((io[index] & 0x07) | (value & 0x78));
        } else {
            io[index] = value;
        }
        return;
    }
    switch (index) {
        case 0x02: gb_serial_write_sc(ctx, value); return;
        case 0x04: gb_timer_write_div(ctx); return;
        case 0x05: gb_timer_write_tima(ctx, value); return;
        case 0x06: gb_timer_write_tma(ctx, value); return;
        case 0x07: gb_timer_write_tac(ctx, value); return;
        case 0x0F: io[index] = value & 0x1F; return;
        case 0x46:
            gb_sync(ctx);
            if (ctx->ppu) ctx->ppu->dma = value;
            // Without a PPU, read_io returns this copy.
            io[index] = value;
            rizu_log_dma_start(ctx, value);
            gb_dma_request(ctx, value);
            return;
        case 0x4D:
            // Arms the speed switch only; the speed itself does not change here.
            if (is_cgb_native(ctx)) io[index] = value & 1;
            return;
        case 0x4F:
            if (!is_cgb_native(ctx)) return;
            // The bank is what memory accesses and reads of FF4F use, and just one bit of it is
            // kept.
            ctx->vram_bank = value & 1;
            io[index] = value | 0xFE;
            return;
        case 0x51: case 0x52: case 0x53: case 0x54:
            if (is_cgb_native(ctx)) gb_hdma_write_register(ctx, address, value);
            return;
        case 0x55:
            gb_sync(ctx);
            gb_hdma_start(ctx, value);
            // A waiting PPU measured its quiet stretch without the transfer,
            // whose HBlank copies it must now make on time.
            gb_ppu_settle(ctx);
            return;
        case 0x56:
            if (is_cgb_native(ctx)) io[index] = value | 0x3E;
            return;
        case 0x6C:
            if (!is_cgb_native(ctx) || !ctx->ppu) return;
            // Dots before the write must be drawn with the old priority mode, so the PPU is
            // settled before opri changes.
            gb_ppu_settle(ctx);
            ctx->ppu->opri = value & 1;
            io[index] = value | 0xFE;
            return;
        case 0x70: {
            if (!is_cgb_native(ctx)) return;
            uint8_t bank = value & 7;
            // Writing 0 selects bank 1, and since reads return the io byte the register then reads
            // 0xF9.
            if (bank == 0) bank = 1;
            ctx->wram_bank = bank;
            io[index] = bank | 0xF8;
            return;
        }
        case 0x72: case 0x73:
            if (is_cgb(ctx)) io[index] = value;
            return;
        case 0x74:
            if (is_cgb_native(ctx)) io[index] = value;
            return;
        case 0x75:
            if (is_cgb(ctx)) io[index] = value & 0x70;
            return;
        // Read-only: the values are computed from the audio unit on each read.
        case 0x76: case 0x77: return;
        default: io[index] = value; return;
    }
}

// Any register may start a unit the clock's quick case leaves out (OAM DMA,
// HDMA, the timer, the serial port). A catch-up inside the effect (FF46 and
// FF55 sync first) measures the quick reach anew before the unit has
// started, so the reach is closed after the effect: the next tick takes the
// full path and measures it with the unit running.
void write_io(GBContext* ctx, uint16_t address, uint8_t value) {
    write_io_effect(ctx, address, value);
    gb_close_quick_reach(ctx);
}

uint8_t read_cart_ram(GBContext* ctx, uint16_t address) {
    // The enable gate covers the clock registers as well as the RAM.
    if (!ctx->ram_enabled) return 0xFF;
    if (ctx->rtc_mode) return gb_rtc_read_register(ctx);
    if (is_mbc2(ctx)) {
        // 512 four-bit cells mirrored across the whole window.
        const uint32_t index = address & 0x1FF;
        // Anything past the buffer reads as 0xFF instead of wrapping around.
        if (!ctx->eram || index >= ctx->eram_size) return 0xFF;
        return ctx->eram[index] | 0xF0;
    }
    // Widened to 64 bits so that a large bank number cannot wrap back into the buffer. Bank 3 at
    // 0xA010 gives 0x6010.
    const uint64_t index = static_cast<uint64_t>(ctx->ram_bank) * 0x2000 + (address - 0xA000u);
    if (!ctx->eram || index >= ctx->eram_size) return 0xFF;
    return ctx->eram[index];
}

void write_cart_ram(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx->ram_enabled) return;
    // Counts each write that passes the enable gate, including clock writes and those outside the
    // buffer, so it can rise without a RAM byte changing.
    ++ctx->cart_ram_writes;
    if (ctx->rtc_mode) {
        gb_rtc_write_register(ctx, value);
        gb_close_quick_reach(ctx);  // the clock's halt bit starts or stops it
        return;
    }
    if (is_mbc2(ctx)) {
        const uint32_t index = address & 0x1FF;
        // Just the low nibble is stored; the read path adds the high ones.
        if (ctx->eram && index < ctx->eram_size) ctx->eram[index] = value & 0x0F;
        return;
    }
    const uint64_t index = static_cast<uint64_t>(ctx->ram_bank) * 0x2000 + (address - 0xA000u);
    if (ctx->eram && index < ctx->eram_size) ctx->eram[index] = value;
}

uint8_t read_rom(const GBContext* ctx, uint16_t address) {
    uint64_t offset;
    // The offset is used only after success; an address that resolves to nothing reads as 0xFF.
    if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
    if (!ctx->data_mod) return ctx->rom[offset];
    return rizu_data_mod_read_rom(ctx, offset, false);
}

// FE00-FFFF.
uint8_t read_high(GBContext* ctx, uint16_t address, bool trigger) {
    if (address < 0xFF00) {
        gb_sync(ctx);
        // Comes before the range and mode tests, so an access that returns 0xFF still sets it off.
        // Reads passed with trigger false leave it out.
        if (trigger) rizu_trigger_oam_bug_read(ctx, address);
        if (address >= 0xFEA0 || oam_read_blocked(ctx)) return 0xFF;
        return ctx->oam[address - 0xFE00];
    }
    if (address < 0xFF80) return read_io(ctx, address);
    if (address < 0xFFFF) return ctx->hram[address - 0xFF80];
    return ctx->io[GB_IO_IE];
}

void write_high(GBContext* ctx, uint16_t address, uint8_t value, bool trigger) {
    if (address < 0xFF00) {
        gb_sync(ctx);
        // As on the read side, this precedes both early returns, so a write that is dropped can
        // still set it off.
        if (trigger) rizu_trigger_oam_bug_write(ctx, address);
        if (address >= 0xFEA0) return;
        if (gb_ppu_blocks_cpu_oam_write(ctx)) {
            rizu_log_oam_write(ctx, address, value, 0, "mode-blocked");
            return;
        }
        ctx->oam[address - 0xFE00] = value;
        rizu_log_oam_write(ctx, address, value, 1, "cpu");
        return;
    }
    if (address < 0xFF80) {
        write_io(ctx, address, value);
    } else if (address < 0xFFFF) {
        ctx->hram[address - 0xFF80] = value;
    } else {
        ctx->io[GB_IO_IE] = value;
    }
}

}  // namespace

uint8_t rizu_read8_impl(GBContext* ctx, uint16_t address, bool trigger) {
    // Echo RAM is WRAM for every purpose, DMA blocking included.
    if (address >= 0xE000 && address < 0xFE00) address -= 0x2000;
    if (dma_blocks(ctx, address)) return dma_blocked_read(ctx, address);
    switch (address >> 12) {
        case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
            return read_rom(ctx, address);
        case 0x8: case 0x9:
            // The mode test below is only right once the PPU has caught up with the CPU.
            gb_sync(ctx);
            if (vram_read_blocked(ctx)) return 0xFF;
            return ctx->vram[vram_index(ctx, address)];
        case 0xA: case 0xB: return read_cart_ram(ctx, address);
        case 0xC: return ctx->wram[address - 0xC000];
        case 0xD: return ctx->wram[wram_bank_base(ctx) + (address - 0xD000)];
        default: return read_high(ctx, address, trigger);
    }
}

void rizu_write8_impl(GBContext* ctx, uint16_t address, uint8_t value, bool trigger) {
    // Folded before the DMA test so that 0xE123 is blocked exactly when 0xC123 is.
    if (address >= 0xE000 && address < 0xFE00) address -= 0x2000;
    // A blocked write is dropped whole: no memory, register or mapper sees it.
    if (dma_blocks(ctx, address)) return;
    switch (address >> 12) {
        case 0x0: case 0x1: case 0x2: case 0x3: case 0x4: case 0x5: case 0x6: case 0x7:
            // ROM itself is not changed; the mapper takes these writes as commands.
            gb_mbc_write(ctx, address, value);
            return;
        case 0x8: case 0x9:
            gb_sync(ctx);
            // Writes go by what STAT shows, reads by the PPU's own state.
            if (stat_mode(ctx) == 3) {
                rizu_log_vram_write(ctx, address, value, 0, "mode-blocked");
                return;
            }
            ctx->vram[vram_index(ctx, address)] = value;
            rizu_log_vram_write(ctx, address, value, 1, "cpu");
            return;
        case 0xA: case 0xB: write_cart_ram(ctx, address, value); return;
        case 0xC: ctx->wram[address - 0xC000] = value; return;
        case 0xD: ctx->wram[wram_bank_base(ctx) + (address - 0xD000)] = value; return;
        default: write_high(ctx, address, value, trigger); return;
    }
}

uint8_t gb_read8(GBContext* ctx, uint16_t address) { return rizu_read8_impl(ctx, address, true); }

void gb_write8(GBContext* ctx, uint16_t address, uint8_t value) { rizu_write8_impl(ctx, address, value, true); }

uint16_t gb_read16(GBContext* ctx, uint16_t address) {
    const uint8_t lo = rizu_read8_impl(ctx, address, true);
    // The low byte is read first, and the cast wraps the second address from 0xFFFF to 0x0000.
    const uint8_t hi = rizu_read8_impl(ctx, static_cast<uint16_t>(address + 1), true);
    return static_cast<uint16_t>(lo | (hi << 8));
}

void gb_write16(GBContext* ctx, uint16_t address, uint16_t value) {
    // Low byte first, with the same wrap; each half passes its own DMA and mode tests, so one can
    // land while the other is dropped.
    rizu_write8_impl(ctx, address, static_cast<uint8_t>(value), true);
    rizu_write8_impl(ctx, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8), true);
}

bool gb_ppu_blocks_cpu_oam_write(const GBContext* ctx) {
    if (!ctx) return false;
    const GBPPU* ppu = ctx->ppu;
    if (!ppu) return (ctx->io[0x41] & 2) != 0;
    // Narrower than oam_read_blocked: in mode 2 the visible and the internal mode must agree,
    // where a read is blocked by either. Around a mode change a write can therefore land while a
    // read still gives 0xFF.
    return ppu->visible_mode == 3 || (ppu->visible_mode == 2 && ppu->mode == 2);
}
