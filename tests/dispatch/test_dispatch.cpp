// Dispatch loop and the generated-code contract, run against the hand-written
// set in generated_set.cpp on an MBC5 cartridge holding the same bytes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_mod_builder.h"
#include "gb.h"
#include "mods/data_mod.h"
#include "rom_builder.h"

void func_0150(GBContext* ctx);
void body_0100(GBContext* ctx);

namespace {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

void put(std::vector<uint8_t>& rom, uint32_t offset, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) rom[offset++] = b;
}

// The cartridge behind generated_set.cpp: MBC5, eight banks.
std::vector<uint8_t> dispatch_rom() {
    testrom::Header h;
    h.cart_type = 0x19;
    std::vector<uint8_t> rom = testrom::make(8, h);
    put(rom, 0x0000, {0x3C, 0xC9});                          // seen at 4000 when bank 0 is mapped there
    put(rom, 0x0008, {0x1C, 0xC9});                          // rst_08
    put(rom, 0x0038, {0x2C, 0xC9});                          // no entry: INC L; RET
    put(rom, 0x0100, {0x00, 0x40, 0x3C, 0xC3, 0x50, 0x01});  // gb_main
    put(rom, 0x0150, {0x04, 0xC3, 0x00, 0x40});
    put(rom, 0x0160, {0x0C, 0x18, 0xFD});
    put(rom, 0x0170, {0x05, 0x20, 0xFD, 0x14, 0xC9});
    put(rom, 0x0180, {0xFF, 0xCF, 0x76});
    put(rom, 0x0190, {0x76, 0x3C, 0x18, 0x00, 0x40});
    put(rom, 0x0200, {0x15, 0xC2, 0x00, 0x03, 0x1D, 0xC2, 0x00, 0x03, 0x40});
    put(rom, 0x0300, {0xC3, 0x00, 0x02});
    put(rom, 0x0400, {0x3E, 0x01, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40});  // bank 1; JP 4000 (no entry here)
    put(rom, 0x1 * 0x4000, {0x0C, 0xC9});
    put(rom, 0x2 * 0x4000, {0x0D, 0xC9});
    put(rom, 0x3 * 0x4000, {0x24, 0xC9});
    return rom;
}

class Dispatch : public ::testing::Test {
  protected:
    ContextPtr machine;
    GBContext* ctx = nullptr;

    void SetUp() override {
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = GB_MODEL_DMG;
        cfg.audio_enabled = 0;
        machine.reset(gb_context_create(&cfg));
        ctx = machine.get();
        std::vector<uint8_t> rom = dispatch_rom();
        gb_context_load_rom(ctx, rom.data(), rom.size());
        gb_context_reset(ctx, true);
        // Returns land on a HALT in WRAM, which ends a dispatch.
        gb_write8(ctx, 0xC000, 0x76);
        push_return(0xC000);
    }
    void TearDown() override {
        rizu_test_breakpoint_enabled = 0;
        rizu_trace_enabled = 0;
        rizu_dispatch_fallback_tracking_enabled = 0;
        rizu_instruction_limit = 0;
    }
    void push_return(uint16_t address) {
        ctx->sp = static_cast<uint16_t>(ctx->sp - 2);
        gb_write8(ctx, ctx->sp, static_cast<uint8_t>(address));
        gb_write8(ctx, static_cast<uint16_t>(ctx->sp + 1), static_cast<uint8_t>(address >> 8));
    }
    // Runs gb_dispatch and returns the "[TRACE] Dispatch" lines it printed.
    std::string traced_dispatch(uint16_t pc) {
        rizu_trace_enabled = 1;
        testing::internal::CaptureStderr();
        gb_dispatch(ctx, pc);
        std::string err = testing::internal::GetCapturedStderr();
        rizu_trace_enabled = 0;
        std::string lines;
        size_t at = 0;
        while ((at = err.find("[TRACE] Dispatch", at)) != std::string::npos) {
            size_t end = err.find('\n', at);
            lines += err.substr(at, end - at) + "\n";
            at = end;
        }
        return lines;
    }
    void select_bank(uint8_t bank) { gb_write8(ctx, 0x2000, bank); }
};

// A set that says nothing of itself, like a translator's output, counts as a
// translation.
TEST(GeneratedSet, HandWrittenRegionsAreATranslation) { EXPECT_FALSE(Quorvath_generated_translation_free); }

