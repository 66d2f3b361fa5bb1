// Trace outputs: the entry trace and the PPU trace file of a context. Every
// logger tests its file first, so a run without traces pays one test.
#include "diag/trace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "diag/trace_config.h"
#include "gb.h"
#include "ppu/ppu.h"

// Two text outputs are written here: bank and address pairs go to a context's entry trace file,
// and tagged event lines go to its PPU trace file. File names and the frame range are
// process-wide, while the open files belong to the context. A PPU logger first asks
// ppu_trace_frame for its frame number and returns on 0; otherwise it formats one event and hands
// the fprintf result to check_ppu_write, which closes the file on failure. The loggers change
// nothing in the context but its trace fields.
static char* g_trace_name = nullptr;
static char* g_ppu_trace_name = nullptr;

// Keeps a heap copy, so the caller's string need not outlive the call. Null clears the name.
void rizu_set_trace_file(const char* path) {
    free(g_trace_name);
    g_trace_name = path ? strdup(path) : nullptr;
    // Published again after each change, so the global doesn't keep pointing at the copy just
    // freed.
    rizu_trace_filename = g_trace_name;
}

// "10-20" gives 10 and 20, "7" gives 7 and 7, "-4" gives 0 and 4. Text without digits gives 0 and
// 0, which selects every frame. The hyphen must directly follow the first number: "3 - 9" is frame
// 3 alone. The text must not be null.
void rizu_parse_ppu_trace_frames(const char* text, uint64_t* start, uint64_t* end) {
    // White space is skipped by hand because the hyphen test looks at one character only. The cast
    // keeps isspace defined for bytes above 0x7F.
    const char* p = text;
    while (isspace(static_cast<unsigned char>(*p))) ++p;
    // A leading hyphen is the range's own: "-4" is frames up to 4.
    uint64_t first = 0;
    const char* after = p;
    // strtoull accepts a minus sign and would turn "-4" into a huge wrapped number, so the hyphen
    // is caught first; `after` then still points at it.
    if (*p != '-') {
        char* stop = nullptr;
        first = strtoull(p, &stop, 10);
        after = stop;
    }
    uint64_t last = first;
    if (*after == '-') last = strtoull(after + 1, nullptr, 10);
    *start = first;
    *end = last;
}

// The flag is set before anything is read, so later calls return at once and later changes to the
// environment have no effect.
void rizu_read_ppu_trace_environment(void) {
    static bool done = false;
    if (done) return;
    done = true;
    const char* name = getenv("RIZU_PPU_TRACE");
    // An unset or empty variable leaves a name set elsewhere in place.
    if (name && *name) {
        free(g_ppu_trace_name);
        g_ppu_trace_name = strdup(name);
        rizu_ppu_trace_filename = g_ppu_trace_name;
    }
    // Read independently of the file name: the range applies even when the name came from another
    // source.
    const char* frames = getenv("RIZU_PPU_TRACE_FRAMES");
    if (frames && *frames) rizu_parse_ppu_trace_frames(frames, &rizu_ppu_trace_start_frame, &rizu_ppu_trace_end_frame);
}

const char* rizu_trace_name_tag = nullptr;

// With tag "b", "run.v2/trace.txt" becomes "run.v2/trace.b.txt", "run.v2/trace" becomes
// "run.v2/trace.b", and ".cfg" becomes ".cfg.b".
std::string rizu_tagged_trace_name(const char* name, const char* tag) {
    std::string out = name;
    if (!tag || !*tag) return out;
    const size_t slash = out.find_last_of("/\\");
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    // This finds the last dot of the whole path, which may sit in a directory name. Comparing it
    // with `base` rejects such a dot, and the tag then goes at the end.
    size_t dot = out.rfind('.');
    // A leading dot names a hidden file; it is no extension.
    if (dot == std::string::npos || dot <= base) dot = out.size();
    out.insert(dot, std::string(".") + tag);
    return out;
}

bool rizu_ppu_trace_frame_selected(uint64_t frame) {
    const uint64_t start = rizu_ppu_trace_start_frame, end = rizu_ppu_trace_end_frame;
    // Frames are numbered from 1, so a 0-0 range could match none and is free to mean no limit. A
    // range of 0-4 takes frames 1 to 4.
    if (start == 0 && end == 0) return true;
    return start <= frame && frame <= end;
}

