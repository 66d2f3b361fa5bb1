// Save-state files: block sizes and places, the header, the core record's
// layout, round trips, every refusal of the reader (each leaving the machine
// untouched), hostile bank numbers, and failed writes that keep the old file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>

#include "apu/apu.h"
#include "data_mod_builder.h"
#include "mods/data_mod.h"
#include "port_harness.h"
#include "ppu/ppu.h"
#include "state/save_state.h"
#include "state_bytes.h"
#include "test_state_machine.h"

using namespace statetest;

namespace {

// The last nine 32-bit words of the header, from byte 20 on, are block sizes: 20 + 9 * 4 = 56.
constexpr size_t kHeader = 56;
// The last field of the record is completed_frames, eight bytes at 1248, which gives 1256.
// Together with the header, the cartridge RAM therefore starts at byte 1312.
constexpr size_t kCore = 1256;
// WRAM, VRAM, OAM, HRAM and IO in file order, 49568 bytes in all. Cartridge RAM is left out
// because its size depends on the cartridge.
constexpr size_t kFixedMemories = 0x8000 + 0x4000 + 0xA0 + 0x7F + 0x81;
constexpr size_t kPpu = 161520;
constexpr size_t kApu = 192;

// Only the top byte needs the cast: shifted as an int, a value of 0x80 or more would run into the
// sign bit. The caller makes sure that four bytes exist at the offset.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// The inverse of le32; it changes bytes in place and does not grow the vector.
void set_le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The context record itself and everything it owns, byte for byte: a
// refused load must leave all of it as it was.
std::vector<uint8_t> whole_machine(const GBContext* c) {
    // The raw record includes pointers, so two results can be compared only when they come from
    // the same context.
    std::vector<uint8_t> s(reinterpret_cast<const uint8_t*>(c), reinterpret_cast<const uint8_t*>(c) + sizeof *c);
    std::vector<uint8_t> rest = state_of(c);
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// A machine that has run a little, so that most of its state is not the
// post-boot one.
struct Fixture {
    // The order of the members matters: kind is needed to build the ROM and both are needed to
    // build the context. On destruction the context goes first, while the ROM bytes still exist.
    MachineKind kind;
    std::vector<uint8_t> rom;
    ContextPtr ctx;
    explicit Fixture(MachineKind s = {}, int frames = 20) : kind(s), rom(counting_rom(s)), ctx(machine(rom, s)) {
        run_frames(ctx.get(), frames);
    }
};

// Returns what was printed to stdout followed by what went to stderr, so a caller comparing the
// whole string also notices a message on the other stream.
std::string save_quietly(GBContext* ctx, const std::string& path, bool* ok) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    *ok = gb_context_save_state_file(ctx, path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    return out + err;
}

// The bytes of the state the program writes for `ctx` at `path`; empty when
// it could not.
std::vector<uint8_t> saved_bytes(GBContext* ctx, const std::string& path) {
    bool ok = false;
    save_quietly(ctx, path, &ok);
    // Does not stop the test, because an ASSERT cannot be used in a function that returns a value.
    // Callers check for the empty vector.
    EXPECT_TRUE(ok) << path;
    return ok ? read_bytes(path) : std::vector<uint8_t>{};
}

// Keeps the two streams apart, since a refusal must write its message to stderr and leave stdout
// empty.
struct LoadOutput {
    bool ok;
    std::string out, err;
};

LoadOutput load(GBContext* ctx, const std::string& path) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    LoadOutput r;
    r.ok = gb_context_load_state_file(ctx, path.c_str());
    r.err = testing::internal::GetCapturedStderr();
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// ---------------------------------------------------------------------------
// Layout of the file.
// ---------------------------------------------------------------------------

struct SizeCase {
    // Becomes part of the GoogleTest test name, so it may contain only letters, digits and
    // underscores.
    const char* name;
    MachineKind kind;
    size_t eram;
    size_t total;
};

class StateFileLayout : public ::testing::TestWithParam<SizeCase> {};

// Checks the header words first, then walks the file with a running offset and compares each block
// with the memory it was taken from. The offset must land exactly on the end of the file, which
// rules out gaps and trailing bytes.
TEST_P(StateFileLayout, BlocksFollowTheHeaderInOrderWithoutGaps) {
    const SizeCase& c = GetParam();
    Fixture f(c.kind);
    GBContext* ctx = f.ctx.get();
    ASSERT_EQ(ctx->eram_size, c.eram);
    TempDir dir;
    bool ok = false;
    EXPECT_EQ(save_quietly(ctx, dir / "s.state", &ok), "[RIZU] Saved state to " + dir / "s.state" + "\n");
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> b = read_bytes(dir / "s.state");
    ASSERT_EQ(b.size(), c.total);

    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "GBSV");
    EXPECT_EQ(le32(b, 4), 9u);
    EXPECT_EQ(le32(b, 16), f.rom.size());
    // Block sizes in the order of the header words at 20, 24 and so on up to 52. A machine without
    // audio has 0 in the APU word, and the last word is 0 in each case.
    const uint32_t sizes[] = {static_cast<uint32_t>(c.eram), 0x8000, 0x4000, 0xA0, 0x7F, 0x81,
                              static_cast<uint32_t>(kPpu), c.kind.audio ? static_cast<uint32_t>(kApu) : 0, 0};
    for (size_t i = 0; i < std::size(sizes); ++i) EXPECT_EQ(le32(b, 20 + 4 * i), sizes[i]) << "header word " << i;

    // Memories, then the PPU record and the APU block, at their places.
    size_t at = kHeader + kCore;
    // The ASSERT leaves only this lambda, so a block that runs past the end is reported and the
    // offset then stays where it was.
    auto expect_block = [&](const void* data, size_t size, const char* what) {
        ASSERT_LE(at + size, b.size()) << what;
        EXPECT_EQ(memcmp(b.data() + at, data, size), 0) << what << " at " << at;
        at += size;
    };
    if (c.eram) expect_block(ctx->eram, c.eram, "cartridge RAM");
    // 56 bytes of header and 1256 of core record come before the cartridge RAM, which has just
    // been passed.
    EXPECT_EQ(at, 1312 + c.eram);
    expect_block(ctx->wram, 0x8000, "WRAM");
    expect_block(ctx->vram, 0x4000, "VRAM");
    expect_block(ctx->oam, 0xA0, "OAM");
    expect_block(ctx->hram, 0x7F, "HRAM");
    expect_block(ctx->io, 0x81, "IO");
    expect_block(ctx->ppu, kPpu, "PPU");
    if (c.kind.audio) expect_block(ctx->apu, kApu, "APU");
    EXPECT_EQ(at, b.size());
    if (c.eram) {
        // Shows that the program really wrote to its RAM; otherwise the comparison above could
        // pass on memory that nothing had touched.
        EXPECT_EQ(ctx->eram[0x10], 0x5A) << "the program reached the cartridge RAM";
    }
}

// 212592 is 1312 + 49568 + 161520 + 192. Cartridge RAM adds its own size, so 8 KiB gives 220784,
// and a machine without audio lacks the 192 bytes of the APU block.
INSTANTIATE_TEST_SUITE_P(
    SaveState, StateFileLayout,
    ::testing::Values(SizeCase{"NoCartridgeRam", {}, 0, 212592},
                      SizeCase{"EightKiBCartridgeRam", {0x03, 0x02}, 0x2000, 220784},
                      SizeCase{"NoAudio", {0x00, 0x00, false}, 0, 212592 - kApu},
                      SizeCase{"DmgWithTwoKiB", {0x02, 0x01, true, GB_MODEL_DMG}, 0x800, 212592 + 0x800}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SaveState, RomIdentityHashDependsOnEveryByte) {
    std::vector<uint8_t> rom = counting_rom({});
    const uint64_t base = rizu_rom_identity_hash(rom.data(), rom.size());
    for (size_t at : {size_t{0}, rom.size() / 2, rom.size() - 1}) {
        std::vector<uint8_t> other = rom;
        // Flips one bit of the first, a middle or the last byte, so a hash that skips either end
        // of the image would be caught.
        other[at] ^= 1;
        EXPECT_NE(rizu_rom_identity_hash(other.data(), other.size()), base) << at;
    }
    // Not the published FNV-1a basis: the empty image hashes to the start value.
    EXPECT_NE(rizu_rom_identity_hash(nullptr, 0), 0xCBF29CE484222325ull);
}

// ---------------------------------------------------------------------------
// The core record.
// ---------------------------------------------------------------------------

struct FieldCase {
    // One field of the core record: where its bytes lie and how to write and read it in a context.
    // Values pass through as uint64_t so that fields of different widths fit one table.
    const char* name;
    size_t offset;
    size_t width;
    void (*set)(GBContext*, uint64_t);
    uint64_t (*get)(const GBContext*);
};

// The expression may be a path such as rtc.s or hotspots[7].bank. It gives the case its name, and
// the cast in the setter cuts the value down to the type of that field.
#define FIELD(off, width, expr)                                                                      \
    FieldCase {                                                                                      \
        #expr, off, width, [](GBContext* c, uint64_t v) { c->expr = static_cast<decltype(c->expr)>(v); }, \
            [](const GBContext* c) { return static_cast<uint64_t>(c->expr); }                      \
    }

// Offsets count from the start of the core record. The 16 hotspot entries take 40 bytes each from
// 608 on, so hotspots[7].bank lies at 608 + 7 * 40 + 2 = 890 and the table ends at 1248. A few
// entries stand in for the whole array.
const FieldCase kFields[] = {
    FIELD(0, 2, af), FIELD(2, 2, bc), FIELD(4, 2, de), FIELD(6, 2, hl), FIELD(8, 2, sp), FIELD(10, 2, pc),
    FIELD(12, 1, f_z), FIELD(13, 1, f_n), FIELD(14, 1, f_h), FIELD(15, 1, f_c),
    FIELD(16, 1, ime), FIELD(17, 1, ime_pending), FIELD(18, 1, halted), FIELD(19, 1, stopped),
    FIELD(20, 1, stop_mode_active), FIELD(21, 1, halt_bug), FIELD(22, 1, single_step),
    FIELD(23, 1, cgb_double_speed), FIELD(24, 1, cgb_system_cycle_remainder),
    FIELD(352, 2, rom_bank), FIELD(354, 1, ram_bank), FIELD(355, 1, wram_bank), FIELD(356, 1, vram_bank),
    FIELD(357, 1, mbc_type), FIELD(358, 1, ram_enabled), FIELD(359, 1, mbc_mode), FIELD(360, 1, rom_bank_low),
    FIELD(361, 1, rom_bank_upper), FIELD(362, 1, mbc1_multicart), FIELD(363, 1, rtc_mode), FIELD(364, 1, rtc_reg),
    FIELD(365, 1, last_joypad), FIELD(366, 1, fallback_marker), FIELD(368, 2, fallback_marker_bank),
    FIELD(370, 1, coverage_gap_present), FIELD(371, 1, coverage_gap_opcode), FIELD(372, 2, coverage_gap_bank),
    FIELD(374, 2, frame_first_fallback.bank), FIELD(376, 2, frame_last_fallback.bank),
    FIELD(378, 2, fallback_marker_pc), FIELD(380, 2, frame_first_fallback.pc), FIELD(382, 2, frame_last_fallback.pc),
    FIELD(384, 2, div_counter), FIELD(386, 1, timer_reload_state),
    FIELD(388, 1, dma.active), FIELD(389, 1, dma.starting), FIELD(390, 1, dma.source_high),
    FIELD(391, 1, dma.active_source_high), FIELD(392, 1, dma.progress), FIELD(394, 2, dma.cycles_remaining),
    FIELD(396, 1, dma.start_delay), FIELD(398, 2, hdma.source), FIELD(400, 2, hdma.dest),
    FIELD(402, 1, hdma.blocks_remaining), FIELD(403, 1, hdma.active), FIELD(404, 1, hdma.hblank_mode),
    FIELD(406, 2, pending_stall_cycles), FIELD(408, 1, stall_in_progress),
    FIELD(412, 1, serial_active), FIELD(413, 1, serial_fast), FIELD(416, 4, serial_cycles_remaining),
    FIELD(424, 1, rtc.s), FIELD(425, 1, rtc.m), FIELD(426, 1, rtc.h), FIELD(427, 1, rtc.dl), FIELD(428, 1, rtc.dh),
    FIELD(429, 1, rtc.latched_s), FIELD(430, 1, rtc.latched_m), FIELD(431, 1, rtc.latched_h),
    FIELD(432, 1, rtc.latched_dl), FIELD(433, 1, rtc.latched_dh), FIELD(434, 1, rtc.latch_state),
    FIELD(440, 8, rtc.last_time), FIELD(448, 1, rtc.active),
    FIELD(456, 4, cycles), FIELD(464, 8, total_cycles), FIELD(472, 4, frame_cycles), FIELD(476, 4, last_sync_cycles),
    FIELD(480, 4, run_budget), FIELD(484, 4, run_budget_start), FIELD(488, 1, frame_done), FIELD(489, 1, lcd_off),
    FIELD(492, 4, lcd_off_start_cycles), FIELD(496, 4, lcd_off_start_frame_cycles), FIELD(500, 4, lcd_off_cycles),
    FIELD(504, 4, lcd_transitions), FIELD(508, 4, lcd_spans), FIELD(512, 4, last_lcd_off_span),
    FIELD(520, 8, total_lcd_off_cycles), FIELD(528, 8, total_lcd_transitions), FIELD(536, 8, total_lcd_spans),
    FIELD(544, 4, frame_fallbacks), FIELD(552, 8, total_fallbacks), FIELD(560, 8, interpreter_entries),
    FIELD(568, 8, interpreter_instructions), FIELD(576, 8, interpreter_cycles),
    FIELD(584, 8, frame_interpreter_instructions), FIELD(592, 8, frame_interpreter_cycles),
    FIELD(600, 2, coverage_gap_pc),
    FIELD(608, 1, hotspots[0].used), FIELD(610, 2, hotspots[0].bank), FIELD(612, 2, hotspots[0].pc),
    FIELD(616, 8, hotspots[0].entries), FIELD(624, 8, hotspots[0].instructions), FIELD(632, 8, hotspots[0].cycles),
    FIELD(640, 8, hotspots[0].last_frame), FIELD(608 + 7 * 40 + 2, 2, hotspots[7].bank),
    FIELD(608 + 15 * 40 + 4, 2, hotspots[15].pc), FIELD(608 + 15 * 40 + 32, 8, hotspots[15].last_frame),
    FIELD(1248, 8, completed_frames),
};

#undef FIELD

// A different value for every field, no byte of it zero.
uint64_t value_for(const FieldCase& f) {
    uint64_t v = 0;
    // Each byte is a remainder below 251 plus one, so it lies between 1 and 251. For bc at offset
    // 2 the bytes are 15 and 28, giving 0x1C0F. Neighbouring bytes differ, so swapped byte order
    // or a shifted field shows up.
    for (size_t i = 0; i < f.width; ++i) v |= static_cast<uint64_t>(((f.offset * 7 + i * 13) % 251) + 1) << (8 * i);
    return v;
}

// Sets the fields, captures them and compares byte by byte, then demands zero in each byte not
// accounted for. A new field that is captured but not listed in kFields therefore fails here.
// After that the record is restored into a second machine and captured again.
TEST(CoreStateRecord, EveryFieldAtItsOffsetAndNothingElse) {
    Fixture f;
    GBContext* ctx = f.ctx.get();
    memset(ctx->hotspots, 0, sizeof ctx->hotspots);  // only the entries below in use
    // The machine now holds values that make no sense together; it is not run after this point.
    for (const FieldCase& c : kFields) c.set(ctx, value_for(c));
    GBConfig cfg = ctx->config;
    cfg.host_configuration.present = 1;
    // Seven bytes, so that the terminating zero is copied too.
    memcpy(cfg.policy_id, "policy", 7);
    ctx->config = cfg;
    gb_context_set_save_id(ctx, "SAVE-ID");

    GBCoreStateRecord rec;
    memset(rec.bytes, 0xEE, sizeof rec.bytes);  // the capture must clear what it does not write
    rizu_capture_core_state(ctx, &rec);

    // One flag per byte of the record, set once something has checked that byte or exempted it.
    std::vector<bool> covered(kCore, false);
    for (const FieldCase& c : kFields) {
        const uint64_t v = value_for(c);
        for (size_t i = 0; i < c.width; ++i) {
            EXPECT_EQ(rec.bytes[c.offset + i], static_cast<uint8_t>(v >> (8 * i))) << c.name << " byte " << i;
            covered[c.offset + i] = true;
        }
    }
    EXPECT_EQ(memcmp(rec.bytes + 32, &cfg, sizeof cfg), 0) << "configuration copy";
    EXPECT_EQ(memcmp(rec.bytes + 288, "SAVE-ID\0", 8), 0);
    // The configuration copy from 32 and the 64-byte save id from 288 have been compared above, so
    // this range is left out of the zero check.
    for (size_t i = 32; i < 352; ++i) covered[i] = true;
    // The held padding of the hotspot entries comes along with them.
    for (size_t e = 0; e < 16; ++e) covered[608 + e * 40 + 1] = covered[608 + e * 40 + 6] = covered[608 + e * 40 + 7] = true;
    for (size_t i = 0; i < kCore; ++i) {
        if (!covered[i]) {
            EXPECT_EQ(rec.bytes[i], 0) << "unlisted byte " << i;
        }
    }

    // The restore is the inverse, into a machine that never held these values.
    Fixture other;
    rizu_restore_core_state(other.ctx.get(), &rec);
    for (const FieldCase& c : kFields) EXPECT_EQ(c.get(other.ctx.get()), value_for(c)) << c.name;
    EXPECT_EQ(memcmp(&other.ctx->config, &cfg, sizeof cfg), 0);
    EXPECT_STREQ(other.ctx->save_id, "Quorvath") << "the persistence name stays";
    GBCoreStateRecord again;
    rizu_capture_core_state(other.ctx.get(), &again);
    // The second capture has SAVE-ID at 288 again although save_id still reads Quorvath. The
    // restored id must therefore be held apart from the name used for persistence.
    EXPECT_EQ(memcmp(again.bytes, rec.bytes, kCore), 0);
}

// All 64 bytes of the id are filled with no terminator. The restore must cut the text to 63
// characters and end it with a zero, or reading it back as a string would run on into the fields
// behind it.
TEST(CoreStateRecord, RestoredSaveIdStaysWithinItsField) {
    Fixture f;
    GBCoreStateRecord rec;
    rizu_capture_core_state(f.ctx.get(), &rec);
    memset(rec.bytes + 288, 'x', 64);  // no terminating zero in the file
    rizu_restore_core_state(f.ctx.get(), &rec);
    GBCoreStateRecord again;
    rizu_capture_core_state(f.ctx.get(), &again);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again.bytes + 288)), std::string(63, 'x'));
    EXPECT_EQ(again.bytes[288 + 63], 0);
}

