// Interpreter: fetch, decode and a per-opcode cycle table on top of the
// instruction and control-transfer routines that generated code uses, so that
// every memory access lands on the same cycle on both paths.
#include "interpreter.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cpu_ops.h"
#include "diag/reports.h"
#include "diag/trace.h"
#include "ram_code.h"
#include "tick_inline.h"

// clang-format off
const uint8_t OPCODE_CYCLES[256] = {
    4, 12, 8, 8, 4, 4, 8, 4, 20, 8, 8, 8, 4, 4, 8, 4,
    4, 12, 8, 8, 4, 4, 8, 4, 12, 8, 8, 8, 4, 4, 8, 4,
    8, 12, 8, 8, 4, 4, 8, 4, 8, 8, 8, 8, 4, 4, 8, 4,
    8, 12, 8, 8, 12, 12, 12, 4, 8, 8, 8, 8, 4, 4, 8, 4,
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,
    8, 8, 8, 8, 8, 8, 4, 8, 4, 4, 4, 4, 4, 4, 8, 4,
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,
    4, 4, 4, 4, 4, 4, 8, 4, 4, 4, 4, 4, 4, 4, 8, 4,
    8, 12, 12, 16, 12, 16, 8, 16, 8, 16, 12, 4, 12, 24, 8, 16,
    8, 12, 12, 4, 12, 16, 8, 16, 8, 16, 12, 4, 12, 4, 8, 16,
    12, 12, 8, 4, 4, 16, 8, 16, 16, 4, 16, 4, 4, 4, 8, 16,
    12, 12, 8, 4, 4, 16, 8, 16, 12, 8, 16, 4, 4, 4, 8, 16,
};
// clang-format on

static constexpr uint8_t cb_cycles(unsigned op) {
    if ((op & 7) != 6) return 8;
    return (op >> 6) == 1 ? 12 : 16;
}

#define GB_CB_ROW(r)                                                                                     \
    cb_cycles(r + 0), cb_cycles(r + 1), cb_cycles(r + 2), cb_cycles(r + 3), cb_cycles(r + 4),            \
        cb_cycles(r + 5), cb_cycles(r + 6), cb_cycles(r + 7), cb_cycles(r + 8), cb_cycles(r + 9),        \
        cb_cycles(r + 10), cb_cycles(r + 11), cb_cycles(r + 12), cb_cycles(r + 13), cb_cycles(r + 14),   \
        cb_cycles(r + 15)
const uint8_t CB_OPCODE_CYCLES[256] = {
    GB_CB_ROW(0x00), GB_CB_ROW(0x10), GB_CB_ROW(0x20), GB_CB_ROW(0x30), GB_CB_ROW(0x40), GB_CB_ROW(0x50),
    GB_CB_ROW(0x60), GB_CB_ROW(0x70), GB_CB_ROW(0x80), GB_CB_ROW(0x90), GB_CB_ROW(0xA0), GB_CB_ROW(0xB0),
    GB_CB_ROW(0xC0), GB_CB_ROW(0xD0), GB_CB_ROW(0xE0), GB_CB_ROW(0xF0),
};
#undef GB_CB_ROW

namespace {

// The final accesses: their quick case inline where the run loop uses them,
// the ticks one by one out of line.
[[gnu::noinline]] uint8_t final_read8_ticked(GBContext* ctx, uint16_t address, uint8_t* remaining) {
    gb_tick_fast(ctx, static_cast<uint32_t>(*remaining) - 1);
    uint8_t value = rizu_run_read8(ctx, address);
    gb_tick_fast(ctx, 1);
    *remaining = 0;
    return value;
}

[[gnu::noinline]] void final_write8_ticked(GBContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining) {
    gb_tick_fast(ctx, static_cast<uint32_t>(*remaining) - 1);
    rizu_run_write8(ctx, address, value);
    gb_tick_fast(ctx, 1);
    *remaining = 0;
}

[[gnu::always_inline]] inline uint8_t final_read8(GBContext* ctx, uint16_t address, uint8_t* remaining) {
    if (const uint8_t* b = rizu_run_readable_byte(ctx, address); b && gb_tick_quick_span(ctx, *remaining)) {
        *remaining = 0;
        return *b;
    }
    return final_read8_ticked(ctx, address, remaining);
}

[[gnu::always_inline]] inline void final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining) {
    if (uint8_t* b = rizu_run_plain_byte(ctx, address); b && gb_tick_quick_span(ctx, *remaining)) {
        *b = value;
        *remaining = 0;
        return;
    }
    final_write8_ticked(ctx, address, value, remaining);
}

}  // namespace

uint8_t interpreter_final_read8(GBContext* ctx, uint16_t address, uint8_t* remaining) {
    return final_read8(ctx, address, remaining);
}

void interpreter_final_write8(GBContext* ctx, uint16_t address, uint8_t value, uint8_t* remaining) {
    final_write8(ctx, address, value, remaining);
}