TEST_F(Dispatch, BodyEnteredAtAnUnlistedPcRunsItsLowestInstruction) {
    ctx->single_step = 1;
    ctx->pc = 0x0154;
    func_0150(ctx);  // chain-of-comparisons form
    EXPECT_EQ(ctx->b, 0x01);
    EXPECT_EQ(ctx->pc, 0x0151);
    ctx->pc = 0x0105;
    uint32_t start = ctx->cycles;
    body_0100(ctx);  // switch form: the NOP at 0100
    EXPECT_EQ(ctx->pc, 0x0101);
    EXPECT_EQ(ctx->cycles - start, 4u);
}

TEST_F(Dispatch, StopRaisedByATickReturnsWithPcAtTheNextInstruction) {
    ctx->run_budget = 1;
    ctx->run_budget_start = ctx->cycles;
    uint32_t start = ctx->cycles;
    gb_dispatch(ctx, 0x0100);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0x0101);
    EXPECT_EQ(ctx->cycles - start, 4u);
}

TEST_F(Dispatch, StopDuringAJumpInsideTheRegionReturnsAtTheTarget) {
    ctx->run_budget = 1;
    ctx->run_budget_start = ctx->cycles;
    gb_dispatch(ctx, 0x0161);
    EXPECT_EQ(ctx->pc, 0x0160);
    EXPECT_EQ(ctx->c, 0x13);  // the INC C at the target did not run
}

TEST_F(Dispatch, SingleStepRunsExactlyOneInstruction) {
    ctx->single_step = 1;
    uint32_t start = ctx->cycles;
    EXPECT_EQ(traced_dispatch(0x0100), "[TRACE] Dispatch 0x0100 (Bank 0)\n");
    EXPECT_EQ(ctx->pc, 0x0101);
    EXPECT_EQ(ctx->cycles - start, 4u);
    // A direct transition returns before the target's first instruction.
    uint8_t b = ctx->b;
    start = ctx->cycles;
    gb_dispatch(ctx, 0x0103);
    EXPECT_EQ(ctx->pc, 0x0150);
    EXPECT_EQ(ctx->cycles - start, 16u);
    EXPECT_EQ(ctx->b, b);
}

TEST_F(Dispatch, TestBreakpointStopsWithoutCountingACycle) {
    rizu_test_breakpoint_enabled = 1;
    uint32_t start = ctx->cycles;
    uint8_t a = ctx->a;
    gb_dispatch(ctx, 0x0101);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0x0102);
    EXPECT_EQ(ctx->cycles, start);
    EXPECT_EQ(ctx->a, a);
}

TEST_F(Dispatch, WithoutTheBreakpointLdBBIsAFourCycleNop) {
    ctx->single_step = 1;
    uint32_t start = ctx->cycles;
    gb_dispatch(ctx, 0x0101);
    EXPECT_EQ(ctx->stopped, 0);
    EXPECT_EQ(ctx->pc, 0x0102);
    EXPECT_EQ(ctx->cycles - start, 4u);
}

TEST_F(Dispatch, DirectTransitionsStayInGeneratedCodeIndirectOnesComeBack) {
    // gb_main runs into func_0150 directly; JP 4000 from bank 0 and the RET
    // come back to the loop; the RET lands on the HALT in WRAM.
    uint8_t a = ctx->a, b = ctx->b, c = ctx->c;
    uint32_t start = ctx->cycles;
    EXPECT_EQ(traced_dispatch(0x0100),
              "[TRACE] Dispatch 0x0100 (Bank 0)\n"
              "[TRACE] Dispatch 0x4000 (Bank 1)\n"
              "[TRACE] Dispatch 0xC000 (Bank 0)\n");
    EXPECT_EQ(ctx->a, static_cast<uint8_t>(a + 1));
    EXPECT_EQ(ctx->b, static_cast<uint8_t>(b + 1));
    EXPECT_EQ(ctx->c, static_cast<uint8_t>(c + 1));
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->pc, 0xC001);
    EXPECT_EQ(ctx->cycles - start, 4u + 4 + 4 + 16 + 4 + 16 + 4 + 16 + 4);
}

