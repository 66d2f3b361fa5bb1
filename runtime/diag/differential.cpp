// Differential tester: the generated code against the interpreter, one step
// at a time on two machines prepared alike; the first difference in the
// compared state ends the run with a report on standard error.
#include "diag/differential.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "gb.h"
#include "ppu/ppu.h"

namespace {

// Prepares both contexts, then loops: apply the scripted joypad, step each machine once, compare
// them, and check for the end of a frame or of the run. The script text is parsed once into a
// fixed table; while a script is in use, that table is turned into a pair of joypad bytes for each
// machine before every step. The comparison helpers are chained so that the first difference
// writes the message buffer and stops the rest. The instruction counter and limit and both joypad
// override pointers are borrowed for the run, so every way out of the step loop must restore them.
constexpr uint64_t kDefaultSteps = 10000;
constexpr uint64_t kDefaultLogInterval = 1000;
// The table is a local of gb_run_differential. With 8-byte alignment an entry takes 32 bytes, so
// 2048 of them put 64 KiB on the stack; keep that in mind before raising this.
constexpr unsigned kMaxScriptEntries = 2048;
// Equal to the size of GBDiffResult::message, so a message copied into the result is not cut a
// second time.
constexpr size_t kMessageSize = 256;
// Characters of the button part beyond this many are ignored without an error.
constexpr size_t kButtonsScanned = 31;

// One window of held buttons, open at start and closed at start + duration: "10:A:3" holds A in
// script frames 10, 11 and 12.
struct GBDiffInputEntry {
    int32_t kind;  // 1: window in total machine cycles; otherwise in script frames
    uint64_t start;
    uint64_t duration;  // never 0
    uint8_t dpad;       // active low: Right, Left, Up, Down
    uint8_t buttons;    // active low: A, B, Select, Start
};

// Only the first count entries are valid; the rest stay uninitialised. Both machines read the same
// frame counter, which the run loop advances once per finished frame.
struct GBDiffInputScript {
    GBDiffInputEntry entries[kMaxScriptEntries];
    uint64_t count;
    uint64_t frame;  // script frame counter
};

// One context's joypad override: [0] direction lines, [1] button lines, the
// layout the joypad register reads through joypad_override.
using GBDiffOverrideWord = uint8_t[2];

// Trims in place: the result points into the same buffer, and the first trailing blank is
// overwritten with a NUL, so the text must be writable. The casts are needed because isspace is
// undefined for negative char values.
char* gb_diff_trim_ascii(char* text) {
    while (*text && isspace(static_cast<unsigned char>(*text))) ++text;
    if (!*text) return text;
    char* end = text + strlen(text);
    while (end > text && isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    return text;
}

// Decimal with an optional sign (a minus negates modulo 2^64); more than 64
// bits saturate. Anything after the digits must be white space.
bool parse_script_number(const char* text, uint64_t* out) {
    bool negative = false;
    // At most one sign is taken; in "+-5" the minus then fails the digit test.
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    if (!isdigit(static_cast<unsigned char>(*text))) return false;
    uint64_t value = 0;
    // Outranks both the value and the sign, so a minus followed by twenty nines also gives
    // UINT64_MAX. It must be remembered separately because later digits may still fit and change
    // value.
    bool saturated = false;
    for (; isdigit(static_cast<unsigned char>(*text)); ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        // Taking the digit off first keeps the test itself from overflowing. With value
        // 1844674407370955161, a 5 is still accepted and gives exactly UINT64_MAX, while a 6
        // saturates.
        if (value > (UINT64_MAX - digit) / 10) saturated = true;
        else value = value * 10 + digit;
    }
    for (; *text; ++text)
        if (!isspace(static_cast<unsigned char>(*text))) return false;
    *out = saturated ? UINT64_MAX : (negative ? 0 - value : value);
    return true;
}

// WHEN:BUTTONS:DURATION, already cut out of the script and NUL-terminated.
bool parse_script_token(char* token, GBDiffInputEntry* entry) {
    token = gb_diff_trim_ascii(token);
    if (!*token) return false;
    // Only the first two colons split the token. A third one stays in the duration, where the
    // number parser refuses it, so "1:A:2:3" is invalid.
    char* first = strchr(token, ':');
    if (!first) return false;
    *first = '\0';
    char* second = strchr(first + 1, ':');
    if (!second) return false;
    *second = '\0';
    char* when = gb_diff_trim_ascii(token);
    const char* buttons = gb_diff_trim_ascii(first + 1);
    char* duration = gb_diff_trim_ascii(second + 1);
    // The button part may be empty: "5::3" is a valid entry that presses nothing.
    if (!*when || !*duration) return false;

    entry->kind = 0;
    if (*when == 'C' || *when == 'c') {
        entry->kind = 1;
        ++when;
    } else if (*when == 'F' || *when == 'f') {
        ++when;
    }
    // Trimmed again so that blanks may stand between the prefix letter and the number, as in "C
    // 100".
    when = gb_diff_trim_ascii(when);
    if (!*when) return false;
    // A failure here can leave the entry half written. That does no harm, because the caller
    // counts the slot only after success.
    if (!parse_script_number(when, &entry->start) || !parse_script_number(duration, &entry->duration)) return false;
    if (entry->duration == 0) return false;

    // Both bytes start with everything released and each letter clears its bit, so order and
    // repeats do not matter: "AS" and "SAA" both give 0xF6 for the button byte.
    uint8_t dpad = 0xFF, pressed = 0xFF;
    for (size_t i = 0; i < kButtonsScanned && buttons[i]; ++i) {
        switch (buttons[i]) {
            case 'R': dpad &= ~0x01; break;
            case 'L': dpad &= ~0x02; break;
            case 'U': dpad &= ~0x04; break;
            case 'D': dpad &= ~0x08; break;
            case 'A': pressed &= ~0x01; break;
            case 'B': pressed &= ~0x02; break;
            // T stands for Select, because S is taken by Start.
            case 'T': pressed &= ~0x04; break;
            case 'S': pressed &= ~0x08; break;
            // Unknown characters, lower-case letters among them, are skipped rather than rejected.
            default: break;
        }
    }
    entry->dpad = dpad;
    entry->buttons = pressed;
    return true;
}

// Comma-separated tokens; empty pieces are skipped. On failure the message
// holds the reason.
bool read_input_script(const char* text, GBDiffInputScript* script, char* message) {
    const size_t length = strlen(text);
    // Parsing writes NULs into the text, so it works on a copy and leaves the caller's string
    // untouched.
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy) {
        snprintf(message, kMessageSize, "failed to allocate input script copy");
        return false;
    }
    memcpy(copy, text, length + 1);
    bool ok = true;
    for (char* piece = copy; ok;) {
        char* end = piece;
        while (*end && *end != ',') ++end;
        // Must be read before the NUL is written, or every comma would look like the end of the
        // script.
        const bool last = *end == '\0';
        *end = '\0';
        // Skips only pieces of zero length, as in "1:A:2,,5:B:1," which gives two entries. A piece
        // made of blanks still reaches the parser and is an error.
        if (end != piece) {
            // Tested before parsing, since the parser writes straight into entries[count].
            if (script->count >= kMaxScriptEntries) {
                snprintf(message, kMessageSize, "input script exceeds %u entries", kMaxScriptEntries);
                ok = false;
            } else if (!parse_script_token(piece, &script->entries[script->count])) {
                // Parsing cut the copy up; the original shows the token whole.
                const size_t raw = static_cast<size_t>(end - piece);
                const int shown = static_cast<int>(raw < kMessageSize ? raw : kMessageSize);
                // The copy has the same layout as the original, so the piece's offset finds the
                // token there. The precision ends the output at the token, because the original
                // text runs on past the comma.
                snprintf(message, kMessageSize, "invalid input script token: %.*s", shown, text + (piece - copy));
                ok = false;
            } else {
                ++script->count;
            }
        }
        if (last) break;
        piece = end + 1;
    }
    free(copy);
    return ok;
}

// Works out the buttons held now, raises the joypad interrupt for new presses, and leaves the
// state in word for the next call. Calling it again with the clocks unchanged finds no new press,
// so the calls after a frame and before the next step can safely overlap.
void gb_diff_apply_input_state(const GBDiffInputScript* script, GBContext* ctx, GBDiffOverrideWord word) {
    uint8_t dpad = 0xFF, buttons = 0xFF;
    for (uint64_t i = 0; i < script->count; ++i) {
        const GBDiffInputEntry& e = script->entries[i];
        // Cycle windows follow each machine's own clock; frame windows follow the shared script
        // counter.
        const uint64_t t = e.kind == 1 ? ctx->total_cycles : script->frame;
        // Written as a distance so a window reaching past 2^64 cannot wrap.
        if (t >= e.start && t - e.start < e.duration) {
            // A pressed button is a 0 bit, so AND merges overlapping windows: A (0xFE) with B
            // (0xFD) gives 0xFC, both held.
            dpad &= e.dpad;
            buttons &= e.buttons;
        }
    }
    const uint8_t p1 = ctx->io[0x00];
    // A press counts only when its line group is selected (select bit 0) and a line goes from 1 to
    // 0. With word[0] at 0xFF and dpad at 0xFE the result is 0x01; a release gives 0.
    const bool dpad_press = !(p1 & 0x10) && (word[0] & ~dpad & 0x0F);
    const bool button_press = !(p1 & 0x20) && (word[1] & ~buttons & 0x0F);
    if (dpad_press || button_press) {
        // Bit 4 of the interrupt flag register requests the joypad interrupt. The halt is ended
        // here too, whatever the state of IME.
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
    }
    // Stored only after the press test above, which needs the previous state in word.
    word[0] = dpad;
    word[1] = buttons;
    // Both groups share the low four bits here, so Right and A each clear bit 0.
    ctx->last_joypad = dpad & buttons;
}

void gb_diff_print_state(FILE* out, const char* label, const GBContext* ctx) {
    // Rebuilds the F register from the separately held flags: Z and C set, with N and H clear,
    // give 0x90.
    const unsigned f = (ctx->f_z ? 0x80u : 0) | (ctx->f_n ? 0x40u : 0) | (ctx->f_h ? 0x20u : 0) |
                       (ctx->f_c ? 0x10u : 0);
    fprintf(out,
            "[DIFF] %s PC=%03X:%04X SP=%04X A=%02X B=%02X C=%02X D=%02X E=%02X H=%02X L=%02X F=%02X IME=%u "
            "IME_PENDING=%u HALT=%u STOP=%u STOP_MODE=%u HALT_BUG=%u DS=%u DS_REM=%u ROM=%03X RAM=%02X WRAM=%u "
            "VRAM=%u DMA=%u/%u HDMA=%04X->%04X/%u CYC=%u FRAME=%u DIV=%04X\n",
            label, gb_resolve_rom_bank(ctx, ctx->pc), ctx->pc, ctx->sp, ctx->a, ctx->b, ctx->c, ctx->d, ctx->e,
            ctx->h, ctx->l, f, ctx->ime, ctx->ime_pending, ctx->halted, ctx->stopped, ctx->stop_mode_active,
            ctx->halt_bug, ctx->cgb_double_speed, ctx->cgb_system_cycle_remainder, ctx->rom_bank, ctx->ram_bank,
            ctx->wram_bank, ctx->vram_bank, ctx->dma.progress, ctx->dma.cycles_remaining, ctx->hdma.source,
            ctx->hdma.dest, ctx->hdma.blocks_remaining, ctx->cycles, ctx->frame_cycles, ctx->div_counter);
}

// Reads through the memory bus, so the bytes are those the machine sees at the moment. The address
// wraps at 16 bits: a dump from 0xFFFE goes on at 0x0000 after two bytes.
void gb_diff_print_code_bytes(FILE* out, const char* label, GBContext* ctx, uint16_t address) {
    fprintf(out, "[DIFF] %s bytes at %03X:%04X:", label, gb_resolve_rom_bank(ctx, ctx->pc), address);
    for (unsigned i = 0; i < 8; ++i) fprintf(out, " %02X", gb_read8(ctx, static_cast<uint16_t>(address + i)));
    fputc('\n', out);
}

// Two null blocks count as equal, while one null block is a mismatch of its own. The message gives
// the byte offset of the first difference.
bool gb_diff_compare_region(const char* name, const uint8_t* generated, const uint8_t* interpreted, size_t size,
                            char* message) {
    if (!generated || !interpreted) {
        if (!generated && !interpreted) return true;
        snprintf(message, kMessageSize, "%s presence mismatch", name);
        return false;
    }
    // The search below has no bound of its own; it ends only because memcmp has already shown that
    // a difference exists within size bytes.
    if (size == 0 || memcmp(generated, interpreted, size) == 0) return true;
    size_t at = 0;
    while (generated[at] == interpreted[at]) ++at;
    snprintf(message, kMessageSize, "%s mismatch at offset 0x%zX: %02X != %02X", name, at, generated[at],
             interpreted[at]);
    return false;
}

// Compares as unsigned, so a field wider than that would lose its upper bits and needs its own
// comparison. The format must take a string and two unsigned values, in that order.
bool same_field(char* message, const char* format, const char* name, unsigned generated, unsigned interpreted) {
    if (generated == interpreted) return true;
    snprintf(message, kMessageSize, format, name, generated, interpreted);
    return false;
}

// The registers and timing state are compared on every call; the pictures and palette RAM only
// when asked for, since they are far larger.
bool gb_diff_compare_ppu(const GBContext* generated, const GBContext* interpreted, bool pictures, char* message) {
    const GBPPU* g = generated->ppu;
    const GBPPU* i = interpreted->ppu;
    if (!g || !i) {
        if (!g && !i) return true;
        snprintf(message, kMessageSize, "PPU presence mismatch");
        return false;
    }
// The field name is also turned into text for the message, so renaming a field changes the report
// with it. Joined by &&, the checks stop at the first difference and its message is kept.
#define GB_DIFF_PPU(field) same_field(message, "PPU field %s mismatch: %u != %u", #field, g->field, i->field)
    const bool fields = GB_DIFF_PPU(lcdc) && GB_DIFF_PPU(stat) && GB_DIFF_PPU(scy) && GB_DIFF_PPU(scx) &&
                        GB_DIFF_PPU(ly) && GB_DIFF_PPU(lyc) && GB_DIFF_PPU(dma) && GB_DIFF_PPU(bgp) &&
                        GB_DIFF_PPU(obp0) && GB_DIFF_PPU(obp1) && GB_DIFF_PPU(wy) && GB_DIFF_PPU(wx) &&
                        GB_DIFF_PPU(bgpi) && GB_DIFF_PPU(obpi) && GB_DIFF_PPU(opri) && GB_DIFF_PPU(stat_irq_state) &&
                        GB_DIFF_PPU(mode) && GB_DIFF_PPU(mode_cycles) && GB_DIFF_PPU(window_line) &&
                        GB_DIFF_PPU(window_triggered) && GB_DIFF_PPU(frame_ready);
#undef GB_DIFF_PPU
    if (!fields) return false;
    if (!pictures) return true;
    // Views a picture as raw bytes, so a reported offset counts bytes and not pixels. The sizeof
    // arguments cover a whole picture only while the members are arrays.
    const auto bytes = [](const auto& block) { return reinterpret_cast<const uint8_t*>(block); };
    return gb_diff_compare_region("PPU framebuffer", bytes(g->framebuffer), bytes(i->framebuffer),
                                  sizeof g->framebuffer, message) &&
           gb_diff_compare_region("PPU color framebuffer", bytes(g->color_framebuffer), bytes(i->color_framebuffer),
                                  sizeof g->color_framebuffer, message) &&
           gb_diff_compare_region("PPU BG palette RAM", g->bg_palette_ram, i->bg_palette_ram,
                                  sizeof g->bg_palette_ram, message) &&
           gb_diff_compare_region("PPU OBJ palette RAM", g->obj_palette_ram, i->obj_palette_ram,
                                  sizeof g->obj_palette_ram, message) &&
           gb_diff_compare_region("PPU RGB framebuffer", bytes(g->rgb_framebuffer), bytes(i->rgb_framebuffer),
                                  sizeof g->rgb_framebuffer, message);
}

// When several fields differ, only the first in the list below is reported. Registers come first,
// so a wrong A hides a wrong cycle count from the message, though the state dump still shows both.
bool compare_context_fields(const GBContext* g, const GBContext* i, char* message) {
#define GB_DIFF_FIELD(field) same_field(message, "%s mismatch: %u != %u", #field, g->field, i->field)
    const bool equal =
        GB_DIFF_FIELD(a) && GB_DIFF_FIELD(b) && GB_DIFF_FIELD(c) && GB_DIFF_FIELD(d) && GB_DIFF_FIELD(e) &&
        GB_DIFF_FIELD(h) && GB_DIFF_FIELD(l) && GB_DIFF_FIELD(sp) && GB_DIFF_FIELD(pc) && GB_DIFF_FIELD(f_z) &&
        GB_DIFF_FIELD(f_n) && GB_DIFF_FIELD(f_h) && GB_DIFF_FIELD(f_c) && GB_DIFF_FIELD(ime) &&
        GB_DIFF_FIELD(ime_pending) && GB_DIFF_FIELD(halted) && GB_DIFF_FIELD(stopped) &&
        GB_DIFF_FIELD(stop_mode_active) && GB_DIFF_FIELD(halt_bug) && GB_DIFF_FIELD(cgb_double_speed) &&
        GB_DIFF_FIELD(cgb_system_cycle_remainder) && GB_DIFF_FIELD(rom_bank) && GB_DIFF_FIELD(ram_bank) &&
        GB_DIFF_FIELD(wram_bank) && GB_DIFF_FIELD(vram_bank) && GB_DIFF_FIELD(config.model) &&
        GB_DIFF_FIELD(config.cgb_compatibility_mode) && GB_DIFF_FIELD(mbc_type) && GB_DIFF_FIELD(ram_enabled) &&
        GB_DIFF_FIELD(mbc_mode) && GB_DIFF_FIELD(rom_bank_upper) && GB_DIFF_FIELD(rtc_mode) &&
        GB_DIFF_FIELD(rtc_reg) && GB_DIFF_FIELD(cycles) && GB_DIFF_FIELD(frame_cycles) &&
        GB_DIFF_FIELD(last_sync_cycles) && GB_DIFF_FIELD(frame_done) && GB_DIFF_FIELD(div_counter) &&
        GB_DIFF_FIELD(last_joypad) && GB_DIFF_FIELD(dma.active) && GB_DIFF_FIELD(dma.source_high) &&
        GB_DIFF_FIELD(dma.active_source_high) && GB_DIFF_FIELD(dma.progress) &&
        GB_DIFF_FIELD(dma.cycles_remaining) && GB_DIFF_FIELD(hdma.source) && GB_DIFF_FIELD(hdma.dest) &&
        GB_DIFF_FIELD(hdma.blocks_remaining) && GB_DIFF_FIELD(hdma.active) && GB_DIFF_FIELD(hdma.hblank_mode) &&
        GB_DIFF_FIELD(rtc.s) && GB_DIFF_FIELD(rtc.m) && GB_DIFF_FIELD(rtc.h) && GB_DIFF_FIELD(rtc.dl) &&
        GB_DIFF_FIELD(rtc.dh) && GB_DIFF_FIELD(rtc.latched_s) && GB_DIFF_FIELD(rtc.latched_m) &&
        GB_DIFF_FIELD(rtc.latched_h) && GB_DIFF_FIELD(rtc.latched_dl) && GB_DIFF_FIELD(rtc.latched_dh) &&
        GB_DIFF_FIELD(rtc.latch_state);
#undef GB_DIFF_FIELD
    if (!equal) return false;
    // Compared and printed on its own at full width, because same_field would narrow it to
    // unsigned.
    if (g->rtc.last_time != i->rtc.last_time) {
        snprintf(message, kMessageSize, "%s mismatch: %llu != %llu", "rtc.last_time",
                 static_cast<unsigned long long>(g->rtc.last_time),
                 static_cast<unsigned long long>(i->rtc.last_time));
        return false;
    }
    return same_field(message, "%s mismatch: %u != %u", "rtc.active", g->rtc.active, i->rtc.active);
}

// Goes from the small state to the large blocks and stops at the first difference. The memory flag
// also decides whether the PPU pictures are compared.
bool compare_machines(const GBContext* g, const GBContext* i, bool memory, char* message) {
    if (!compare_context_fields(g, i, message)) return false;
    if (!gb_diff_compare_ppu(g, i, memory, message)) return false;
    // Once this passes, testing one side's pointer below is enough for both.
    if ((g->apu == nullptr) != (i->apu == nullptr)) {
        snprintf(message, kMessageSize, "APU presence mismatch");
        return false;
    }
    if (g->apu) {
        int16_t gl, gr, il, ir;
        // The sound units are compared only by their current left and right samples, so a
        // difference inside them shows up once it reaches the output.
        gb_audio_get_samples(g->apu, &gl, &gr);
        gb_audio_get_samples(i->apu, &il, &ir);
        if (gl != il || gr != ir) {
            snprintf(message, kMessageSize, "audio sample mismatch: (%d,%d) != (%d,%d)", gl, gr, il, ir);
            return false;
        }
    }
    if (!memory) return true;
    // The sizes must agree first, since the ERAM comparison below uses one size for both blocks.
    // At size 0 the ERAM pointers are not looked at.
    if (g->eram_size != i->eram_size) {
        snprintf(message, kMessageSize, "eram_size mismatch: %zu != %zu", static_cast<size_t>(g->eram_size),
                 static_cast<size_t>(i->eram_size));
        return false;
    }
    return gb_diff_compare_region("WRAM", g->wram, i->wram, GB_WRAM_SIZE, message) &&
           gb_diff_compare_region("VRAM", g->vram, i->vram, GB_VRAM_SIZE, message) &&
           gb_diff_compare_region("OAM", g->oam, i->oam, GB_OAM_SIZE, message) &&
           gb_diff_compare_region("HRAM", g->hram, i->hram, GB_HRAM_SIZE, message) &&
           gb_diff_compare_region("IO", g->io, i->io, GB_IO_SIZE, message) &&
           (g->eram_size == 0 ||
            gb_diff_compare_region("ERAM", g->eram, i->eram, static_cast<size_t>(g->eram_size), message));
}

// What the run borrows from the process and the contexts, given back on
// every way out of the step loop.
struct SavedRunState {
    // Filled before the loop changes any of these values. The override pointers matter most:
    // during a scripted run they point at arrays local to gb_run_differential.
    uint64_t instruction_count;
    uint64_t instruction_limit;
    const uint8_t* generated_override;
    const uint8_t* interpreted_override;
};

// Must run before gb_run_differential returns, or the contexts would keep pointers into a dead
// stack frame.
void restore(const SavedRunState& saved, GBContext* generated, GBContext* interpreted) {
    generated->joypad_override = saved.generated_override;
    interpreted->joypad_override = saved.interpreted_override;
    rizu_instruction_count = saved.instruction_count;
    rizu_instruction_limit = saved.instruction_limit;
}

// Both machines end a frame at VBlank, or, while both keep the LCD off,
// each time a frame's worth of cycles passes, as the run modes count them.
// The machines run in step (their cycle counts are compared), so the
// generated side's count stands for both.
bool frame_ended(const GBContext* generated, const GBContext* interpreted, uint32_t frame_cycles_before) {
    if (generated->frame_done && interpreted->frame_done) return true;
    // The quotient changes when a step crosses a multiple of the frame length. Testing for an
    // exact multiple would miss it, as one step can add several cycles.
    return gb_lcd_is_off(generated) && gb_lcd_is_off(interpreted) &&
           generated->frame_cycles / GB_FRAME_CYCLES != frame_cycles_before / GB_FRAME_CYCLES;
}

// A failing_step of 0 means that no step failed, since steps are numbered from 1. On a failure,
// steps holds the number matched before the failing one.
void fill_result(GBDiffResult* result, bool matched, uint64_t steps, uint64_t frames, uint64_t failing_step,
                 uint16_t pc, uint16_t bank, const char* message) {
    if (!result) return;
    result->matched = matched ? 1 : 0;
    result->steps = steps;
    result->frames = frames;
    result->failing_step = failing_step;
    result->pc = pc;
    result->bank = bank;
    snprintf(result->message, sizeof result->message, "%s", message);
}

}  // namespace

