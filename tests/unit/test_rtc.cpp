// MBC3 clock counting, latching and persistence through the host callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core_internal.h"
#include "rom_builder.h"
#include "rtc.h"

namespace {

// An in-memory host store keyed by "name.kind".
std::map<std::string, std::vector<uint8_t>> g_store;
// Keys in the order they were asked for. A lookup that misses is recorded too, so tests can count
// attempts and not just hits.
std::vector<std::string> g_loads;

// The buffer is filled only when an entry exists and its size is exactly the one asked for. On a
// miss it is left untouched and the result is false.
bool load(const char* kind, const char* name, uint8_t* buf, size_t size) {
    std::string key = std::string(name) + kind;
    g_loads.push_back(key);
    auto it = g_store.find(key);
    if (it == g_store.end() || it->second.size() != size) return false;
    memcpy(buf, it->second.data(), size);
    return true;
}
// Replaces an earlier entry under the same key and reports success every time. Tests that need a
// failing save put their own callback in the slot.
bool save(const char* kind, const char* name, const uint8_t* data, size_t size) {
    g_store[std::string(name) + kind] = std::vector<uint8_t>(data, data + size);
    return true;
}

// The lambdas capture nothing, so they convert to the plain function pointers the struct holds.
// That is why the store and the load log are globals. Slots not set here stay null through the
// value initialization.
GBPlatformCallbacks host_callbacks() {
    GBPlatformCallbacks cb{};
    cb.load_battery_ram = [](GBContext*, const char* n, uint8_t* b, size_t s) { return load(".sav", n, b, s); };
    cb.save_battery_ram = [](GBContext*, const char* n, const uint8_t* d, size_t s) { return save(".sav", n, d, s); };
    cb.load_rtc_data = [](GBContext*, const char* n, uint8_t* b, size_t s) { return load(".rtc", n, b, s); };
    cb.save_rtc_data = [](GBContext*, const char* n, const uint8_t* d, size_t s) { return save(".rtc", n, d, s); };
    return cb;
}

// A context with a generated ROM loaded and the host store attached. Its destructor destroys the
// context, which saves through whatever callbacks are still set, so a test that wants the store
// left alone clears those slots first.
struct Machine {
    GBContext* ctx;
    explicit Machine(uint8_t cart_type, uint8_t ram_code = 2, const char* save_id = nullptr,
                     const GBConfig* cfg = nullptr) {
        // Works on a copy: the model is forced to 0 below without touching the caller's
        // configuration or the shared default.
        GBConfig c = cfg ? *cfg : *Quorvath_default_config();
        c.model = 0;
        ctx = gb_context_create(&c);
        // The name and the callbacks have to be in place before the ROM is loaded, because loading
        // the ROM is what looks up the saved data. A null id makes the header title the name.
        gb_context_set_save_id(ctx, save_id);
        GBPlatformCallbacks cb = host_callbacks();
        gb_set_platform_callbacks(ctx, &cb);
        testrom::Header h;
        h.cart_type = cart_type;
        h.ram_code = ram_code;
        h.title = "CLOCKGAME";
        auto rom = testrom::make(2, h);
        // Only the load is captured, so load_output holds its messages alone. GoogleTest allows
        // one stdout capture at a time, so a test must not have one open when it builds a Machine.
        testing::internal::CaptureStdout();
        gb_context_load_rom(ctx, rom.data(), rom.size());
        load_output = testing::internal::GetCapturedStdout();
        gb_context_reset(ctx, true);
    }
    // DestroyReportsWhetherTheSaveAtExitWorked sets ctx to null after destroying it itself, so
    // this call has to accept null.
    ~Machine() { gb_context_destroy(ctx); }
    std::string load_output;
    // The day is nine bits wide: DL holds the low eight and bit 0 of DH the ninth. DL 0xFF with DH
    // 0x01 is 511; the halt and carry bits of DH are masked off.
    unsigned day() const { return ((ctx->rtc.dh & 1u) << 8) | ctx->rtc.dl; }
};

class RtcTest : public ::testing::Test {
protected:
    // The store and the log outlive a single test, so each test starts by emptying them.
    void SetUp() override {
        g_store.clear();
        g_loads.clear();
    }
};

}  // namespace