// ---------------------------------------------------------------------------
// Round trips.
// ---------------------------------------------------------------------------

TEST(SaveState, LoadIntoAFreshMachineGivesTheSameMachineAndTheSameFileAgain) {
    // Covers a cartridge without RAM, one with 8 KiB, and a DMG machine without audio, so the
    // optional blocks are both present and absent.
    for (MachineKind kind : {MachineKind{}, MachineKind{0x03, 0x02}, MachineKind{0x00, 0x00, false, GB_MODEL_DMG}}) {
        SCOPED_TRACE(testing::Message() << "cart " << int(kind.cart_type) << " audio " << kind.audio);
        Fixture f(kind, 37);
        TempDir dir;
        bool ok = false;
        save_quietly(f.ctx.get(), dir / "a.state", &ok);
        ASSERT_TRUE(ok);

        ContextPtr fresh = machine(f.rom, kind);
        const LoadOutput r = load(fresh.get(), dir / "a.state");
        ASSERT_TRUE(r.ok) << r.err;
        EXPECT_EQ(r.out, "[RIZU] Loaded state from " + dir / "a.state" + "\n");
        EXPECT_EQ(r.err, "");
        // The target has not run a frame, so its equality with the source has to come from the
        // file.
        EXPECT_TRUE(state_of(fresh.get()) == state_of(f.ctx.get()));
        // No sound pending after the load, the next span starting where the machine is.
        EXPECT_EQ(fresh->audio_pending_cycles, 0u);
        EXPECT_EQ(fresh->audio_cycles_to_sample, 0u);
        EXPECT_EQ(fresh->audio_span_div, fresh->div_counter);
        EXPECT_EQ(fresh->audio_span_odd, fresh->cgb_system_cycle_remainder & 1);

        save_quietly(fresh.get(), dir / "b.state", &ok);
        ASSERT_TRUE(ok);
        // Saving again must reproduce the file to the byte, so the load may neither drop nor
        // adjust anything that the writer stores.
        EXPECT_TRUE(read_bytes(dir / "a.state") == read_bytes(dir / "b.state")) << "save after load is identical";

        // Running both on brings out state that a direct comparison might not look at: if
        // something had been lost in the load, the two would drift apart.
        run_frames(f.ctx.get(), 25);
        run_frames(fresh.get(), 25);
        EXPECT_TRUE(state_of(fresh.get()) == state_of(f.ctx.get())) << "both run on alike";
        EXPECT_EQ(fresh->total_cycles, f.ctx->total_cycles);
    }
}