// Returns true only when a step or frame limit is reached with every step matched. A bad script,
// an interruption, a mismatch, or a fallback under fail_on_fallback returns false, with the reason
// in the result's message.
bool gb_run_differential(GBContext* generated, GBContext* interpreted, const GBDiffOptions* options,
                         GBDiffResult* result) {
    GBDiffOptions defaults = {};
    defaults.max_steps = kDefaultSteps;
    defaults.log_interval = kDefaultLogInterval;
    defaults.compare_memory = 1;
    const GBDiffOptions& o = options ? *options : defaults;
    if (result) memset(result, 0, sizeof *result);

    char message[kMessageSize] = {};
    GBDiffInputScript script;
    script.count = 0;
    script.frame = 0;
    const bool scripted = o.input_script && o.input_script[0];
    // A bad script returns before anything is borrowed, so nothing has to be restored here.
    if (scripted && !read_input_script(o.input_script, &script, message)) {
        fprintf(stderr, "[DIFF] %s\n", message);
        if (result) snprintf(result->message, sizeof result->message, "%s", message);
        return false;
    }

    // With max_steps 0 and max_frames 5 the steps are unlimited; with both 0 the limit is 10,000
    // steps. When both are set, whichever is reached first ends the run.
    const uint64_t step_limit = o.max_steps ? o.max_steps : (o.max_frames ? 0 : kDefaultSteps);
    const uint64_t frame_limit = o.max_frames;

    const SavedRunState saved = {rizu_instruction_count, rizu_instruction_limit, generated->joypad_override,
                                 interpreted->joypad_override};
    rizu_instruction_count = 0;
    rizu_instruction_limit = 0;
    // Starts with everything released, so a button held from frame 0 counts as a fresh press in
    // the first call below.
    GBDiffOverrideWord generated_word = {0xFF, 0xFF};
    GBDiffOverrideWord interpreted_word = {0xFF, 0xFF};
    if (scripted) {
        generated->joypad_override = generated_word;
        interpreted->joypad_override = interpreted_word;
        gb_diff_apply_input_state(&script, generated, generated_word);
        gb_diff_apply_input_state(&script, interpreted, interpreted_word);
    }

    uint64_t frames = 0;
    // Holds only the last place logged: a fallback repeating at one address is printed once, but
    // two that alternate are printed each time.
    uint16_t logged_bank = 0xFFFF, logged_pc = 0xFFFF;
    // n is the step in progress, so until the comparison passes only n - 1 steps have matched.
    for (uint64_t n = 1;; ++n) {
        if (rizu_stop_signal) {
            // Asked to end from outside: the run so far matched.
            restore(saved, generated, interpreted);
            fprintf(stderr, "[DIFF] Interrupted after %llu matched steps / %llu frames\n",
                    static_cast<unsigned long long>(n - 1), static_cast<unsigned long long>(frames));
            fill_result(result, false, n - 1, frames, 0, generated->pc,
                        gb_resolve_rom_bank(generated, generated->pc), "interrupted");
            return false;
        }
        if (scripted) {
            // Repeated before each step because a cycle window can open or close in the middle of
            // a frame.
            gb_diff_apply_input_state(&script, generated, generated_word);
            gb_diff_apply_input_state(&script, interpreted, interpreted_word);
        }
        // Taken before stepping, since the report must name the instruction that caused a
        // difference and pc will have moved on by then.
        const uint16_t pc = generated->pc;
        const uint16_t bank = gb_resolve_rom_bank(generated, pc);
        const uint8_t op0 = gb_read8(generated, pc);
        const uint8_t op1 = gb_read8(generated, static_cast<uint16_t>(pc + 1));
        const uint8_t op2 = gb_read8(generated, static_cast<uint16_t>(pc + 2));

        const uint32_t frame_cycles_before = generated->frame_cycles;
        gb_debug_step(generated, false);
        gb_debug_step(interpreted, true);

        // Flips the lowest bit of A, so 0x3C becomes 0x3D, to give the comparison below something
        // to find. A setting of 0 never matches, as n starts at 1.
        if (n == o.inject_mismatch_step) {
            interpreted->a ^= 1;
            fprintf(stderr, "[DIFF] Injected mismatch at step %llu\n", static_cast<unsigned long long>(n));
        }

        if (generated->fallback_marker) {
            const uint16_t fallback_bank = generated->fallback_marker_bank;
            const uint16_t fallback_pc = generated->fallback_marker_pc;
            if (o.log_fallbacks && (fallback_bank != logged_bank || fallback_pc != logged_pc)) {
                fprintf(stderr, "[DIFF] Generated fallback to interpreter at %03X:%04X\n", fallback_bank,
                        fallback_pc);
                if (fallback_pc >= 0x8000) gb_diff_print_code_bytes(stderr, "Generated fallback", generated, fallback_pc);
                logged_bank = fallback_bank;
                logged_pc = fallback_pc;
            }
            // Checked ahead of the comparison, so the run fails here even when both machines
            // agree.
            if (o.fail_on_fallback) {
                snprintf(message, sizeof message, "generated fallback to interpreter at %03X:%04X", fallback_bank,
                         fallback_pc);
                restore(saved, generated, interpreted);
                fprintf(stderr, "[DIFF] %s\n", message);
                fill_result(result, false, n - 1, frames, n, fallback_pc, fallback_bank, message);
                return false;
            }
        }

        if (!compare_machines(generated, interpreted, o.compare_memory != 0, message)) {
            restore(saved, generated, interpreted);
            fprintf(stderr, "[DIFF] Mismatch at step %llu before %03X:%04X opcode=%02X %02X %02X\n",
                    static_cast<unsigned long long>(n), bank, pc, op0, op1, op2);
            fprintf(stderr, "[DIFF] %s\n", message);
            gb_diff_print_state(stderr, "Generated", generated);
            gb_diff_print_state(stderr, "Interpreter", interpreted);
            // Addresses from 0x8000 up lie outside the cartridge ROM, where code can change at run
            // time, so the bytes now in memory are printed for both sides.
            if (pc >= 0x8000) {
                gb_diff_print_code_bytes(stderr, "Generated", generated, pc);
                gb_diff_print_code_bytes(stderr, "Interpreter", interpreted, pc);
            }
            fill_result(result, false, n - 1, frames, n, pc, bank, message);
            return false;
        }

        bool passed = false;
        if (frame_ended(generated, interpreted, frame_cycles_before)) {
            // The frame state is reset only after the comparison, which includes frame_done and
            // frame_cycles.
            gb_reset_frame(generated);
            gb_reset_frame(interpreted);
            if (scripted) {
                // Advanced once for both machines and before the input is applied, so that both
                // enter the new frame with the same buttons.
                ++script.frame;
                gb_diff_apply_input_state(&script, generated, generated_word);
                gb_diff_apply_input_state(&script, interpreted, interpreted_word);
            }
            ++frames;
            passed = frame_limit != 0 && frames >= frame_limit;
        }
        if (!passed) {
            // The test for 0 also protects the modulo from dividing by zero.
            if (o.log_interval != 0 && n % o.log_interval == 0) {
                const uint16_t now_bank = gb_resolve_rom_bank(generated, generated->pc);
                if (step_limit != 0)
                    fprintf(stderr, "[DIFF] Matched %llu/%llu steps at %03X:%04X (frames=%llu)\n",
                            static_cast<unsigned long long>(n), static_cast<unsigned long long>(step_limit),
                            now_bank, generated->pc, static_cast<unsigned long long>(frames));
                else
                    fprintf(stderr, "[DIFF] Matched %llu steps at %03X:%04X (frames=%llu)\n",
                            static_cast<unsigned long long>(n), now_bank, generated->pc,
                            static_cast<unsigned long long>(frames));
            }
            passed = step_limit != 0 && n >= step_limit;
        }
        if (passed) {
            restore(saved, generated, interpreted);
            fprintf(stderr, "[DIFF] Matched generated and interpreter execution for %llu steps / %llu frames\n",
                    static_cast<unsigned long long>(n), static_cast<unsigned long long>(frames));
            // On success pc and bank name the next instruction to run, not the last one compared.
            fill_result(result, true, n, frames, 0, generated->pc, gb_resolve_rom_bank(generated, generated->pc),
                        "matched");
            return true;
        }
    }
}
