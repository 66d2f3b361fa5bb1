// Native handlers for guest code in RAM: the OAM-DMA wait routine, control
// flow at FF00-FF7F and the single-instruction subset in WRAM, echo RAM and
// HRAM; their timing, their declines and bounds, and OAM DMA.
#include <gtest/gtest.h>

#include "bus_probe.h"
#include "interpreter.h"
#include "machine_state.h"
#include "ram_code.h"

using namespace enginetest;

namespace {

// Upper-case names are registers, lower-case z n h c are flags, and a bracketed address is a
// memory cell. SP points at the bytes 34 12, low byte first, so a return pops 0x1234. HL points at
// C123, which holds 9C, so a load through HL gives a value that differs from A. Tables below rely
// on these numbers without repeating them.
constexpr const char* kBaseline =
    "A=81 F=00 B=12 C=34 D=56 E=78 H=C1 L=23 SP=DFF0 z=0 n=0 h=0 c=0 ime=0 ime_pending=0 [C123]=9C "
    "[DFF0]=34 [DFF1]=12";

using Handler = bool (*)(GBContext*, uint16_t);

// Tables fill this by position, so the field order must not change, and a new field belongs at the
// end with a default. Whatever `expect` leaves out must stay as it was before the call, which is
// how a row also catches unwanted side effects.
struct Case {
    std::string name;
    uint16_t pc;
    std::vector<uint8_t> code;
    std::string setup;
    std::string expect;  // PC defaults to the byte after the code
    // The entries in `ticks` add up to this total: a CALL with "12 4 3 1 3 1" takes 24 cycles.
    uint32_t cycles;
    std::string ticks;
    // The number after @ is the sum of the ticks made before the access. In a CALL with ticks "12
    // 4 3 1 3 1" the high byte of the return address is written at 12+4+3 = 19 and the low byte at
    // 19+1+3 = 23.
    std::string accesses = "*";  // after the untimed reads of the code; "*" = not checked
};

// GoogleTest finds this overload by argument-dependent lookup, so a failing parameter prints as
// its name instead of a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Plain strings let each comparison fail with readable text. An empty `state_diff` means that the
// machine ended exactly as expected.
struct Outcome {
    bool executed;
    std::string state_diff;
    uint32_t cycles;
    std::string ticks;
    std::string accesses;
};

// The order of the three writes matters. The code goes in over the baseline, and the setup comes
// last so that it can override registers or supply operand bytes that lie outside `code`, as the
// jump at FFFE does with [FFFF]=34. The snapshot is taken after all of that, so the preparation
// never shows up as a change.
Outcome run_handler(GBContext* ctx, Handler fn, const Case& c) {
    apply(ctx, kBaseline);
    for (size_t i = 0; i < c.code.size(); ++i) gb_write8(ctx, static_cast<uint16_t>(c.pc + i), c.code[i]);
    apply(ctx, c.setup);
    // Cells named only in `expect`, such as the stack bytes a CALL writes, have to be in the list
    // too, because both snapshots compare just the cells listed here.
    std::vector<uint16_t> cells = addresses_of(std::string(kBaseline) + " " + c.setup, c.expect);
    State before = capture(ctx, cells);
    char pc[16];
    // The default PC is placed before the case's own expectations so that a PC given there
    // replaces it. The mask keeps the value at four digits when the code reaches the top of the
    // address space.
    snprintf(pc, sizeof pc, "PC=%04X ", static_cast<unsigned>((c.pc + c.code.size()) & 0xFFFF));
    State want = overlay(before, std::string(pc) + c.expect);
    probe::start(ctx);
    uint32_t start = ctx->cycles;
    bool executed = fn(ctx, c.pc);
    // Unsigned subtraction stays right even if the counter wraps during the call.
    uint32_t used = ctx->cycles - start;
    std::vector<probe::Event> events = probe::stop();
    std::vector<probe::Event> kept;
    for (const probe::Event& e : events) {
        // The 16-bit cast turns an address below the code into a large offset, so one comparison
        // covers both ends. With the code at C000, a read of C123 gives 0x123, which is not inside
        // a one-byte instruction, and the event is kept.
        uint16_t off = static_cast<uint16_t>(e.address - c.pc);
        // Drops just the code reads made before the first tick. An operand read later stays in the
        // list: ADD SP,e at C000 expects r:C001@7.
        if (!(e.kind == probe::Kind::Read && e.at == 0 && off < c.code.size())) kept.push_back(e);
    }
    // The ticks come from the full event list and the accesses from the filtered one, so dropping
    // code reads cannot disturb the timing check.
    return Outcome{executed, diff(capture(ctx, cells), want), used, probe::ticks(events), probe::accesses(kept)};
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them to be
// unique. "LD (HL+),A" and "LD (HL-),A" both turn into "LD__HL___A", so the index is added to tell
// them apart.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    // The cast is needed because passing a negative char to isalnum is undefined.
    for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out + "_" + std::to_string(info.index);
}

// EXPECT is used instead of ASSERT so that one run reports state, cycles, ticks and accesses
// together; a timing mistake is easier to place with all four in view.
void expect_executed(const Case& c, const Outcome& o) {
    EXPECT_TRUE(o.executed) << c.name;
    EXPECT_EQ(o.state_diff, "") << c.name;
    EXPECT_EQ(o.cycles, c.cycles) << c.name;
    EXPECT_EQ(o.ticks, c.ticks) << c.name;
    if (c.accesses != "*") {
        EXPECT_EQ(o.accesses, c.accesses) << c.name;
    }
}

// ---------------------------------------------------------------------------
// OAM-DMA wait routine in HRAM.
// ---------------------------------------------------------------------------
class DmaWait : public ::testing::TestWithParam<Case> {
  protected:
    // The machine owns the context and `ctx` only borrows it. Members are initialised in
    // declaration order, so `machine` has to stay first. The TEST_F tests on this class get the
    // same fresh machine but have no parameter, so they must not call GetParam.
    ContextPtr machine = make_machine();
    GBContext* ctx = machine.get();
};

TEST_P(DmaWait, RunsInOneStepWithTheRoutinesTotal) {
    const Case& c = GetParam();
    Outcome o = run_handler(ctx, rizu_try_execute_hram_stub, c);
    expect_executed(c, o);
}

// LDH (46),A starts the DMA, LD A,28 loads the count, then come DEC A, JR NZ and RET. The offset
// FD is -3, which leads from the byte after the JR back to the DEC. Both instructions before the
// loop are part of the single wait tick: 12 + 8 + 636 = 656 cycles.
const std::vector<uint8_t> kFull = {0xE0, 0x46, 0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// The same routine entered after the DMA write: 8 cycles for the load and 636 for the loop make
// the 644 of the first tick.
const std::vector<uint8_t> kDelay = {0x3E, 0x28, 0x3D, 0x20, 0xFD, 0xC9};
// Each pass costs 16 cycles, and the last one 4 fewer because its JR is not taken. A=28 therefore
// waits 40*16-4 = 636 and A=01 waits 12. A=00 is decremented to FF first, so it runs 256 passes
// and waits 4092. The RET adds 16.
const std::vector<uint8_t> kLoop = {0x3D, 0x20, 0xFD, 0xC9};

// The loop leaves A = 0 with Z and N set and H clear, carry untouched; the RET
// pops 0x1234.
INSTANTIATE_TEST_SUITE_P(
    Forms, DmaWait,
    ::testing::Values(
        Case{"full", 0xFF80, kFull, "A=C0 c=1 h=1", "A=00 z=1 n=1 h=0 PC=1234 SP=DFF2", 672, "656 4 3 1 3 1 4",
             "w:FF46@0 r:DFF0@663 r:DFF1@667"},
        Case{"delay", 0xFF80, kDelay, "A=05 h=1", "A=00 z=1 n=1 h=0 PC=1234 SP=DFF2", 660, "644 4 3 1 3 1 4",
             "r:DFF0@651 r:DFF1@655"},
        Case{"loop of 0x28", 0xFF90, kLoop, "A=28", "A=00 z=1 n=1 PC=1234 SP=DFF2", 39 * 16 + 28,
             "636 4 3 1 3 1 4"},
        Case{"loop of 1", 0xFF90, kLoop, "A=01", "A=00 z=1 n=1 PC=1234 SP=DFF2", 28, "12 4 3 1 3 1 4"},
        Case{"loop of 256", 0xFF90, kLoop, "A=00", "A=00 z=1 n=1 PC=1234 SP=DFF2", 4092 + 16,
             "4092 4 3 1 3 1 4"},
        // The whole pattern just fits before IE.
        Case{"loop at FFFB", 0xFFFB, kLoop, "A=01", "A=00 z=1 n=1 PC=1234 SP=DFF2", 28, "12 4 3 1 3 1 4"}),
    case_name);

TEST_F(DmaWait, FullRoutineCopiesOamDuringItsTick) {
    // The XOR makes each byte differ from its index, so a copy that merely stored positions would
    // not pass.
    for (int i = 0; i < 160; ++i) gb_write8(ctx, static_cast<uint16_t>(0xC000 + i), static_cast<uint8_t>(i ^ 0x5A));
    gb_write8(ctx, 0xFF40, 0x00);  // LCD off: OAM readable
    for (size_t i = 0; i < kFull.size(); ++i) gb_write8(ctx, static_cast<uint16_t>(0xFF80 + i), kFull[i]);
    // A is what the routine writes to FF46, the high byte of the source address, so C0 selects the
    // block filled above at C000.
    ctx->a = 0xC0;
    ctx->sp = 0xDFF0;
    gb_write8(ctx, 0xDFF0, 0x34);
    gb_write8(ctx, 0xDFF1, 0x12);
    ASSERT_TRUE(rizu_try_execute_hram_stub(ctx, 0xFF80));
    // The transfer of 160 bytes at 4 cycles each needs 640 cycles, so it has to be finished within
    // the 656-cycle wait.
    EXPECT_EQ(ctx->dma.active, 0);
    for (int i = 0; i < 160; ++i) EXPECT_EQ(ctx->oam[i], static_cast<uint8_t>(i ^ 0x5A)) << i;
}

// The four bytes at FFFC reach FFFF, which is the IE register and not HRAM. The parameterised case
// at FFFB, one byte lower, is the last position that runs.
TEST_F(DmaWait, PatternMustLieInsideHram) {
    for (size_t i = 0; i < kLoop.size(); ++i) gb_write8(ctx, static_cast<uint16_t>(0xFFFC + i), kLoop[i]);
    uint32_t start = ctx->cycles;
    EXPECT_FALSE(rizu_try_execute_hram_stub(ctx, 0xFFFC));  // would end at FFFF
    // A declined call must cost no time, since the caller still has to run the same instruction
    // another way.
    EXPECT_EQ(ctx->cycles, start);
    // The matcher has to refuse a null pattern before reading through it, even though the address
    // and length would fit.
    EXPECT_FALSE(rizu_match_hram_bytes(ctx, 0xFF80, nullptr, 4));
    EXPECT_FALSE(rizu_match_hram_bytes(ctx, 0xC000, kLoop.data(), 4));
    EXPECT_FALSE(rizu_match_hram_bytes(ctx, 0xFFFF, kLoop.data(), 1));
    EXPECT_FALSE(rizu_try_execute_hram_stub(nullptr, 0xFF80));
}

TEST_F(DmaWait, OtherBytesAreNotMatched) {
    std::vector<uint8_t> almost = kLoop;
    // FC is -4 and would jump to the byte before the DEC. The opcodes are all still those of the
    // loop, so this shows that operand bytes are compared as well.
    almost[2] = 0xFC;  // JR NZ to another place
    for (size_t i = 0; i < almost.size(); ++i) gb_write8(ctx, static_cast<uint16_t>(0xFF90 + i), almost[i]);
    EXPECT_FALSE(rizu_try_execute_hram_stub(ctx, 0xFF90));
    // 0x0100 is the PC the fresh machine starts with; a refusal leaves it alone.
    EXPECT_EQ(ctx->pc, 0x0100);
}

TEST_F(DmaWait, StopRequestDuringTheWaitLeavesTheRetForLater) {
    for (size_t i = 0; i < kLoop.size(); ++i) gb_write8(ctx, static_cast<uint16_t>(0xFF90 + i), kLoop[i]);
    ctx->a = 0x10;
    ctx->sp = 0xDFF0;
    gb_write8(ctx, 0xDFF0, 0x34);
    gb_write8(ctx, 0xDFF1, 0x12);
    // An enabled interrupt pending with IME set: the wait's tick ends with a
    // stop request.
    ctx->ime = 1;
    // The same bit is set in IE (FFFF) and IF (FF0F), which makes the interrupt both enabled and
    // requested.
    gb_write8(ctx, 0xFFFF, 0x04);
    gb_write8(ctx, 0xFF0F, 0x04);
    uint32_t start = ctx->cycles;
    ASSERT_TRUE(rizu_try_execute_hram_stub(ctx, 0xFF90));
    EXPECT_EQ(ctx->stopped, 1);
    // The whole wait is done but the RET is not: PC rests on the C9 at FF93 and SP still points at
    // the return address. Popping here would lose the point at which the interrupt has to be
    // taken.
    EXPECT_EQ(ctx->pc, 0xFF93);
    EXPECT_EQ(ctx->sp, 0xDFF0);
    // With A=10 there are 16 passes, 15 full ones of 16 cycles and a last one of 12, giving 252
    // without the RET's 16.
    EXPECT_EQ(ctx->cycles - start, 15u * 16 + 12);
    // The next step runs the RET through the RAM subset.
    ctx->stopped = 0;
    // IE and IF still hold the request, so IME is cleared to keep the RET's own ticks from asking
    // for another stop.
    ctx->ime = 0;
    ASSERT_TRUE(rizu_try_execute_ram_stub(ctx, 0xFF93));
    EXPECT_EQ(ctx->pc, 0x1234);
}

// ---------------------------------------------------------------------------
// Control flow at FF00-FF7F. Code sits in FF57-FF67, plain register bytes.
// ---------------------------------------------------------------------------
class HighMem : public ::testing::TestWithParam<Case> {
  protected:
    // Each test gets its own machine, so register bytes left at FF58 or a running DMA do not carry
    // over to the next one.
    ContextPtr machine = make_machine();
    GBContext* ctx = machine.get();
};

TEST_P(HighMem, ExecutesWithGeneratedCodesTiming) {
    const Case& c = GetParam();
    expect_executed(c, run_handler(ctx, rizu_try_execute_highmem_stub, c));
}

// Targets follow from the code address FF58. JR with 05 lands on FF58+2+5 = FF5F, and FE is -2, a
// jump to itself. A CALL pushes the address after its three bytes, FF5B, high byte first. EI sets
// IME within its own step here, unlike in the RAM subset, which declines it.
std::vector<Case> highmem_cases() {
    std::vector<Case> v = {
        {"NOP", 0xFF58, {0x00}, "", "", 4, "4"},
        {"JR", 0xFF58, {0x18, 0x05}, "", "PC=FF5F", 12, "12"},
        {"JR back", 0xFF58, {0x18, 0xFE}, "", "PC=FF58", 12, "12"},
        {"JP nn", 0xFF58, {0xC3, 0x34, 0x12}, "", "PC=1234", 16, "15 1"},
        {"CALL nn", 0xFF58, {0xCD, 0x34, 0x12}, "", "PC=1234 SP=DFEE [DFEF]=FF [DFEE]=5B", 24, "12 4 3 1 3 1",
         "w:DFEF@19 w:DFEE@23"},
        {"RET", 0xFF58, {0xC9}, "", "PC=1234 SP=DFF2", 16, "4 3 1 3 1 4", "r:DFF0@7 r:DFF1@11"},
        {"RETI", 0xFF58, {0xD9}, "ime_pending=1", "PC=1234 SP=DFF2 ime=1 ime_pending=0", 16, "4 3 1 3 1 4"},
        {"JP (HL)", 0xFF58, {0xE9}, "", "PC=C123", 4, "3 1"},
        {"DI", 0xFF58, {0xF3}, "ime=1", "ime=0", 4, "4"},
        {"EI at once", 0xFF58, {0xFB}, "", "ime=1", 4, "4"},
    };
    const char* const cond[4] = {"NZ", "Z", "NC", "C"};
    // Entry k sets the one flag that condition k tests; the other flag keeps its baseline value of
    // 0. The order NZ, Z, NC, C matches both the opcode encoding and the codes of
    // rizu_condition_true.
    const char* const taken[4] = {"z=0", "z=1", "c=0", "c=1"};
    const char* const not_taken[4] = {"z=1", "z=0", "c=1", "c=0"};
    for (unsigned k = 0; k < 4; ++k) {
        std::string cc = cond[k];
        // The condition sits in bits 3 and 4 of the opcode, hence the step of 8. For NC, k is 2
        // and the four opcodes are 30, D2, D4 and D0.
        uint8_t jr = uint8_t(0x20 + 8 * k), jp = uint8_t(0xC2 + 8 * k), call = uint8_t(0xC4 + 8 * k),
                ret = uint8_t(0xC0 + 8 * k);
        v.push_back({"JR " + cc + " taken", 0xFF58, {jr, 0x05}, taken[k], "PC=FF5F", 12, "12"});
        v.push_back({"JR " + cc + " not taken", 0xFF58, {jr, 0x05}, not_taken[k], "", 8, "8"});
        v.push_back({"JP " + cc + " taken", 0xFF58, {jp, 0x34, 0x12}, taken[k], "PC=1234", 16, "15 1"});
        v.push_back({"JP " + cc + " not taken", 0xFF58, {jp, 0x34, 0x12}, not_taken[k], "", 12, "11 1"});
        v.push_back({"CALL " + cc + " taken", 0xFF58, {call, 0x34, 0x12}, taken[k],
                     "PC=1234 SP=DFEE [DFEF]=FF [DFEE]=5B", 24, "12 4 3 1 3 1"});
        v.push_back({"CALL " + cc + " not taken", 0xFF58, {call, 0x34, 0x12}, not_taken[k], "", 12, "11 1"});
        v.push_back({"RET " + cc + " taken", 0xFF58, {ret}, taken[k], "PC=1234 SP=DFF2", 20, "8 3 1 3 1 4"});
        v.push_back({"RET " + cc + " not taken", 0xFF58, {ret}, not_taken[k], "", 8, "7 1"});
    }
    // RST holds its target in bits 3 to 5: n=7 gives opcode FF and PC 0038. The instruction is one
    // byte long, so the pushed return address is FF59.
    for (unsigned n = 0; n < 8; ++n) {
        char pc[8];
        snprintf(pc, sizeof pc, "%04X", n * 8);
        v.push_back({"RST " + std::to_string(n * 8), 0xFF58, {uint8_t(0xC7 + 8 * n)}, "",
                     std::string("PC=") + pc + " SP=DFEE [DFEF]=FF [DFEE]=59", 16, "4 4 3 1 3 1",
                     "w:DFEF@11 w:DFEE@15"});
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Instructions, HighMem, ::testing::ValuesIn(highmem_cases()), case_name);

TEST_F(HighMem, DeclinesOtherOpcodesOtherAddressesAndDuringDma) {
    gb_write8(ctx, 0xFF58, 0x3E);  // LD A,n: not control flow
    uint32_t start = ctx->cycles;
    EXPECT_FALSE(rizu_try_execute_highmem_stub(ctx, 0xFF58));
    // The NOP at FF58 is an opcode the handler runs, so the refusal during DMA at the end comes
    // from the transfer and not from the opcode.
    gb_write8(ctx, 0xFF58, 0x00);
    EXPECT_FALSE(rizu_try_execute_highmem_stub(ctx, 0xFF80));
    EXPECT_FALSE(rizu_try_execute_highmem_stub(ctx, 0xFEFF));
    EXPECT_FALSE(rizu_try_execute_highmem_stub(nullptr, 0xFF58));
    EXPECT_EQ(ctx->cycles, start);
    EXPECT_EQ(ctx->pc, 0x0100);
    gb_write8(ctx, 0xFF46, 0xC0);
    // Writing FF46 only begins the start-up; these 8 cycles take the transfer into its active
    // phase, which the ASSERT confirms before the refusal is tested.
    gb_tick(ctx, 8);
    ASSERT_EQ(ctx->dma.active, 1);
    EXPECT_FALSE(rizu_try_execute_highmem_stub(ctx, 0xFF58));
}

// The request is already waiting when EI runs with IME clear. Since this handler enables
// interrupts at once, the same step must end with a stop request so that the interrupt is not
// delayed by a further instruction.
TEST_F(HighMem, EiGivesAPendingInterruptRightAfterIt) {
    gb_write8(ctx, 0xFF58, 0xFB);
    gb_write8(ctx, 0xFFFF, 0x01);
    gb_write8(ctx, 0xFF0F, 0x01);
    ctx->ime = 0;
    ASSERT_TRUE(rizu_try_execute_highmem_stub(ctx, 0xFF58));
    EXPECT_EQ(ctx->ime, 1);
    EXPECT_EQ(ctx->stopped, 1);
}

// ---------------------------------------------------------------------------
// The single-instruction subset in WRAM, echo RAM and HRAM.
// ---------------------------------------------------------------------------
class RamSubset : public ::testing::TestWithParam<Case> {
  protected:
    ContextPtr machine = make_machine();
    GBContext* ctx = machine.get();
    // The breakpoint switch is a global, not part of the machine. Resetting it here also covers a
    // test that returns early from a failed ASSERT; otherwise LD B,B would stop in later tests.
    void TearDown() override { rizu_test_breakpoint_enabled = 0; }
};

TEST_P(RamSubset, ExecutesWithGeneratedCodesTiming) {
    const Case& c = GetParam();
    expect_executed(c, run_handler(ctx, rizu_try_execute_ram_stub, c));
}

// Register rows are generated from the opcode layout and the rest are written out. Interpreter
// tests further down reuse this list, so a row added here may be run there too.
std::vector<Case> ram_cases() {
    const char* const reg[8] = {"B", "C", "D", "E", "H", "L", "", "A"};
    std::vector<Case> v;
    for (unsigned r = 0; r < 8; ++r) {
        // Register code 6 stands for the memory cell at HL, and the subset declines those forms of
        // INC, DEC and LD.
        if (r == 6) continue;
        std::string R = reg[r];
        // The register number is in bits 3 to 5, so r=7 gives 3C, INC A. Starting with c=1 and not
        // naming it in the expectation checks that INC preserves carry. 0F to 10 carries out of
        // the low nibble, so h becomes 1.
        v.push_back({"INC " + R, 0xC000, {uint8_t(0x04 + 8 * r)}, R + "=0F c=1 n=1", R + "=10 h=1 n=0", 4, "4"});
        v.push_back({"INC " + R + " to zero", 0xC000, {uint8_t(0x04 + 8 * r)}, R + "=FF", R + "=00 z=1 h=1", 4,
                     "4"});
        v.push_back({"DEC " + R, 0xC000, {uint8_t(0x05 + 8 * r)}, R + "=10 c=1", R + "=0F h=1 n=1", 4, "4"});
        // H starts at 1 because 01 to 00 borrows nothing from the upper nibble, so the flag must
        // be actively cleared.
        v.push_back({"DEC " + R + " to zero", 0xC000, {uint8_t(0x05 + 8 * r)}, R + "=01 h=1", R + "=00 z=1 h=0 n=1",
                     4, "4"});
        v.push_back({"LD " + R + ",n", 0xC000, {uint8_t(0x06 + 8 * r), 0xE7}, "", R + "=E7", 8, "8"});
    }
    // Flag rows are chosen around nibble borders. CP with 92 against A=81 borrows in both nibbles,
    // so h and c are set while A stays. ADD SP,e takes h and c from the low byte: 00FF+01 gives
    // 0100 with both set. The two SP rows read their operand at cycle 7, so their ticks are split
    // there. LD B,B is the one register-to-register load present, because it doubles as the test
    // breakpoint.
    const std::vector<Case> fixed = {
        {"NOP", 0xC000, {0x00}, "", "", 4, "4"},
        {"JR", 0xC000, {0x18, 0x05}, "", "PC=C007", 12, "12"},
        {"JR NZ taken", 0xC000, {0x20, 0x05}, "", "PC=C007", 12, "12"},
        {"JR Z not taken", 0xC000, {0x28, 0x05}, "", "", 8, "8"},
        {"JR NC taken", 0xC000, {0x30, 0xFE}, "", "PC=C000", 12, "12"},
        {"JR C not taken", 0xC000, {0x38, 0x05}, "", "", 8, "8"},
        {"LD (HL+),A", 0xC000, {0x22}, "", "[C123]=81 HL=C124", 8, "4 3 1", "w:C123@7"},
        {"LD (HL-),A", 0xC000, {0x32}, "", "[C123]=81 HL=C122", 8, "4 3 1", "w:C123@7"},
        {"LD A,(HL+)", 0xC000, {0x2A}, "", "A=9C HL=C124", 8, "4 3 1", "r:C123@7"},
        {"LD A,(HL-)", 0xC000, {0x3A}, "", "A=9C HL=C122", 8, "4 3 1", "r:C123@7"},
        {"LD B,B", 0xC000, {0x40}, "", "", 4, "4"},
        {"LD (HL),A", 0xC000, {0x77}, "", "[C123]=81", 8, "7 1", "w:C123@7"},
        {"LD A,(HL)", 0xC000, {0x7E}, "", "A=9C", 8, "7 1", "r:C123@7"},
        {"XOR A", 0xC000, {0xAF}, "c=1 h=1 n=1", "A=00 z=1 n=0 h=0 c=0", 4, "4"},
        {"AND n", 0xC000, {0xE6, 0x0F}, "c=1", "A=01 h=1 c=0", 8, "8"},
        {"AND n zero", 0xC000, {0xE6, 0x10}, "", "A=00 z=1 h=1", 8, "8"},
        {"XOR n", 0xC000, {0xEE, 0x81}, "h=1", "A=00 z=1 h=0", 8, "8"},
        {"OR n", 0xC000, {0xF6, 0x0F}, "c=1", "A=8F c=0", 8, "8"},
        {"CP n equal", 0xC000, {0xFE, 0x81}, "", "z=1 n=1", 8, "8"},
        {"CP n below", 0xC000, {0xFE, 0x92}, "", "n=1 h=1 c=1", 8, "8"},
        {"LDH (n),A", 0xC000, {0xE0, 0x85}, "", "[FF85]=81", 12, "11 1", "w:FF85@11"},
        {"LDH A,(n)", 0xC000, {0xF0, 0x85}, "[FF85]=3D", "A=3D", 12, "11 1", "r:FF85@11"},
        {"LD (C),A", 0xC000, {0xE2}, "C=86", "[FF86]=81", 8, "7 1", "w:FF86@7"},
        {"LD A,(C)", 0xC000, {0xF2}, "C=86 [FF86]=4E", "A=4E", 8, "7 1", "r:FF86@7"},
        {"LD (nn),A", 0xC000, {0xEA, 0x00, 0xC3}, "", "[C300]=81", 16, "15 1", "w:C300@15"},
        {"LD A,(nn)", 0xC000, {0xFA, 0x00, 0xC3}, "[C300]=5F", "A=5F", 16, "15 1", "r:C300@15"},
        {"ADD SP,e", 0xC000, {0xE8, 0x01}, "SP=00FF", "SP=0100 h=1 c=1", 16, "7 9", "r:C001@7"},
        {"LD HL,SP+e", 0xC000, {0xF8, 0x02}, "", "HL=DFF2", 12, "7 5", "r:C001@7"},
        {"JP nn", 0xC000, {0xC3, 0x34, 0x12}, "", "PC=1234", 16, "15 1"},
        {"JP NZ taken", 0xC000, {0xC2, 0x34, 0x12}, "", "PC=1234", 16, "15 1"},
        {"JP Z not taken", 0xC000, {0xCA, 0x34, 0x12}, "", "", 12, "11 1"},
        {"JP NC taken", 0xC000, {0xD2, 0x34, 0x12}, "", "PC=1234", 16, "15 1"},
        {"JP C not taken", 0xC000, {0xDA, 0x34, 0x12}, "", "", 12, "11 1"},
        {"CALL nn", 0xC000, {0xCD, 0x34, 0x12}, "", "PC=1234 SP=DFEE [DFEF]=C0 [DFEE]=03", 24, "12 4 3 1 3 1",
         "w:DFEF@19 w:DFEE@23"},
        {"CALL NZ taken", 0xC000, {0xC4, 0x34, 0x12}, "", "PC=1234 SP=DFEE [DFEF]=C0 [DFEE]=03", 24,
         "12 4 3 1 3 1"},
        {"CALL Z not taken", 0xC000, {0xCC, 0x34, 0x12}, "", "", 12, "11 1"},
        {"CALL NC taken", 0xC000, {0xD4, 0x34, 0x12}, "", "PC=1234 SP=DFEE [DFEF]=C0 [DFEE]=03", 24,
         "12 4 3 1 3 1"},
        {"CALL C not taken", 0xC000, {0xDC, 0x34, 0x12}, "", "", 12, "11 1"},
        {"RET", 0xC000, {0xC9}, "", "PC=1234 SP=DFF2", 16, "4 3 1 3 1 4", "r:DFF0@7 r:DFF1@11"},
        {"RETI", 0xC000, {0xD9}, "", "PC=1234 SP=DFF2 ime=1", 16, "4 3 1 3 1 4"},
        {"RET NZ taken", 0xC000, {0xC0}, "", "PC=1234 SP=DFF2", 20, "8 3 1 3 1 4"},
        {"RET Z not taken", 0xC000, {0xC8}, "", "", 8, "7 1"},
        {"RET NC taken", 0xC000, {0xD0}, "", "PC=1234 SP=DFF2", 20, "8 3 1 3 1 4"},
        {"RET C not taken", 0xC000, {0xD8}, "", "", 8, "7 1"},
        {"JP (HL)", 0xC000, {0xE9}, "", "PC=C123", 4, "3 1"},
        // Echo RAM and HRAM run the same subset.
        {"INC A in echo RAM", 0xE000, {0x3C}, "", "A=82", 4, "4"},
        {"LD A,n in HRAM", 0xFF90, {0x3E, 0x42}, "", "A=42", 8, "8"},
        // Bounds: JP nn has none; JP cc at FFFD takes its operand from FFFE and IE.
        {"JP nn at FFFE", 0xFFFE, {0xC3}, "[FFFF]=34", "PC=0034", 16, "15 1"},
        {"JP NZ at FFFD", 0xFFFD, {0xC2, 0x34}, "[FFFF]=12", "PC=1234", 16, "15 1"},
    };
    v.insert(v.end(), fixed.begin(), fixed.end());
    return v;
}

INSTANTIATE_TEST_SUITE_P(Instructions, RamSubset, ::testing::ValuesIn(ram_cases()), case_name);

TEST_F(RamSubset, DeclinesEverythingElseHavingReadOnlyTheOpcode) {
    // DI, EI, RST, PUSH, POP, LD r,r', register and (HL) arithmetic other than
    // XOR A, other (HL) forms, 16-bit loads and arithmetic, CB, HALT, STOP,
    // unused opcodes.
    const uint8_t declined[] = {0xF3, 0xFB, 0xC7, 0xFF, 0xC5, 0xF5, 0xC1, 0xF1, 0x41, 0x78, 0x47, 0x80, 0xA8,
                                0xB8, 0x86, 0xAE, 0x34, 0x35, 0x36, 0x46, 0x70, 0x01, 0x31, 0x03, 0x0B, 0x09,
                                0x08, 0xF9, 0x02, 0x0A, 0x12, 0x1A, 0x07, 0x27, 0x2F, 0x37, 0xCB, 0x76, 0x10,
                                0xC6, 0xD6, 0xD3, 0xDD, 0xFD};
    apply(ctx, kBaseline);
    for (uint8_t op : declined) {
        gb_write8(ctx, 0xC000, op);
        // C123 is the cell HL points at, so a declined opcode that had already written through HL
        // would show up in the comparison.
        State before = capture(ctx, {0xC123});
        probe::start(ctx);
        bool executed = rizu_try_execute_ram_stub(ctx, 0xC000);
        std::vector<probe::Event> ev = probe::stop();
        EXPECT_FALSE(executed) << std::hex << int(op);
        EXPECT_EQ(diff(capture(ctx, {0xC123}), before), "") << std::hex << int(op);
        // One untimed read of the opcode is allowed. Fetching an operand or ticking before
        // declining would repeat that work when the instruction is run elsewhere.
        EXPECT_EQ(probe::accesses(ev), "r:C000@0") << std::hex << int(op);
    }
}

TEST_F(RamSubset, OpcodeTableMatchesWhatTheSubsetTakes) {
    // Callers skip the subset for opcodes outside the table, so the table must
    // hold every opcode the subset runs and no other.
    for (int op = 0; op < 256; ++op) {
        // Each opcode that ran has changed registers, so the baseline is restored before every
        // one. Without it, HL or SP could drift onto the code bytes.
        apply(ctx, kBaseline);
        // The operand bytes form the address C210, which is in WRAM and clear of the code at C100,
        // so absolute loads do not overwrite the instruction under test.
        const uint8_t code[] = {static_cast<uint8_t>(op), 0x10, 0xC2};
        for (int i = 0; i < 3; ++i) gb_write8(ctx, static_cast<uint16_t>(0xC100 + i), code[i]);
        EXPECT_EQ(rizu_execute_ram_subset(ctx, 0xC100, static_cast<uint8_t>(op)),
                  rizu_ram_subset_takes(static_cast<uint8_t>(op)))
            << std::hex << op;
    }
}

// The limit depends on the opcode and cannot be merged into one check: CALL is refused at FFFD,
// where JP NZ still runs, and JP Z is refused at FFFE, where the unconditional JP still runs.
TEST_F(RamSubset, BoundsOnOperandsPastTheEndOfMemory) {
    gb_write8(ctx, 0xFFFD, 0xCD);  // CALL nn would read past IE
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFFFD));
    gb_write8(ctx, 0xFFFD, 0xC4);
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFFFD));
    gb_write8(ctx, 0xFFFE, 0xEA);
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFFFE));
    gb_write8(ctx, 0xFFFE, 0xFA);
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFFFE));
    gb_write8(ctx, 0xFFFE, 0xCA);
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFFFE));
    EXPECT_EQ(ctx->pc, 0x0100);
}