// The model is not among the reasons for a refusal. The ROM is the same, so a CGB machine accepts
// the DMG state and takes on the configuration stored in it.
TEST(SaveState, LoadTakesTheFilesConfigurationIntoAnotherModel) {
    Fixture dmg({0x00, 0x00, true, GB_MODEL_DMG});
    TempDir dir;
    bool ok = false;
    save_quietly(dmg.ctx.get(), dir / "s.state", &ok);
    ASSERT_TRUE(ok);
    ContextPtr cgb = machine(dmg.rom, {0x00, 0x00, true, GB_MODEL_CGB});
    ASSERT_TRUE(load(cgb.get(), dir / "s.state").ok);
    EXPECT_EQ(cgb->config.model, GB_MODEL_DMG);
}

// The save id in a state is only carried on into the states saved after
// it: the battery file and the slots keep the name the machine started
// with, whatever the file says.
TEST(SaveState, LoadKeepsThePersistenceNameAndCarriesTheFilesIdOn) {
    const MachineKind battery_cart{0x03, 0x02};
    Fixture f(battery_cart);
    TempDir dir;
    std::vector<uint8_t> b = saved_bytes(f.ctx.get(), dir / "s.state");
    ASSERT_FALSE(b.empty());
    // Clears the whole field first: the copy below writes seven characters without a terminator
    // and relies on the zeros behind them.
    memset(&b[kHeader + 288], 0, 64);
    // A name with path parts makes it matter which name is used, because as a file name it would
    // point outside the save folder.
    memcpy(&b[kHeader + 288], "../../x", 7);
    write_bytes(dir / "s.state", b);

    ContextPtr other = machine(f.rom, battery_cart);
    gb_context_set_save_id(other.get(), "started-as");
    // Static because the callback is a plain function pointer and cannot capture a local.
    static std::vector<std::string> saved_under;
    saved_under.clear();
    GBPlatformCallbacks cb{};
    cb.save_battery_ram = [](GBContext*, const char* name, const uint8_t*, size_t) {
        saved_under.push_back(name);
        return true;
    };
    gb_set_platform_callbacks(other.get(), &cb);
    ASSERT_TRUE(load(other.get(), dir / "s.state").ok);
    char name[64];
    gb_context_get_save_id(other.get(), name);
    EXPECT_STREQ(name, "started-as");

    // The file holds the edited id, so full equality also proves that the id travelled through the
    // machine unchanged.
    EXPECT_TRUE(saved_bytes(other.get(), dir / "again.state") == b) << "the file's id goes on into the next state";

    testing::internal::CaptureStdout();
    // Destroying the context triggers the battery save, which records the name it was given.
    other.reset();  // the battery save at exit
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(saved_under, std::vector<std::string>{"started-as"});
}