uint16_t interpreter_read_imm16_timed(GBContext* ctx) {
    gb_tick_fast(ctx, 7);
    uint8_t lo = rizu_code_read8(ctx, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
    gb_tick_fast(ctx, 1);
    gb_tick_fast(ctx, 3);
    uint8_t hi = rizu_code_read8(ctx, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
    gb_tick_fast(ctx, 1);
    return static_cast<uint16_t>(lo | (hi << 8));
}

void set_reg8(GBContext* ctx, uint8_t index, uint8_t value) {
    switch (index & 7) {
        case 0: ctx->b = value; break;
        case 1: ctx->c = value; break;
        case 2: ctx->d = value; break;
        case 3: ctx->e = value; break;
        case 4: ctx->h = value; break;
        case 5: ctx->l = value; break;
        case 6: gb_write8(ctx, ctx->hl, value); break;
        default: ctx->a = value; break;
    }
}

// A register operand as a place to read and write, so one decode serves both.
static inline uint8_t& reg_ref(GBContext* ctx, uint8_t index) {
    switch (index & 7) {
        case 0: return ctx->b;
        case 1: return ctx->c;
        case 2: return ctx->d;
        case 3: return ctx->e;
        case 4: return ctx->h;
        case 5: return ctx->l;
        default: return ctx->a;
    }
}

// ---------------------------------------------------------------------------
// Statistics of interpreter runs and the hotspot table.
// ---------------------------------------------------------------------------
static inline int compare_desc(uint64_t a, uint64_t b) { return a > b ? -1 : (a < b ? 1 : 0); }
static inline int compare_asc(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

static inline int hotspot_order(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    if (!a->used || !b->used) return a->used ? -1 : (b->used ? 1 : 0);
    if (int r = compare_desc(a->cycles, b->cycles)) return r;
    if (int r = compare_desc(a->entries, b->entries)) return r;
    if (int r = compare_desc(a->instructions, b->instructions)) return r;
    if (int r = compare_asc(a->bank, b->bank)) return r;
    return compare_asc(a->pc, b->pc);
}

int rizu_compare_hotspots_desc(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    return hotspot_order(a, b);
}

// hotspot_order(a, b) < 0 for two entries in use, decided by the cycles
// alone in the common case.
static inline bool sorts_before(const GBInterpreterHotspot* a, const GBInterpreterHotspot* b) {
    if (a->used & b->used) {
        if (a->cycles != b->cycles) return a->cycles > b->cycles;
    }
    return hotspot_order(a, b) < 0;
}

namespace {

// The bank and pc of an entry in use, compared in one load: used, bank and
// pc lie in its first eight bytes.
static_assert(offsetof(GBInterpreterHotspot, used) == 0 && offsetof(GBInterpreterHotspot, bank) == 2 &&
              offsetof(GBInterpreterHotspot, pc) == 4);
constexpr uint64_t kSpotPlace = 0x0000FFFFFFFF0000ull;

inline uint64_t spot_head(const GBInterpreterHotspot* h) {
    uint64_t head;
    std::memcpy(&head, h, sizeof head);
    return head;
}

// Where a run's start was last found in the table, by its pc alone: a guess
// that spares the search when the entry is still there. A place has one
// entry at most, so an entry in use that holds it is the one the search
// would find.
thread_local uint8_t t_spot_guess[64];

inline uint8_t& spot_guess(uint16_t pc) { return t_spot_guess[(pc ^ (pc >> 6)) & 63]; }

}  // namespace

// The entry of a place: the one that holds it, else the first free one, else
// the one that sorts last, which gives way.
[[gnu::noinline]] static GBInterpreterHotspot* find_spot(GBInterpreterHotspot* spots, uint64_t place, uint16_t bank,
                                                         uint16_t pc) {
    GBInterpreterHotspot* slot = nullptr;
    for (int i = 0; i < GB_HOTSPOT_COUNT; ++i) {
        GBInterpreterHotspot* h = &spots[i];
        const uint64_t head = spot_head(h);
        if (!(head & 0xFF)) {
            slot = h;
            break;
        }
        if ((head & kSpotPlace) == place) return h;
    }
    if (!slot) {
        slot = &spots[0];
        for (int i = 1; i < GB_HOTSPOT_COUNT; ++i)
            if (hotspot_order(&spots[i], slot) > 0) slot = &spots[i];
    }
    *slot = GBInterpreterHotspot{};
    slot->used = 1;
    slot->bank = bank;
    slot->pc = pc;
    return slot;
}

// The entry gained cycles and an entry, or is new in the last place that was
// free or gave way: a stable insertion sort moves it up past the entries it
// now sorts before.
[[gnu::noinline]] static void move_spot_up(GBInterpreterHotspot* spots, GBInterpreterHotspot* slot, uint8_t& guess) {
    const GBInterpreterHotspot moving = *slot;
    GBInterpreterHotspot* at = slot;
    while (at > spots && sorts_before(&moving, at - 1)) {
        *at = *(at - 1);
        --at;
    }
    *at = moving;
    guess = static_cast<uint8_t>(at - spots);
}

[[gnu::always_inline]] static inline void note_run(GBContext* ctx, uint16_t bank, uint16_t start_pc,
                                                   uint32_t instructions, uint32_t cycles) {
    ctx->interpreter_entries += 1;
    ctx->interpreter_instructions += instructions;
    ctx->interpreter_cycles += cycles;
    ctx->frame_interpreter_instructions += instructions;
    ctx->frame_interpreter_cycles += cycles;

    GBInterpreterHotspot* spots = ctx->hotspots;
    const uint64_t place = (static_cast<uint64_t>(start_pc) << 32) | (static_cast<uint64_t>(bank) << 16);
    uint8_t& guess = spot_guess(start_pc);
    GBInterpreterHotspot* slot = &spots[guess];
    if (const uint64_t head = spot_head(slot); !(head & 0xFF) || (head & kSpotPlace) != place) [[unlikely]] {
        slot = find_spot(spots, place, bank, start_pc);
        guess = static_cast<uint8_t>(slot - spots);
    }
    slot->entries += 1;
    slot->instructions += instructions;
    slot->cycles += cycles;
    slot->last_frame = ctx->completed_frames + 1;

    // The table is kept in order (a reset clears it, and every note leaves
    // it ordered), so only this entry can be out of place, and mostly it is not.
    if (slot != spots && sorts_before(slot, slot - 1)) [[unlikely]] move_spot_up(spots, slot, guess);
}

void rizu_note_interpreter_session(GBContext* ctx, uint16_t bank, uint16_t start_pc, uint32_t instructions,
                                   uint32_t cycles) {
    if (ctx) note_run(ctx, bank, start_pc, instructions, cycles);
}

// ---------------------------------------------------------------------------
// The run.
// ---------------------------------------------------------------------------
[[noreturn]] static void interpreter_limit_reached() {
    fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n", static_cast<unsigned long long>(rizu_instruction_limit));
    if (rizu_instruction_limit_callback) rizu_instruction_limit_callback();
    exit(0);
}

// The limit test and the register trace of one instruction, before it is
// counted and fetched.
[[gnu::noinline, gnu::cold]] static void watch_instruction(const GBContext* ctx) {
    if (rizu_instruction_limit != 0 && rizu_instruction_count >= rizu_instruction_limit) interpreter_limit_reached();
    if (rizu_trace_enabled == 1)
        fprintf(stderr,
                "[GB] Interpreter (0x%04X): Regs A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X SP=%04X "
                "HL=%04X\n",
                ctx->pc, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e, ctx->h, ctx->l, ctx->sp, ctx->hl);
}

// A ROM that is no game can run unused opcodes in a loop: past the first
// few the lines would only fill the log, so they are counted instead.
[[gnu::cold, gnu::noinline]] static void note_unused_opcode(uint16_t address, uint8_t op) {
    const uint64_t n = ++rizu_unused_opcode_count;
    if (n <= kUnusedOpcodeLinesShown)
        fprintf(stderr, "[GB] Interpreter (0x%04X): Executed unused opcode 0x%02X\n", address, op);
    else if (n == kUnusedOpcodeLinesShown + 1)
        fprintf(stderr, "[GB] Interpreter: further unused-opcode lines suppressed\n");
}

// Entry trace of a taken transfer: the bank is the mapped one for targets in
// the switchable area and above, 0 below.
static inline void trace_transfer(GBContext* ctx, uint16_t target) {
    if (ctx->entry_trace_enabled) rizu_log_trace(ctx, target >= 0x4000 ? ctx->rom_bank : 0, target);
}

namespace {

// The ROM halves as the instruction stream sees them. A ROM byte read through
// the bus has no side effects, so while the mapping the window was opened
// for holds, no data mod rewrites bytes and no OAM DMA may block the bus, the
// image itself is read. The window remembers everything the mapping is
// computed from, so it outlives a run (and a context it no longer matches).
struct CodeWindow {
    const GBContext* ctx;
    const uint8_t* rom;
    uint64_t rom_size;
    const GBDataModState* data_mod;
    uint64_t controller;  // controller_key() when opened
    uint16_t rom_bank;
    uint16_t bank[2];        // the banks mapped at 0000-3FFF and 4000-7FFF
    const uint8_t* half[2];  // their bytes; null: through the bus
};

// The controller fields sit in one eight-byte block with three bytes (RAM
// enable, RTC mode and register) that never move the ROM mapping; one load
// and a mask compare them all.
constexpr size_t kControllerBlock = offsetof(GBContext, mbc_type);
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(GBContext, rtc_reg) == kControllerBlock + 7 && sizeof(GBContext::rtc_reg) == 1);
constexpr uint64_t controller_byte(size_t offset) { return 0xFFull << (8 * (offset - kControllerBlock)); }
constexpr uint64_t kControllerMask =
    controller_byte(offsetof(GBContext, mbc_type)) | controller_byte(offsetof(GBContext, mbc_mode)) |
    controller_byte(offsetof(GBContext, rom_bank_low)) | controller_byte(offsetof(GBContext, rom_bank_upper)) |
    controller_byte(offsetof(GBContext, mbc1_multicart));

inline uint64_t controller_key(const GBContext* ctx) {
    uint64_t block;
    std::memcpy(&block, reinterpret_cast<const unsigned char*>(ctx) + kControllerBlock, sizeof block);
    return block & kControllerMask;
}

thread_local CodeWindow t_window = {};

void open_window(CodeWindow& w, const GBContext* ctx) {
    w.ctx = ctx;
    w.rom = ctx->rom;
    w.rom_size = ctx->rom_size;
    w.data_mod = ctx->data_mod;
    w.controller = controller_key(ctx);
    w.rom_bank = ctx->rom_bank;
    for (unsigned i = 0; i < 2; ++i) {
        w.bank[i] = gb_resolve_rom_bank(ctx, static_cast<uint16_t>(i * 0x4000));
        const uint64_t offset = static_cast<uint64_t>(w.bank[i]) * 0x4000;
        const bool whole = !ctx->data_mod && ctx->rom && offset + 0x4000 <= ctx->rom_size;
        w.half[i] = whole ? ctx->rom + offset : nullptr;
    }
}

// Everything the mapping is computed from; checked as a run begins.
inline bool window_matches(const CodeWindow& w, const GBContext* ctx) {
    return w.ctx == ctx && w.rom_bank == ctx->rom_bank && w.controller == controller_key(ctx) && w.rom == ctx->rom &&
           w.data_mod == ctx->data_mod && w.rom_size == ctx->rom_size;
}

// Within a run the mapping moves only with controller writes, and every one
// that moves it changes rom_bank (the 4000-7FFF bank, or the register the
// generic family maps there) or, for MBC1, the mode or the upper bits that
// map 0000-3FFF: rom_bank and the controller block, two compares.
inline bool window_holds(const CodeWindow& w, const GBContext* ctx) {
    return w.rom_bank == ctx->rom_bank && w.controller == controller_key(ctx);
}

// The halves are dropped at every controller write and OAM DMA start, and a
// run begins with them dropped while a DMA (a restored one) is under way: a
// half still there holds the bytes the bus would give.
inline void drop_halves(CodeWindow& w) { w.half[0] = w.half[1] = nullptr; }

[[gnu::noinline]] uint8_t code_read_rom_slow(GBContext* ctx, CodeWindow& w, uint16_t address) {
    if (!rizu_dma_busy(ctx) && !ctx->data_mod) {
        open_window(w, ctx);
        if (const uint8_t* base = w.half[address >> 14]) return base[address & 0x3FFF];
    }
    return gb_read8(ctx, address);
}

inline uint8_t code_read8(GBContext* ctx, CodeWindow& w, uint16_t address) {
    if (address >= 0x8000) return rizu_code_read8(ctx, address);
    const uint8_t* base = w.half[address >> 14];
    if (base) [[likely]]
        return base[address & 0x3FFF];
    return code_read_rom_slow(ctx, w, address);
}

}  // namespace

namespace {

// The window made to match ctx, and the bank it maps pc to.
inline uint16_t code_bank(GBContext* ctx, CodeWindow& w, uint16_t pc) {
    if (!window_matches(w, ctx)) [[unlikely]]
        open_window(w, ctx);
    return pc < 0x8000 ? w.bank[pc >> 14] : 0;
}

}  // namespace

uint16_t rizu_code_bank(GBContext* ctx, uint16_t pc) { return code_bank(ctx, t_window, pc); }

void rizu_code_window_drop() { drop_halves(t_window); }

const uint8_t* rizu_rom_data_byte(GBContext* ctx, uint16_t address) {
    CodeWindow& w = t_window;
    if (!window_matches(w, ctx)) return nullptr;
    const uint8_t* base = w.half[address >> 14];
    if (!base || rizu_dma_busy(ctx)) return nullptr;
    return base + (address & 0x3FFFu);
}

// Immediate operands: from `imm` when the decode found the instruction's
// bytes in the ROM image (nothing between the opcode fetch and these untimed
// reads can move the mapping), else read byte by byte.
static inline uint8_t read_imm8(GBContext* ctx, CodeWindow& w, const uint8_t*& imm) {
    uint8_t v = imm ? *imm++ : code_read8(ctx, w, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
    return v;
}

static inline uint16_t read_imm16(GBContext* ctx, CodeWindow& w, const uint8_t* imm) {
    uint8_t lo, hi;
    if (imm) {
        lo = imm[0];
        hi = imm[1];
    } else {
        lo = code_read8(ctx, w, ctx->pc);
        hi = code_read8(ctx, w, static_cast<uint16_t>(ctx->pc + 1));
    }
    ctx->pc = static_cast<uint16_t>(ctx->pc + 2);
    return static_cast<uint16_t>(lo | (hi << 8));
}

// The opcode at a ROM address, and in `imm` where its operand bytes are in
// the image: the whole instruction within one half while the window holds.
static inline uint8_t fetch_rom(GBContext* ctx, CodeWindow& w, uint16_t address, const uint8_t*& imm) {
    const uint8_t* base = w.half[address >> 14];
    const uint32_t at = address & 0x3FFFu;
    if (base && at <= 0x3FFD) [[likely]] {
        imm = base + at + 1;
        return base[at];
    }
    return code_read8(ctx, w, address);
}

// A branch target read with timing, each byte at the end of its machine
// cycle. Inside a run ROM bytes come through the window, which gives what
// the bus would; outside one every byte goes through the bus.
static uint16_t read_target_timed(GBContext* ctx, CodeWindow& w) {
    if (!ctx->run_mode) return interpreter_read_imm16_timed(ctx);
    gb_tick_fast(ctx, 7);
    uint8_t lo = code_read8(ctx, w, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
    gb_tick_fast(ctx, 1);
    gb_tick_fast(ctx, 3);
    uint8_t hi = code_read8(ctx, w, ctx->pc);
    ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
    gb_tick_fast(ctx, 1);
    return static_cast<uint16_t>(lo | (hi << 8));
}

static inline bool cond_nz(const GBContext* ctx) { return ctx->f_z == 0; }
static inline bool cond_z(const GBContext* ctx) { return ctx->f_z != 0; }
static inline bool cond_nc(const GBContext* ctx) { return ctx->f_c == 0; }
static inline bool cond_c(const GBContext* ctx) { return ctx->f_c != 0; }

static inline void alu_op(GBContext* ctx, uint8_t kind, uint8_t v) {
    switch (kind & 7) {
        case 0: gb_add8(ctx, v); break;
        case 1: gb_adc8(ctx, v); break;
        case 2: gb_sub8(ctx, v); break;
        case 3: gb_sbc8(ctx, v); break;
        case 4: gb_and8(ctx, v); break;
        case 5: gb_xor8(ctx, v); break;
        case 6: gb_or8(ctx, v); break;
        default: gb_cp8(ctx, v); break;
    }
}

static inline uint8_t cb_rotate(GBContext* ctx, uint8_t kind, uint8_t v) {
    switch (kind & 7) {
        case 0: return gb_rlc(ctx, v);
        case 1: return gb_rrc(ctx, v);
        case 2: return gb_rl(ctx, v);
        case 3: return gb_rr(ctx, v);
        case 4: return gb_sla(ctx, v);
        case 5: return gb_sra(ctx, v);
        case 6: return gb_swap(ctx, v);
        default: return gb_srl(ctx, v);
    }
}

// The CB-prefixed instruction whose second byte is at pc. Gives the cycles
// still to tick.
[[gnu::always_inline]] static inline uint8_t execute_cb(GBContext* ctx, CodeWindow& w, const uint8_t*& imm) {
    uint8_t op = read_imm8(ctx, w, imm);
    uint8_t group = op >> 6;
    uint8_t kind = (op >> 3) & 7;
    uint8_t operand = op & 7;
    if (operand != 6) {
        uint8_t& r = reg_ref(ctx, operand);
        const uint8_t v = r;
        switch (group) {
            case 0: r = cb_rotate(ctx, kind, v); break;
            case 1: gb_bit(ctx, kind, v); break;
            case 2: r = static_cast<uint8_t>(v & ~(1u << kind)); break;
            default: r = static_cast<uint8_t>(v | (1u << kind)); break;
        }
        return CB_OPCODE_CYCLES[op];
    }
    uint16_t hl = ctx->hl;
    gb_tick_fast(ctx, 11);
    uint8_t v = rizu_run_read8(ctx, hl);
    gb_tick_fast(ctx, 1);
    if (group == 1) {
        gb_bit(ctx, kind, v);
        return 0;
    }
    uint8_t r;
    if (group == 0)
        r = cb_rotate(ctx, kind, v);
    else if (group == 2)
        r = static_cast<uint8_t>(v & ~(1u << kind));
    else
        r = static_cast<uint8_t>(v | (1u << kind));
    rizu_run_write8(ctx, hl, r);
    gb_tick_fast(ctx, 4);
    return 0;
}

// Operand field order B, C, D, E, H, L, (HL), A for the table-shaped rows.
#define GB_REG_0 ctx->b
#define GB_REG_1 ctx->c
#define GB_REG_2 ctx->d
#define GB_REG_3 ctx->e
#define GB_REG_4 ctx->h
#define GB_REG_5 ctx->l
#define GB_REG_7 ctx->a

// LD dst,r for the seven register sources and (HL) by final read.
#define GB_LD_ROW(base, dst)                                                      \
    case base + 0: dst = ctx->b; break;                                           \
    case base + 1: dst = ctx->c; break;                                           \
    case base + 2: dst = ctx->d; break;                                           \
    case base + 3: dst = ctx->e; break;                                           \
    case base + 4: dst = ctx->h; break;                                           \
    case base + 5: dst = ctx->l; break;                                           \
    case base + 6: dst = final_read8(ctx, ctx->hl, &remaining); break; \
    case base + 7: dst = ctx->a; break;

#define GB_ALU_ROW(base, fn)                                                       \
    case base + 0: fn(ctx, ctx->b); break;                                         \
    case base + 1: fn(ctx, ctx->c); break;                                         \
    case base + 2: fn(ctx, ctx->d); break;                                         \
    case base + 3: fn(ctx, ctx->e); break;                                         \
    case base + 4: fn(ctx, ctx->h); break;                                         \
    case base + 5: fn(ctx, ctx->l); break;                                         \
    case base + 6: fn(ctx, final_read8(ctx, ctx->hl, &remaining)); break; \
    case base + 7: fn(ctx, ctx->a); break;

// INC r, DEC r and LD r,n for one register (opcodes 8 * index + 4, 5, 6).
#define GB_INC_DEC_LD(index)                                                 \
    case 8 * index + 4: GB_REG_##index = gb_inc8(ctx, GB_REG_##index); break; \
    case 8 * index + 5: GB_REG_##index = gb_dec8(ctx, GB_REG_##index); break; \
    case 8 * index + 6: GB_REG_##index = read_imm8(ctx, w, imm); break;

// Where an opcode in the first WRAM bank goes: the subset's register-only
// ones (NOP, INC r, DEC r, LD r,n, XOR A and the ALU immediates) do there
// exactly what the decode below does with the same operations and one tick
// of the same length, so those skip the call like every opcode outside it;
// JR runs inline.
enum WramRoute : uint8_t { kWramDecode, kWramSubset, kWramJumpRelative };
struct WramRoutes {
    WramRoute of[256];
};
constexpr WramRoutes kWramRoute = [] {
    WramRoutes t{};
    for (unsigned op = 0; op < 256; ++op) {
        if (rizu_is_jump_relative(static_cast<uint8_t>(op))) t.of[op] = kWramJumpRelative;
        else if (kRamSubsetOps.takes[op]) t.of[op] = kWramSubset;
    }
    for (unsigned r = 0; r < 8; ++r) {
        if (r == 6) continue;  // (HL) forms are not in the subset
        t.of[8 * r + 4] = t.of[8 * r + 5] = t.of[8 * r + 6] = kWramDecode;
    }
    const uint8_t alike[] = {0x00, 0xAF, 0xE6, 0xEE, 0xF6, 0xFE};
    for (uint8_t op : alike) t.of[op] = kWramDecode;
    return t;
}();

// The subset's loads and stores between A and plain storage, from the first
// WRAM bank inside a run, done here as the subset does them when they take
// one quick tick: the access, the instruction's cycles, pc past it. False:
// left to the subset.
[[gnu::always_inline]] static inline bool wram_plain_access(GBContext* ctx, uint16_t pc, uint8_t op) {
    uint16_t address;
    uint8_t cycles, length;
    switch (op) {
        case 0xE0:
        case 0xF0:
            if (pc == 0xCFFF) return false;  // the operand in the next bank
            address = static_cast<uint16_t>(0xFF00 | ctx->wram[pc + 1u - 0xC000u]);
            cycles = 12;
            length = 2;
            break;
        case 0xE2:
        case 0xF2:
            address = static_cast<uint16_t>(0xFF00 | ctx->c);
            cycles = 8;
            length = 1;
            break;
        case 0x77:
        case 0x7E:
            address = ctx->hl;
            cycles = 8;
            length = 1;
            break;
        default: return false;
    }
    uint8_t* b = rizu_run_plain_byte(ctx, address);
    if (!b || !gb_tick_quick_span(ctx, cycles)) return false;
    if (op == 0xE0 || op == 0xE2 || op == 0x77) *b = ctx->a;
    else ctx->a = *b;
    ctx->pc = static_cast<uint16_t>(pc + length);
    return true;
}

// A run ends after an instruction that leaves `stopped` or `single_step`
// set; the two lie in one word, with halt_bug between them.
static_assert(offsetof(GBContext, single_step) == offsetof(GBContext, stopped) + 3 &&
              offsetof(GBContext, halt_bug) == offsetof(GBContext, stopped) + 2);
static inline bool run_ends(const GBContext* ctx) {
    uint32_t word;
    std::memcpy(&word, &ctx->stopped, sizeof word);
    return (word & 0xFF0000FFu) != 0;
}

// One interpreter run from ctx->pc, whose window matches ctx.
[[gnu::noinline]] static void interpret_run(GBContext* ctx, CodeWindow& w, uint16_t run_bank, bool watched) {
    const uint16_t start_pc = ctx->pc;
    const uint32_t start_cycles = ctx->cycles;
    uint32_t begun = 0;

    if (!ctx->stopped) do {
        if (watched) [[unlikely]] {
            watch_instruction(ctx);
            ++rizu_instruction_count;
        }
        // Counted as it begins, so a single step and a run that ends on a
        // taken transfer are counted too. Without a limit nothing reads the
        // process-wide count during the run: it is added at the end.
        ++begun;

        const uint16_t op_address = ctx->pc;
        uint8_t op;
        const uint8_t* imm = nullptr;
        if (ctx->halt_bug) [[unlikely]] {
            // The byte after HALT runs twice: the first time pc does not move
            // past the opcode, and no RAM handler is asked.
            op = code_read8(ctx, w, op_address);
            ctx->halt_bug = 0;
        } else {
            // RAM code goes to the native handlers first: FF00-FF7F to the
            // control-flow handler, HRAM to the DMA-wait patterns (each begins
            // with E0, 3E or 3D), HRAM and WRAM to the single-instruction
            // subset. Reading RAM has no side effects, so one read of the
            // opcode serves the patterns, the subset and the decode.
            bool handled;
            if (op_address >= 0xC000 && op_address <= 0xCFFF && !rizu_dma_busy(ctx)) [[likely]] {
                // The first WRAM bank with no DMA about: plain storage, and
                // only the subset can take it.
                op = ctx->wram[op_address - 0xC000u];
                switch (kWramRoute.of[op]) {
                    case kWramJumpRelative:
                        if (op_address != 0xCFFF) {
                            // The subset's most common case, its offset in the same bank.
                            rizu_ram_jump_relative(ctx, op_address, op,
                                                   static_cast<int8_t>(ctx->wram[op_address + 1u - 0xC000u]));
                            handled = true;
                            break;
                        }
                        [[fallthrough]];
                    case kWramSubset:
                        handled = wram_plain_access(ctx, op_address, op) || rizu_execute_ram_subset(ctx, op_address, op);
                        break;
                    default: handled = false; break;
                }
            } else if (op_address < 0x8000) {
                // ROM: no handler looks at it.
                op = fetch_rom(ctx, w, op_address, imm);
                handled = false;
            } else {
                handled = op_address >= 0xFF00 && op_address <= 0xFF7F &&
                          rizu_try_execute_highmem_stub(ctx, op_address);
                if (!handled) {
                    op = code_read8(ctx, w, op_address);
                    if (op_address >= 0xFF80) {
                        handled = op_address != 0xFFFF &&
                                  (((op == 0xE0 || op == 0x3E || op == 0x3D) &&
                                    rizu_try_execute_hram_stub(ctx, op_address)) ||
                                   (rizu_ram_subset_takes(op) && rizu_execute_ram_subset(ctx, op_address, op)));
                    } else if (op_address >= 0xC000 && op_address <= 0xFDFF && !ctx->dma.active) {
                        handled = rizu_ram_subset_takes(op) && rizu_execute_ram_subset(ctx, op_address, op);
                    }
                }
            }
            if (handled) continue;
            ctx->pc = static_cast<uint16_t>(op_address + 1);
        }

        uint8_t remaining = OPCODE_CYCLES[op];
        switch (op) {
            // Loads onto themselves (LD A,A is in its row below). LD B,B doubles
            // as the test breakpoint.
            case 0x00:
            case 0x49:
            case 0x52:
            case 0x5B:
            case 0x64:
            case 0x6D: break;
            case 0x40:
                if (rizu_test_breakpoint_enabled == 1) ctx->stopped = 1;
                break;

            case 0x41: ctx->b = ctx->c; break;
            case 0x42: ctx->b = ctx->d; break;
            case 0x43: ctx->b = ctx->e; break;
            case 0x44: ctx->b = ctx->h; break;
            case 0x45: ctx->b = ctx->l; break;
            case 0x46: ctx->b = final_read8(ctx, ctx->hl, &remaining); break;
            case 0x47: ctx->b = ctx->a; break;
            case 0x48: ctx->c = ctx->b; break;
            case 0x4A: ctx->c = ctx->d; break;
            case 0x4B: ctx->c = ctx->e; break;
            case 0x4C: ctx->c = ctx->h; break;
            case 0x4D: ctx->c = ctx->l; break;
            case 0x4E: ctx->c = final_read8(ctx, ctx->hl, &remaining); break;
            case 0x4F: ctx->c = ctx->a; break;
            case 0x50: ctx->d = ctx->b; break;
            case 0x51: ctx->d = ctx->c; break;
            case 0x53: ctx->d = ctx->e; break;
            case 0x54: ctx->d = ctx->h; break;
            case 0x55: ctx->d = ctx->l; break;
            case 0x56: ctx->d = final_read8(ctx, ctx->hl, &remaining); break;
            case 0x57: ctx->d = ctx->a; break;
            case 0x58: ctx->e = ctx->b; break;
            case 0x59: ctx->e = ctx->c; break;
            case 0x5A: ctx->e = ctx->d; break;
            case 0x5C: ctx->e = ctx->h; break;
            case 0x5D: ctx->e = ctx->l; break;
            case 0x5E: ctx->e = final_read8(ctx, ctx->hl, &remaining); break;
            case 0x5F: ctx->e = ctx->a; break;
            case 0x60: ctx->h = ctx->b; break;
            case 0x61: ctx->h = ctx->c; break;
            case 0x62: ctx->h = ctx->d; break;
            case 0x63: ctx->h = ctx->e; break;
            case 0x65: ctx->h = ctx->l; break;
            case 0x66: ctx->h = final_read8(ctx, ctx->hl, &remaining); break;
            case 0x67: ctx->h = ctx->a; break;
            case 0x68: ctx->l = ctx->b; break;
            case 0x69: ctx->l = ctx->c; break;
            case 0x6A: ctx->l = ctx->d; break;
            case 0x6B: ctx->l = ctx->e; break;
            case 0x6C: ctx->l = ctx->h; break;
            case 0x6E: ctx->l = final_read8(ctx, ctx->hl, &remaining); break;
            case 0x6F: ctx->l = ctx->a; break;
            case 0x70: final_write8(ctx, ctx->hl, ctx->b, &remaining); break;
            case 0x71: final_write8(ctx, ctx->hl, ctx->c, &remaining); break;
            case 0x72: final_write8(ctx, ctx->hl, ctx->d, &remaining); break;
            case 0x73: final_write8(ctx, ctx->hl, ctx->e, &remaining); break;
            case 0x74: final_write8(ctx, ctx->hl, ctx->h, &remaining); break;
            case 0x75: final_write8(ctx, ctx->hl, ctx->l, &remaining); break;
            case 0x77: final_write8(ctx, ctx->hl, ctx->a, &remaining); break;
            GB_LD_ROW(0x78, ctx->a)

            GB_INC_DEC_LD(0)
            GB_INC_DEC_LD(1)
            GB_INC_DEC_LD(2)
            GB_INC_DEC_LD(3)
            GB_INC_DEC_LD(4)
            GB_INC_DEC_LD(5)
            GB_INC_DEC_LD(7)

            case 0x01: ctx->bc = read_imm16(ctx, w, imm); break;
            case 0x11: ctx->de = read_imm16(ctx, w, imm); break;
            case 0x21: ctx->hl = read_imm16(ctx, w, imm); break;
            case 0x31: ctx->sp = read_imm16(ctx, w, imm); break;
            case 0x02: final_write8(ctx, ctx->bc, ctx->a, &remaining); break;
            case 0x12: final_write8(ctx, ctx->de, ctx->a, &remaining); break;
            case 0x0A: ctx->a = final_read8(ctx, ctx->bc, &remaining); break;
            case 0x1A: ctx->a = final_read8(ctx, ctx->de, &remaining); break;
            case 0x22: rizu_timed_hl_write_auto(ctx, ctx->a, 1); remaining = 0; break;
            case 0x32: rizu_timed_hl_write_auto(ctx, ctx->a, 0xFF); remaining = 0; break;
            case 0x2A: ctx->a = rizu_timed_hl_read_auto(ctx, 1); remaining = 0; break;
            case 0x3A: ctx->a = rizu_timed_hl_read_auto(ctx, 0xFF); remaining = 0; break;
            case 0x03: rizu_timed_inc16(ctx, &ctx->bc); remaining = 0; break;
            case 0x13: rizu_timed_inc16(ctx, &ctx->de); remaining = 0; break;
            case 0x23: rizu_timed_inc16(ctx, &ctx->hl); remaining = 0; break;
            case 0x33: rizu_timed_inc16(ctx, &ctx->sp); remaining = 0; break;
            case 0x0B: rizu_timed_dec16(ctx, &ctx->bc); remaining = 0; break;
            case 0x1B: rizu_timed_dec16(ctx, &ctx->de); remaining = 0; break;
            case 0x2B: rizu_timed_dec16(ctx, &ctx->hl); remaining = 0; break;
            case 0x3B: rizu_timed_dec16(ctx, &ctx->sp); remaining = 0; break;
            case 0x09: gb_add16(ctx, ctx->bc); break;
            case 0x19: gb_add16(ctx, ctx->de); break;
            case 0x29: gb_add16(ctx, ctx->hl); break;
            case 0x39: gb_add16(ctx, ctx->sp); break;
            case 0x34:
            case 0x35: {
                uint16_t hl = ctx->hl;
                gb_tick_fast(ctx, 7);
                uint8_t v = rizu_run_read8(ctx, hl);
                gb_tick_fast(ctx, 1);
                rizu_run_write8(ctx, hl, op == 0x34 ? gb_inc8(ctx, v) : gb_dec8(ctx, v));
                gb_tick_fast(ctx, 4);
                remaining = 0;
                break;
            }
            case 0x36: {
                uint8_t n = read_imm8(ctx, w, imm);
                final_write8(ctx, ctx->hl, n, &remaining);
                break;
            }
            case 0x07: gb_rlca(ctx); break;
            case 0x0F: gb_rrca(ctx); break;
            case 0x17: gb_rla(ctx); break;
            case 0x1F: gb_rra(ctx); break;
            case 0x27: gb_daa(ctx); break;
            case 0x2F:
                ctx->a = static_cast<uint8_t>(~ctx->a);
                ctx->f_n = 1;
                ctx->f_h = 1;
                break;
            case 0x37:
                ctx->f_n = 0;
                ctx->f_h = 0;
                ctx->f_c = 1;
                break;
            case 0x3F:
                ctx->f_n = 0;
                ctx->f_h = 0;
                ctx->f_c = ctx->f_c ? 0 : 1;
                break;
            case 0x08: {
                uint16_t nn = read_imm16(ctx, w, imm);
                gb_write16(ctx, nn, ctx->sp);
                break;
            }
            case 0x10:
                gb_stop(ctx);
                ctx->pc = static_cast<uint16_t>(ctx->pc + 1);
                break;
            case 0x76:
                rizu_execute_halt(ctx, ctx->pc, 4);
                goto run_end;

            // Relative jumps: one tick of 12 when taken, and the run ends.
            case 0x18:
            case 0x20:
            case 0x28:
            case 0x30:
            case 0x38: {
                int8_t e = static_cast<int8_t>(read_imm8(ctx, w, imm));
                bool taken = op == 0x18 || (op == 0x20 && cond_nz(ctx)) || (op == 0x28 && cond_z(ctx)) ||
                             (op == 0x30 && cond_nc(ctx)) || (op == 0x38 && cond_c(ctx));
                if (!taken) break;
                uint16_t target = static_cast<uint16_t>(ctx->pc + e);
                trace_transfer(ctx, target);
                ctx->pc = target;
                gb_tick_fast(ctx, 12);
                goto run_end;
            }

            // Absolute jumps and calls: the target is fetched with timing, so a
            // branch not taken has spent all its cycles already.
            case 0xC2:
            case 0xC3:
            case 0xCA:
            case 0xD2:
            case 0xDA: {
                uint16_t target = read_target_timed(ctx, w);
                remaining = 0;
                bool taken = op == 0xC3 || (op == 0xC2 && cond_nz(ctx)) || (op == 0xCA && cond_z(ctx)) ||
                             (op == 0xD2 && cond_nc(ctx)) || (op == 0xDA && cond_c(ctx));
                if (!taken) break;
                trace_transfer(ctx, target);
                rizu_timed_jump(ctx, target, 4);
                goto run_end;
            }
            case 0xC4:
            case 0xCC:
            case 0xCD:
            case 0xD4:
            case 0xDC: {
                uint16_t target = read_target_timed(ctx, w);
                remaining = 0;
                bool taken = op == 0xCD || (op == 0xC4 && cond_nz(ctx)) || (op == 0xCC && cond_z(ctx)) ||
                             (op == 0xD4 && cond_nc(ctx)) || (op == 0xDC && cond_c(ctx));
                if (!taken) break;
                trace_transfer(ctx, target);
                rizu_timed_call_after_imm16(ctx, target, ctx->pc);
                goto run_end;
            }
            case 0xE9:
                trace_transfer(ctx, ctx->hl);
                rizu_timed_jump(ctx, ctx->hl, 4);
                goto run_end;
            case 0xC9: rizu_timed_ret(ctx); goto run_end;
            case 0xD9: rizu_timed_reti(ctx); goto run_end;
            case 0xC0:
            case 0xC8:
            case 0xD0:
            case 0xD8: {
                bool taken = (op == 0xC0 && cond_nz(ctx)) || (op == 0xC8 && cond_z(ctx)) ||
                             (op == 0xD0 && cond_nc(ctx)) || (op == 0xD8 && cond_c(ctx));
                if (!taken) break;
                rizu_timed_ret_cc(ctx);
                goto run_end;
            }
            case 0xC7:
            case 0xCF:
            case 0xD7:
            case 0xDF:
            case 0xE7:
            case 0xEF:
            case 0xF7:
            case 0xFF: rizu_timed_rst(ctx, static_cast<uint8_t>(op & 0x38), ctx->pc); goto run_end;

            case 0xC1: ctx->bc = rizu_timed_pop16(ctx); remaining = 0; break;
            case 0xD1: ctx->de = rizu_timed_pop16(ctx); remaining = 0; break;
            case 0xE1: ctx->hl = rizu_timed_pop16(ctx); remaining = 0; break;
            case 0xF1: {
                uint16_t v = static_cast<uint16_t>(rizu_timed_pop16(ctx) & 0xFFF0);
                ctx->af = v;
                ctx->f_z = (v >> 7) & 1;
                ctx->f_n = (v >> 6) & 1;
                ctx->f_h = (v >> 5) & 1;
                ctx->f_c = (v >> 4) & 1;
                remaining = 0;
                break;
            }
            case 0xC5: rizu_timed_push16(ctx, ctx->bc); remaining = 0; break;
            case 0xD5: rizu_timed_push16(ctx, ctx->de); remaining = 0; break;
            case 0xE5: rizu_timed_push16(ctx, ctx->hl); remaining = 0; break;
            case 0xF5:
                gb_pack_flags(ctx);
                rizu_timed_push16(ctx, static_cast<uint16_t>(ctx->af & 0xFFF0));
                remaining = 0;
                break;

            case 0xE0: {
                uint8_t n = read_imm8(ctx, w, imm);
                final_write8(ctx, static_cast<uint16_t>(0xFF00 | n), ctx->a, &remaining);
                break;
            }
            case 0xF0: {
                uint8_t n = read_imm8(ctx, w, imm);
                ctx->a = final_read8(ctx, static_cast<uint16_t>(0xFF00 | n), &remaining);
                break;
            }
            case 0xE2:
                final_write8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), ctx->a, &remaining);
                break;
            case 0xF2: ctx->a = final_read8(ctx, static_cast<uint16_t>(0xFF00 | ctx->c), &remaining); break;
            case 0xEA: {
                uint16_t nn = read_imm16(ctx, w, imm);
                final_write8(ctx, nn, ctx->a, &remaining);
                break;
            }
            case 0xFA: {
                uint16_t nn = read_imm16(ctx, w, imm);
                ctx->a = final_read8(ctx, nn, &remaining);
                break;
            }
            case 0xE8: {
                uint16_t operand = ctx->pc;
                ctx->pc = static_cast<uint16_t>(operand + 1);
                rizu_timed_add_sp(ctx, operand);
                remaining = 0;
                break;
            }
            case 0xF8: {
                uint16_t operand = ctx->pc;
                ctx->pc = static_cast<uint16_t>(operand + 1);
                rizu_timed_ld_hl_sp_n(ctx, operand);
                remaining = 0;
                break;
            }
            case 0xF9: ctx->sp = ctx->hl; break;
            case 0xF3:
                ctx->ime = 0;
                ctx->ime_pending = 0;
                break;
            case 0xFB: ctx->ime_pending = 1; break;

            GB_ALU_ROW(0x80, gb_add8)
            GB_ALU_ROW(0x88, gb_adc8)
            GB_ALU_ROW(0x90, gb_sub8)
            GB_ALU_ROW(0x98, gb_sbc8)
            GB_ALU_ROW(0xA0, gb_and8)
            GB_ALU_ROW(0xA8, gb_xor8)
            GB_ALU_ROW(0xB0, gb_or8)
            GB_ALU_ROW(0xB8, gb_cp8)
            case 0xC6:
            case 0xCE:
            case 0xD6:
            case 0xDE:
            case 0xE6:
            case 0xEE:
            case 0xF6:
            case 0xFE: alu_op(ctx, static_cast<uint8_t>(op >> 3), read_imm8(ctx, w, imm)); break;

            case 0xCB: remaining = execute_cb(ctx, w, imm); break;

            default:  // D3 DB DD E3 E4 EB EC ED F4 FC FD
                note_unused_opcode(op_address, op);
                break;
        }
        // A zero tick within reach right after the instruction's last one
        // finds what that one found and promotes nothing.
        if (remaining != 0 || ctx->quick_cycles == 0) gb_tick_fast(ctx, remaining);
    } while (!run_ends(ctx));
run_end:
    if (!watched) rizu_instruction_count += begun;
    note_run(ctx, run_bank, start_pc, begun, ctx->cycles - start_cycles);
}

void gb_interpret(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    CodeWindow& w = t_window;
    uint16_t bank = code_bank(ctx, w, pc);
    if (rizu_dma_busy(ctx)) [[unlikely]] drop_halves(w);
    if (ctx->entry_trace_enabled) rizu_log_trace(ctx, bank, pc);
    // Tracing and the instruction limit are switched before a run, never
    // inside one, so one test at the loop top covers both.
    const bool watched = rizu_trace_enabled == 1 || rizu_instruction_limit != 0;
    // With nothing watching the dispatch loop, a run that ends on a transfer
    // to ROM goes on as gb_dispatch would take it: with the run loop not
    // asked back and a pair its dispatcher sends to the interpreter, a new
    // run at that pc, with its own bank, start and count.
    const bool chained = !watched && !ctx->entry_trace_enabled && rizu_dispatch_fallback_tracking_enabled != 1;
    for (;;) {
        interpret_run(ctx, w, bank, watched);
        if (!chained || (ctx->stopped | ctx->halted | ctx->halt_bug | ctx->single_step) || ctx->pc >= 0x8000) return;
        // Only a controller write can have moved the mapping since the run began.
        bank = window_holds(w, ctx) ? w.bank[ctx->pc >> 14] : code_bank(ctx, w, ctx->pc);
        if (!rizu_dispatch_falls_back(bank, ctx->pc)) return;
    }
}