TEST_F(RamSubset, DeclinesOutsideRamAndRunsOnlyHramDuringDma) {
    EXPECT_FALSE(rizu_try_execute_ram_stub(nullptr, 0xC000));
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFE00));
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFF58));
    // FFFF is the IE register, one past the last HRAM byte, so it is refused although FFFE is
    // accepted.
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xFFFF));
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xA000));
    gb_write8(ctx, 0xC000, 0x00);
    gb_write8(ctx, 0xE100, 0x00);
    // All code is written before the DMA starts, because the bus may not let the CPU reach WRAM
    // during a transfer. This byte is INC A, so a successful run is visible in A.
    gb_write8(ctx, 0xFF90, 0x3C);
    gb_write8(ctx, 0xFF46, 0xC0);
    gb_tick(ctx, 8);
    ASSERT_EQ(ctx->dma.active, 1);
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xC000));
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xE100));
    uint8_t a = ctx->a;
    // HRAM stays reachable for the CPU during OAM DMA, which is why wait routines live there, so
    // the subset must go on running it.
    EXPECT_TRUE(rizu_try_execute_ram_stub(ctx, 0xFF90));
    EXPECT_EQ(ctx->a, static_cast<uint8_t>(a + 1));
    // From a VRAM page the DMA leaves WRAM readable: the NOP there is still
    // declined while the transfer runs.
    gb_tick(ctx, 700);
    // The 700 cycles before this outlast the first transfer, so this write starts a new one with
    // 8000 as its source.
    gb_write8(ctx, 0xFF46, 0x80);
    gb_tick(ctx, 8);
    ASSERT_EQ(ctx->dma.active, 1);
    // Confirms that the bus really returns the NOP here, so the refusals that follow rest on the
    // DMA state and not on an unreadable byte.
    ASSERT_EQ(gb_read8(ctx, 0xC000), 0x00);
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xC000));
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xE000));
    // The INC A at FF90 is the only instruction that ran, and none of the refusals moved PC.
    EXPECT_EQ(ctx->pc, 0xFF91);
}