// The rows share one machine and build on each other, so each expects the results of the rows
// before it. Values past a register's range are reduced: 75 % 60 = 15, 61 % 60 = 1, 25 % 24 = 1.
// Bit 6 of DH stops the clock, and writing DH without it starts the clock again.
TEST_F(RtcTest, RegisterWritesReduceAndHalt) {
    Machine m(0x10);
    struct { uint8_t reg, value, s, m, h, dh, active; } cases[] = {
        {0x08, 75, 15, 0, 0, 0x00, 1},
        {0x09, 61, 15, 1, 0, 0x00, 1},
        {0x0A, 25, 15, 1, 1, 0x00, 1},
        {0x0C, 0x41, 15, 1, 1, 0x41, 0},
        {0x0C, 0x01, 15, 1, 1, 0x01, 1},
    };
    for (const auto& c : cases) {
        // Selects the register directly, without going through the bus. The bus path has its own
        // test at the end of this file.
        m.ctx->rtc_reg = c.reg;
        gb_rtc_write_register(m.ctx, c.value);
        EXPECT_EQ(m.ctx->rtc.s, c.s);
        EXPECT_EQ(m.ctx->rtc.m, c.m);
        EXPECT_EQ(m.ctx->rtc.h, c.h);
        EXPECT_EQ(m.ctx->rtc.dh, c.dh);
        EXPECT_EQ(m.ctx->rtc.active, c.active);
    }
}

// A zero arms the latch and the one after it copies the registers. A second zero takes the arming
// back, so 0, 0, 1 copies nothing, while 0, 0, 1, 0, 1 does. A 2 between the zero and the one
// breaks the pair as well.
TEST_F(RtcTest, LatchNeedsZeroThenOne) {
    Machine m(0x10);
    struct { std::vector<uint8_t> writes; bool latched; } cases[] = {
        {{0, 1}, true},
        {{0, 0, 1}, false},
        {{0, 0, 1, 0, 1}, true},
        {{1}, false},
        {{0, 2, 1}, false},
        {{2, 1}, false},
    };
    for (const auto& c : cases) {
        // Clears the latch state along with the registers, so that a sequence left half done by
        // one row cannot arm the next.
        m.ctx->rtc = GBRtcState{};
        m.ctx->rtc.s = 42;
        m.ctx->rtc.m = 43;
        m.ctx->rtc.h = 21;
        m.ctx->rtc.dl = 0x99;
        m.ctx->rtc.dh = 0xC1;
        for (uint8_t v : c.writes) gb_rtc_latch_write(m.ctx, v);
        const GBRtcState& r = m.ctx->rtc;
        const uint8_t latched[5] = {r.latched_s, r.latched_m, r.latched_h, r.latched_dl, r.latched_dh};
        const uint8_t live[5] = {42, 43, 21, 0x99, 0xC1};
        // The live values are nonzero in all five registers, so a latched copy cannot be mistaken
        // for the zeros that remain when nothing was latched.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(latched[i], c.latched ? live[i] : 0) << "register " << i;
    }
}

TEST_F(RtcTest, CountsGuestSecondsAndWrapsDay511) {
    // One second past 23:59:59 of a day; the other DH bits stay (a state
    // loaded from a file may count with any of them).
    struct { uint8_t dl, dh, dl_after, dh_after; } cases[] = {
        {0xFF, 0x01, 0x00, 0x80},  // day 511 wraps to 0 and sets the carry
        {0xFF, 0x7F, 0x00, 0xFE},
        {0xFF, 0x80, 0x00, 0x81},  // day 255 to 256, the carry kept
        {0x00, 0x3E, 0x01, 0x3E},
    };
    for (const auto& c : cases) {
        Machine m(0x10);
        GBRtcState& r = m.ctx->rtc;
        // Counting is switched on through active, not through DH. The row with DH 0x7F has the
        // halt bit 0x40 set and is still expected to count.
        r.s = 59; r.m = 59; r.h = 23; r.dl = c.dl; r.dh = c.dh; r.active = 1;
        // A guest second is 0x400000 (4194304) cycles. This tick stops one cycle short of it, and
        // the single cycle after it must complete the second.
        gb_rtc_tick(m.ctx, 0x3FFFFF);
        EXPECT_EQ(r.s, 59);
        gb_rtc_tick(m.ctx, 1);
        EXPECT_EQ(r.s, 0);
        EXPECT_EQ(r.m, 0);
        EXPECT_EQ(r.h, 0);
        EXPECT_EQ(r.dl, c.dl_after) << std::hex << int(c.dh);
        EXPECT_EQ(r.dh, c.dh_after) << std::hex << int(c.dh);
        // last_time holds the cycles counted towards the next second, not a time of day. 0x3FFFFF
        // + 1 uses up the whole second, so nothing is left over.
        EXPECT_EQ(r.last_time, 0u);
    }
}

