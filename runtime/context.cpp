// Machine lifecycle: create, destroy, reset, ROM loading and the post-boot state.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "apu/apu.h"
#include "core_internal.h"
#include "diag/trace_config.h"
#include "gb.h"
#include "mods/data_mod.h"
#include "mods/port.h"
#include "ppu/ppu.h"
#include "rtc.h"

namespace {

// Builds a machine, loads a cartridge image into it, returns it to its start state and tears it
// down, with all state held in one GBContext. Creation zero-allocates the context and its memories
// and then runs a reset; a ROM load replaces the image and cartridge RAM but does not reset. Since
// the start registers can depend on the loaded header, a reset after loading is what makes them
// match the cartridge. Destruction writes battery RAM out before freeing it. The smaller functions
// at the end give the host titles, save names, callbacks and the picture.
constexpr size_t kHeaderEnd = 0x14C;  // header read through 0x14B
// 330 is 0x14A, just enough to read the controller type at 0x147 and the RAM size code at 0x149.
// The checksum below also reads 0x14B and therefore needs the larger kHeaderEnd.
constexpr size_t kMinHeaderImage = 330;

GBConfig make_default_config() {
    GBConfig c{};
    c.model = GB_MODEL_CGB;
    c.rom_supports_cgb = 1;
    c.rom_cgb_only = 1;
    c.audio_enabled = 1;
    c.serial_enabled = 1;
    c.spare_value = 100;
    return c;
}

const GBConfig kDefaultConfig = make_default_config();

// The logo every cartridge header carries at 0x104-0x133.
const uint8_t kHeaderLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

// Title checksum the CGB boot code uses to pick a compatibility palette; only
// Nintendo-licensed headers get one.
uint8_t compat_title_checksum(const GBContext* ctx) {
    // Without a full header the result is 0, the same as for an unlicensed title. The reset inside
    // gb_context_create takes this path, as no ROM is loaded yet.
    if (!ctx->rom || ctx->rom_size < kHeaderEnd) return 0;
    const uint8_t* r = ctx->rom;
    // A licensee byte of 0x33 means the code is held as two characters at 0x144-0x145 instead, so
    // both forms have to be checked.
    bool nintendo = r[0x14B] == 0x01 || (r[0x14B] == 0x33 && r[0x144] == '0' && r[0x145] == '1');
    if (!nintendo) return 0;
    uint8_t sum = 0;
    // The sum covers all 16 title bytes and wraps at 256: a title of "ZZZ" padded with zeros gives
    // 3 * 0x5A = 0x10E, kept as 0x0E.
    for (int i = 0x134; i <= 0x143; ++i) sum = static_cast<uint8_t>(sum + r[i]);
    return sum;
}

// Writes the registers and I/O values a game finds at its entry point, as if the boot code had
// just finished. It fills in only the I/O bytes that are not zero or that differ by model, so the
// caller must have cleared io first.
void load_post_boot_state(GBContext* ctx) {
    const bool cgb = ctx->config.model == GB_MODEL_CGB;
    const uint8_t compat = ctx->config.cgb_compatibility_mode;
    ctx->sp = 0xFFFE;
    ctx->pc = 0x0100;
    // Three register sets exist: DMG values for a non-CGB model or a compatibility mode above 1,
    // native CGB values for mode 0, and title-dependent values for mode 1. The I/O values further
    // down look at the model alone, so a CGB in mode 2 gets DMG registers with CGB I/O.
    if (!cgb || compat > 1) {
        ctx->af = 0x01B0;
        ctx->bc = 0x0013;
        ctx->de = 0x00D8;
        ctx->hl = 0x014D;
        ctx->div_counter = 0xABCC;
    } else if (compat == 0) {
        ctx->af = 0x1180;
        ctx->bc = 0x0000;
        ctx->de = 0xFF56;
        ctx->hl = 0x000D;
        ctx->div_counter = 0;
    } else {
        const uint8_t sum = compat_title_checksum(ctx);
        ctx->af = 0x1180;
        ctx->b = 0x00;
        ctx->c = sum;
        ctx->de = 0x0008;
        ctx->hl = (sum == 0x43 || sum == 0x58) ? 0x991A : 0x007C;
        ctx->div_counter = 0;
    }
    // The CPU routines work on the separate flag bytes, not on F, so these must agree with the AF
    // value just set. For AF = 0x01B0, F is 0xB0, which gives Z=1, N=0, H=1, C=1; for 0x1180 only
    // Z is set. Z and N can be constants because they are the same in all three sets.
    ctx->f_z = 1;
    ctx->f_n = 0;
    ctx->f_h = (ctx->f >> 5) & 1;
    ctx->f_c = (ctx->f >> 4) & 1;

    uint8_t* io = ctx->io;
    io[0x00] = 0xCF;
    io[0x02] = cgb ? 0x7F : 0x7E;
    // FF04 shows the upper byte of the 16-bit divider, so 0xABCC reads as 0xAB. This has to follow
    // the choice of div_counter above.
    io[0x04] = static_cast<uint8_t>(ctx->div_counter >> 8);
    io[0x07] = 0xF8;
    io[0x0F] = 0xE1;
    const uint8_t nr1x[] = {0x80, 0xBF, 0xF3, 0xFF, 0xBF};
    // The sound registers are copied in five runs because FF15 and FF1F belong to no channel;
    // those two bytes keep the zero from the reset.
    memcpy(io + 0x10, nr1x, sizeof nr1x);
    const uint8_t nr2x[] = {0x3F, 0x00, 0xFF, 0xBF};
    memcpy(io + 0x16, nr2x, sizeof nr2x);
    const uint8_t nr3x[] = {0x7F, 0xFF, 0x9F, 0xFF, 0xBF};
    memcpy(io + 0x1A, nr3x, sizeof nr3x);
    const uint8_t nr4x[] = {0xFF, 0x00, 0x00, 0xBF};
    memcpy(io + 0x20, nr4x, sizeof nr4x);
    const uint8_t nr5x[] = {0x77, 0xF3, 0xF1};
    memcpy(io + 0x24, nr5x, sizeof nr5x);
    io[0x46] = cgb ? 0x00 : 0xFF;
    if (cgb) {
        io[0x4D] = 0x7E;
        io[0x4F] = 0xFE;
        memset(io + 0x51, 0xFF, 5);
        io[0x56] = 0x3E;
        io[0x68] = 0xC0;
        io[0x6A] = 0xC0;
        io[0x70] = 0xF8;
    }
    io[GB_IO_IE] = 0x00;
}

// Clears pointer and size together, so that no later save or free can see the old block. Harmless
// when there is no RAM.
void free_cartridge_ram(GBContext* ctx) {
    free(ctx->eram);
    ctx->eram = nullptr;
    ctx->eram_size = 0;
}

}  // namespace

