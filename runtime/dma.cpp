// OAM DMA and CGB HDMA.
#include "core_internal.h"
#include "mods/data_mod.h"

namespace {

// Two copy engines live here: OAM DMA fills the 160 bytes of OAM from one page, and HDMA moves
// 16-byte blocks into VRAM. A request only records the page and a delay; gb_dma_tick runs the
// delay down and feeds clocks to gb_dma_advance_active, while gb_oam_dma_blocks_cpu_addr reads the
// same state to find bus conflicts. For HDMA, gb_hdma_start either copies everything at once or
// arms HBlank mode, in which rizu_hdma_hblank copies a block per call. Both engines fetch through
// gb_direct_read_dma_source.
constexpr uint16_t kOamDmaClocks = 640;  // 160 bytes, one per machine cycle
constexpr uint8_t kOamDmaStartDelay = 8;
constexpr uint8_t kOamDmaBytes = 160;

inline bool cgb_hardware(const GBContext* ctx) { return ctx->config.model == GB_MODEL_CGB; }

// A CGB running in compatibility mode fails this test, which turns the HDMA functions off for it.
inline bool cgb_native(const GBContext* ctx) {
    return ctx->config.model == GB_MODEL_CGB && ctx->config.cgb_compatibility_mode == 0;
}

// Each block costs the CPU 32 machine-speed cycles; in double speed that is
// 64 CPU clocks.
inline uint32_t hdma_block_clocks(const GBContext* ctx) { return ctx->cgb_double_speed ? 64u : 32u; }

enum class Bus : uint8_t { External, Vram, Wram };

// Everything from 0xC000 up counts as Wram, OAM and I/O included, so the conflict check sorts out
// CPU addresses from 0xFE00 up before asking.
inline Bus bus_of_address(uint16_t address) {
    if (address < 0x8000) return Bus::External;
    if (address < 0xA000) return Bus::Vram;
    if (address < 0xC000) return Bus::External;
    return Bus::Wram;
}

// The bus borders fall on page borders, so the high byte is enough.
inline Bus bus_of_page(uint8_t page) { return bus_of_address(static_cast<uint16_t>(page << 8)); }

}  // namespace

void gb_dma_request(GBContext* ctx, uint8_t value) {
    GBDmaState& dma = ctx->dma;
    dma.source_high = value;
    // A running transfer keeps its source until the new one takes over.
    if (!dma.active) {
        dma.active_source_high = value;
        dma.progress = 0;
        dma.cycles_remaining = kOamDmaClocks;
    }
    // A further request during the delay starts the full delay again, with the newest page.
    dma.start_delay = kOamDmaStartDelay;
    dma.starting = 1;
    rizu_code_window_drop();
}

// Splits n at the end of the delay. With 8 clocks of delay left and n = 12, a transfer already
// running gets 8, then the new one starts and uses the other 4 for its first byte.
void gb_dma_tick(GBContext* ctx, uint32_t n) {
    GBDmaState& dma = ctx->dma;
    if (dma.starting && dma.start_delay > 0) {
        uint32_t step = n < dma.start_delay ? n : dma.start_delay;
        if (dma.active) gb_dma_advance_active(ctx, step);
        dma.start_delay = static_cast<uint8_t>(dma.start_delay - step);
        // The delay took all of n, so the takeover waits for a later call.
        if (dma.start_delay > 0) return;
        n -= step;
        dma.active = 1;
        dma.starting = 0;
        dma.active_source_high = dma.source_high;
        dma.progress = 0;
        dma.cycles_remaining = kOamDmaClocks;
    }
    if (n > 0 && dma.active) gb_dma_advance_active(ctx, n);
}

// Works in chunks that end on multiples of 4 clocks, where a byte is due. From 640, n = 6 copies
// byte 0 at 636 and stops at 634; the next 2 clocks reach 632 and copy byte 1. The result thus
// doesn't depend on how callers slice the time.
void gb_dma_advance_active(GBContext* ctx, uint32_t n) {
    GBDmaState& dma = ctx->dma;
    while (n > 0 && dma.active) {
        uint32_t chunk = dma.cycles_remaining & 3u;
        if (chunk == 0) chunk = 4;
        if (chunk > n) chunk = n;
        dma.cycles_remaining = static_cast<uint16_t>(dma.cycles_remaining - chunk);
        if (dma.progress < kOamDmaBytes && (dma.cycles_remaining & 3u) == 0) {
            uint8_t page = dma.active_source_high;
            uint16_t source = static_cast<uint16_t>(page << 8 | dma.progress);
            uint8_t byte;
            // The DMG mask clears bit 13, so page 0xFE reads from 0xDE00. Without it, the reader
            // would return 0xFF for that page.
            if (page >= 0xE0) {
                // CGB sees nothing above WRAM; DMG folds the page back onto WRAM.
                byte = cgb_hardware(ctx) ? 0xFF : gb_direct_read_dma_source(ctx, source & 0xDFFF);
            } else {
                byte = gb_direct_read_dma_source(ctx, source);
            }
            gb_oam_store(ctx, dma.progress, byte);
            dma.progress++;
        }
        // 160 bytes at 4 clocks use up exactly 640, so both limits are met together. Clocks left
        // in n are then dropped.
        if (dma.progress >= kOamDmaBytes || dma.cycles_remaining == 0) dma.active = 0;
        n -= chunk;
    }
}