// EI takes effect only after the following instruction, a delay the subset leaves to the
// interpreter by declining. IME must therefore still be 0.
TEST_F(RamSubset, EiIsLeftToTheInterpreterWithItsDelay) {
    gb_write8(ctx, 0xC000, 0xFB);
    EXPECT_FALSE(rizu_try_execute_ram_stub(ctx, 0xC000));
    EXPECT_EQ(ctx->ime, 0);
}

// With the switch on, LD B,B still completes as a normal instruction, taking 4 cycles and moving
// PC past it, and only then requests the stop. With the switch off it is the plain 4-cycle row in
// the table above.
TEST_F(RamSubset, TestBreakpointStopsAfterFourCycles) {
    gb_write8(ctx, 0xC000, 0x40);
    rizu_test_breakpoint_enabled = 1;
    uint32_t start = ctx->cycles;
    ASSERT_TRUE(rizu_try_execute_ram_stub(ctx, 0xC000));
    EXPECT_EQ(ctx->cycles - start, 4u);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->pc, 0xC001);
}

// The interpreter takes JR in the first WRAM bank itself; it must match the
// subset for every condition and flag, and at the bank's end (where the
// offset lies in the next bank and the subset is asked instead).
bool interpret_one_step(GBContext* ctx, uint16_t pc) {
    // The flag limits the interpreter to one instruction, which makes it comparable with a single
    // subset call. It is cleared again afterwards, as the same context is reused for many runs.
    ctx->single_step = 1;
    gb_interpret(ctx, pc);
    ctx->single_step = 0;
    // The fixed result only makes the function fit the Handler type; a wrong step shows up in the
    // state, cycle and tick checks instead.
    return true;
}

