// DMG OAM corruption: touching FE00-FEFF while the PPU scans OAM garbles the
// row it is reading.
#include <cstdio>
#include <cstring>

#include "core_internal.h"
#include "ppu/ppu.h"

namespace {

enum : int { kRowBytes = 8 };

inline uint16_t word_at(const uint8_t* oam, int offset) {
    // Low byte first: bytes 34 12 give 0x1234, and set_word must keep the same order.
    return static_cast<uint16_t>(oam[offset] | oam[offset + 1] << 8);
}

inline void set_word(uint8_t* oam, int offset, uint16_t value) {
    oam[offset] = static_cast<uint8_t>(value);
    oam[offset + 1] = static_cast<uint8_t>(value >> 8);
}

inline void copy_row(uint8_t* oam, int from, int to) { memcpy(oam + to, oam + from, kRowBytes); }

// The line shows the PPU as the machine has it: the row lookup brings a
// waiting PPU up on DMG only.
[[gnu::noinline, gnu::cold]] void trace_event(GBContext* ctx, const char* access, uint16_t address, bool found,
                                              int row) {
    gb_ppu_bring_up(ctx);
    const GBPPU* ppu = ctx->ppu;
    fprintf(stderr,
            "[OAM-BUG] access=%s addr=%04X model=%u ly=%u mode=%u visible=%u startup=%u dot=%u row=%s%zu "
            "cycles=%u pc=%04X\n",
            access, address, ctx->config.model, ppu ? ppu->ly : 0u, ppu ? ppu->mode : 0u,
            ppu ? ppu->visible_mode : 0u, ppu ? ppu->startup : 0u, ppu ? ppu->mode_cycles : 0u,
            found ? "" : "none/", found ? static_cast<size_t>(row) : static_cast<size_t>(0), ctx->cycles,
            ctx->pc);
}

// Shared front of both events: the row under the PPU's scan, or false.
bool begin_event(GBContext* ctx, const char* access, uint16_t address, int* row) {
    bool found = rizu_dmg_accessed_oam_row(ctx, row);
    if (rizu_trace_enabled == 1) [[unlikely]] trace_event(ctx, access, address, found, *row);
    return found;
}

// r is a row's byte offset, a multiple of 8 from 8 to 152 as the lookup returns it, so a previous
// row always exists. The words are loaded before anything is written; then a merged first word
// goes into the previous row, which is copied over the current row and, depending on r, over
// earlier ones.
void corrupt_read(uint8_t* oam, int r) {
    const uint16_t a = word_at(oam, r);
    const uint16_t b = word_at(oam, r - 4);
    const uint16_t d = word_at(oam, r - 8);
    // The zeros only keep the load inside OAM: no formula reached with so small an r uses them.
    const uint16_t f = r >= 16 ? word_at(oam, r - 16) : 0;
    const uint16_t e = r >= 32 ? word_at(oam, r - 32) : 0;
    const int prev = r - 8;

    if (r % 16 == 8) {
        set_word(oam, prev, static_cast<uint16_t>((b & a) | d));
        copy_row(oam, prev, r);
        return;
    }
    if (r % 32 == 16) {
        set_word(oam, prev, static_cast<uint16_t>((a & b & f) | (d & (a | b | f))));
        copy_row(oam, prev, r - 16);
        copy_row(oam, prev, r);
        return;
    }
    uint16_t value;
    // Only the multiples of 32 get here: 32, 64, 96 and 128.
    switch (r) {
        case 32: value = static_cast<uint16_t>((a & b & e & f) | (d & (a | b | e | f))); break;
        case 64: {
            // The second words of rows 48 and 56: bits set in the first and clear in the second
            // also let bits of d survive.
            const uint16_t extra = static_cast<uint16_t>(word_at(oam, 50) & ~word_at(oam, 58));
            value = static_cast<uint16_t>((b & e & f) | (d & (a | b | e | f | extra)));
            break;
        }
        case 96: value = static_cast<uint16_t>((b & e & f) | (d & (a | b | e | f))); break;
        default: value = static_cast<uint16_t>(d | (a & b & e & f)); break;  // 128
    }
    set_word(oam, prev, value);
    copy_row(oam, prev, r - 16);
    copy_row(oam, prev, r - 32);
    copy_row(oam, prev, r);
    if (r == 128) copy_row(oam, 128, 0);
}

}  // namespace

bool rizu_dmg_accessed_oam_row(GBContext* ctx, int* row) {
    if (!ctx || !ctx->ppu || ctx->config.model == GB_MODEL_CGB) return false;
    gb_ppu_settle(ctx);  // the scan position, and the OAM it is about to garble
    const GBPPU* ppu = ctx->ppu;
    const bool startup_scan = ppu->mode == 0 && ppu->startup == 1;
    if (ppu->mode != 2 && !startup_scan) return false;
    if (!(ppu->lcdc & 0x80) || ppu->ly > 143) return false;
    // Two bytes per dot, 64-bit so that doubling cannot overflow.
    uint64_t index = static_cast<uint64_t>(ppu->mode_cycles) * 2;
    if (ppu->mode != 2) {
        // The start-up line reaches OAM six dots late.
        if (ppu->mode_cycles < 6) return false;
        // The check above keeps this unsigned subtraction from wrapping.
        index -= 12;
    }
    if (index > 151) return false;
    // The result is the row after the one holding index: dot 5 gives index 10 and row 16, dot 75
    // gives 150 and row 152, the last. Row 0 is never returned.
    if (row) *row = static_cast<int>(index & ~uint64_t{7}) + kRowBytes;
    return true;
}

void rizu_trigger_oam_bug_write(GBContext* ctx, uint16_t address) {
    if (address < 0xFE00 || address > 0xFEFF || !ctx) return;
    // Stays 0 when no row is found, and the trace still reads it.
    int r = 0;
    if (!begin_event(ctx, "write", address, &r)) return;
    uint8_t* oam = ctx->oam;
    const uint16_t a = word_at(oam, r);
    const uint16_t b = word_at(oam, r - 8);
    const uint16_t c = word_at(oam, r - 4);
    // Bitwise majority of the three words: 0x0C, 0x0A and 0x09 give 0x08. Unlike a read, a write
    // changes the current row only; its other six bytes come from the previous row.
    set_word(oam, r, static_cast<uint16_t>(((a ^ c) & (b ^ c)) ^ c));
    memcpy(oam + r + 2, oam + r - 6, 6);
}

void rizu_trigger_oam_bug_read(GBContext* ctx, uint16_t address) {
    if (address < 0xFE00 || address > 0xFEFF || !ctx) return;
    int r = 0;
    if (!begin_event(ctx, "read", address, &r)) return;
    corrupt_read(ctx->oam, r);
}