// Points to one shared constant that lives as long as the program; the caller must not free it.
const GBConfig* Quorvath_default_config(void) { return &kDefaultConfig; }

uint64_t gb_cartridge_ram_size(uint8_t mbc_type, uint8_t ram_size_code) {
    // Tested before the size code because the RAM sits inside the controller chip and the header
    // code does not describe it.
    if (mbc_type == 0x05 || mbc_type == 0x06) return 512;  // MBC2 built-in nibble RAM
    switch (ram_size_code) {
        case 1: return 2 * 1024;
        case 2: return 8 * 1024;
        case 3: return 32 * 1024;
        // The codes do not rise with size: 4 is 128 KiB while 5 is 64 KiB. Code 0 and unknown
        // codes mean no RAM.
        case 4: return 128 * 1024;
        case 5: return 64 * 1024;
        default: return 0;
    }
}

bool gb_mbc_has_battery(uint8_t mbc_type) {
    switch (mbc_type) {
        case 0x03: case 0x06: case 0x09: case 0x0D: case 0x0F: case 0x10:
        case 0x13: case 0x1B: case 0x1E: case 0x22: case 0xFF:
            return true;
        default:
            return false;
    }
}

// Recognizes an MBC1 cartridge holding several games by a second header logo at the start of bank
// 0x10: 0x10 * 0x4000 = 0x40000, plus the logo offset 0x104. It reads ctx->mbc_type, which must
// already be set from the current image.
bool gb_detect_mbc1_multicart(const GBContext* ctx) {
    if (!ctx || !ctx->rom) return false;
    if (ctx->mbc_type < 0x01 || ctx->mbc_type > 0x03) return false;
    // 0x40104 plus the 48 logo bytes ends at 0x40134, so the comparison stays inside the image.
    if (ctx->rom_size < 0x40134) return false;
    return memcmp(ctx->rom + 0x40104, kHeaderLogo, sizeof kHeaderLogo) == 0;
}