TEST_F(RtcTest, SecondsCarryIntoMinutesAndHoursAtTheirLimits) {
    struct { uint8_t h, m, s, h_after, m_after, s_after; } cases[] = {
        {0, 0, 58, 0, 0, 59},
        {0, 0, 59, 0, 1, 0},
        {0, 58, 59, 0, 59, 0},
        {0, 59, 59, 1, 0, 0},
        {22, 59, 59, 23, 0, 0},
    };
    for (const auto& c : cases) {
        Machine m(0x10);
        GBRtcState& r = m.ctx->rtc;
        r.h = c.h, r.m = c.m, r.s = c.s;
        // A whole second in one call, starting from a sub-second count of zero, moves the clock by
        // exactly one second.
        gb_rtc_tick(m.ctx, 0x400000);
        EXPECT_EQ(r.h, c.h_after) << int(c.h) << ":" << int(c.m) << ":" << int(c.s);
        EXPECT_EQ(r.m, c.m_after) << int(c.h) << ":" << int(c.m) << ":" << int(c.s);
        EXPECT_EQ(r.s, c.s_after) << int(c.h) << ":" << int(c.m) << ":" << int(c.s);
        // No row starts at 23:59:59, so the day must not move; 22:59:59 only reaches 23:00:00.
        EXPECT_EQ(m.day(), 0u);
    }
}

TEST_F(RtcTest, HaltedClockAndOtherCartridgesDoNotCount) {
    Machine halted(0x10);
    halted.ctx->rtc.active = 0;
    // Two seconds' worth of cycles, so a clock that ran in spite of the halt would show 2.
    gb_rtc_tick(halted.ctx, 0x800000);
    EXPECT_EQ(halted.ctx->rtc.s, 0);
    Machine mbc3_no_timer(0x13);
    gb_rtc_tick(mbc3_no_timer.ctx, 0x800000);
    EXPECT_EQ(mbc3_no_timer.ctx->rtc.s, 0);
    // The type byte counts from an image of 0x148 bytes on.
    for (size_t size : {size_t{0x147}, size_t{0x148}}) {
        GBContext* c = gb_context_create(Quorvath_default_config());
        std::vector<uint8_t> image(size, 0);
        // The same value sits one byte before the cartridge type at 0x147. A reader that is off by
        // one, or that reads the type of an image too short to have one, would then report a
        // timer.
        image[0x146] = 0x10;
        // The shorter image ends at 0x146, so the type byte may be written only when it exists.
        if (size > 0x147) image[0x147] = 0x10;
        gb_context_load_rom(c, image.data(), image.size());
        EXPECT_EQ(gb_is_timer_cartridge(c), size == 0x148) << size;
        gb_context_destroy(c);
    }
}