TEST_F(Dispatch, SwitchableBankRoutesByTheMappedBank) {
    select_bank(2);
    uint8_t c = ctx->c;
    EXPECT_EQ(traced_dispatch(0x4000),
              "[TRACE] Dispatch 0x4000 (Bank 2)\n"
              "[TRACE] Dispatch 0xC000 (Bank 0)\n");
    EXPECT_EQ(ctx->c, static_cast<uint8_t>(c - 1));
}

// An interpreted run goes straight on into the next one only at a bank and
// pc the dispatcher has given up before: the same address in a bank with
// generated code still runs that code.
TEST_F(Dispatch, InterpretedRunsGoOnOnlyWhereTheDispatcherGaveUpThatBank) {
    select_bank(3);
    gb_dispatch(ctx, 0x4000);  // bank 3 has no entry at 4000: interpreted
    ASSERT_EQ(ctx->pc, 0xC001);
    ctx->halted = 0;
    push_return(0xC000);
    const uint64_t entries = ctx->interpreter_entries;
    const uint8_t c = ctx->c;
    gb_dispatch(ctx, 0x0400);  // interpreted, then JP 4000 with bank 1 mapped
    EXPECT_EQ(ctx->pc, 0xC001);
    // The run at 0400 and the HALT at C000.
    EXPECT_EQ(ctx->interpreter_entries, entries + 2) << "bank 1's 4000 ran in the interpreter";
    EXPECT_EQ(ctx->c, static_cast<uint8_t>(c + 1));
}

TEST_F(Dispatch, ConditionalNotTakenAtTheEndOfARegionGoesBackToTheLoop) {
    ctx->b = 3;
    uint8_t d = ctx->d;
    uint32_t start = ctx->cycles;
    EXPECT_EQ(traced_dispatch(0x0170),
              "[TRACE] Dispatch 0x0170 (Bank 0)\n"
              "[TRACE] Dispatch 0x0173 (Bank 0)\n"
              "[TRACE] Dispatch 0xC000 (Bank 0)\n");
    EXPECT_EQ(ctx->b, 0);
    EXPECT_EQ(ctx->d, static_cast<uint8_t>(d + 1));
    // Three DEC B, two JR taken, one not taken, INC D, RET, HALT.
    EXPECT_EQ(ctx->cycles - start, 3u * 4 + 2 * 12 + 8 + 4 + 16 + 4);
}

TEST_F(Dispatch, RstToAVectorWithoutEntryGoesBackToTheLoop) {
    // RST 38 (no entry) is dispatched and interpreted; its RET comes back to
    // 0181, whose RST 08 enters rst_08 directly; that RET returns to 0182.
    uint8_t e = ctx->e, l = ctx->l;
    EXPECT_EQ(traced_dispatch(0x0180),
              "[TRACE] Dispatch 0x0180 (Bank 0)\n"
              "[TRACE] Dispatch 0x0038 (Bank 0)\n"
              "[TRACE] Dispatch 0x0181 (Bank 0)\n"
              "[TRACE] Dispatch 0x0182 (Bank 0)\n");
    EXPECT_EQ(ctx->l, static_cast<uint8_t>(l + 1));
    EXPECT_EQ(ctx->e, static_cast<uint8_t>(e + 1));
    EXPECT_EQ(ctx->halted, 1);
    EXPECT_EQ(ctx->pc, 0x0183);
}

TEST_F(Dispatch, HaltBugAfterGeneratedHaltRunsTheNextByteInTheInterpreter) {
    // IME off with an enabled interrupt pending: HALT takes the bug path, so
    // the INC A after it runs twice.
    gb_write8(ctx, 0xFFFF, 0x01);
    gb_write8(ctx, 0xFF0F, 0x01);
    ctx->ime = 0;
    rizu_test_breakpoint_enabled = 1;  // the LD B,B at 0194 ends the run
    uint8_t a = ctx->a;
    EXPECT_EQ(traced_dispatch(0x0190),
              "[TRACE] Dispatch 0x0190 (Bank 0)\n"
              "[TRACE] Dispatch 0x0191 (Bank 0)\n"
              "[TRACE] Dispatch 0x0194 (Bank 0)\n");
    EXPECT_EQ(ctx->a, static_cast<uint8_t>(a + 2));
    EXPECT_EQ(ctx->halt_bug, 0);
    EXPECT_EQ(ctx->halted, 0);
    EXPECT_EQ(ctx->pc, 0x0195);
}