// Goes through the four combinations of CPU speed and cycle parity, so that a load taking either
// from the old machine would be noticed in at least one of them.
TEST(SaveState, LoadOpensTheSoundSpanAtTheRestoredDividerAndParity) {
    for (uint8_t double_speed : {0, 1}) {
        for (uint8_t remainder : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "speed " << int(double_speed) << " remainder " << int(remainder));
            Fixture f;
            f.ctx->cgb_double_speed = double_speed;
            f.ctx->cgb_system_cycle_remainder = remainder;
            f.ctx->div_counter = 0x1235;
            TempDir dir;
            bool ok = false;
            save_quietly(f.ctx.get(), dir / "s.state", &ok);
            ASSERT_TRUE(ok);
            ContextPtr other = machine(f.rom, f.kind);
            // Ten ticks of four cycles leave sound cycles pending, so the zeros expected after the
            // load cannot simply be values left from the start.
            for (int i = 0; i < 10; ++i) gb_tick(other.get(), 4);
            ASSERT_NE(other->audio_pending_cycles, 0u) << "a span open before the load";
            ASSERT_TRUE(load(other.get(), dir / "s.state").ok);
            EXPECT_EQ(other->audio_pending_cycles, 0u);
            EXPECT_EQ(other->audio_cycles_to_sample, 0u);
            EXPECT_EQ(other->audio_span_div, 0x1235);
            EXPECT_EQ(other->audio_span_odd, remainder);
            EXPECT_EQ(other->audio_span_double_speed, double_speed);
        }
    }
}