TEST_F(RtcTest, AdvanceSecondsCarriesPastDay511) {
    Machine m(0x10);
    // 600 days in one step leave day 600 - 512 = 88, with the carry in bit 7 of DH recording the
    // wrap.
    gb_rtc_advance_seconds(m.ctx, 86400ull * 600);
    EXPECT_EQ(m.day(), 600u % 512);
    EXPECT_EQ(m.ctx->rtc.dh & 0x80, 0x80);
    // The advance brings the latched copies up to date too, so a game that reads before its first
    // latch sees the new day.
    EXPECT_EQ(m.ctx->rtc.latched_dl, m.ctx->rtc.dl);
    EXPECT_EQ(m.ctx->rtc.latched_dh, m.ctx->rtc.dh);
    // Day 511 plus one day is day 512: the counter wraps and sets the carry.
    struct { uint8_t dl, dh; uint64_t seconds; uint8_t dl_after, dh_after, active; } cases[] = {
        {0xFF, 0x01, 86400, 0x00, 0x80, 1},
        {0xFE, 0x01, 86400, 0xFF, 0x01, 1},
        {0x00, 0x40, 86400, 0x01, 0x40, 0},  // the halt bit stays, the clock stays stopped
        {0x00, 0x3E, 1, 0x00, 0x00, 1},      // bits 1-5 are cleared
        {0x05, 0x80, 86400, 0x06, 0x80, 1},  // a carry already set stays set
    };
    for (const auto& c : cases) {
        m.ctx->rtc = GBRtcState{};
        m.ctx->rtc.dl = c.dl;
        m.ctx->rtc.dh = c.dh;
        // The advance itself does not look at the halt bit: the row with DH 0x40 still gains its
        // day. Leaving a stopped clock alone is decided when a record is loaded, see
        // HaltedRecordIsNotAdvanced.
        gb_rtc_advance_seconds(m.ctx, c.seconds);
        EXPECT_EQ(m.ctx->rtc.dl, c.dl_after) << std::hex << int(c.dl) << " " << int(c.dh);
        EXPECT_EQ(m.ctx->rtc.dh, c.dh_after) << std::hex << int(c.dl) << " " << int(c.dh);
        EXPECT_EQ(m.ctx->rtc.active, c.active);
    }
    // Huge spans must not overflow the intermediate sums.
    gb_rtc_advance_seconds(m.ctx, UINT64_MAX - 100);
    EXPECT_LT(m.ctx->rtc.s, 60);
    EXPECT_LT(m.ctx->rtc.h, 24);
}

// The first machine saves at time T when it is destroyed, and later ones load that record at T
// plus a delta. 5:00:00 plus 3661 seconds is 6:01:01. With a delta of -10 the host clock has gone
// backwards, and the time stays at 5:00:00.
TEST_F(RtcTest, RecordRoundTripAdvancesByWallTime) {
    const uint64_t T = 1700000000;
    GBConfig cfg = *Quorvath_default_config();
    cfg.rtc_unix_time_override = 1;
    cfg.rtc_unix_time = T;
    {
        Machine m(0x10, 2, "Quorvath", &cfg);
        m.ctx->rtc.h = 5;
        // Opened as the last step of the block so that it catches what the save in the destructor
        // prints. It is read after the closing brace.
        testing::internal::CaptureStdout();
    }
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[RIZU] Saved battery RAM for 'Quorvath'\n"), std::string::npos);
    EXPECT_NE(out.find("[RIZU] Saved RTC data for 'Quorvath' (serialization v2)\n"), std::string::npos);
    ASSERT_EQ(g_store["Quorvath.rtc"].size(), 40u);

    struct { int64_t delta; uint8_t h, m, s; } cases[] = {{3661, 6, 1, 1}, {-10, 5, 0, 0}};
    for (const auto& c : cases) {
        cfg.rtc_unix_time = T + c.delta;
        Machine m(0x10, 2, "Quorvath", &cfg);
        EXPECT_NE(m.load_output.find("[RIZU] Loaded RTC data for 'Quorvath' (serialization v2)\n"),
                  std::string::npos);
        EXPECT_EQ(m.ctx->rtc.h, c.h);
        EXPECT_EQ(m.ctx->rtc.m, c.m);
        EXPECT_EQ(m.ctx->rtc.s, c.s);
        m.ctx->callbacks.save_rtc_data = nullptr;  // keep the stored record for the next case
        m.ctx->callbacks.save_battery_ram = nullptr;
    }
}