TEST_F(RamSubset, InterpreterJumpsRelativeInWramLikeTheSubset) {
    const uint8_t ops[] = {0x18, 0x20, 0x28, 0x30, 0x38};
    const char* const flags[] = {"z=0 c=0", "z=1 c=0", "z=0 c=1", "z=1 c=1"};
    // At CFFE the opcode and offset are the last two bytes of the bank; at CFFF the offset lies at
    // D000.
    const uint16_t pcs[] = {0xC000, 0xC800, 0xCFFE, 0xCFFF};
    // As signed values these are +5, -2 (a jump to itself) and -128, the furthest backward jump.
    // From C000 the last one gives BF82.
    const uint8_t offsets[] = {0x05, 0xFE, 0x80};
    for (uint8_t op : ops)
        for (const char* f : flags)
            for (uint16_t pc : pcs)
                for (uint8_t e : offsets) {
                    const uint16_t taken = static_cast<uint16_t>(pc + 2 + static_cast<int8_t>(e));
                    // Positions 2 and 6 are the digits in strings of the form "z=0 c=1", so the
                    // flag texts must keep that exact layout.
                    const bool z = f[2] == '1', cf = f[6] == '1';
                    // The decision is worked out here from the opcode, without calling
                    // rizu_condition_true, so an error there cannot hide in the expected value.
                    const bool go = op == 0x18 || (op == 0x20 && !z) || (op == 0x28 && z) || (op == 0x30 && !cf) ||
                                    (op == 0x38 && cf);
                    char expect[16];
                    snprintf(expect, sizeof expect, "PC=%04X", go ? taken : static_cast<uint16_t>(pc + 2));
                    const Case c{"JR", pc, {op, e}, f, expect, go ? 12u : 8u, go ? "12" : "8"};
                    SCOPED_TRACE(testing::Message() << std::hex << "op " << int(op) << " pc " << pc << " e "
                                                    << int(e) << " " << f);
                    // The subset gets a machine of its own so that neither run sees what the other
                    // left behind.
                    ContextPtr other = make_machine();
                    const Outcome subset = run_handler(other.get(), rizu_try_execute_ram_stub, c);
                    const Outcome interpreted = run_handler(ctx, interpret_one_step, c);
                    expect_executed(c, subset);
                    expect_executed(c, interpreted);
                    // The case leaves its accesses at "*", so this is the comparison that holds
                    // both paths to the same bus traffic at the same times.
                    EXPECT_EQ(interpreted.accesses, subset.accesses);
                }
}