// A machine without a PPU writes no PPU block, says so in its header, and
// takes its own state back.
TEST(SaveState, MachineWithoutPpuSavesAndLoadsItsOwnState) {
    Fixture f;
    free(f.ctx->ppu);
    // Cleared right after the free, so that neither the save nor the destruction of the context
    // touches the released memory.
    f.ctx->ppu = nullptr;
    TempDir dir;
    bool ok = false;
    save_quietly(f.ctx.get(), dir / "s.state", &ok);
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> b = read_bytes(dir / "s.state");
    // The word at 44 is the seventh block size, 20 + 6 * 4, and belongs to the PPU.
    EXPECT_EQ(le32(b, 44), 0u);
    EXPECT_EQ(b.size(), 212592u - kPpu);
    EXPECT_EQ(memcmp(b.data() + b.size() - kApu, f.ctx->apu, kApu), 0) << "the APU block follows the IO block";
    const std::vector<uint8_t> before = state_of(f.ctx.get());
    // Moves the machine on so that the load has something to undo; otherwise a load that did
    // nothing would pass.
    run_frames(f.ctx.get(), 2);
    const LoadOutput r = load(f.ctx.get(), dir / "s.state");
    EXPECT_TRUE(r.ok) << r.err;
    EXPECT_TRUE(state_of(f.ctx.get()) == before);
}

// The data mod, the port, the callbacks, the joypad override and the other
// things a state does not hold stay as they were across a load.
TEST(SaveState, LoadKeepsWhatAStateDoesNotHold) {
    // Gives the target a recognizable value in each place a state does not cover, loads, and then
    // looks for those values. Pointers are compared by address, so an object that was rebuilt with
    // equal contents would fail as well.
    Fixture f;
    TempDir dir;
    bool ok = false;
    save_quietly(f.ctx.get(), dir / "s.state", &ok);
    ASSERT_TRUE(ok);

    ContextPtr other = machine(f.rom, f.kind);
    GBContext* c = other.get();
    testmod::File mod = testmod::for_rom(f.rom);
    mod.entries.push_back(testmod::patch(f.rom, 0x0200, {0xAA, 0xBB}));
    testmod::write(dir / "m.gbdmod", mod);
    ASSERT_EQ(rizu_data_mod_load_file(c, (dir / "m.gbdmod").c_str()), GB_DATA_MOD_OK);
    GBDataModState* const data_mod = c->data_mod;
    testport::Harness harness;
    GBPort* const port = harness.attach(c, 1);
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = [](GBContext*, int16_t, int16_t) {};
    gb_set_platform_callbacks(c, &callbacks);
    const uint8_t override_bytes[2] = {0xFE, 0xF7};
    c->joypad_override = override_bytes;
    c->persistence_rejected = 1;
    c->fallback_sites[3].entries = 77;
    c->fallback_site_count = 4;
    c->dropped_fallback_sites = 5;
    c->perf_counters[2] = 66;

    const LoadOutput r = load(c, dir / "s.state");
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(c->data_mod, data_mod);
    EXPECT_EQ(gb_read8(c, 0x0200), 0xAA) << "data reads still see the mod";
    EXPECT_EQ(gb_read8(c, 0x0201), 0xBB);
    EXPECT_EQ(c->port, port);
    // The harness logs what it is called for; an empty log means that the port was not shut down
    // and started again during the load.
    EXPECT_TRUE(harness.calls.empty()) << "nothing deactivated";
    const GBPortEvent event{5, 1};
    // Sends an event through the port to show that it still works after the load, not only that
    // the pointer survived.
    EXPECT_EQ(rizu_port_input(c, &event), 0u);
    EXPECT_EQ(harness.inputs(), (std::vector<std::string>{"module:5=1", "ext1:5=1"}));
    EXPECT_EQ(c->callbacks.audio_sample, callbacks.audio_sample);
    EXPECT_EQ(c->joypad_override, override_bytes);
    EXPECT_EQ(c->persistence_rejected, 1);
    EXPECT_EQ(c->fallback_sites[3].entries, 77u);
    EXPECT_EQ(c->fallback_site_count, 4);
    EXPECT_EQ(c->dropped_fallback_sites, 5u);
    EXPECT_EQ(c->perf_counters[2], 66u);
    c->persistence_rejected = 0;
    // The bytes belong to this function, so the context gives the pointer up before it is
    // destroyed.
    c->joypad_override = nullptr;
    testing::internal::CaptureStderr();  // the port's deactivation log at the end
    other.reset();
    testing::internal::GetCapturedStderr();
}

// ---------------------------------------------------------------------------
// Refusals, in the reader's order; each leaves the machine as it was.
// ---------------------------------------------------------------------------

struct RefusalCase {
    // One damaged file or mismatched machine with the exact message expected for it. The flags
    // default to a matching pair of machines, so a row names only what it changes. An empty edit
    // leaves the file as it was written.
    const char* name;
    std::function<void(std::vector<uint8_t>&)> edit;  // applied to a valid file
    const char* message;                              // "%s" is the path
    bool source_audio = true;
    bool target_audio = true;
    bool target_rom_changed = false;
    bool no_file = false;
};