// Every field of the record comes back; version 1 is read like 2, and the
// sub-second count keeps its low 22 bits.
TEST_F(RtcTest, RecordFieldsAreRestored) {
    // A bare context serves as a holder for the clock fields. It was not created through
    // gb_context_create, so there is nothing to destroy.
    GBContext probe{};
    // In order: the five live registers, the five latched ones, the latch state, the sub-second
    // count and the running flag. The count 0x400005 has bit 22 set on purpose; keeping the low 22
    // bits leaves 5.
    probe.rtc = GBRtcState{1, 2, 3, 4, 0x01, 5, 6, 7, 8, 0x01, 1, 0x400005, 1};
    uint8_t rec[40];
    gb_rtc_build_record(&probe, 0, rec);  // no save time: not advanced
    // The count is stored whole, low byte first: 0x05 at 16 and 0x40 at 18. The cut to 22 bits
    // therefore happens on loading.
    EXPECT_EQ(rec[16], 0x05);
    EXPECT_EQ(rec[18], 0x40);
    // Byte 4 is the low byte of the version, right after the four magic bytes.
    rec[4] = 1;
    g_store["Quorvath.rtc"].assign(rec, rec + 40);
    Machine m(0x10, 2, "Quorvath");
    EXPECT_NE(m.load_output.find("[RIZU] Loaded RTC data for 'Quorvath' (serialization v1)\n"), std::string::npos)
        << m.load_output;
    const GBRtcState& r = m.ctx->rtc;
    EXPECT_EQ(r.s, 1);
    EXPECT_EQ(r.m, 2);
    EXPECT_EQ(r.h, 3);
    EXPECT_EQ(r.dl, 4);
    EXPECT_EQ(r.dh, 0x01);
    EXPECT_EQ(r.latched_s, 5);
    EXPECT_EQ(r.latched_m, 6);
    EXPECT_EQ(r.latched_h, 7);
    EXPECT_EQ(r.latched_dl, 8);
    EXPECT_EQ(r.latched_dh, 0x01);
    EXPECT_EQ(r.latch_state, 1);
    EXPECT_EQ(r.last_time, 5u);
    EXPECT_EQ(r.active, 1);
    m.ctx->callbacks.save_rtc_data = nullptr;
    m.ctx->callbacks.save_battery_ram = nullptr;
}

TEST_F(RtcTest, HaltedRecordIsNotAdvanced) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.rtc_unix_time_override = 1;
    cfg.rtc_unix_time = 1000;
    GBContext probe{};
    probe.rtc.dh = 0x40;
    uint8_t rec[40];
    // Saved at 500 and loaded at 1000. A running clock would have gained 500 seconds and shown
    // 0:08:20; the halt bit keeps it at zero.
    gb_rtc_build_record(&probe, 500, rec);
    g_store["Quorvath.rtc"].assign(rec, rec + 40);
    Machine m(0x10, 2, "Quorvath", &cfg);
    EXPECT_EQ(m.ctx->rtc.active, 0);
    EXPECT_EQ(m.ctx->rtc.s, 0);
}

TEST_F(RtcTest, UnsupportedVersionIsRejectedAndNothingIsOverwritten) {
    // A version of 3 or any byte of the magic other than "CTRG".
    for (const auto& [at, value] : {std::pair<int, uint8_t>{4, 3}, {3, 'X'}, {0, 'G'}}) {
        SCOPED_TRACE(at);
        g_store.clear();
        GBContext probe{};
        uint8_t rec[40];
        gb_rtc_build_record(&probe, 500, rec);
        // Exactly one byte is spoiled, so the refusal can only come from that byte.
        rec[at] = value;
        g_store["Quorvath.rtc"].assign(rec, rec + 40);
        g_store["Quorvath.sav"].assign(8192, 0x5A);
        {
            // Stderr is a separate capture from the stdout one the Machine constructor opens, so
            // the two may overlap. It also has to span the destructor, which prints the second
            // message.
            testing::internal::CaptureStderr();
            Machine m(0x10, 2, "Quorvath");
            EXPECT_EQ(m.ctx->persistence_rejected, 1);
            // Makes the RAM differ from the stored 0x5A. If the exit save ran after all, the store
            // would show 0x00.
            m.ctx->eram[0] = 0x00;
        }
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[RIZU] Rejected RTC data for 'Quorvath': unsupported magic or version; automatic "
                           "persistence overwrite suppressed\n"),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("[RIZU] Automatic persistence save suppressed because persisted data was rejected during "
                           "load\n"),
                  std::string::npos)
            << err;
        EXPECT_EQ(g_store["Quorvath.sav"][0], 0x5A);
        // A rewritten record would carry the proper byte here again, for example version 2 in
        // place of 3.
        EXPECT_EQ(g_store["Quorvath.rtc"][at], value);
    }
}