namespace {

using ull = unsigned long long;

// Passing null to %s is undefined, so optional strings go through here.
inline const char* text_or_dash(const char* s) { return s ? s : "-"; }

// A trace whose file stopped taking lines ends there; the run goes on.
void close_entry_trace(GBContext* ctx) {
    // The pointer must be cleared along with the close, or the next line would go to a closed
    // file. Clearing the flag also lets the dispatch loop skip the logger call.
    fclose(ctx->entry_trace_file);
    ctx->entry_trace_file = nullptr;
    ctx->entry_trace_enabled = 0;
}

// With the pointer null, ppu_trace_frame returns 0 and the later PPU loggers of this context fall
// silent.
void close_ppu_trace(GBContext* ctx) {
    fclose(ctx->ppu_trace_file);
    ctx->ppu_trace_file = nullptr;
}

// The frame of the line when the PPU trace takes it, else 0.
inline uint64_t ppu_trace_frame(const GBContext* ctx) {
    if (!ctx || !ctx->ppu_trace_file || !rizu_ppu_trace_filename) return 0;
    // The frame in progress is one past the completed ones. That keeps real numbers off 0, which
    // callers read as "don't log".
    const uint64_t frame = ctx->completed_frames + 1;
    return rizu_ppu_trace_frame_selected(frame) ? frame : 0;
}

// fprintf reports an error as a negative count. Output is buffered, so the failure may surface
// some lines after the one that was lost.
inline void check_ppu_write(GBContext* ctx, int written) {
    if (written < 0) close_ppu_trace(ctx);
}

// pc and the bank it resolves to, then the LY and STAT-mode copies.
struct CpuView {
    uint16_t pc;
    unsigned bank;
    unsigned ly;
    unsigned mode;
};

// Samples the context at the time of the call. Loggers that receive ly and mode as arguments print
// those instead, so the two sources may differ within one moment.
CpuView cpu_view(const GBContext* ctx) {
    return {ctx->pc, gb_resolve_rom_bank(ctx, ctx->pc), ctx->io[0x44], static_cast<unsigned>(ctx->io[0x41] & 3)};
}

// Shared body of the VRAM and OAM write loggers. Rejected writes are printed too, with accepted=0
// and the reason.
void log_memory_write(GBContext* ctx, const char* tag, uint16_t address, uint8_t value, uint8_t accepted,
                      const char* reason) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    const CpuView v = cpu_view(ctx);
    check_ppu_write(ctx, fprintf(ctx->ppu_trace_file,
                                 "[%s] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u addr=%04X val=%02X "
                                 "accepted=%u reason=%s\n",
                                 tag, static_cast<ull>(frame), ctx->frame_cycles, v.pc, v.bank, v.ly, v.mode,
                                 address, value, accepted, text_or_dash(reason)));
}

}  // namespace

// Bank in decimal, address in hex: bank 3 at 0x4A10 prints "3:4a10". The PPU trace's frame range
// has no effect on this output.
void rizu_log_trace(GBContext* ctx, uint16_t bank, uint16_t address) {
    if (!ctx || !ctx->entry_trace_enabled || !ctx->entry_trace_file) return;
    if (fprintf(ctx->entry_trace_file, "%d:%04x\n", bank, address) < 0) close_entry_trace(ctx);
}

void rizu_log_ppu_scanline(GBContext* ctx, uint8_t ly, uint8_t mode, uint8_t lcdc, uint8_t stat, uint8_t scx,
                           uint8_t scy, uint8_t wx, uint8_t wy, uint8_t bgp, uint8_t obp0, uint8_t obp1,
                           uint8_t window_line, uint8_t window_triggered) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    const GBPPU* p = ctx->ppu;
    // A context without a PPU still gets its line, with these fields as 0.
    const unsigned visible = p ? p->visible_mode : 0, irq = p ? p->irq_mode : 0;
    const unsigned mode3 = p ? p->mode3_dots : 0, hblank = p ? p->hblank_dots : 0, sprites = p ? p->sprites : 0;
    check_ppu_write(ctx, fprintf(ctx->ppu_trace_file,
                                 "[PPU-LINE] frame=%llu cyc=%u ly=%u mode=%u visible_mode=%u irq_mode=%u "
                                 "mode3_dots=%u hblank_dots=%u sprites=%u lcdc=%02X stat=%02X scx=%u scy=%u wx=%u "
                                 "wy=%u bgp=%02X obp0=%02X obp1=%02X window_line=%u window_triggered=%u\n",
                                 static_cast<ull>(frame), ctx->frame_cycles, ly, mode, visible, irq, mode3, hblank,
                                 sprites, lcdc, stat, scx, scy, wx, wy, bgp, obp0, obp1, window_line,
                                 window_triggered));
}