// GoogleTest picks this up to describe the parameter. Without it a failure would print the raw
// bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class LoadRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Writes a valid state, spoils it as the row says, and loads it into a different machine. The
// result, both output streams and the full memory of the target are then checked.
TEST_P(LoadRefusals, GiveFalseAndTheirMessageAndChangeNothing) {
    const RefusalCase& c = GetParam();
    const MachineKind source_kind{0x03, 0x02, c.source_audio};
    Fixture source(source_kind, 30);
    TempDir dir;
    const std::string path = dir / "s.state";
    bool ok = false;
    save_quietly(source.ctx.get(), path, &ok);
    ASSERT_TRUE(ok);
    std::vector<uint8_t> bytes = read_bytes(path);
    if (c.edit) c.edit(bytes);
    if (c.no_file) std::filesystem::remove(path);
    else write_bytes(path, bytes);

    std::vector<uint8_t> rom = source.rom;
    if (c.target_rom_changed) rom[0x3FFF] ^= 0x01;  // same size, one byte apart
    ContextPtr target = machine(rom, {0x03, 0x02, c.target_audio});
    run_frames(target.get(), 7);  // a machine unlike the file's
    // A state does not carry this field, so a reader that reset the machine before it had checked
    // the file would be caught by the change.
    target->fallback_sites[0].entries = 99;
    // Taken after the last change to the target, since the comparison at the end covers the whole
    // context record.
    const std::vector<uint8_t> before = whole_machine(target.get());

    const LoadOutput r = load(target.get(), path);
    EXPECT_FALSE(r.ok);
    std::string expected = c.message;
    // Puts the path in place of the two characters of the marker. Each message in the table has to
    // contain one, or find would give no valid position.
    expected.replace(expected.find("%s"), 2, path);
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(whole_machine(target.get()) == before) << "the machine changed";
}

// 56 + 1256 + 8192 = 9504. It holds only for files whose cartridge RAM is 8 KiB.
const size_t kWramAt = kHeader + kCore + 0x2000;
// 9504 + 49568 = 59072. Adding the PPU block and the APU block gives 220784, the size of the whole
// file.
const size_t kPpuAt = kWramAt + kFixedMemories;  // with the 8 KiB of cartridge RAM the table's files have

void set_le64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// cycles = last_sync_cycles + lag, across the wrap of the counter.
void set_ppu_lag(std::vector<uint8_t>& b, uint32_t lag) { set_le32(b, kHeader + 456, le32(b, kHeader + 476) + lag); }

// Rows follow the order of the checks, and WrongMagicAndVersion pins one step of it: with both
// wrong, the magic is what gets reported. The limits are tested one past the last good value:
// 0x400000 cycles are a full second, 70225 dots are one more than the 154 * 456 of a frame, and
// 154 is one past the last line, 153.
const RefusalCase kRefusals[] = {
    {"MissingFile", nullptr, "[RIZU] Failed to open savestate for reading: %s\n", true, true, false, true},
    {"EmptyFile", [](auto& b) { b.clear(); }, "[RIZU] Failed to read savestate header: %s\n"},
    {"HeaderOneByteShort", [](auto& b) { b.resize(55); }, "[RIZU] Failed to read savestate header: %s\n"},
    {"WrongMagic", [](auto& b) { b[3] = 'W'; }, "[RIZU] Savestate has invalid magic: %s\n"},
    {"WrongMagicAndVersion", [](auto& b) { b[0] = 'X', set_le32(b, 4, 8); },
     "[RIZU] Savestate has invalid magic: %s\n"},
    {"VersionEight", [](auto& b) { set_le32(b, 4, 8); },
     "[RIZU] Savestate version mismatch for %s (got 8, expected 9)\n"},
    {"VersionTen", [](auto& b) { set_le32(b, 4, 10); },
     "[RIZU] Savestate version mismatch for %s (got 10, expected 9)\n"},
    {"RomSizeField", [](auto& b) { set_le32(b, 16, le32(b, 16) * 2); }, "[RIZU] Savestate ROM mismatch for %s\n"},
    {"RomHashField", [](auto& b) { b[8] ^= 0x80; }, "[RIZU] Savestate ROM mismatch for %s\n"},
    {"RomOneByteChanged", nullptr, "[RIZU] Savestate ROM mismatch for %s\n", true, true, true},
    {"CartridgeRamSize", [](auto& b) { set_le32(b, 20, 0x8000); }, "[RIZU] Savestate memory layout mismatch for %s\n"},
    {"WramSize", [](auto& b) { set_le32(b, 24, 0x2000); }, "[RIZU] Savestate memory layout mismatch for %s\n"},
    {"VramSize", [](auto& b) { set_le32(b, 28, 0x2000); }, "[RIZU] Savestate memory layout mismatch for %s\n"},
    {"OamSize", [](auto& b) { set_le32(b, 32, 0x100); }, "[RIZU] Savestate memory layout mismatch for %s\n"},
    {"HramSize", [](auto& b) { set_le32(b, 36, 0x80); }, "[RIZU] Savestate memory layout mismatch for %s\n"},
    {"IoSize", [](auto& b) { set_le32(b, 40, 0x80); }, "[RIZU] Savestate memory layout mismatch for %s\n"},
    {"PpuSize", [](auto& b) { set_le32(b, 44, 0); }, "[RIZU] Savestate PPU layout mismatch for %s\n"},
    {"ApuSize", [](auto& b) { set_le32(b, 48, 191); }, "[RIZU] Savestate APU layout mismatch for %s\n"},
    {"AudioStateIntoSilentMachine", nullptr, "[RIZU] Savestate APU layout mismatch for %s\n", true, false},
    {"SilentStateIntoAudioMachine", nullptr, "[RIZU] Savestate APU layout mismatch for %s\n", false, true},
    {"EndsInCoreRecord", [](auto& b) { b.resize(kHeader + 600); }, "[RIZU] Failed to load savestate data: %s\n"},
    {"EndsInCartridgeRam", [](auto& b) { b.resize(kHeader + kCore + 10); },
     "[RIZU] Failed to load savestate data: %s\n"},
    {"EndsInWram", [](auto& b) { b.resize(kWramAt + 0x5000); }, "[RIZU] Failed to load savestate data: %s\n"},
    {"EndsInPpuRecord", [](auto& b) { b.resize(b.size() - kApu - 1000); },
     "[RIZU] Failed to load savestate data: %s\n"},
    {"LastByteMissing", [](auto& b) { b.pop_back(); }, "[RIZU] Failed to load savestate data: %s\n"},
    // Values no machine reaches, with which the next run would never end.
    {"ClockCountNearlyForever", [](auto& b) { set_le64(b, kHeader + 440, 0x7FFFFFFFFFFFFFFFull); },
     "[RIZU] Savestate holds an impossible machine state for %s (clock sub-second count 9223372036854775807)\n"},
    {"ClockCountAWholeSecond", [](auto& b) { set_le64(b, kHeader + 440, 0x400000); },
     "[RIZU] Savestate holds an impossible machine state for %s (clock sub-second count 4194304)\n"},
    {"PpuMoreThanAFrameBehind", [](auto& b) { set_ppu_lag(b, 70225); },
     "[RIZU] Savestate holds an impossible machine state for %s (PPU 70225 dots behind)\n"},
    {"PpuAheadOfTheCpu", [](auto& b) { set_ppu_lag(b, 0xFFFFFFFFu); },
     "[RIZU] Savestate holds an impossible machine state for %s (PPU 4294967295 dots behind)\n"},
    {"PpuMode4", [](auto& b) { set_le32(b, kPpuAt + offsetof(GBPPU, mode), 4); },
     "[RIZU] Savestate holds an impossible machine state for %s (PPU mode 4)\n"},
    {"Ly154", [](auto& b) { b[kPpuAt + offsetof(GBPPU, ly)] = 154; },
     "[RIZU] Savestate holds an impossible machine state for %s (LY 154)\n"},
    {"PpuLine154", [](auto& b) { b[kPpuAt + offsetof(GBPPU, line)] = 154; },
     "[RIZU] Savestate holds an impossible machine state for %s (PPU line 154)\n"},
    {"PpuLine255", [](auto& b) { b[kPpuAt + offsetof(GBPPU, line)] = 255; },
     "[RIZU] Savestate holds an impossible machine state for %s (PPU line 255)\n"},
};