// Reads memory without the DMA conflict check, which would otherwise block the engine's own
// fetches. Unmapped, absent or disabled memory yields 0xFF.
uint8_t gb_direct_read_dma_source(GBContext* ctx, uint16_t address) {
    // Echo RAM mirrors WRAM 0x2000 lower: 0xE123 reads 0xC123.
    if (address >= 0xE000 && address < 0xFE00) address = static_cast<uint16_t>(address - 0x2000);
    if (address < 0x8000) {
        uint64_t offset = 0;
        if (!gb_resolve_rom_offset(ctx, address, &offset)) return 0xFF;
        return rizu_data_mod_read_rom(ctx, offset, false);
    }
    if (address < 0xA000) {
        if (!ctx->vram) return 0xFF;
        return ctx->vram[(ctx->vram_bank & 1u) * 0x2000u + (address - 0x8000u)];
    }
    if (address < 0xC000) {
        if (!ctx->eram || !ctx->ram_enabled) return 0xFF;
        // Bank 3 at 0xA010 gives index 0x6010. An index beyond the RAM size reads 0xFF instead of
        // wrapping.
        uint64_t index = static_cast<uint64_t>(ctx->ram_bank) * 0x2000u + (address - 0xA000u);
        return index < ctx->eram_size ? ctx->eram[index] : 0xFF;
    }
    if (address < 0xD000) return ctx->wram[address - 0xC000u];
    if (address < 0xE000) return ctx->wram[(ctx->wram_bank & 7u) * 0x1000u + (address - 0xD000u)];
    return 0xFF;
}

// True when the CPU can't reach the address because OAM DMA holds its bus. A null context blocks
// nothing.
bool gb_oam_dma_blocks_cpu_addr(const GBContext* ctx, uint16_t address) {
    if (!ctx) return false;
    const GBDmaState& dma = ctx->dma;
    // The conflict begins part way through the start delay.
    if (!dma.active && !(dma.starting && dma.start_delay < 5)) return false;
    // HRAM and the DMA register stay reachable, so a routine in HRAM can start a transfer and wait
    // it out.
    if (address == 0xFF46 || (address >= 0xFF80 && address <= 0xFFFE)) return false;
    // During a restart the old transfer still occupies its bus, so its page counts until the new
    // one takes over.
    Bus source_bus = bus_of_page(dma.active ? dma.active_source_high : dma.source_high);
    if (cgb_hardware(ctx)) {
        if (address >= 0xFE00) return false;
        return bus_of_address(address) == source_bus;
    }
    // On DMG, OAM and the I/O area are blocked whatever the source is; the two exceptions have
    // already returned.
    if (address >= 0xFE00) return true;
    // DMG: the cartridge and WRAM share one bus, VRAM has its own.
    Bus bus = bus_of_address(address);
    // With source page 0xC1, a read at 0x4000 is blocked and one at 0x8000 passes. With a VRAM
    // source it is the other way round.
    if (source_bus == Bus::Vram) return bus == Bus::Vram;
    return bus != Bus::Vram;
}

// Each write updates both the register copy and the working address. The masks keep the source on
// a 16-byte boundary and the destination within 0x8000 to 0x9FF0: 0x12 and 0x34 give 0x9230.
void gb_hdma_write_register(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!cgb_native(ctx)) return;
    GBHdmaState& hdma = ctx->hdma;
    switch (address) {
        case 0xFF51:
            ctx->io[0x51] = value;
            hdma.source = static_cast<uint16_t>(value << 8 | (hdma.source & 0xF0));
            break;
        case 0xFF52:
            ctx->io[0x52] = value & 0xF0;
            hdma.source = static_cast<uint16_t>((hdma.source & 0xFF00) | (value & 0xF0));
            break;
        case 0xFF53:
            ctx->io[0x53] = value & 0x1F;
            hdma.dest = static_cast<uint16_t>(0x8000 + ((value & 0x1F) << 8) + (hdma.dest & 0xF0));
            break;
        case 0xFF54:
            ctx->io[0x54] = value & 0xF0;
            hdma.dest = static_cast<uint16_t>(0x8000 + (hdma.dest & 0x1F00) + (value & 0xF0));
            break;
        default:
            break;
    }
}