// Prints a header and then the 40 sprite entries, read straight from the OAM array, so access
// blocking plays no part.
void rizu_log_oam_snapshot(GBContext* ctx, const char* reason) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    const CpuView v = cpu_view(ctx);
    FILE* f = ctx->ppu_trace_file;
    int written = fprintf(f, "[OAM-SNAPSHOT] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u reason=%s\n",
                          static_cast<ull>(frame), ctx->frame_cycles, v.pc, v.bank, v.ly, v.mode,
                          text_or_dash(reason));
    // The loop stops at the first failed line, and the file is closed only after it, since `f`
    // would dangle if it were closed inside.
    for (int i = 0; i < 40 && written >= 0; ++i) {
        // Four bytes per entry: entry 39 covers offsets 156 to 159.
        const uint8_t* e = ctx->oam + i * 4;
        written = fprintf(f, "[OAM] frame=%llu idx=%02d y=%02X x=%02X tile=%02X flags=%02X\n",
                          static_cast<ull>(frame), i, e[0], e[1], e[2], e[3]);
    }
    check_ppu_write(ctx, written);
}

// Writes that leave the value unchanged are logged as well.
void rizu_log_ppu_register_write(GBContext* ctx, uint16_t address, uint8_t old_value, uint8_t new_value,
                                 uint8_t ly, uint8_t mode) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    check_ppu_write(ctx, fprintf(ctx->ppu_trace_file,
                                 "[PPU-WRITE] frame=%llu cyc=%u ly=%u mode=%u addr=%04X old=%02X new=%02X\n",
                                 static_cast<ull>(frame), ctx->frame_cycles, ly, mode, address, old_value,
                                 new_value));
}

// stat and the line state come from the caller, while if= and ie= are read from the registers at
// the moment of logging.
void rizu_log_stat_irq_check(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                             uint8_t state, uint8_t enable, uint8_t active, uint8_t prev, uint8_t line) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    // One read of pc serves both the address and its bank, so the pair agrees.
    const uint16_t pc = ctx->pc;
    check_ppu_write(ctx, fprintf(ctx->ppu_trace_file,
                                 "[STAT-CHECK] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X if=%02X "
                                 "ie=%02X reason=%s state=%X enable=%X active=%X prev=%u line=%u\n",
                                 static_cast<ull>(frame), ctx->frame_cycles, pc, gb_resolve_rom_bank(ctx, pc), ly,
                                 mode, stat, ctx->io[0x0F], ctx->io[GB_IO_IE], text_or_dash(reason), state, enable,
                                 active, prev, line));
}

// IF comes as two arguments because one read here could not show both sides of the request. Equal
// values mean that the request added no bit.
void rizu_log_stat_irq_request(GBContext* ctx, const char* reason, uint8_t ly, uint8_t mode, uint8_t stat,
                               uint8_t active, uint8_t if_before, uint8_t if_after) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    const uint16_t pc = ctx->pc;
    check_ppu_write(ctx, fprintf(ctx->ppu_trace_file,
                                 "[STAT-REQ] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u stat=%02X reason=%s "
                                 "active=%X if_before=%02X if_after=%02X\n",
                                 static_cast<ull>(frame), ctx->frame_cycles, pc, gb_resolve_rom_bank(ctx, pc), ly,
                                 mode, stat, text_or_dash(reason), active, if_before, if_after));
}

// pc and sp are the caller's, so the line can show the interrupted address even if ctx->pc has
// already moved to the vector. The bank is resolved for that same argument.
void rizu_log_interrupt_service(GBContext* ctx, const char* name, uint16_t vector, uint8_t if_before, uint8_t ie,
                                uint8_t bit, uint16_t pc, uint16_t sp) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    check_ppu_write(ctx, fprintf(ctx->ppu_trace_file,
                                 "[IRQ-SVC] frame=%llu cyc=%u pc=%04X bank=%u sp=%04X vec=%04X name=%s bit=%02X "
                                 "if_before=%02X ie=%02X\n",
                                 static_cast<ull>(frame), ctx->frame_cycles, pc, gb_resolve_rom_bank(ctx, pc), sp,
                                 vector, text_or_dash(name), bit, if_before, ie));
}

void rizu_log_vram_write(GBContext* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason) {
    log_memory_write(ctx, "VRAM-WRITE", address, value, accepted, reason);
}

void rizu_log_oam_write(GBContext* ctx, uint16_t address, uint8_t value, uint8_t accepted, const char* reason) {
    log_memory_write(ctx, "OAM-WRITE", address, value, accepted, reason);
}

// The source is a page number: 0xC1 prints as C100.
void rizu_log_dma_start(GBContext* ctx, uint8_t source_page) {
    const uint64_t frame = ppu_trace_frame(ctx);
    if (!frame) return;
    const CpuView v = cpu_view(ctx);
    check_ppu_write(ctx, fprintf(ctx->ppu_trace_file,
                                 "[DMA-START] frame=%llu cyc=%u pc=%04X bank=%u ly=%u mode=%u src=%02X00\n",
                                 static_cast<ull>(frame), ctx->frame_cycles, v.pc, v.bank, v.ly, v.mode,
                                 source_page));
}
