// OAM DMA started by guest code inside gb_run_cycles, where the clock takes
// its quick path between events: the transfer still keeps the timeline it
// has tick by tick. The FF46 write lands at cycle t; blocking begins at t + 4
// and the last byte is copied at t + 648, so a read at t + 644 still sees
// the blocked bus and a read at t + 648 the copied byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gb.h"
#include "ppu/ppu.h"
#include "rom_builder.h"

namespace {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

constexpr uint32_t kLastByte = 648;  // after the FF46 write

uint8_t* wram_at(GBContext* c, uint16_t address) {
    if (address < 0xD000) return c->wram + (address - 0xC000);
    return c->wram + 0x1000 * (c->wram_bank ? c->wram_bank : 1) + (address - 0xD000);
}

// A machine with the LCD on, stopped at the start of VBlank (OAM and VRAM
// are open to the CPU for ten lines), without a sound unit: the clock's
// quick path then reaches to the PPU's next event.
ContextPtr machine_in_vblank(uint32_t model) {
    testrom::Header h;
    h.cgb_flag = model == GB_MODEL_CGB ? 0x80 : 0x00;
    std::vector<uint8_t> rom = testrom::make(2, h);
    const uint8_t spin[] = {0x18, 0xFE};  // jr -2
    memcpy(&rom[0x100], spin, sizeof spin);
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.rom_supports_cgb = h.cgb_flag ? 1 : 0;
    cfg.audio_enabled = 0;
    ContextPtr ctx(gb_context_create(&cfg));
    GBContext* c = ctx.get();
    gb_context_load_rom(c, rom.data(), rom.size());
    gb_context_reset(c, true);
    c->ime = 0;
    c->io[GB_IO_IE] = 0;
    for (int guard = 0; guard < 4 && !c->frame_done; ++guard) gb_run_cycles(c, 70224);
    EXPECT_TRUE(c->frame_done);
    gb_reset_frame(c);
    c->stopped = 0;
    return ctx;
}

struct Probe {
    const char* name;
    uint32_t model;
    uint8_t source_page;
    // Code run after the delay, the cycles from its start to its timed read
    // of interest, and its length in cycles.
    std::vector<uint8_t> code;
    uint32_t lead;
    uint32_t length;
    void (*setup)(GBContext*);
    // What the probe leaves behind, read after the run.
    int (*seen)(const GBContext*);
    int blocked;  // seen when the read is one machine cycle before the end
    int copied;   // seen one machine cycle later
};

void PrintTo(const Probe& p, std::ostream* os) { *os << p.name; }

// HRAM from FF80: LD A,page; LDH (46),A; LD B,n; DEC B; JR NZ,-3; NOP x m;
// then the probe code. The write lands 19 cycles into the run; the read of
// interest 5 + 16 n + 4 m + lead cycles after the write.
uint32_t load_program(GBContext* c, const Probe& p, uint32_t read_at) {
    const uint32_t wait = read_at - 5 - p.lead;
    const uint8_t n = static_cast<uint8_t>(wait / 16);
    const uint32_t m = (wait % 16) / 4;
    EXPECT_EQ(wait % 4, 0u);
    std::vector<uint8_t> code = {0x3E, p.source_page, 0xE0, 0x46, 0x06, n, 0x05, 0x20, 0xFD};
    code.insert(code.end(), m, 0x00);
    code.insert(code.end(), p.code.begin(), p.code.end());
    EXPECT_LE(code.size(), 0x60u);
    memcpy(c->hram, code.data(), code.size());
    c->pc = 0xFF80;
    // Through the end of the probe code, so the run stops right after it.
    return 8 + 12 + 8 + 16u * n - 4 + 4 * m + p.length;
}

// Page C1 in WRAM: byte i is i ^ 0xA5; page 80 in VRAM: byte i is i + 1;
// C000 holds 3C and OAM starts out all 00.
void fill_sources(GBContext* c) {
    for (int i = 0; i < 160; ++i) *wram_at(c, static_cast<uint16_t>(0xC100 + i)) = static_cast<uint8_t>(i ^ 0xA5);
    for (int i = 0; i < 160; ++i) c->vram[i] = static_cast<uint8_t>(i + 1);
    *wram_at(c, 0xC000) = 0x3C;
    memset(c->oam, 0x00, GB_OAM_SIZE);
}

class DmaInRun : public ::testing::TestWithParam<Probe> {
  protected:
    void TearDown() override { rizu_benchmark_fast_tick_enabled = 0; }
};

// On the full-accuracy path and in benchmark mode, whose quick reaches are
// measured apart.
TEST_P(DmaInRun, ReadsAroundTheEndSeeTheBlockedBusThenTheCopiedByte) {
    const Probe& p = GetParam();
    for (uint8_t fast_tick : {0, 1}) {
        for (uint32_t read_at : {kLastByte - 4, kLastByte}) {
            SCOPED_TRACE(std::string(fast_tick ? "benchmark, " : "") + "read at t + " + std::to_string(read_at));
            rizu_benchmark_fast_tick_enabled = fast_tick;
            ContextPtr ctx = machine_in_vblank(p.model);
            GBContext* c = ctx.get();
            fill_sources(c);
            if (p.setup) p.setup(c);
            const uint32_t budget = load_program(c, p, read_at);
            gb_run_cycles(c, budget);
            EXPECT_EQ(p.seen(c), read_at < kLastByte ? p.blocked : p.copied);
            // Bytes copied by the end of the run, one per 4 clocks from t + 12.
            const uint32_t end = read_at + p.length - p.lead;
            EXPECT_EQ(c->dma.progress, std::min<uint32_t>(160, (end - 8) / 4));
            EXPECT_EQ(c->dma.active, end < kLastByte);
            EXPECT_EQ(c->ppu->mode, 1) << "the probe ran inside VBlank";
        }
    }
}

int reg_a(const GBContext* c) { return c->a; }
int reg_pc(const GBContext* c) { return c->pc; }
int reg_sp(const GBContext* c) { return c->sp; }

// Probe instructions at the end of echo RAM, with an operand at FE00: a DMG
// transfer from VRAM leaves echo RAM open and blocks FE00.
void call_at_fdfe(GBContext* c) {
    *wram_at(c, 0xDDFE) = 0xCD;  // CALL nn
    *wram_at(c, 0xDDFF) = 0xF0;  // low byte; the high one is OAM[0]
}
void add_sp_at_fdff(GBContext* c) {
    *wram_at(c, 0xDDFF) = 0xE8;  // ADD SP,e; e is OAM[0]
    c->sp = 0xDFF0;
}

INSTANTIATE_TEST_SUITE_P(
    OamDma, DmaInRun,
    ::testing::Values(
        // LD A,(FE9F) in HRAM: the last byte copied. DMG blocks OAM to the
        // CPU; CGB leaves it open, so the old byte shows until the copy.
        Probe{"HramReadOfTheLastByteDmg", GB_MODEL_DMG, 0xC1, {0xFA, 0x9F, 0xFE}, 15, 16, nullptr, reg_a, 0xFF, 0x9F ^ 0xA5},
        Probe{"HramReadOfTheLastByteCgb", GB_MODEL_CGB, 0xC1, {0xFA, 0x9F, 0xFE}, 15, 16, nullptr, reg_a, 0x00, 0x9F ^ 0xA5},
        // LD A,(C000) in HRAM: on DMG a WRAM source blocks WRAM, and a
        // blocked read sees the byte being copied.
        Probe{"HramReadOfBlockedWramDmg", GB_MODEL_DMG, 0xC1, {0xFA, 0x00, 0xC0}, 15, 16, nullptr, reg_a, 0x9E ^ 0xA5, 0x3C},
        // LD A,(0101) in HRAM: the ROM is blocked too, though the run reads
        // its bytes straight from the image otherwise; 0101 holds FE.
        Probe{"HramReadOfBlockedRomDmg", GB_MODEL_DMG, 0xC1, {0xFA, 0x01, 0x01}, 15, 16, nullptr, reg_a, 0x9E ^ 0xA5, 0xFE},
        // JP FDFE; CALL at FDFE with its high operand byte at FE00 (read 11
        // cycles in): blocked it is FF and the call goes to HRAM.
        Probe{"CallOperandAtFe00Dmg", GB_MODEL_DMG, 0x80, {0xC3, 0xFE, 0xFD}, 16 + 11, 16 + 24, call_at_fdfe, reg_pc, 0xFFF0, 0x01F0},
        // JP FDFF; ADD SP,e with e at FE00 (read 7 cycles in).
        Probe{"AddSpOperandAtFe00Dmg", GB_MODEL_DMG, 0x80, {0xC3, 0xFF, 0xFD}, 16 + 7, 16 + 16, add_sp_at_fdff, reg_sp,
              0xDFF0 - 1, 0xDFF0 + 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