void gb_hdma_start(GBContext* ctx, uint8_t value) {
    if (!cgb_native(ctx)) return;
    GBHdmaState& hdma = ctx->hdma;
    // Bit 7 clear means cancel only while HBlank mode is armed; otherwise the same value starts a
    // general purpose transfer.
    if (!(value & 0x80) && hdma.hblank_mode) {
        // Cancel: the remaining count stays visible in FF55.
        hdma.active = 0;
        hdma.hblank_mode = 0;
    } else {
        const uint8_t* io = ctx->io;
        // The low seven bits hold the block count less one: 0x00 is 1 block of 16 bytes, 0x7F is
        // 128 blocks or 2048 bytes.
        hdma.blocks_remaining = static_cast<uint8_t>((value & 0x7F) + 1);
        hdma.source = static_cast<uint16_t>(io[0x51] << 8 | (io[0x52] & 0xF0));
        hdma.dest = static_cast<uint16_t>(0x8000 + ((io[0x53] & 0x1F) << 8) + (io[0x54] & 0xF0));
        hdma.hblank_mode = value >> 7;
        if (hdma.hblank_mode) {
            hdma.active = 0;  // waits for the next HBlank
        } else {
            // General purpose: the CPU waits while the rest of the machine runs.
            hdma.active = 1;
            // The count is at least 1 here, so a first block is always due. The last copy clears
            // both `active` and the count, which ends the loop after that block's clocks have run.
            // rizu_hdma_hblank stays idle meanwhile because hblank_mode is 0.
            do {
                gb_hdma_copy_block(ctx);
                gb_tick(ctx, hdma_block_clocks(ctx));
            } while (hdma.active || hdma.blocks_remaining);
        }
    }
    gb_hdma_refresh_registers(ctx);
}

// Bit 7 is clear while a transfer runs or is armed. With 5 blocks left this gives 0x04, or 0x84
// after a cancel; a finished transfer gives 0xFF.
uint8_t gb_hdma_status_read(GBContext* ctx) {
    if (!cgb_native(ctx)) return 0xFF;
    const GBHdmaState& hdma = ctx->hdma;
    if (hdma.active || hdma.hblank_mode) return static_cast<uint8_t>((hdma.blocks_remaining - 1) & 0x7F);
    if (hdma.blocks_remaining == 0) return 0xFF;
    return static_cast<uint8_t>(0x80 | ((hdma.blocks_remaining - 1) & 0x7F));
}

// Writes the advanced addresses back. gb_hdma_start reloads from these registers, so a new start
// without new addresses continues where the last block ended. A destination of 0xA000 is stored as
// 0 and so restarts at 0x8000.
void gb_hdma_refresh_registers(GBContext* ctx) {
    const GBHdmaState& hdma = ctx->hdma;
    ctx->io[0x51] = static_cast<uint8_t>(hdma.source >> 8);
    ctx->io[0x52] = static_cast<uint8_t>(hdma.source & 0xF0);
    ctx->io[0x53] = static_cast<uint8_t>((hdma.dest >> 8) & 0x1F);
    ctx->io[0x54] = static_cast<uint8_t>(hdma.dest & 0xF0);
    ctx->io[0x55] = gb_hdma_status_read(ctx);
}

void gb_hdma_copy_block(GBContext* ctx) {
    GBHdmaState& hdma = ctx->hdma;
    if (!cgb_native(ctx) || hdma.blocks_remaining == 0) return;
    for (uint16_t i = 0; i < 16; ++i) {
        uint16_t d = static_cast<uint16_t>(hdma.dest + i);
        // Bytes aimed outside VRAM are skipped, but the addresses and the count still advance for
        // the whole block.
        if (d < 0x8000 || d > 0x9FFF || !ctx->vram) continue;
        uint8_t byte = gb_direct_read_dma_source(ctx, static_cast<uint16_t>(hdma.source + i));
        gb_vram_store(ctx, (ctx->vram_bank & 1u) * 0x2000u + (d & 0x1FFFu), byte);
    }
    hdma.source = static_cast<uint16_t>(hdma.source + 16);
    hdma.dest = static_cast<uint16_t>(hdma.dest + 16);
    hdma.blocks_remaining--;
    // Reaching the end of VRAM ends the transfer even with blocks left to copy.
    if (hdma.blocks_remaining == 0 || hdma.dest >= 0xA000) {
        hdma.hblank_mode = 0;
        hdma.blocks_remaining = 0;
        hdma.active = 0;
    } else if (hdma.hblank_mode) {
        hdma.active = 0;  // the next HBlank continues
    }
    gb_hdma_refresh_registers(ctx);
}

// Copies at most one block per call and leaves a halted or stopped CPU's transfer pending. The CPU
// time is added to a stall count, 32 clocks or 64 in double speed, and not ticked here.
void rizu_hdma_hblank(GBContext* ctx) {
    if (!cgb_native(ctx)) return;
    GBHdmaState& hdma = ctx->hdma;
    if (!hdma.hblank_mode || hdma.active || ctx->halted || ctx->stop_mode_active) return;
    hdma.active = 1;
    gb_hdma_copy_block(ctx);
    // Paid by gb_tick at its next catch-up.
    ctx->pending_stall_cycles = static_cast<uint16_t>(ctx->pending_stall_cycles + hdma_block_clocks(ctx));
}