// Saved data is looked up under the save id first and under the ROM title after that. Each block
// sets up the store for one combination, and the cartridge type 0x1B keeps the clock out of the
// battery RAM cases.
TEST_F(RtcTest, LegacyTitleFallback) {
    g_store["Quorvath.sav"].assign(8192, 0x66);
    {
        Machine m(0x1B, 2, "Quorvath");
        EXPECT_EQ(m.ctx->eram[0], 0x66);
        // The whole output is compared, so an extra fallback line would fail the test when the
        // first name already hits.
        EXPECT_EQ(m.load_output, "[RIZU] Allocated 8192 bytes for External RAM\n"
                                 "[RIZU] Loaded battery RAM for 'Quorvath'\n");
        m.ctx->callbacks.save_battery_ram = nullptr;
    }
    g_store.clear();
    {
        GBContext probe{};
        probe.rtc.h = 9;
        uint8_t rec[40];
        gb_rtc_build_record(&probe, 0, rec);
        g_store["CLOCKGAME.rtc"].assign(rec, rec + 40);
        Machine m(0x10, 2, "Quorvath");
        EXPECT_EQ(m.ctx->rtc.h, 9);
        EXPECT_NE(m.load_output.find("[RIZU] Loaded RTC data for 'CLOCKGAME' via legacy title fallback\n"),
                  std::string::npos)
            << m.load_output;
        m.ctx->callbacks.save_battery_ram = nullptr;
    }
    g_store.clear();
    g_store["CLOCKGAME.sav"].assign(8192, 0x77);
    {
        Machine m(0x1B, 2, "Quorvath");
        EXPECT_EQ(m.ctx->eram[0], 0x77);
        EXPECT_NE(m.load_output.find("[RIZU] Loaded battery RAM for 'CLOCKGAME' via legacy title fallback\n"),
                  std::string::npos);
    }
    // With the log empty and the title's entry gone, the next lookup misses. A second attempt
    // under the same name would then show up in the log.
    g_loads.clear();
    g_store.erase("CLOCKGAME.sav");
    {
        Machine same(0x1B, 2, "CLOCKGAME");
        EXPECT_EQ(g_loads.size(), 1u);  // a save id equal to the title is tried once
        same.ctx->callbacks.save_battery_ram = nullptr;
    }
    g_loads.clear();
    Machine unnamed(0x1B, 2, nullptr);  // no save id: the title is the name, tried once
    EXPECT_EQ(g_loads, std::vector<std::string>{"CLOCKGAME.sav"});
    unnamed.ctx->callbacks.save_battery_ram = nullptr;
}

// Type 0x1A is saved at exit but not looked up on load. Type 0x13 has battery RAM but no clock, so
// it writes no clock record.
TEST_F(RtcTest, WhichCartridgesLoadAndSave) {
    struct { uint8_t type; bool loads; bool saves_sav; bool saves_rtc; } cases[] = {
        {0x1B, true, true, false},
        {0x1A, false, true, false},
        {0x13, true, true, false},
        {0x10, true, true, true},
    };
    for (const auto& c : cases) {
        g_store.clear();
        g_loads.clear();
        {
            Machine m(c.type, 2, "Quorvath");
            // The store is empty at this point, so the log shows attempts, not successful loads.
            EXPECT_EQ(!g_loads.empty(), c.loads) << int(c.type);
            testing::internal::CaptureStdout();
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_store.count("Quorvath.sav") == 1, c.saves_sav) << int(c.type);
        EXPECT_EQ(g_store.count("Quorvath.rtc") == 1, c.saves_rtc) << int(c.type);

        // The same rule when the host registers its callbacks after the ROM is in.
        g_loads.clear();
        // Here the ROM goes in first, so the lookup has to be made by the registration of the
        // callbacks. The context is built by hand because Machine registers them earlier.
        GBContext* late = gb_context_create(Quorvath_default_config());
        gb_context_set_save_id(late, "Quorvath");
        testrom::Header h;
        h.cart_type = c.type;
        h.ram_code = 2;
        const auto rom = testrom::make(2, h);
        testing::internal::CaptureStdout();
        gb_context_load_rom(late, rom.data(), rom.size());
        GBPlatformCallbacks cb = host_callbacks();
        gb_set_platform_callbacks(late, &cb);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(!g_loads.empty(), c.loads) << "callbacks after the ROM, type " << int(c.type);
        late->callbacks.save_battery_ram = nullptr;
        late->callbacks.save_rtc_data = nullptr;
        gb_context_destroy(late);
    }
}