TEST_F(Dispatch, StoppedOrHaltedOnlyStoresPc) {
    rizu_instruction_limit = 1000000;
    uint64_t count = rizu_instruction_count;
    ctx->stopped = 1;
    EXPECT_EQ(traced_dispatch(0x0100), "");
    EXPECT_EQ(ctx->pc, 0x0100);
    ctx->stopped = 0;
    ctx->halted = 1;
    EXPECT_EQ(traced_dispatch(0x0150), "");
    EXPECT_EQ(ctx->pc, 0x0150);
    EXPECT_EQ(ctx->b, 0x00);
    EXPECT_EQ(rizu_instruction_count, count);
}

TEST_F(Dispatch, EachTurnCountsOnceAgainstTheLimit) {
    rizu_instruction_limit = 1000000;
    rizu_instruction_count = 0;
    ctx->single_step = 1;
    gb_dispatch(ctx, 0x0100);  // one turn, one 4-cycle tick
    EXPECT_EQ(rizu_instruction_count, 2u);
}

TEST_F(Dispatch, TurnThatReachesTheLimitEndsTheProcessSilently) {
    EXPECT_EXIT(
        {
            rizu_instruction_limit = 7;
            rizu_instruction_count = 7;
            rizu_trace_enabled = 1;
            gb_dispatch(ctx, 0x0100);
        },
        ::testing::ExitedWithCode(0), "^\\[LIMIT\\] Reached instruction limit 7\n$");
}

// ---------------------------------------------------------------------------
// Fallback reasons and the site table.
// ---------------------------------------------------------------------------
struct FallbackCase {
    const char* name;
    uint16_t pc;
    int bank_select;  // MBC5 bank written before, or -1
    std::vector<std::pair<uint16_t, uint8_t>> memory;
    uint32_t reason;
    uint16_t bank;
    uint16_t variants;
    uint32_t cycles;  // of the one interpreted instruction
};

void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