// From the first WRAM bank the interpreter's own decode runs the subset's
// register-only instructions; it must leave what the subset leaves, tick for
// tick, also at the bank's end (an operand in the next bank).
TEST_F(RamSubset, InterpreterRunsRegisterOnlyInstructionsInWramLikeTheSubset) {
    // Below 40, low bits 4 to 6 mean INC, DEC and LD r,n, and the 30 row is left out because it
    // works on the cell at HL. The mask E7 ignores bits 3 and 4, so the last test accepts E6, EE,
    // F6 and FE: AND, XOR, OR and CP with an immediate.
    auto register_only = [](uint8_t op) {
        const bool inc_dec_ld = op < 0x40 && (op & 7) >= 4 && (op & 7) <= 6 && (op & 0x38) != 0x30;
        return inc_dec_ld || op == 0x00 || op == 0xAF || (op & 0xE7) == 0xE6;
    };
    const uint16_t pcs[] = {0xC000, 0xCFFE, 0xCFFF};
    int checked = 0;
    // The case is copied because its address is replaced below. That works since the selected rows
    // give no PC in `expect`, so the default follows the new address. Rows written for echo RAM
    // and HRAM are moved into WRAM the same way.
    for (Case c : ram_cases()) {
        if (!register_only(c.code[0])) continue;
        for (uint16_t pc : pcs) {
            c.pc = pc;
            SCOPED_TRACE(testing::Message() << c.name << std::hex << " at " << pc);
            ContextPtr other = make_machine();
            const Outcome subset = run_handler(other.get(), rizu_try_execute_ram_stub, c);
            const Outcome interpreted = run_handler(ctx, interpret_one_step, c);
            expect_executed(c, subset);
            expect_executed(c, interpreted);
            EXPECT_EQ(interpreted.accesses, subset.accesses);
            ++checked;
        }
    }
    // At least INC, INC to zero, DEC, DEC to zero and LD per register, and the six fixed ones.
    EXPECT_GE(checked, 3 * (7 * 5 + 6));
}