INSTANTIATE_TEST_SUITE_P(SaveState, LoadRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// The largest values a machine can hold load, and the machine runs on from
// them: the clock ticks its second, the PPU catches up its frame and the
// frames end.
TEST(SaveState, ValuesAtTheirLimitsLoadAndRunOn) {
    // A timer cartridge, so that the clock counts, and RAM code 2 for 8 KiB of RAM, which kPpuAt
    // depends on.
    const MachineKind timer_cart{0x10, 0x02};
    Fixture f(timer_cart);
    TempDir dir;
    std::vector<uint8_t> b = saved_bytes(f.ctx.get(), dir / "s.state");
    ASSERT_FALSE(b.empty());
    // One cycle short of a full second, so the clock must step almost at once.
    set_le64(b, kHeader + 440, 0x3FFFFF);
    // Exactly one frame, 154 * 456 dots, the largest lag the reader accepts.
    set_ppu_lag(b, 70224);
    b[kPpuAt + offsetof(GBPPU, ly)] = 153;
    b[kPpuAt + offsetof(GBPPU, line)] = 153;
    set_le32(b, kPpuAt + offsetof(GBPPU, mode), 1);
    write_bytes(dir / "s.state", b);

    ContextPtr other = machine(f.rom, timer_cart);
    ASSERT_TRUE(load(other.get(), dir / "s.state").ok);
    const uint8_t seconds = other->rtc.s;
    for (int frame = 0; frame < 3; ++frame) {
        run_frames(other.get(), 1);
        EXPECT_TRUE(other->frame_done) << "frame " << frame;
    }
    // Three frames are about 210000 cycles, far less than the 4194304 of a second, so the clock
    // steps once and no more. The remainder covers a start at 59.
    EXPECT_EQ(other->rtc.s, (seconds + 1) % 60);
    // After the frames the PPU has caught up with the CPU, so nothing of the large lag is left.
    EXPECT_EQ(other->cycles, other->last_sync_cycles);
}

// The reader stops after the last block named in the header. Extra bytes are accepted, while a
// single missing one is refused, as LastByteMissing shows.
TEST(SaveState, BytesAfterTheLastBlockAreNotRead) {
    Fixture f({0x03, 0x02});
    TempDir dir;
    bool ok = false;
    save_quietly(f.ctx.get(), dir / "s.state", &ok);
    std::vector<uint8_t> b = read_bytes(dir / "s.state");
    b.insert(b.end(), 100, 0xAB);
    write_bytes(dir / "s.state", b);
    ContextPtr other = machine(f.rom, f.kind);
    ASSERT_TRUE(load(other.get(), dir / "s.state").ok);
    EXPECT_TRUE(state_of(other.get()) == state_of(f.ctx.get()));
}

TEST(SaveState, CallsWithoutAMachineOrPathGiveFalseSilently) {
    Fixture f;
    GBContext bare{};  // no ROM, no memories
    TempDir dir;
    const std::string path = dir / "s.state";
    struct Call {
        GBContext* ctx;
        const char* path;
    };
    // A null context, an empty path, a null path and a context without a ROM. Each must be turned
    // down by both calls without a message.
    for (const Call& c : {Call{nullptr, path.c_str()}, Call{f.ctx.get(), ""}, Call{f.ctx.get(), nullptr},
                          Call{&bare, path.c_str()}}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_context_save_state_file(c.ctx, c.path));
        EXPECT_FALSE(gb_context_load_state_file(c.ctx, c.path));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
    // The saves above had a usable path in two of the calls, so the empty folder shows that they
    // stopped before creating anything.
    EXPECT_TRUE(dir.names().empty());
}

// Bank numbers and PPU indices come back as the file says; whatever they
// say, every access lands inside its memory (the sanitizer build also
// checks the PPU's use of its sprite indices).
TEST(SaveState, HostileBankNumbersAndIndicesStayInsideTheMemories) {
    Fixture f({0x03, 0x02});
    GBContext* src = f.ctx.get();
    // Fills each bank with its own value, so that a read tells which bank it came from: bank 3
    // holds 0x43. A value outside the filled range would mean that the access had left the memory.
    for (size_t bank = 1; bank < 8; ++bank) memset(src->wram + bank * 0x1000, static_cast<int>(0x40 + bank), 0x1000);
    memset(src->vram, 0x60, 0x2000);
    memset(src->vram + 0x2000, 0x61, 0x2000);
    memset(src->eram, 0x70, src->eram_size);
    TempDir dir;
    bool ok = false;
    save_quietly(src, dir / "s.state", &ok);
    std::vector<uint8_t> b = read_bytes(dir / "s.state");
    // Offsets in the core record, as listed in kFields: the ROM, RAM, WRAM and VRAM banks, the
    // parts of the ROM bank, the clock register, and the sources, progress and destination of the
    // two DMA units.
    for (size_t at : {352, 353, 354, 355, 356, 360, 361, 364, 390, 391, 392, 398, 399, 400, 401}) b[kHeader + at] = 0xFF;
    b[kHeader + 358] = 1;  // RAM enabled
    b[kHeader + 359] = 1;  // MBC1 mode 1
    b[kHeader + 388] = 1;  // OAM DMA running
    const size_t ppu = kHeader + kCore + 0x2000 + kFixedMemories;
    // Fills everything declared from sprites up to sprite_height, so the range follows the struct
    // if fields are added between them.
    for (size_t at = offsetof(GBPPU, sprites); at < offsetof(GBPPU, sprite_height); ++at) b[ppu + at] = 0xFF;
    write_bytes(dir / "s.state", b);

    ContextPtr other = machine(f.rom, f.kind);
    GBContext* ctx = other.get();
    ASSERT_TRUE(load(ctx, dir / "s.state").ok);
    // The load keeps the raw numbers, so it is each memory access that has to bring them into
    // range.
    ASSERT_EQ(ctx->wram_bank, 0xFF);
    ASSERT_EQ(ctx->rom_bank, 0xFFFF);
    ctx->dma = GBDmaState{};  // so that the bus is not blocked for the reads below
    EXPECT_LT(gb_read8(ctx, 0x6000), 4) << "one of the ROM's four banks";
    EXPECT_LT(gb_read8(ctx, 0x2000), 4);
    const uint8_t wram = gb_read8(ctx, 0xD123);
    // The window at 0xD000 shows banks 1 to 7; the fill value 0x40 is not used, and bank 0 would
    // be wrong here.
    EXPECT_TRUE(wram >= 0x41 && wram <= 0x47) << int(wram);
    const uint8_t vram = gb_read8(ctx, 0x8123);
    // 0xFF is accepted as well, because VRAM reads that way while the PPU is using it.
    EXPECT_TRUE(vram == 0x60 || vram == 0x61 || vram == 0xFF) << int(vram);
    const uint8_t eram = gb_read8(ctx, 0xA123);
    EXPECT_TRUE(eram == 0x70 || eram == 0xFF) << int(eram);

    // The whole map, writes into the banked windows, and running on with
    // the file's DMA and sprite state.
    ASSERT_TRUE(load(ctx, dir / "s.state").ok);
    // The counter is wider than an address: a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would not end.
    for (uint32_t a = 0; a <= 0xFFFF; ++a) gb_read8(ctx, static_cast<uint16_t>(a));
    for (uint32_t a = 0xA000; a < 0xE000; ++a) gb_write8(ctx, static_cast<uint16_t>(a), 0x11);
    run_frames(ctx, 3);
}

// ---------------------------------------------------------------------------
// Failed writes.
// ---------------------------------------------------------------------------

TEST(SaveState, UnopenableTargetGivesTheOpenMessageAndNoFile) {
    Fixture f;
    TempDir dir;
    const std::string path = dir / "missing/s.state";
    // Starts as true, so that the false checked below must have been set by the call.
    bool ok = true;
    EXPECT_EQ(save_quietly(f.ctx.get(), path, &ok),
              "[RIZU] Failed to open savestate for writing: " + path + " (" + strerror(ENOENT) + ")\n");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(dir.names().empty());
}

TEST(SaveState, FailedWriteKeepsThePreviousStateAndLeavesNoPartialFile) {
    Fixture f({0x03, 0x02});
    TempDir dir;
    const std::string path = dir / "s.state";
    bool ok = false;
    save_quietly(f.ctx.get(), path, &ok);
    ASSERT_TRUE(ok);
    const std::vector<uint8_t> previous = read_bytes(path);

    // Makes the new state differ from the old one, so that finding the old bytes afterwards proves
    // the file was not replaced.
    run_frames(f.ctx.get(), 5);
    std::string output;
    {
        // The whole file needs 220784 bytes, so the write breaks off partway. The limit is
        // confined to this block and is lifted before the files are read again.
        FileSizeLimit limit(100000);  // the new state cannot be written whole
        output = save_quietly(f.ctx.get(), path, &ok);
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(output, "[RIZU] Failed to write savestate: " + path + " (" + strerror(EFBIG) + ")\n");
    EXPECT_TRUE(read_bytes(path) == previous);
    // The new state is written to a file of its own and takes the target's place only once
    // complete, which is why a failure must clean that file up.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.state"}) << "no staging file stays behind";

    // Without an old file, a failed write leaves no file at all.
    std::filesystem::remove(path);
    {
        FileSizeLimit limit(100000);
        save_quietly(f.ctx.get(), path, &ok);
    }
    EXPECT_FALSE(ok);
    EXPECT_TRUE(dir.names().empty());
}

TEST(SaveState, TargetThatCannotBeReplacedKeepsItsPlaceAndTheStageIsRemoved) {
    Fixture f;
    TempDir dir;
    const std::string path = dir / "s.state";
    // The folder is not empty, so it can be neither overwritten nor replaced by a file. Here the
    // failure comes after the state has been written in full, at the step that puts it in place.
    std::filesystem::create_directories(path + "/inside");  // a folder in the way
    bool ok = true;
    EXPECT_EQ(save_quietly(f.ctx.get(), path, &ok),
              "[RIZU] Failed to write savestate: " + path + " (" + strerror(EISDIR) + ")\n");
    EXPECT_FALSE(ok);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
    // Only the folder remains, so the finished staging file has been removed as well.
    EXPECT_EQ(dir.names(), std::vector<std::string>{"s.state"});
}

}  // namespace