// Battery RAM and the clock record are saved apart: either failing leaves
// the other saved, and the result is true only when both are.
TEST_F(RtcTest, SaveStoresTheClockWhateverTheBatterySaveDid) {
    // clock_slot comes last and has a default, so that only the row without a clock callback needs
    // to spell it out.
    struct Case {
        bool battery_ok, clock_ok, result;
        const char* battery_line;
        const char* clock_line;
        bool clock_slot = true;
    };
    const Case cases[] = {
        {true, true, true, "[RIZU] Saved battery RAM for 'Quorvath'\n",
         "[RIZU] Saved RTC data for 'Quorvath' (serialization v2)\n"},
        {false, true, false, "[RIZU] Failed to save battery RAM for 'Quorvath'\n",
         "[RIZU] Saved RTC data for 'Quorvath' (serialization v2)\n"},
        {true, false, false, "[RIZU] Saved battery RAM for 'Quorvath'\n",
         "[RIZU] Failed to save RTC data for 'Quorvath'\n"},
        {false, false, false, "[RIZU] Failed to save battery RAM for 'Quorvath'\n",
         "[RIZU] Failed to save RTC data for 'Quorvath'\n"},
        // A host that keeps no clock loses it: not a success.
        {true, false, false, "[RIZU] Saved battery RAM for 'Quorvath'\n", "", false},
    };
    for (const Case& k : cases) {
        // Static because the callbacks below are plain function pointers and cannot capture
        // locals. Both are set afresh for each row.
        static std::vector<std::string> attempts;
        static const Case* current;
        attempts.clear();
        current = &k;
        Machine m(0x10, 2, "Quorvath");
        m.ctx->callbacks.save_battery_ram = [](GBContext*, const char*, const uint8_t*, size_t) {
            attempts.push_back("sav");
            return current->battery_ok;
        };
        m.ctx->callbacks.save_rtc_data = [](GBContext*, const char*, const uint8_t*, size_t size) {
            attempts.push_back("rtc " + std::to_string(size));
            return current->clock_ok;
        };
        if (!k.clock_slot) m.ctx->callbacks.save_rtc_data = nullptr;
        testing::internal::CaptureStdout();
        const bool saved = gb_context_save_ram(m.ctx);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(k.battery_line) + k.clock_line);
        EXPECT_EQ(saved, k.result) << k.battery_ok << k.clock_ok;
        // Battery RAM is tried first and the clock second, even after the first has failed. The
        // size in the entry shows that the record handed over is 40 bytes long.
        const std::vector<std::string> expected =
            k.clock_slot ? std::vector<std::string>{"sav", "rtc 40"} : std::vector<std::string>{"sav"};
        EXPECT_EQ(attempts, expected);
        m.ctx->callbacks.save_battery_ram = nullptr;  // no second save at the end
    }
}

TEST_F(RtcTest, SnapshotOfAnotherSizeIsNotSaved) {
    Machine m(0x1B, 2, "Quorvath");
    // One byte longer than the cartridge's 8192, so that even the oversized call passes a buffer
    // that really has that many bytes.
    const std::vector<uint8_t> data(8193, 0x11);
    EXPECT_FALSE(gb_context_save_battery_snapshot(m.ctx, data.data(), 8191));
    EXPECT_FALSE(gb_context_save_battery_snapshot(m.ctx, data.data(), 8193));
    // Uses count, since indexing the map would create the very entry that must not exist.
    EXPECT_EQ(g_store.count("Quorvath.sav"), 0u);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_context_save_battery_snapshot(m.ctx, data.data(), 8192));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[RIZU] Saved battery RAM for 'Quorvath'\n");
    EXPECT_EQ(g_store["Quorvath.sav"].size(), 8192u);
    m.ctx->callbacks.save_battery_ram = nullptr;
}