class Fallbacks : public Dispatch, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(Fallbacks, RecordsTheSiteAndRunsTheInterpreter) {
    const FallbackCase& c = GetParam();
    if (c.bank_select >= 0) select_bank(static_cast<uint8_t>(c.bank_select));
    for (auto [address, value] : c.memory) gb_write8(ctx, address, value);
    rizu_dispatch_fallback_tracking_enabled = 1;
    ctx->completed_frames = 0;
    ctx->single_step = 1;
    gb_dispatch(ctx, c.pc);
    ASSERT_EQ(ctx->fallback_site_count, 1);
    const GBFallbackSite& s = ctx->fallback_sites[0];
    EXPECT_EQ(s.used, 1);
    EXPECT_EQ(s.reason, c.reason);
    EXPECT_STREQ(rizu_dispatch_fallback_reason_name(s.reason), rizu_dispatch_fallback_reason_name(c.reason));
    EXPECT_EQ(s.bank, c.bank);
    EXPECT_EQ(s.pc, c.pc);
    EXPECT_EQ(s.compiled_bank_variants, c.variants);
    EXPECT_EQ(s.entries, 1u);
    EXPECT_EQ(s.instructions, 1u);
    EXPECT_EQ(s.cycles, c.cycles);
    EXPECT_EQ(s.first_frame, 1u);
    EXPECT_EQ(s.last_frame, 1u);
    EXPECT_EQ(ctx->total_fallbacks, 1u);
    EXPECT_EQ(ctx->frame_fallbacks, 1u);
    EXPECT_EQ(ctx->fallback_marker, 1);
    EXPECT_EQ(ctx->fallback_marker_bank, c.bank);
    EXPECT_EQ(ctx->fallback_marker_pc, c.pc);
    EXPECT_EQ(ctx->frame_first_fallback.pc, c.pc);
    EXPECT_EQ(ctx->frame_last_fallback.bank, c.bank);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, Fallbacks,
    ::testing::Values(
        FallbackCase{"address_not_compiled", 0x0038, -1, {}, 1, 0, 0, 4},
        FallbackCase{"bank_not_compiled", 0x4000, 3, {}, 2, 3, 2, 4},
        // MBC5 can map bank 0 at 4000; no region of bank 0 is listed there.
        FallbackCase{"bank_0_at_4000", 0x4000, 0, {}, 2, 0, 2, 4},
        FallbackCase{"page_not_compiled_wram", 0xC100, -1, {{0xC100, 0xC5}}, 3, 0, 0, 16},
        FallbackCase{"page_not_compiled_vram", 0x8000, -1, {{0xFF40, 0x00}, {0x8000, 0x00}}, 3, 0, 0, 4},
        FallbackCase{"page_not_compiled_ie", 0xFFFF, -1, {{0xFFFF, 0x00}}, 3, 0, 0, 4},
        FallbackCase{"page_not_compiled_io", 0xFF58, -1, {{0xFF58, 0x3E}}, 3, 0, 0, 8},
        FallbackCase{"writable_hram", 0xFF80, -1, {{0xFF80, 0xC5}}, 4, 0, 0, 16}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

// Code the native RAM handlers take runs without a fallback, from the first
// WRAM byte to the last echo byte and in HRAM.
TEST_F(Dispatch, RamCodeTheHandlersTakeNeedsNoFallback) {
    const struct {
        uint16_t pc;
        uint8_t op;  // NOP or INC A: four cycles each
    } cases[] = {{0xC000, 0x00}, {0xDFFF, 0x3C}, {0xE000, 0x00}, {0xFDFF, 0x3C}, {0xFFFE, 0x00}};
    rizu_dispatch_fallback_tracking_enabled = 1;
    ctx->single_step = 1;
    for (const auto& c : cases) {
        gb_write8(ctx, c.pc, c.op);
        const uint32_t start = ctx->cycles;
        gb_dispatch(ctx, c.pc);
        EXPECT_EQ(ctx->total_fallbacks, 0u) << std::hex << c.pc;
        EXPECT_EQ(ctx->pc, static_cast<uint16_t>(c.pc + 1)) << std::hex << c.pc;
        EXPECT_EQ(ctx->cycles - start, 4u) << std::hex << c.pc;
    }
}

TEST_F(Dispatch, UntrackedFallbackLeavesTheStatisticsAlone) {
    ctx->single_step = 1;
    gb_dispatch(ctx, 0x0038);
    EXPECT_EQ(ctx->l, 0x4E);  // interpreted all the same
    EXPECT_EQ(ctx->fallback_site_count, 0);
    EXPECT_EQ(ctx->total_fallbacks, 0u);
    EXPECT_EQ(ctx->frame_fallbacks, 0u);
    EXPECT_EQ(ctx->fallback_marker, 0);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
}

TEST_F(Dispatch, SitesAreKeyedByBankPcAndReason) {
    rizu_dispatch_fallback_tracking_enabled = 1;
    ctx->single_step = 1;
    ctx->completed_frames = 2;
    rizu_execute_dispatch_fallback(ctx, 0, 0x0038, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    ctx->completed_frames = 5;
    rizu_execute_dispatch_fallback(ctx, 0, 0x0038, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    rizu_execute_dispatch_fallback(ctx, 0, 0x0038, GB_FALLBACK_BANK_NOT_COMPILED, 1);
    ASSERT_EQ(ctx->fallback_site_count, 2);
    EXPECT_EQ(ctx->fallback_sites[0].entries, 2u);
    EXPECT_EQ(ctx->fallback_sites[0].first_frame, 3u);
    EXPECT_EQ(ctx->fallback_sites[0].last_frame, 6u);
    EXPECT_EQ(ctx->fallback_sites[1].reason, 2u);
    EXPECT_EQ(ctx->fallback_sites[1].compiled_bank_variants, 1);
    EXPECT_EQ(ctx->total_fallbacks, 3u);
    rizu_execute_dispatch_fallback(nullptr, 0, 0x0038, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
}

TEST_F(Dispatch, FullSiteTableDropsNewSitesButCountsThem) {
    rizu_dispatch_fallback_tracking_enabled = 1;
    ctx->single_step = 1;
    for (int i = 0; i < GB_FALLBACK_SITE_CAPACITY; ++i)
        rizu_execute_dispatch_fallback(ctx, 0, static_cast<uint16_t>(0x0400 + i), GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    EXPECT_EQ(ctx->fallback_site_count, GB_FALLBACK_SITE_CAPACITY);
    EXPECT_EQ(ctx->dropped_fallback_sites, 0u);
    rizu_execute_dispatch_fallback(ctx, 0, 0x0600, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    rizu_execute_dispatch_fallback(ctx, 0, 0x0400, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    EXPECT_EQ(ctx->fallback_site_count, GB_FALLBACK_SITE_CAPACITY);
    EXPECT_EQ(ctx->dropped_fallback_sites, 1u);
    EXPECT_EQ(ctx->total_fallbacks, GB_FALLBACK_SITE_CAPACITY + 2u);
    EXPECT_EQ(ctx->frame_fallbacks, GB_FALLBACK_SITE_CAPACITY + 2u);
    EXPECT_EQ(ctx->frame_last_fallback.pc, 0x0400);
    EXPECT_EQ(ctx->fallback_sites[0].entries, 2u);
    EXPECT_EQ(ctx->interpreter_entries, GB_FALLBACK_SITE_CAPACITY + 2u);
}

TEST(FallbackReasonNames, EveryCode) {
    EXPECT_STREQ(rizu_dispatch_fallback_reason_name(1), "address_not_compiled");
    EXPECT_STREQ(rizu_dispatch_fallback_reason_name(2), "bank_not_compiled");
    EXPECT_STREQ(rizu_dispatch_fallback_reason_name(3), "page_not_compiled");
    EXPECT_STREQ(rizu_dispatch_fallback_reason_name(4), "writable_hram");
    EXPECT_STREQ(rizu_dispatch_fallback_reason_name(0), "unknown");
    EXPECT_STREQ(rizu_dispatch_fallback_reason_name(5), "unknown");
}

// ---------------------------------------------------------------------------
// A long chain of direct transitions keeps the native stack flat: 131,072
// transitions run on a thread whose stack could not hold them as nested calls.
// ---------------------------------------------------------------------------
struct ChainRun {
    GBContext* ctx;
};

void* run_chain(void* arg) {
    GBContext* ctx = static_cast<ChainRun*>(arg)->ctx;
    gb_dispatch(ctx, 0x0200);
    return nullptr;
}

TEST_F(Dispatch, LongChainOfDirectTransitionsLeavesTheStackFlat) {
    gb_write8(ctx, 0xFF40, 0x00);  // LCD off: no frame ends in between
    gb_write8(ctx, 0xFFFF, 0x00);
    ctx->d = 0;
    ctx->e = 0;
    rizu_test_breakpoint_enabled = 1;  // the LD B,B at 0208 ends the run
    uint32_t start = ctx->cycles;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    ChainRun run{ctx};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_chain, &run), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);

    EXPECT_EQ(ctx->d, 0);
    EXPECT_EQ(ctx->e, 0);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0x0209);
    // 256 rounds of 255 loops (DEC D, JP NZ, JP: 36) and the round's end
    // (DEC D, JP NZ not taken: 20); E's jumps 255 times 32, then the last
    // not-taken 12 and the LD B,B at 0208.
    EXPECT_EQ(ctx->cycles - start, 256u * (255 * 36 + 20) + 255 * 32 + 12 + 4);
}

TEST_F(Dispatch, DataModReachesDataReadsAndInterpretedCodeButNotCompiledInstructions) {
    // RST 38 at 0180 is compiled in; the INC L at 0038 has no entry and is
    // fetched by the interpreter through the bus.
    std::vector<uint8_t> rom = dispatch_rom();
    testmod::File mod = testmod::for_rom(rom);
    mod.entries = {testmod::patch(rom, 0x0038, {0x2D}), testmod::patch(rom, 0x0180, {0x00})};  // DEC L; NOP
    const std::string path = "/tmp/quorvath_dispatch_mod_" + std::to_string(getpid()) + ".gbdmod";
    testmod::write(path, mod);
    ASSERT_EQ(rizu_data_mod_load_file(ctx, path.c_str()), GB_DATA_MOD_OK);
    remove(path.c_str());
    EXPECT_EQ(gb_read8(ctx, 0x0180), 0x00);

    uint8_t l = ctx->l;
    EXPECT_EQ(traced_dispatch(0x0180),
              "[TRACE] Dispatch 0x0180 (Bank 0)\n"
              "[TRACE] Dispatch 0x0038 (Bank 0)\n"
              "[TRACE] Dispatch 0x0181 (Bank 0)\n"
              "[TRACE] Dispatch 0x0182 (Bank 0)\n");
    EXPECT_EQ(ctx->l, static_cast<uint8_t>(l - 1));
}

}  // namespace