// The shortcut past the bus gives the byte the bus would, for every WRAM
// bank register value a state can hold (0 reads as bank 1), and nothing
// where the bus must decide: outside WRAM and HRAM, IE, and during OAM DMA.
TEST(PlainMemory, IsTheBusByteOrNothing) {
    // The CGB model is chosen because its WRAM at D000-DFFF is switched between banks, which the
    // loop over `wram_bank` depends on.
    ContextPtr machine = make_machine(2, 0x00, GB_MODEL_CGB);
    GBContext* ctx = machine.get();
    // i*7 alone repeats every 4 KiB, since 0x1000*7 has a low byte of 0. Adding the bank number
    // makes the same offset differ between banks: D000 reads 01 in bank 1 and 02 in bank 2, so
    // picking the wrong bank is noticed.
    for (size_t i = 0; i < GB_WRAM_SIZE; ++i) ctx->wram[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    for (size_t i = 0; i < GB_HRAM_SIZE; ++i) ctx->hram[i] = static_cast<uint8_t>(0xA0 + i);
    const uint16_t plain[] = {0xC000, 0xCFFF, 0xD000, 0xD123, 0xDFFF, 0xFF80, 0xFFFE};
    // Echo RAM is listed at both ends, E000 and FDFF: although it mirrors WRAM, the shortcut
    // leaves it to the bus. FF7F and FFFF sit directly on either side of HRAM.
    const uint16_t bus_only[] = {0x0000, 0x7FFF, 0x8000, 0xA000, 0xE000, 0xFDFF, 0xFE00, 0xFF00, 0xFF7F, 0xFFFF};
    for (const uint8_t bank : {0, 1, 2, 7}) {
        ctx->wram_bank = bank;
        for (const uint16_t a : plain) {
            const uint8_t* b = rizu_plain_byte(ctx, a);
            // This must be an ASSERT, as the pointer is dereferenced on the next line.
            ASSERT_NE(b, nullptr) << std::hex << a;
            EXPECT_EQ(*b, gb_read8(ctx, a)) << std::hex << a << " bank " << int(bank);
        }
        for (const uint16_t a : bus_only) EXPECT_EQ(rizu_plain_byte(ctx, a), nullptr) << std::hex << a;
    }
    // The shortcut has to stop with the write to FF46 itself and not wait until the transfer is
    // active.
    gb_write8(ctx, 0xFF46, 0x80);
    EXPECT_EQ(rizu_plain_byte(ctx, 0xC000), nullptr);  // starting
    gb_tick(ctx, 8);
    ASSERT_EQ(ctx->dma.active, 1);
    // Even HRAM gives no pointer during DMA, although the subset may still execute there; its
    // bytes then have to come through the bus.
    EXPECT_EQ(rizu_plain_byte(ctx, 0xFF80), nullptr);
}

TEST(RamConditions, CodesAndTheirFlags) {
    // Value initialisation clears both flags, so the "not set" conditions, codes 0 and 2, hold
    // first. Setting both flags later must reverse all four answers.
    GBContext c{};
    EXPECT_TRUE(rizu_condition_true(&c, 0));
    EXPECT_FALSE(rizu_condition_true(&c, 1));
    EXPECT_TRUE(rizu_condition_true(&c, 2));
    EXPECT_FALSE(rizu_condition_true(&c, 3));
    c.f_z = 1;
    c.f_c = 1;
    EXPECT_FALSE(rizu_condition_true(&c, 0));
    EXPECT_TRUE(rizu_condition_true(&c, 1));
    EXPECT_FALSE(rizu_condition_true(&c, 2));
    EXPECT_TRUE(rizu_condition_true(&c, 3));
    // A code outside 0 to 3 is false even with both flags set.
    EXPECT_FALSE(rizu_condition_true(&c, 4));
}

}  // namespace