// The save at exit is reported: true only when both saves were stored.
TEST_F(RtcTest, DestroyReportsWhetherTheSaveAtExitWorked) {
    const struct {
        uint8_t type;
        bool battery_ok, clock_ok, result;
    } cases[] = {
        {0x1B, true, true, true},
        {0x1B, false, true, false},
        {0x10, true, false, false},
        {0x10, true, true, true},
    };
    for (const auto& k : cases) {
        static bool battery_ok, clock_ok;
        battery_ok = k.battery_ok;
        clock_ok = k.clock_ok;
        Machine m(k.type, 2, "Quorvath");
        m.ctx->callbacks.save_battery_ram = [](GBContext*, const char*, const uint8_t*, size_t) { return battery_ok; };
        m.ctx->callbacks.save_rtc_data = [](GBContext*, const char*, const uint8_t*, size_t) { return clock_ok; };
        testing::internal::CaptureStdout();
        EXPECT_EQ(gb_context_destroy_checked(m.ctx), k.result) << int(k.type) << k.battery_ok << k.clock_ok;
        testing::internal::GetCapturedStdout();
        // The checked call has already destroyed the context. Without this the Machine destructor
        // would destroy it a second time.
        m.ctx = nullptr;
    }
}

// The setting covers loading only: the record is still written when the machine is destroyed.
TEST_F(RtcTest, IgnoredPersistenceStillSavesTheClock) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.ignore_rtc_persistence = 1;
    {
        Machine m(0x10, 2, "Quorvath", &cfg);
        EXPECT_NE(m.load_output.find("[RIZU] RTC persistence load explicitly ignored\n"), std::string::npos);
        testing::internal::CaptureStdout();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(g_store.count("Quorvath.rtc"), 1u);
}

// The first registration has already brought the battery RAM in. Loading again would replace what
// the game has written since with the older stored copy.
TEST_F(RtcTest, SecondCallbackRegistrationDoesNotReload) {
    g_store["Quorvath.sav"].assign(8192, 0x11);
    Machine m(0x1B, 2, "Quorvath");
    g_loads.clear();
    GBPlatformCallbacks cb = host_callbacks();
    gb_set_platform_callbacks(m.ctx, &cb);
    EXPECT_TRUE(g_loads.empty());
}

// Goes through the memory map: 0x0000 enables, 0x4000 selects RAM bank or clock register, 0x6000
// drives the latch and 0xA000 is the window. Writes to the window reach the live register, while
// reads return the latched copy.
TEST_F(RtcTest, BusWindowReadsLatchedRegistersAndDrivesTheLatch) {
    Machine m(0x10);
    gb_write8(m.ctx, 0x0000, 0x0A);  // enable RAM and clock
    gb_write8(m.ctx, 0x4000, 0x08);  // select seconds
    gb_write8(m.ctx, 0xA000, 30);    // live register
    EXPECT_EQ(m.ctx->rtc.s, 30);
    EXPECT_EQ(gb_read8(m.ctx, 0xA000), 0);  // still the latched copy
    gb_write8(m.ctx, 0x6000, 0x00);
    gb_write8(m.ctx, 0x6000, 0x01);
    EXPECT_EQ(gb_read8(m.ctx, 0xA000), 30);
    gb_write8(m.ctx, 0x4000, 0x0D);  // not a clock register: the selection stays
    EXPECT_EQ(gb_read8(m.ctx, 0xA000), 30);
    gb_write8(m.ctx, 0x4000, 0x00);  // back to RAM bank 0
    gb_write8(m.ctx, 0xA000, 0x12);
    EXPECT_EQ(m.ctx->eram[0], 0x12);

    // Live and latched values differ in all five registers, so a read that returned the live one
    // would be noticed.
    GBRtcState& r = m.ctx->rtc;
    r.s = 10, r.m = 20, r.h = 5, r.dl = 40, r.dh = 0x41;
    r.latched_s = 1, r.latched_m = 2, r.latched_h = 3, r.latched_dl = 4, r.latched_dh = 0x81;
    const uint8_t latched[5] = {1, 2, 3, 4, 0x81};
    for (uint8_t reg = 0x08; reg <= 0x0C; ++reg) {
        gb_write8(m.ctx, 0x4000, reg);
        EXPECT_EQ(gb_read8(m.ctx, 0xA000), latched[reg - 0x08]) << "register " << int(reg);
    }
}