GBContext* gb_context_create(const GBConfig* config) {
    rizu_read_ppu_trace_environment();
    // Zeroed memory matters here: pointers not yet filled are null, which lets gb_context_destroy
    // clean up a half-built context.
    GBContext* ctx = static_cast<GBContext*>(calloc(1, sizeof(GBContext)));
    if (!ctx) return nullptr;
    // The config is copied, so the caller's struct may go away afterwards. With a null config only
    // these three fields are set and the rest stays zero, which is not the same as
    // Quorvath_default_config.
    if (config) {
        memcpy(&ctx->config, config, sizeof(GBConfig));
    } else {
        ctx->config.audio_enabled = 1;
        ctx->config.serial_enabled = 1;
        ctx->config.spare_value = 100;
    }
    if (ctx->config.model != GB_MODEL_CGB) ctx->config.cgb_compatibility_mode = 0;

    ctx->wram = static_cast<uint8_t*>(calloc(1, GB_WRAM_SIZE));
    ctx->vram = static_cast<uint8_t*>(calloc(1, GB_VRAM_SIZE));
    ctx->oam = static_cast<uint8_t*>(calloc(1, GB_OAM_SIZE));
    ctx->hram = static_cast<uint8_t*>(calloc(1, GB_HRAM_SIZE));
    ctx->io = static_cast<uint8_t*>(calloc(1, GB_IO_SIZE));
    if (!ctx->wram || !ctx->vram || !ctx->oam || !ctx->hram || !ctx->io) {
        gb_context_destroy(ctx);
        return nullptr;
    }

    // Unlike the memories above, a failed PPU allocation does not fail the creation; the reset and
    // gb_get_framebuffer test for a null ppu.
    ctx->ppu = static_cast<GBPPU*>(calloc(1, sizeof(GBPPU)));
    if (ctx->ppu) ppu_init(ctx->ppu);

    if (ctx->config.audio_enabled == 1) {
        ctx->apu = gb_audio_create();
        audio_stats_init();
    }

    memset(&ctx->rtc, 0, sizeof ctx->rtc);
    ctx->rtc.active = 1;

    // Needs the memories, PPU and APU in place, since it clears io and resets both units.
    gb_context_reset(ctx, true);

    if (rizu_trace_filename) {
        const std::string name = rizu_tagged_trace_name(rizu_trace_filename, rizu_trace_name_tag);
        ctx->entry_trace_file = fopen(name.c_str(), "w");
        if (ctx->entry_trace_file) {
            ctx->entry_trace_enabled = 1;
            fprintf(stderr, "[RIZU] Tracing entry points to %s\n", name.c_str());
        } else {
            // The run goes on without the trace, but not without a word.
            fprintf(stderr, "[RIZU] Could not open entry trace %s: %s\n", name.c_str(), strerror(errno));
        }
    }
    if (rizu_ppu_trace_filename) {
        const std::string name = rizu_tagged_trace_name(rizu_ppu_trace_filename, rizu_trace_name_tag);
        ctx->ppu_trace_file = fopen(name.c_str(), "w");
        if (ctx->ppu_trace_file)
            fprintf(stderr, "[RIZU] Tracing PPU state to %s (frames %llu-%llu)\n", name.c_str(),
                    static_cast<unsigned long long>(rizu_ppu_trace_start_frame),
                    static_cast<unsigned long long>(rizu_ppu_trace_end_frame));
    }
    return ctx;
}

void gb_context_destroy(GBContext* ctx) { gb_context_destroy_checked(ctx); }

// Frees everything the context owns and tells whether the battery save succeeded. True also covers
// the cases with nothing to save: a null context, no cartridge RAM, no save callback, or a save
// suppressed after rejected data.
bool gb_context_destroy_checked(GBContext* ctx) {
    if (!ctx) return true;
    rizu_port_detach(ctx);
    rizu_data_mod_unload(ctx);
    bool saved = true;
    // Must run while eram is still allocated. Data rejected at load is not overwritten by this
    // automatic save.
    if (ctx->eram && ctx->callbacks.save_battery_ram && !ctx->persistence_rejected) {
        saved = gb_context_save_ram(ctx);
    } else if (ctx->persistence_rejected) {
        fprintf(stderr,
                "[RIZU] Automatic persistence save suppressed because persisted data was rejected during load\n");
    }
    // fclose does not accept null, unlike free, so both files need the test.
    if (ctx->entry_trace_file) fclose(ctx->entry_trace_file);
    if (ctx->ppu_trace_file) fclose(ctx->ppu_trace_file);
    free(ctx->wram);
    free(ctx->vram);
    free(ctx->oam);
    free(ctx->hram);
    free(ctx->io);
    free(ctx->eram);
    free(ctx->ppu);
    gb_audio_destroy(ctx->apu);
    free(ctx->rom);
    free(ctx);
    return saved;
}

