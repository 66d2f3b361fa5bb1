// Dispatch loop: every run of guest code passes through here. Each turn hands
// the pc to exactly one executor (a RAM-code handler, the interpreter, or the
// page dispatcher of the generated code) and dispatches the new pc after it.
#include <cstdio>
#include <cstdlib>

#include "diag/trace.h"
#include "generated_api.h"
#include "interpreter.h"
#include "ram_code.h"

#define GB_PAGE(nn) Quorvath_dispatch_##nn,
#define GB_PAGE_ROW(r)                                                                                    \
    GB_PAGE(r##0) GB_PAGE(r##1) GB_PAGE(r##2) GB_PAGE(r##3) GB_PAGE(r##4) GB_PAGE(r##5) GB_PAGE(r##6)     \
    GB_PAGE(r##7) GB_PAGE(r##8) GB_PAGE(r##9) GB_PAGE(r##a) GB_PAGE(r##b) GB_PAGE(r##c) GB_PAGE(r##d)     \
    GB_PAGE(r##e) GB_PAGE(r##f)
// A translator's output need not know of the flag: without it, the set holds
// a translation.
extern const bool Quorvath_generated_translation_free __attribute__((weak)) = false;

static const GBPageDispatcher kPageDispatchers[128] = {
    GB_PAGE_ROW(0) GB_PAGE_ROW(1) GB_PAGE_ROW(2) GB_PAGE_ROW(3)
    GB_PAGE_ROW(4) GB_PAGE_ROW(5) GB_PAGE_ROW(6) GB_PAGE_ROW(7)
};
#undef GB_PAGE_ROW
#undef GB_PAGE

namespace {

// Bank and pc pairs the page dispatchers sent to the interpreter, as key + 1
// (0: empty), and the pair being dispatched right now.
constexpr uint32_t kFallbackMemo = 1024;
thread_local uint32_t t_fallback_memo[kFallbackMemo];
thread_local uint32_t t_dispatching;

inline uint32_t memo_key(uint16_t bank, uint16_t pc) { return ((static_cast<uint32_t>(bank) << 16) | pc) + 1; }
inline uint32_t memo_slot(uint32_t key) { return (key ^ (key >> 10) ^ (key >> 16)) & (kFallbackMemo - 1); }

}  // namespace

bool rizu_dispatch_falls_back(uint16_t bank, uint16_t pc) {
    const uint32_t key = memo_key(bank, pc);
    return t_fallback_memo[memo_slot(key)] == key;
}

void gb_dispatch(GBContext* ctx, uint16_t pc) {
    ctx->pc = pc;
    for (;;) {
        if (ctx->stopped || ctx->halted) return;
        pc = ctx->pc;
        // Code outside ROM always resolves to bank 0, so the window lookup is
        // only needed below 0x8000.
        const uint16_t bank = pc < 0x8000 ? rizu_code_bank(ctx, pc) : 0;

        if (rizu_instruction_limit != 0) {
            if (rizu_instruction_count >= rizu_instruction_limit) {
                fprintf(stderr, "[LIMIT] Reached instruction limit %llu\n",
                        static_cast<unsigned long long>(rizu_instruction_limit));
                exit(0);
            }
            ++rizu_instruction_count;
        }
        if (ctx->entry_trace_enabled) rizu_log_trace(ctx, bank, pc);
        if (rizu_trace_enabled == 1) fprintf(stderr, "[TRACE] Dispatch 0x%04X (Bank %d)\n", pc, bank);

        if (ctx->halt_bug) {
            // A HALT that took the bug path inside this run: the repeated byte
            // must run in the interpreter, or the bug is lost and a stale
            // halt_bug fires later at some other pc.
            gb_interpret(ctx, pc);
        } else if (pc < 0x8000) {
            t_dispatching = memo_key(bank, pc);
            kPageDispatchers[pc >> 8](ctx, pc, bank);
            t_dispatching = 0;
        } else if (pc >= 0xC000 && pc <= 0xFDFF) {
            // WRAM and echo RAM: the HRAM patterns and the FF00-FF7F handler
            // never match here, so only the single-instruction subset is asked.
            if (ctx->dma.active || !rizu_execute_ram_subset(ctx, pc, rizu_code_read8(ctx, pc)))
                rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
        } else if (pc < 0xFF00) {
            // VRAM, cartridge RAM, OAM and the unusable area: no handler takes these.
            rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
        } else if (!rizu_try_execute_hram_stub(ctx, pc) && !rizu_try_execute_highmem_stub(ctx, pc) &&
                   !rizu_try_execute_ram_stub(ctx, pc)) {
            if (pc >= 0xFF80 && pc <= 0xFFFE)
                rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_WRITABLE_HRAM, 0);
            else
                rizu_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_PAGE_NOT_COMPILED, 0);
        }

        if (ctx->single_step) return;
    }
}

void rizu_execute_dispatch_fallback(GBContext* ctx, uint16_t bank, uint16_t address,
                                    GBDispatchFallbackReason reason, uint16_t bank_count) {
    if (!ctx) return;
    if (t_dispatching != 0) {
        // The page dispatcher of this very pair gave it up.
        const uint32_t key = memo_key(bank, address);
        if (t_dispatching == key) t_fallback_memo[memo_slot(key)] = key;
        t_dispatching = 0;
    }
    if (rizu_dispatch_fallback_tracking_enabled != 1) {
        gb_interpret(ctx, address);
        return;
    }
    if (ctx->frame_fallbacks == 0) ctx->frame_first_fallback = GBBankPc{bank, address};
    const uint64_t instructions_before = ctx->interpreter_instructions;
    const uint32_t cycles_before = ctx->cycles;
    ctx->fallback_marker = 1;
    ctx->fallback_marker_bank = bank;
    ctx->fallback_marker_pc = address;
    ctx->frame_last_fallback = GBBankPc{bank, address};
    ctx->frame_fallbacks += 1;
    ctx->total_fallbacks += 1;

    GBFallbackSite* site = nullptr;
    for (uint16_t i = 0; i < ctx->fallback_site_count && i < GB_FALLBACK_SITE_CAPACITY; ++i) {
        GBFallbackSite* s = &ctx->fallback_sites[i];
        if (s->bank == bank && s->pc == address && s->reason == reason) {
            site = s;
            break;
        }
    }
    if (!site) {
        if (ctx->fallback_site_count >= GB_FALLBACK_SITE_CAPACITY) {
            ctx->dropped_fallback_sites += 1;
            gb_interpret(ctx, address);
            return;
        }
        site = &ctx->fallback_sites[ctx->fallback_site_count++];
        *site = GBFallbackSite{};
        site->used = 1;
        site->reason = reason;
        site->bank = bank;
        site->pc = address;
        site->compiled_bank_variants = bank_count;
        site->first_frame = ctx->completed_frames + 1;
        site->last_frame = site->first_frame;
    }

    gb_interpret(ctx, address);

    site->entries += 1;
    site->instructions += ctx->interpreter_instructions - instructions_before;
    site->cycles += static_cast<uint32_t>(ctx->cycles - cycles_before);
    site->last_frame = ctx->completed_frames + 1;
}

const char* rizu_dispatch_fallback_reason_name(uint32_t code) {
    switch (code) {
        case GB_FALLBACK_ADDRESS_NOT_COMPILED: return "address_not_compiled";
        case GB_FALLBACK_BANK_NOT_COMPILED: return "bank_not_compiled";
        case GB_FALLBACK_PAGE_NOT_COMPILED: return "page_not_compiled";
        case GB_FALLBACK_WRITABLE_HRAM: return "writable_hram";
        default: return "unknown";
    }
}
