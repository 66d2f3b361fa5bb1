// Save-state files: a header naming the ROM and the memory layout, the core
// record, every guest memory, the PPU record and the APU block, written and
// read whole.
#include "state/save_state.h"

#include <bit>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "apu/apu.h"
#include "gb.h"
#include "ppu/ppu.h"
#include "os/file_replace.h"
#include "os/regular_file.h"
#include "tick_inline.h"

// The configuration, the PPU record and the APU block go to the file as
// they lie in memory.
static_assert(std::endian::native == std::endian::little, "raw records are little-endian in the file");

namespace {

// Turns a whole machine into one file and back. Saving writes a header, a core record with fixed
// byte offsets, the memory blocks, then the PPU and APU blocks if the machine has them. Loading
// rebuilds the expected header values from the running machine, refuses a file that differs, reads
// all the rest into a buffer and checks it before the first byte of the machine changes. Both
// directions take the block order from memory_blocks, and the capture and restore functions must
// agree on each offset. The ROM itself is not stored, only its size and hash.
constexpr uint64_t kFnvPrime = 0x100000001B3ull;
// This system's own start value ("Quorvath" in ASCII), so hashes of other
// tools never match by accident.
constexpr uint64_t kRomHashStart = 0x51756F7276617468ull;

constexpr uint32_t kPpuRecordSize = 161520;
// Byte offsets into the core record. They are named where more than one function or a layout check
// needs them; the capture and restore functions write the other offsets as plain numbers, which
// have to be changed in both together.
constexpr size_t kConfigAt = 32;
constexpr size_t kSaveIdAt = 288;
constexpr size_t kHotspotsAt = 608;
constexpr size_t kHotspotSize = 40;
constexpr size_t kCompletedFramesAt = 1248;
constexpr size_t kRtcLastTimeAt = 440;
constexpr size_t kCyclesAt = 456;
constexpr size_t kLastSyncCyclesAt = 476;

constexpr uint64_t kRtcCyclesPerSecond = 0x400000;  // the clock file keeps less than this
// 154 lines of 456 dots each, the length of one full LCD frame; lines are numbered 0 to 153.
constexpr uint32_t kFrameDots = 70224;
constexpr uint8_t kLastLine = 153;

// The PPU is written as it lies in memory, so a field added to GBPPU changes the file format. This
// stops the build when the size moves; a reordering that keeps the size gets past it.
static_assert(sizeof(GBPPU) == kPpuRecordSize, "the PPU record is a file block");
static_assert(sizeof(GBConfig) == kSaveIdAt - kConfigAt, "the configuration fills its record field");
static_assert(sizeof(GBContext::save_id) == 64, "the save id is a 64-byte field");
static_assert(sizeof(GBInterpreterHotspot) == kHotspotSize);
// The hotspot table has to end exactly where the frame counter begins: 608 + 16 * 40 = 1248. A
// different number of hotspots moves everything after it and fails here.
static_assert(kHotspotsAt + GB_HOTSPOT_COUNT * kHotspotSize == kCompletedFramesAt);
static_assert(kCompletedFramesAt + 8 == GB_CORE_STATE_RECORD_SIZE);

// The put and get helpers work byte by byte, so a field may sit at an unaligned offset. They do no
// bounds check: the caller keeps at plus the width inside the record.
void put16(uint8_t* r, size_t at, uint16_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* r, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(uint8_t* r, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t get16(const uint8_t* r, size_t at) { return static_cast<uint16_t>(r[at] | (r[at + 1] << 8)); }
uint32_t get32(const uint8_t* r, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | r[at + i];
    return v;
}
uint64_t get64(const uint8_t* r, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | r[at + i];
    return v;
}

// The sizes let a load find every block without guessing and tell whether the file fits this
// machine. The struct itself never goes to the file: encode_header and decode_header place each
// field, so compiler padding does not matter.
struct StateHeader {
    uint32_t magic;
    uint32_t version;
    uint64_t rom_hash;
    uint32_t rom_size;
    uint32_t eram_size;
    uint32_t wram_size;
    uint32_t vram_size;
    uint32_t oam_size;
    uint32_t hram_size;
    uint32_t io_size;
    uint32_t ppu_size;
    uint32_t apu_size;
};

// Describes the running machine. A size of 0 stands for an absent PPU or APU, so a state taken
// with one is refused by a machine without it, and the other way round. The hash walks the whole
// ROM on each call.
StateHeader header_for(const GBContext* ctx) {
    StateHeader h{};
    h.magic = GB_SAVE_STATE_MAGIC;
    h.version = GB_SAVE_STATE_VERSION;
    h.rom_hash = rizu_rom_identity_hash(ctx->rom, ctx->rom_size);
    h.rom_size = static_cast<uint32_t>(ctx->rom_size);
    h.eram_size = static_cast<uint32_t>(ctx->eram_size);
    h.wram_size = GB_WRAM_SIZE;
    h.vram_size = GB_VRAM_SIZE;
    h.oam_size = GB_OAM_SIZE;
    h.hram_size = GB_HRAM_SIZE;
    h.io_size = GB_IO_SIZE;
    h.ppu_size = ctx->ppu ? kPpuRecordSize : 0;
    h.apu_size = ctx->apu ? static_cast<uint32_t>(gb_audio_state_size()) : 0;
    return h;
}

void encode_header(const StateHeader& h, uint8_t out[GB_SAVE_STATE_HEADER_SIZE]) {
    // The named fields end at byte 52; whatever the header has beyond that is written as zero
    // instead of leftover stack bytes.
    memset(out, 0, GB_SAVE_STATE_HEADER_SIZE);
    put32(out, 0, h.magic);
    put32(out, 4, h.version);
    put64(out, 8, h.rom_hash);
    put32(out, 16, h.rom_size);
    put32(out, 20, h.eram_size);
    put32(out, 24, h.wram_size);
    put32(out, 28, h.vram_size);
    put32(out, 32, h.oam_size);
    put32(out, 36, h.hram_size);
    put32(out, 40, h.io_size);
    put32(out, 44, h.ppu_size);
    put32(out, 48, h.apu_size);
}

// Only unpacks, at the same offsets as encode_header. gb_context_load_state_file compares the
// values with its own machine before it relies on any of them.
StateHeader decode_header(const uint8_t in[GB_SAVE_STATE_HEADER_SIZE]) {
    StateHeader h{};
    h.magic = get32(in, 0);
    h.version = get32(in, 4);
    h.rom_hash = get64(in, 8);
    h.rom_size = get32(in, 16);
    h.eram_size = get32(in, 20);
    h.wram_size = get32(in, 24);
    h.vram_size = get32(in, 28);
    h.oam_size = get32(in, 32);
    h.hram_size = get32(in, 36);
    h.io_size = get32(in, 40);
    h.ppu_size = get32(in, 44);
    h.apu_size = get32(in, 48);
    return h;
}

// Values no running machine holds, each of which would hang the next run
// (a PPU mode without a state machine never ends a frame, a clock count
// beyond a second is worked off one second at a time, a PPU far behind the
// CPU is caught up in one go). Gives false with the reason in `why`.
bool reachable_state(const GBCoreStateRecord& core, const uint8_t* ppu, char* why, size_t size) {
    const uint8_t* r = core.bytes;
    // Runs on the raw record, before the restore, so the machine is still untouched when a value
    // is refused. A running clock keeps this count below one second because gb_rtc_tick takes off
    // each full second.
    const uint64_t clock = get64(r, kRtcLastTimeAt);
    if (clock >= kRtcCyclesPerSecond) {
        snprintf(why, size, "clock sub-second count %llu", static_cast<unsigned long long>(clock));
        return false;
    }
    // Unsigned subtraction gives the right distance even after the 32-bit counter has wrapped:
    // cycles 0x10 with a last sync at 0xFFFFFFF0 is 0x20 dots. A last sync ahead of cycles turns
    // into a huge lag and is refused by the same test.
    const uint32_t lag = get32(r, kCyclesAt) - get32(r, kLastSyncCyclesAt);
    if (lag > kFrameDots) {
        snprintf(why, size, "PPU %u dots behind", lag);
        return false;
    }
    if (!ppu) return true;
    // The block is a byte copy of GBPPU, so offsetof finds the fields in it without casting the
    // unaligned buffer to the struct.
    const uint32_t mode = get32(ppu, offsetof(GBPPU, mode));
    const uint8_t ly = ppu[offsetof(GBPPU, ly)], line = ppu[offsetof(GBPPU, line)];
    // Exactly one message is written, for the first value out of range; when all three pass, the
    // last branch returns true and why stays unset.
    if (mode > 3) snprintf(why, size, "PPU mode %u", mode);
    else if (ly > kLastLine) snprintf(why, size, "LY %u", ly);
    else if (line > kLastLine) snprintf(why, size, "PPU line %u", line);
    else return true;
    return false;
}

// Everything the state needs to exist before it can be taken or put back.
bool has_machine(const GBContext* ctx) {
    return ctx && ctx->rom && ctx->rom_size != 0 && ctx->wram && ctx->vram && ctx->oam && ctx->hram && ctx->io;
}

// The memory blocks after the core record, in file order.
struct MemoryBlock {
    // Points into the live machine and owns nothing. Saving reads through it, loading writes
    // through it.
    uint8_t* data;
    size_t size;
};

// Fills out and returns how many entries are used: 5 without cartridge RAM, 6 with it. Changing
// the order or adding a block changes the file format, and the callers' arrays hold just 6
// entries.
size_t memory_blocks(GBContext* ctx, MemoryBlock out[6]) {
    size_t n = 0;
    if (ctx->eram_size != 0) out[n++] = {ctx->eram, static_cast<size_t>(ctx->eram_size)};
    out[n++] = {ctx->wram, GB_WRAM_SIZE};
    out[n++] = {ctx->vram, GB_VRAM_SIZE};
    out[n++] = {ctx->oam, GB_OAM_SIZE};
    out[n++] = {ctx->hram, GB_HRAM_SIZE};
    out[n++] = {ctx->io, GB_IO_SIZE};
    return n;
}

}  // namespace

// FNV-1a with its own start value: xor the byte in first, then multiply, wrapping at 64 bits.
// Because each step depends on the last, swapped bytes give another hash. Changing the start value
// or the order of the two steps makes every existing state fail the ROM check.
uint64_t rizu_rom_identity_hash(const uint8_t* rom, uint64_t size) {
    uint64_t hash = kRomHashStart;
    for (uint64_t i = 0; i < size; ++i) {
        hash ^= rom[i];
        hash *= kFnvPrime;
    }
    return hash;
}

// Copies field by field to fixed offsets, so members of GBContext can be moved without touching
// the file format. The record is zeroed first, which makes the gaps between fields, such as byte
// 387, come out the same each time. Nothing in the context changes. A new field needs a free
// offset and the matching line in rizu_restore_core_state.
void rizu_capture_core_state(const GBContext* c, GBCoreStateRecord* record) {
    uint8_t* r = record->bytes;
    memset(r, 0, sizeof record->bytes);
    put16(r, 0, c->af);
    put16(r, 2, c->bc);
    put16(r, 4, c->de);
    put16(r, 6, c->hl);
    put16(r, 8, c->sp);
    put16(r, 10, c->pc);
    r[12] = c->f_z;
    r[13] = c->f_n;
    r[14] = c->f_h;
    r[15] = c->f_c;
    r[16] = c->ime;
    r[17] = c->ime_pending;
    r[18] = c->halted;
    r[19] = c->stopped;
    r[20] = c->stop_mode_active;
    r[21] = c->halt_bug;
    r[22] = c->single_step;
    r[23] = c->cgb_double_speed;
    r[24] = c->cgb_system_cycle_remainder;
    memcpy(r + kConfigAt, &c->config, sizeof c->config);
    // A machine that has loaded a state passes on the id from that file, not its own, so saving
    // again keeps the id the state came with.
    const char* id = c->state_save_id_loaded ? c->state_save_id : c->save_id;
    // At most 63 bytes are copied, so the zeroed record always leaves a terminator in the 64-byte
    // field.
    memcpy(r + kSaveIdAt, id, strnlen(id, sizeof c->save_id - 1));

    put16(r, 352, c->rom_bank);
    r[354] = c->ram_bank;
    r[355] = c->wram_bank;
    r[356] = c->vram_bank;
    r[357] = c->mbc_type;
    r[358] = c->ram_enabled;
    r[359] = c->mbc_mode;
    r[360] = c->rom_bank_low;
    r[361] = c->rom_bank_upper;
    r[362] = c->mbc1_multicart;
    r[363] = c->rtc_mode;
    r[364] = c->rtc_reg;
    r[365] = c->last_joypad;
    r[366] = c->fallback_marker;
    put16(r, 368, c->fallback_marker_bank);
    r[370] = c->coverage_gap_present;
    r[371] = c->coverage_gap_opcode;
    put16(r, 372, c->coverage_gap_bank);
    put16(r, 374, c->frame_first_fallback.bank);
    put16(r, 376, c->frame_last_fallback.bank);
    put16(r, 378, c->fallback_marker_pc);
    put16(r, 380, c->frame_first_fallback.pc);
    put16(r, 382, c->frame_last_fallback.pc);

    // The guest's divider and timer state, then DMA, stalls and serial. Transfers under way are
    // stored with their progress, so a state taken in the middle of one carries on from the same
    // step.
    put16(r, 384, c->div_counter);
    r[386] = c->timer_reload_state;
    r[388] = c->dma.active;
    r[389] = c->dma.starting;
    r[390] = c->dma.source_high;
    r[391] = c->dma.active_source_high;
    r[392] = c->dma.progress;
    put16(r, 394, c->dma.cycles_remaining);
    r[396] = c->dma.start_delay;
    put16(r, 398, c->hdma.source);
    put16(r, 400, c->hdma.dest);
    r[402] = c->hdma.blocks_remaining;
    r[403] = c->hdma.active;
    r[404] = c->hdma.hblank_mode;
    put16(r, 406, c->pending_stall_cycles);
    r[408] = c->stall_in_progress;
    r[412] = c->serial_active;
    r[413] = c->serial_fast;
    put32(r, 416, c->serial_cycles_remaining);

    r[424] = c->rtc.s;
    r[425] = c->rtc.m;
    r[426] = c->rtc.h;
    r[427] = c->rtc.dl;
    r[428] = c->rtc.dh;
    r[429] = c->rtc.latched_s;
    r[430] = c->rtc.latched_m;
    r[431] = c->rtc.latched_h;
    r[432] = c->rtc.latched_dl;
    r[433] = c->rtc.latched_dh;
    r[434] = c->rtc.latch_state;
    put64(r, kRtcLastTimeAt, c->rtc.last_time);
    r[448] = c->rtc.active;

    // cycles and last_sync_cycles belong together: their difference is the PPU's lag, which
    // reachable_state checks on load. Restoring one without the other would make the PPU skip or
    // repeat dots.
    put32(r, kCyclesAt, c->cycles);
    put64(r, 464, c->total_cycles);
    put32(r, 472, c->frame_cycles);
    put32(r, kLastSyncCyclesAt, c->last_sync_cycles);
    put32(r, 480, c->run_budget);
    put32(r, 484, c->run_budget_start);
    r[488] = c->frame_done;
    r[489] = c->lcd_off;
    put32(r, 492, c->lcd_off_start_cycles);
    put32(r, 496, c->lcd_off_start_frame_cycles);
    put32(r, 500, c->lcd_off_cycles);
    put32(r, 504, c->lcd_transitions);
    put32(r, 508, c->lcd_spans);
    put32(r, 512, c->last_lcd_off_span);
    put64(r, 520, c->total_lcd_off_cycles);
    put64(r, 528, c->total_lcd_transitions);
    put64(r, 536, c->total_lcd_spans);
    put32(r, 544, c->frame_fallbacks);
    put64(r, 552, c->total_fallbacks);
    put64(r, 560, c->interpreter_entries);
    put64(r, 568, c->interpreter_instructions);
    put64(r, 576, c->interpreter_cycles);
    put64(r, 584, c->frame_interpreter_instructions);
    put64(r, 592, c->frame_interpreter_cycles);
    put16(r, 600, c->coverage_gap_pc);

    for (size_t i = 0; i < GB_HOTSPOT_COUNT; ++i) {
        const GBInterpreterHotspot& s = c->hotspots[i];
        const size_t at = kHotspotsAt + i * kHotspotSize;
        r[at] = s.used;
        // The pad fields are stored as well, so a hotspot entry survives a round trip with all its
        // members unchanged.
        r[at + 1] = s.pad0;
        put16(r, at + 2, s.bank);
        put16(r, at + 4, s.pc);
        put16(r, at + 6, s.pad1);
        put64(r, at + 8, s.entries);
        put64(r, at + 16, s.instructions);
        put64(r, at + 24, s.cycles);
        put64(r, at + 32, s.last_frame);
    }
    put64(r, kCompletedFramesAt, c->completed_frames);
}

// The mirror of rizu_capture_core_state, offset for offset. It checks nothing and cannot fail, so
// the record must have passed reachable_state first. Guest memory, the PPU and the APU are not
// part of it; the caller restores those.
void rizu_restore_core_state(GBContext* c, const GBCoreStateRecord* record) {
    const uint8_t* r = record->bytes;
    c->af = get16(r, 0);
    c->bc = get16(r, 2);
    c->de = get16(r, 4);
    c->hl = get16(r, 6);
    c->sp = get16(r, 8);
    c->pc = get16(r, 10);
    c->f_z = r[12];
    c->f_n = r[13];
    c->f_h = r[14];
    c->f_c = r[15];
    c->ime = r[16];
    c->ime_pending = r[17];
    c->halted = r[18];
    c->stopped = r[19];
    c->stop_mode_active = r[20];
    c->halt_bug = r[21];
    c->single_step = r[22];
    c->cgb_double_speed = r[23];
    c->cgb_system_cycle_remainder = r[24];
    // Replaces the whole running configuration with the one the state was taken under, not just
    // the parts the guest can see.
    memcpy(&c->config, r + kConfigAt, sizeof c->config);
    // The battery and slot files keep the name the machine was started with:
    // the file's id only goes on into the states saved from here.
    memcpy(c->state_save_id, r + kSaveIdAt, sizeof c->state_save_id);
    // The 64 bytes come from a file and need not hold a terminator, while the next capture reads
    // them as a string.
    c->state_save_id[sizeof c->state_save_id - 1] = '\0';
    // From here on captures take state_save_id instead of save_id, even when the loaded id is
    // empty.
    c->state_save_id_loaded = 1;

    c->rom_bank = get16(r, 352);
    c->ram_bank = r[354];
    c->wram_bank = r[355];
    c->vram_bank = r[356];
    c->mbc_type = r[357];
    c->ram_enabled = r[358];
    c->mbc_mode = r[359];
    c->rom_bank_low = r[360];
    c->rom_bank_upper = r[361];
    c->mbc1_multicart = r[362];
    c->rtc_mode = r[363];
    c->rtc_reg = r[364];
    c->last_joypad = r[365];
    c->fallback_marker = r[366];
    c->fallback_marker_bank = get16(r, 368);
    c->coverage_gap_present = r[370];
    c->coverage_gap_opcode = r[371];
    c->coverage_gap_bank = get16(r, 372);
    c->frame_first_fallback.bank = get16(r, 374);
    c->frame_last_fallback.bank = get16(r, 376);
    c->fallback_marker_pc = get16(r, 378);
    c->frame_first_fallback.pc = get16(r, 380);
    c->frame_last_fallback.pc = get16(r, 382);

    c->div_counter = get16(r, 384);
    c->timer_reload_state = r[386];
    c->dma.active = r[388];
    c->dma.starting = r[389];
    c->dma.source_high = r[390];
    c->dma.active_source_high = r[391];
    c->dma.progress = r[392];
    c->dma.cycles_remaining = get16(r, 394);
    c->dma.start_delay = r[396];
    c->hdma.source = get16(r, 398);
    c->hdma.dest = get16(r, 400);
    c->hdma.blocks_remaining = r[402];
    c->hdma.active = r[403];
    c->hdma.hblank_mode = r[404];
    c->pending_stall_cycles = get16(r, 406);
    c->stall_in_progress = r[408];
    c->serial_active = r[412];
    c->serial_fast = r[413];
    c->serial_cycles_remaining = get32(r, 416);

    c->rtc.s = r[424];
    c->rtc.m = r[425];
    c->rtc.h = r[426];
    c->rtc.dl = r[427];
    c->rtc.dh = r[428];
    c->rtc.latched_s = r[429];
    c->rtc.latched_m = r[430];
    c->rtc.latched_h = r[431];
    c->rtc.latched_dl = r[432];
    c->rtc.latched_dh = r[433];
    c->rtc.latch_state = r[434];
    c->rtc.last_time = get64(r, kRtcLastTimeAt);
    c->rtc.active = r[448];

    c->cycles = get32(r, kCyclesAt);
    c->total_cycles = get64(r, 464);
    c->frame_cycles = get32(r, 472);
    c->last_sync_cycles = get32(r, kLastSyncCyclesAt);
    c->run_budget = get32(r, 480);
    c->run_budget_start = get32(r, 484);
    c->frame_done = r[488];
    c->lcd_off = r[489];
    c->lcd_off_start_cycles = get32(r, 492);
    c->lcd_off_start_frame_cycles = get32(r, 496);
    c->lcd_off_cycles = get32(r, 500);
    c->lcd_transitions = get32(r, 504);
    c->lcd_spans = get32(r, 508);
    c->last_lcd_off_span = get32(r, 512);
    c->total_lcd_off_cycles = get64(r, 520);
    c->total_lcd_transitions = get64(r, 528);
    c->total_lcd_spans = get64(r, 536);
    c->frame_fallbacks = get32(r, 544);
    c->total_fallbacks = get64(r, 552);
    c->interpreter_entries = get64(r, 560);
    c->interpreter_instructions = get64(r, 568);
    c->interpreter_cycles = get64(r, 576);
    c->frame_interpreter_instructions = get64(r, 584);
    c->frame_interpreter_cycles = get64(r, 592);
    c->coverage_gap_pc = get16(r, 600);

    for (size_t i = 0; i < GB_HOTSPOT_COUNT; ++i) {
        GBInterpreterHotspot& s = c->hotspots[i];
        const size_t at = kHotspotsAt + i * kHotspotSize;
        s.used = r[at];
        s.pad0 = r[at + 1];
        s.bank = get16(r, at + 2);
        s.pc = get16(r, at + 4);
        s.pad1 = get16(r, at + 6);
        s.entries = get64(r, at + 8);
        s.instructions = get64(r, at + 16);
        s.cycles = get64(r, at + 24);
        s.last_frame = get64(r, at + 32);
    }
    c->completed_frames = get64(r, kCompletedFramesAt);
}

bool gb_context_save_state_file(GBContext* ctx, const char* path) {
    // An empty path is refused along with a null one, before any file is created.
    if (!has_machine(ctx) || !path || !*path) return false;
    // The deferred sound span is emptied first, so the APU block is current.
    rizu_audio_sync(ctx);

    // Written beside the target and moved over it once complete, so a failed
    // save never costs the state already there.
    GBReplaceStream out;
    if (!os_replace_begin(&out, path, ".tmp")) {
        fprintf(stderr, "[RIZU] Failed to open savestate for writing: %s (%s)\n", path, strerror(out.error));
        return false;
    }

    uint8_t header[GB_SAVE_STATE_HEADER_SIZE];
    // Taken once and used for the rest of the save, so the APU size in the header is also the size
    // allocated and written below.
    const StateHeader h = header_for(ctx);
    encode_header(h, header);
    GBCoreStateRecord core;
    rizu_capture_core_state(ctx, &core);
    uint8_t* apu_block = nullptr;
    if (ctx->apu) {
        apu_block = static_cast<uint8_t*>(malloc(h.apu_size));
        // This can fail after the temporary file has been opened, so the stream has to be
        // abandoned as well as the buffer freed. free accepts the null pointer left by a failed
        // malloc.
        if (!apu_block || !gb_audio_save_state(ctx->apu, apu_block, h.apu_size)) {
            free(apu_block);
            os_replace_abandon(&out);
            fprintf(stderr, "[RIZU] Failed to serialize APU state for savestate: %s\n", path);
            return false;
        }
    }

    bool ok = os_replace_write(&out, header, sizeof header) && os_replace_write(&out, core.bytes, sizeof core.bytes);
    MemoryBlock blocks[6];
    const size_t count = memory_blocks(ctx, blocks);
    // ok is tested before each write, so the first failure skips all that follow and out.error
    // still describes it.
    for (size_t i = 0; ok && i < count; ++i) ok = os_replace_write(&out, blocks[i].data, blocks[i].size);
    // The PPU comes before the APU. The loader finds both by counting back from the end of the
    // data, so the order is part of the format.
    if (ok && ctx->ppu) ok = os_replace_write(&out, ctx->ppu, sizeof(GBPPU));
    if (ok && apu_block) ok = os_replace_write(&out, apu_block, h.apu_size);
    free(apu_block);

    if (!ok) {
        // Copied before the stream is given up, so the message reports the failed write and not
        // something that happened during cleanup.
        const int error = out.error;
        os_replace_abandon(&out);
        fprintf(stderr, "[RIZU] Failed to write savestate: %s (%s)\n", path, strerror(error));
        return false;
    }
    // Until this succeeds the target path still holds the previous state, if there was one.
    // Success is therefore reported after the commit, not after the last write.
    const GBReplaceResult committed = os_replace_commit(&out);
    if (committed.status != GB_REPLACE_OK) {
        fprintf(stderr, "[RIZU] Failed to write savestate: %s (%s)\n", path, strerror(committed.error));
        return false;
    }
    printf("[RIZU] Saved state to %s\n", path);
    return true;
}

bool gb_context_load_state_file(GBContext* ctx, const char* path) {
    if (!has_machine(ctx) || !path || !*path) return false;
    FILE* in = nullptr;
    if (os_open_regular_file(path, &in) != GB_OPEN_OK) {
        fprintf(stderr, "[RIZU] Failed to open savestate for reading: %s\n", path);
        return false;
    }
    // Closes the file and reports in one step, for use while in is still open. The format must
    // hold exactly one %s, which receives the path.
    auto refuse = [&](const char* format) {
        fclose(in);
        fprintf(stderr, format, path);
        return false;
    };

    uint8_t raw[GB_SAVE_STATE_HEADER_SIZE];
    if (fread(raw, 1, sizeof raw, in) != sizeof raw) return refuse("[RIZU] Failed to read savestate header: %s\n");
    const StateHeader h = decode_header(raw);
    // Magic comes first and version second, because the other header fields have a known meaning
    // only once both match.
    if (h.magic != GB_SAVE_STATE_MAGIC) return refuse("[RIZU] Savestate has invalid magic: %s\n");
    if (h.version != GB_SAVE_STATE_VERSION) {
        fclose(in);
        fprintf(stderr, "[RIZU] Savestate version mismatch for %s (got %u, expected %u)\n", path, h.version,
                static_cast<unsigned>(GB_SAVE_STATE_VERSION));
        return false;
    }
    // The size is compared first, so a file for a ROM of another size is refused without hashing
    // the whole image.
    if (h.rom_size != static_cast<uint32_t>(ctx->rom_size) || h.rom_hash != rizu_rom_identity_hash(ctx->rom, ctx->rom_size))
        return refuse("[RIZU] Savestate ROM mismatch for %s\n");
    // Every size has to be equal, not merely large enough. The blocks are copied straight into the
    // machine's own buffers, and a larger one would run past the end.
    if (h.eram_size != ctx->eram_size || h.wram_size != GB_WRAM_SIZE || h.vram_size != GB_VRAM_SIZE ||
        h.oam_size != GB_OAM_SIZE || h.hram_size != GB_HRAM_SIZE || h.io_size != GB_IO_SIZE)
        return refuse("[RIZU] Savestate memory layout mismatch for %s\n");
    if (h.ppu_size != (ctx->ppu ? kPpuRecordSize : 0)) return refuse("[RIZU] Savestate PPU layout mismatch for %s\n");
    if (h.apu_size != (ctx->apu ? gb_audio_state_size() : 0))
        return refuse("[RIZU] Savestate APU layout mismatch for %s\n");

    GBCoreStateRecord core;
    if (fread(core.bytes, 1, sizeof core.bytes, in) != sizeof core.bytes)
        return refuse("[RIZU] Failed to load savestate data: %s\n");

    // Every size below was checked against the context above.
    MemoryBlock blocks[6];
    const size_t count = memory_blocks(ctx, blocks);
    // The sum comes from sizes already matched to this machine, so a damaged header cannot ask for
    // an arbitrary allocation.
    size_t payload = static_cast<size_t>(h.ppu_size) + h.apu_size;
    for (size_t i = 0; i < count; ++i) payload += blocks[i].size;
    uint8_t* data = static_cast<uint8_t*>(malloc(payload));
    // Everything is read in one go before anything is applied, so a file cut short is refused with
    // the machine unchanged.
    if (!data || fread(data, 1, payload, in) != payload) {
        free(data);
        return refuse("[RIZU] Failed to load savestate data: %s\n");
    }
    fclose(in);

    // Both are found from the end: with B bytes of memory blocks the PPU starts at B and the APU
    // at B + ppu_size. With a size of 0 the pointer is still computed but not read.
    const uint8_t* ppu_block = data + (payload - h.apu_size - h.ppu_size);
    const uint8_t* apu_block = data + (payload - h.apu_size);
    char why[64];
    // The file is closed by now, so the refusals from here on free the buffer and report by
    // themselves; calling refuse would close it a second time.
    if (!reachable_state(core, h.ppu_size ? ppu_block : nullptr, why, sizeof why)) {
        free(data);
        fprintf(stderr, "[RIZU] Savestate holds an impossible machine state for %s (%s)\n", path, why);
        return false;
    }

    // The APU block is checked in a scratch record first, so a refusal
    // leaves the whole machine as it was.
    GBAudio audio;
    if (ctx->apu && !gb_audio_load_state(&audio, apu_block, h.apu_size)) {
        free(data);
        fprintf(stderr, "[RIZU] Failed to restore APU state from savestate: %s\n", path);
        return false;
    }

    // Nothing after this point can fail. That is why all checks come before it: the machine goes
    // from the old state to the new one without a half-loaded result.
    const uint8_t* from = data;
    for (size_t i = 0; i < count; ++i) {
        memcpy(blocks[i].data, from, blocks[i].size);
        from += blocks[i].size;
    }
    if (ctx->ppu) memcpy(ctx->ppu, ppu_block, sizeof(GBPPU));
    // Copies the record that was checked above into the existing object, so ctx->apu itself keeps
    // its address.
    if (ctx->apu) *ctx->apu = audio;
    free(data);
    rizu_restore_core_state(ctx, &core);

    // The state was taken with no sound pending: the next span opens afresh.
    ctx->audio_pending_cycles = 0;
    // Pending sound from before the load belongs to the old timeline and would otherwise be played
    // into the new one.
    ctx->audio_cycles_to_sample = 0;
    // The span's start values are taken from the restored divider and speed, so these lines must
    // stay after rizu_restore_core_state.
    ctx->audio_span_div = ctx->div_counter;
    ctx->audio_span_odd = ctx->cgb_system_cycle_remainder & 1;
    ctx->audio_span_double_speed = ctx->cgb_double_speed ? 1 : 0;
    // The quick tick's reach belongs to the machine before the load.
    gb_close_quick_reach(ctx);

    printf("[RIZU] Loaded state from %s\n", path);
    return true;
}