// Returns CPU, DMA, serial, banking and counters to their start values. The ROM, cartridge RAM,
// clock and the contents of WRAM, VRAM, OAM and HRAM are left as they are. With boot false, the
// CPU registers also keep their values and io stays all zero on entry to the PPU reset.
void gb_context_reset(GBContext* ctx, bool boot) {
    if (!ctx) return;
    if (ctx->apu) gb_audio_reset(ctx->apu);
    if (ctx->config.model != GB_MODEL_CGB) ctx->config.cgb_compatibility_mode = 0;

    ctx->ime = ctx->ime_pending = ctx->halted = ctx->stopped = 0;
    ctx->stop_mode_active = ctx->halt_bug = ctx->single_step = 0;
    ctx->cgb_double_speed = ctx->cgb_system_cycle_remainder = 0;
    ctx->dma = GBDmaState{};
    ctx->hdma = GBHdmaState{};
    ctx->pending_stall_cycles = 0;
    ctx->stall_in_progress = 0;
    ctx->audio_pending_cycles = ctx->audio_cycles_to_sample = 0;
    ctx->audio_span_div = 0;
    ctx->audio_span_odd = ctx->audio_span_double_speed = 0;
    ctx->serial_active = ctx->serial_fast = 0;
    ctx->serial_cycles_remaining = 0;
    ctx->lcd_off = 0;
    ctx->rtc_mode = 0;
    ctx->rtc_reg = 0;
    ctx->lcd_off_start_cycles = ctx->lcd_off_start_frame_cycles = 0;
    ctx->lcd_off_cycles = ctx->lcd_transitions = ctx->lcd_spans = ctx->last_lcd_off_span = 0;
    ctx->total_lcd_off_cycles = ctx->total_lcd_transitions = ctx->total_lcd_spans = 0;

    ctx->fallback_marker = 0;
    ctx->fallback_marker_bank = ctx->fallback_marker_pc = 0;
    ctx->frame_fallbacks = 0;
    ctx->total_fallbacks = 0;
    ctx->frame_first_fallback = ctx->frame_last_fallback = GBBankPc{};
    ctx->interpreter_entries = ctx->interpreter_instructions = ctx->interpreter_cycles = 0;
    ctx->frame_interpreter_instructions = ctx->frame_interpreter_cycles = 0;
    ctx->coverage_gap_present = ctx->coverage_gap_opcode = 0;
    ctx->coverage_gap_bank = ctx->coverage_gap_pc = 0;
    memset(ctx->hotspots, 0, sizeof ctx->hotspots);
    memset(ctx->fallback_sites, 0, sizeof ctx->fallback_sites);
    ctx->fallback_site_count = 0;
    ctx->dropped_fallback_sites = 0;
    ctx->completed_frames = 0;
    memset(ctx->perf_counters, 0, sizeof ctx->perf_counters);
    ctx->last_joypad = 0xFF;

    ctx->ram_enabled = 0;
    ctx->mbc_mode = 0;
    // The switchable ROM area starts at bank 1, since bank 0 is already mapped below it; the
    // switchable WRAM area likewise starts at 1.
    ctx->rom_bank_low = 1;
    ctx->rom_bank_upper = 0;
    ctx->rom_bank = 1;
    ctx->ram_bank = 0;
    ctx->wram_bank = 1;
    ctx->vram_bank = 0;

    // The order is fixed: clear io, lay the boot values over it, and only then reset the PPU,
    // which is handed the finished context.
    memset(ctx->io, 0, GB_IO_SIZE);
    if (boot) load_post_boot_state(ctx);
    if (ctx->ppu) ppu_reset(ctx->ppu, ctx);
}

// Copies the image, so the caller keeps ownership of bytes, which must not point into the image
// being replaced because that is freed first. False means a null context or no memory for the
// copy; an image too short for a header still counts as loaded.
bool gb_context_load_rom(GBContext* ctx, const uint8_t* bytes, size_t size) {
    if (!ctx) return false;
    rizu_data_mod_unload(ctx);
    free(ctx->rom);
    ctx->rom = nullptr;
    ctx->rom_size = 0;
    // malloc(0) may give null, which would look like a failure, so an empty image gets one byte
    // while rom_size stays 0.
    ctx->rom = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (!ctx->rom) return false;
    if (size) memcpy(ctx->rom, bytes, size);
    ctx->rom_size = size;

    memset(&ctx->rtc, 0, sizeof ctx->rtc);
    ctx->rtc.active = 1;

    if (size < kMinHeaderImage) {
        // No header: forget the previous cartridge so its RAM is never saved
        // under this image's name.
        ctx->mbc_type = 0;
        ctx->mbc1_multicart = 0;
        free_cartridge_ram(ctx);
        return true;
    }

    ctx->mbc_type = ctx->rom[0x147];
    // Depends on rom, rom_size and mbc_type, all of which are set by this point.
    ctx->mbc1_multicart = gb_detect_mbc1_multicart(ctx) ? 1 : 0;

    const uint64_t ram_size = gb_cartridge_ram_size(ctx->mbc_type, ctx->rom[0x149]);
    free_cartridge_ram(ctx);
    if (ram_size) {
        ctx->eram = static_cast<uint8_t*>(calloc(1, ram_size));
        // Without memory for the RAM the cartridge still loads, with eram null and eram_size 0,
        // and destruction then saves nothing.
        if (!ctx->eram) return true;
        ctx->eram_size = ram_size;
        printf("[RIZU] Allocated %zu bytes for External RAM\n", static_cast<size_t>(ram_size));
        // The buffer and its size are in place before the battery loads run; RAM without a battery
        // starts as zeros.
        if (gb_mbc_has_battery(ctx->mbc_type)) {
            gb_context_try_load_battery_ram(ctx);
            gb_context_try_load_rtc(ctx);
        }
    }
    return true;
}

// Sets the name that gb_context_get_save_id gives in preference to the ROM title; null or empty
// text clears it. The old name is wiped first, so text must not point into ctx->save_id.
void gb_context_set_save_id(GBContext* ctx, const char* text) {
    if (!ctx) return;
    memset(ctx->save_id, 0, sizeof ctx->save_id);
    // Longer text is cut to leave one byte, and the zero fill above then serves as the terminator.
    if (text && *text) memcpy(ctx->save_id, text, strnlen(text, sizeof ctx->save_id - 1));
}

void gb_context_get_rom_title(const GBContext* ctx, char out[17]) {
    memset(out, 0, 17);
    // 0x144 is one past the last title byte at 0x143.
    if (ctx && ctx->rom && ctx->rom_size >= 0x144) {
        for (int i = 0; i < 16; ++i) {
            const uint8_t ch = ctx->rom[0x134 + i];
            // A byte outside printable ASCII becomes a terminator, so a CGB flag of 0x80 in the
            // last title byte does not show up in the name.
            out[i] = (ch >= 0x20 && ch <= 0x7E) ? static_cast<char>(ch) : '\0';
        }
    }
    if (out[0] == '\0') {
        // Characters may follow a leading terminator, so the buffer is cleared again before the
        // fallback name goes in.
        memset(out, 0, 17);
        strcpy(out, "UNKNOWN_GAME");
    }
}

void gb_context_get_save_id(const GBContext* ctx, char out[64]) {
    memset(out, 0, 64);
    if (!ctx) return;
    if (ctx->save_id[0]) {
        memcpy(out, ctx->save_id, strnlen(ctx->save_id, 63));
    } else {
        char title[17];
        gb_context_get_rom_title(ctx, title);
        memcpy(out, title, strnlen(title, 16));
    }
}

void gb_set_platform_callbacks(GBContext* ctx, const GBPlatformCallbacks* table) {
    if (!ctx || !table) return;
    // Must be read before the table is replaced. A host may install its callbacks after loading
    // the ROM, so the first table that brings a loader triggers the battery loads; swapping one
    // loader for another does not, which leaves the RAM in use alone.
    const bool loader_was_empty = ctx->callbacks.load_battery_ram == nullptr;
    ctx->callbacks = *table;
    if (loader_was_empty && ctx->callbacks.load_battery_ram) {
        gb_context_try_load_battery_ram(ctx);
        gb_context_try_load_rtc(ctx);
    }
}

const uint32_t* gb_get_framebuffer(GBContext* ctx) {
    if (!ctx || !ctx->ppu) return nullptr;
    return ppu_get_framebuffer(ctx->ppu);
}

void gb_audio_callback(GBContext* ctx, int16_t left, int16_t right) {
    // Without a callback the sample is dropped.
    if (ctx && ctx->callbacks.audio_sample) ctx->callbacks.audio_sample(ctx, left, right);
}
