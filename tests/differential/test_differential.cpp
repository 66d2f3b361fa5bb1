// The differential tester against the hand-written set in generated_set.cpp:
// faithful regions match, each faulty region is caught at its instruction,
// and the limits, fallback flags, joypad script and report come out right.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "apu/apu.h"
#include "diag/differential.h"
#include "gb.h"
#include "ppu/ppu.h"
#include "rom_builder.h"
#include "text_lines.h"

namespace {

// Lets unique_ptr release a context that came from the C interface, so a test that ends early on
// an ASSERT still frees both machines.
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// Writes the bytes one after another from offset on, overwriting what the image held. The index is
// not checked, so the whole run of bytes must lie inside rom.
void put(std::vector<uint8_t>& rom, uint32_t offset, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) rom[offset++] = b;
}

// The cartridge behind generated_set.cpp (regions 0040-0480 and the tour at
// 0600), plus code that only the interpreter runs (0500 on).
std::vector<uint8_t> differential_rom(const testrom::Header& header = {}, size_t banks = 2) {
    // Starts from the image testrom::make lays out for the header and bank count; the writes below
    // replace bytes at fixed addresses. The regions that have generated code must stay byte for
    // byte what generated_set.cpp was written for, or correct regions would start to differ.
    std::vector<uint8_t> rom = testrom::make(banks, header);
    // PUSH AF; INC C; POP AF; RETI at the VBlank vector. C counts the services, and AF is saved
    // because INC C changes flags that the interrupted code may still need.
    put(rom, 0x0040, {0xF5, 0x0C, 0xF1, 0xD9});
    // NOP; JP 0150: the cartridge entry leads into the faithful loop, so tests that set no start
    // address end up there.
    put(rom, 0x0100, {0x00, 0xC3, 0x50, 0x01});
    // LD A,12; INC A; LD B,A; LD HL,C000; LD (HL),A; DEC C; JR 0150. Seven instructions take 52
    // cycles, which is where the step and frame estimates further down come from.
    put(rom, 0x0150, {0x3E, 0x12, 0x3C, 0x47, 0x21, 0x00, 0xC0, 0x77, 0x0D, 0x18, 0xF5});
    // INC D; DEC E; JR 0200. The generated DEC E takes two off instead of one.
    put(rom, 0x0200, {0x14, 0x1D, 0x18, 0xFC});
    // LD HL,C123; LD (HL),A; JR 0300. The generated store puts a different byte at C123 while the
    // registers stay equal, so only a memory comparison can notice it.
    put(rom, 0x0300, {0x21, 0x23, 0xC1, 0x77, 0x18, 0xFA});
    // LD A,05; LDH (43),A; JR 0400. The generated code stores 6 in SCX instead of 5.
    put(rom, 0x0400, {0x3E, 0x05, 0xE0, 0x43, 0x18, 0xFA});
    // LD A,01; CP 10; JR 0480. The low nibbles 1 and 0 need no borrow, so H must be clear; the
    // generated CP sets it.
    put(rom, 0x0480, {0x3E, 0x01, 0xFE, 0x10, 0x18, 0xFA});
    put(rom, 0x0500, {0x00, 0x18, 0xFD});  // NOP; JR 0500
    put(rom, 0x0510, {0x18, 0xFE});        // JR 0510
    // Counts joypad interrupt requests in B: wait for IF bit 4, clear IF.
    put(rom, 0x0520, {0xF0, 0x0F, 0xE6, 0x10, 0x28, 0xFA, 0x04, 0xAF, 0xE0, 0x0F, 0x18, 0xF4});
    // Samples P1 into WRAM from C000 on, one byte per 32 cycles.
    put(rom, 0x0540, {0x21, 0x00, 0xC0, 0xF0, 0x00, 0x22, 0x18, 0xFB});
    // HALT; INC B; JR 0560
    put(rom, 0x0560, {0x76, 0x04, 0x18, 0xFC});
    // XOR A; LDH (LCDC),A; JR 0583: the LCD off for good
    put(rom, 0x0580, {0xAF, 0xE0, 0x40, 0x18, 0xFE});
    // The contract tour (see generated_set.cpp).
    put(rom, 0x0600, {0x31, 0xFE, 0xFF, 0x3E, 0x01, 0xE0, 0xFF, 0xFB});     // SP, IE = VBlank, EI
    // 0F + 01 gives A=10 with only H set, pushed as 1020. F0 + 10 gives A=00 with Z and C set,
    // pushed as 0090. POP AF takes back the second pair and POP DE the first, so D=10 and E=20
    // carry correct flag bits into the stores that follow. Two pushes and two pops keep SP level
    // from pass to pass.
    put(rom, 0x0608, {0x3E, 0x0F, 0xC6, 0x01, 0xF5, 0x3E, 0xF0, 0xC6, 0x10,  // flags, PUSH AF twice
                      0xF5, 0xAF, 0xF1, 0xD1});                               // XOR A; POP AF; POP DE
    // Bank 2 gets 10 at D123 and bank 3 gets 20 at the same address. Back in bank 2 the load and
    // the ADD both read 10, so C000 receives 20. A read from the wrong bank would give another
    // sum, and INC (HL) adds a read-modify-write on the banked byte.
    put(rom, 0x0615, {0x3E, 0x02, 0xE0, 0x70, 0x21, 0x23, 0xD1, 0x7A, 0x77,  // bank 2: (D123) = D
                      0x3E, 0x03, 0xE0, 0x70, 0x7B, 0x77,                    // bank 3: (D123) = E
                      0x3E, 0x02, 0xE0, 0x70, 0xFA, 0x23, 0xD1, 0x86, 0x34,  // bank 2: A = 2 (D123)
                      0xEA, 0x00, 0xC0});                                    // LD (C000),A
    // The store and load through HL at 0636 and 0637 run while the DMA holds the bus. The wait of
    // 40 passes at 16 cycles outlasts the 640 cycles of the transfer, so the LY read at 063D comes
    // after it. LY=90 jumps back at once; other values fall through to the speed switch.
    put(rom, 0x0630, {0x3E, 0xC1, 0xE0, 0x46, 0xF0, 0x44,                    // OAM DMA; A = LY
                      0x77, 0x56,                                            // (HL) = A; D = (HL)
                      0x06, 0x28, 0x05, 0x20, 0xFD,                          // wait
                      0xF0, 0x44, 0x5F, 0xFE, 0x90, 0xCA, 0x08, 0x06});      // E = LY; JP Z,0608
    // Bit 0 of FF4D arms the switch. Without it STOP would stop the machine rather than change the
    // speed. The 00 is the second byte of STOP.
    put(rom, 0x0645, {0x3E, 0x01, 0xE0, 0x4D, 0x10, 0x00});                  // STOP: speed switch
    // Goes back to 0608, not 0600, so SP and IE are set up only once.
    put(rom, 0x064B, {0x00, 0xC3, 0x08, 0x06});                              // NOP; JP 0608
    return rom;
}

// LDH A,(00) takes 12 cycles, LD (HL+),A 8 and JR 12, so the sampler stores one byte per 32
// cycles.
constexpr uint32_t kSamplerCycles = 32;  // one pass of the loop at 0543

// Holds two machines with the same cartridge: g is the side that runs generated code, i the side
// that is interpreted. Tests bring both to the same state, call run and then look at the result,
// the text on standard error and the contexts themselves.
class Differential : public ::testing::Test {
  protected:
    // The owners free the contexts; g and i are plain views of them. A call to make replaces both
    // machines, so pointers or register values taken before it are stale.
    ContextPtr generated_owner, interpreted_owner;
    GBContext* g = nullptr;
    GBContext* i = nullptr;

    // Gives each test a DMG pair with sound on both sides. Tests that need another model, header
    // or bank count call make again before they set any state.
    void SetUp() override { make(true); }
    // These switches and counters are globals shared by the whole process, so a value left behind
    // by one test would change how the next one runs.
    void TearDown() override {
        rizu_dispatch_fallback_tracking_enabled = 0;
        rizu_benchmark_fast_tick_enabled = 0;
        rizu_instruction_limit = 0;
        rizu_instruction_count = 0;
    }
    // Builds both machines from one configuration and one image. They differ at most in sound, and
    // only when interpreter_audio is false. It has to come before start_at, write_both and any
    // direct change, because it throws the old contexts away.
    void make(bool interpreter_audio, uint32_t model = GB_MODEL_DMG, const testrom::Header& header = {},
              size_t banks = 2) {
        // Works on a copy, so the shared default configuration stays as it was for later calls.
        GBConfig cfg = *Quorvath_default_config();
        cfg.model = model;
        cfg.rom_supports_cgb = model == GB_MODEL_CGB ? 1 : 0;
        cfg.rom_cgb_only = 0;
        cfg.cgb_compatibility_mode = 0;
        generated_owner.reset(gb_context_create(&cfg));
        // Set after the generated context has been created, so that one keeps the default sound
        // setting and the argument touches the interpreter side alone.
        cfg.audio_enabled = interpreter_audio ? 1 : 0;
        interpreted_owner.reset(gb_context_create(&cfg));
        g = generated_owner.get();
        i = interpreted_owner.get();
        const std::vector<uint8_t> rom = differential_rom(header, banks);
        // Both sides are loaded and reset in the same way, so they start equal and a later
        // mismatch comes from the run or from what the test changed.
        for (GBContext* c : {g, i}) {
            gb_context_load_rom(c, rom.data(), rom.size());
            gb_context_reset(c, true);
        }
    }
    // Moves both machines at once; setting only one pc would itself be a mismatch. The other
    // registers keep their values from the reset.
    void start_at(uint16_t pc) { g->pc = i->pc = pc; }
    // Goes through the bus, so writes to hardware registers have their side effects on both
    // machines, not just a changed byte.
    void write_both(uint16_t address, uint8_t value) {
        gb_write8(g, address, value);
        gb_write8(i, address, value);
    }
    // Gives a run with memory comparison and the limits passed in. A limit of 0 counts as unset,
    // and what happens then is pinned by the Limits cases.
    static GBDiffOptions options(uint64_t steps, uint64_t frames = 0) {
        GBDiffOptions o;
        // Clears every field, so the flags a test does not name are off, the injection step is 0
        // and input_script is null.
        memset(&o, 0, sizeof o);
        o.max_steps = steps;
        o.max_frames = frames;
        o.compare_memory = 1;
        return o;
    }
    // Runs the tester; gives its standard error.
    std::string run(const GBDiffOptions* o, GBDiffResult* r, bool* matched) {
        // Only one capture of standard error may be open at a time, so it is closed here before
        // the text is returned. The verdict goes out through matched because the return value is
        // taken by that text.
        testing::internal::CaptureStderr();
        *matched = gb_run_differential(g, i, o, r);
        return testing::internal::GetCapturedStderr();
    }
};

using testtext::lines_of;

// A state line with every field in its place and width.
const std::regex kStateLine(
    "\\[DIFF\\] (Generated|Interpreter) PC=[0-9A-F]{3}:[0-9A-F]{4} SP=[0-9A-F]{4} A=[0-9A-F]{2} B=[0-9A-F]{2} "
    "C=[0-9A-F]{2} D=[0-9A-F]{2} E=[0-9A-F]{2} H=[0-9A-F]{2} L=[0-9A-F]{2} F=[0-9A-F]{2} IME=[01] IME_PENDING=[01] "
    "HALT=[01] STOP=[01] STOP_MODE=[01] HALT_BUG=[01] DS=[01] DS_REM=[0-9]+ ROM=[0-9A-F]{3} RAM=[0-9A-F]{2} "
    "WRAM=[0-9]+ VRAM=[0-9]+ DMA=[0-9]+/[0-9]+ HDMA=[0-9A-F]{4}->[0-9A-F]{4}/[0-9]+ CYC=[0-9]+ FRAME=[0-9]+ "
    "DIV=[0-9A-F]{4}");

// ---------------------------------------------------------------------------
// A faulty instruction in generated code, found at its step.
// ---------------------------------------------------------------------------

TEST_F(Differential, FaultyInstructionIsReportedAtItsStep) {
    // Step 1 is INC D, which is faithful, and step 2 is the faulty DEC E. From 10 the interpreter
    // reaches 0F (15) and the generated code 0E (14).
    start_at(0x0200);
    g->e = i->e = 0x10;
    GBDiffOptions o = options(100);
    GBDiffResult r;
    bool matched = true;
    const std::string err = run(&o, &r, &matched);
    EXPECT_FALSE(matched);
    const std::vector<std::string> lines = lines_of(err);
    ASSERT_EQ(lines.size(), 4u) << err;  // ROM code: no code byte lines
    // The heading gives the address before the failing step and the bytes there, while the state
    // lines below it show the machines after the step, already at 0202.
    EXPECT_EQ(lines[0], "[DIFF] Mismatch at step 2 before 000:0201 opcode=1D 18 FC");
    EXPECT_EQ(lines[1], "[DIFF] e mismatch: 14 != 15");
    EXPECT_TRUE(std::regex_match(lines[2], kStateLine)) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], kStateLine)) << lines[3];
    // rfind with position 0 is a prefix test. It pins the registers, D=01 from the first step
    // among them, and leaves counters such as CYC to the pattern above.
    EXPECT_EQ(lines[2].rfind("[DIFF] Generated PC=000:0202 SP=FFFE A=01 B=00 C=13 D=01 E=0E H=01 L=4D F=70 ", 0), 0u)
        << lines[2];
    EXPECT_EQ(lines[3].rfind("[DIFF] Interpreter PC=000:0202 SP=FFFE A=01 B=00 C=13 D=01 E=0F H=01 L=4D F=70 ", 0), 0u)
        << lines[3];
    EXPECT_EQ(r.matched, 0);
    // Only steps that compared equal are counted: one passed and the second failed.
    EXPECT_EQ(r.steps, 1u);
    EXPECT_EQ(r.frames, 0u);
    EXPECT_EQ(r.failing_step, 2u);
    // The result keeps the address of the failing instruction, unlike g->pc, which has moved past
    // it.
    EXPECT_EQ(r.pc, 0x0201);
    EXPECT_EQ(r.bank, 0);
    EXPECT_STREQ(r.message, "e mismatch: 14 != 15");
    // The contexts stay where the failing step left them.
    EXPECT_EQ(g->pc, 0x0202);
    EXPECT_EQ(g->e, 0x0E);
}

// One loop from the cartridge, whether memory is compared, and the outcome that follows from it.
struct FaultCase {
    const char* name;
    uint16_t start;
    bool compare_memory;
    bool matched;
    const char* message;  // on a mismatch at step 2
};

class Faults : public Differential, public ::testing::WithParamInterface<FaultCase> {};
// GoogleTest finds this by the argument's type and prints the case name instead of the raw bytes
// of the struct. It must stay in the same namespace as the struct.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// Runs the same loops with and without memory comparison. A wrong store shows only with it, while
// a wrong flag or PPU register shows either way.
TEST_P(Faults, MemoryComparisonDecidesWhatIsSeen) {
    const FaultCase& c = GetParam();
    start_at(c.start);
    GBDiffOptions o = options(300);
    o.compare_memory = c.compare_memory ? 1 : 0;
    GBDiffResult r;
    // Starts as the opposite of the expected verdict, so only the value that run stores can
    // satisfy the check.
    bool matched = !c.matched;
    const std::string err = run(&o, &r, &matched);
    EXPECT_EQ(matched, c.matched) << err;
    if (c.matched) {
        EXPECT_EQ(r.steps, 300u);
        EXPECT_STREQ(r.message, "matched");
    } else {
        // In each faulty loop the first instruction is a plain load and the second is the wrong
        // one.
        EXPECT_EQ(r.failing_step, 2u);
        EXPECT_STREQ(r.message, c.message);
        // The newline in the search text makes sure the printed message ends there and matches the
        // one in the result.
        EXPECT_NE(err.find(std::string("[DIFF] ") + c.message + "\n"), std::string::npos) << err;
    }
}

// Messages put the generated value first. A is 01 after the reset, so the interpreter stores 01 at
// C123 and the generated code FE. For SCX the PPU field is reported even when memory is compared
// too, which shows that the fields are checked ahead of the IO bytes.
INSTANTIATE_TEST_SUITE_P(
    Differential, Faults,
    ::testing::Values(
        FaultCase{"FaithfulLoopMatchesWithMemory", 0x0150, true, true, ""},
        FaultCase{"WrongStoreIsAWramMismatch", 0x0300, true, false, "WRAM mismatch at offset 0x123: FE != 01"},
        FaultCase{"WrongHalfCarryIsAFlagMismatch", 0x0480, false, false, "f_h mismatch: 1 != 0"},
        FaultCase{"WrongStoreUnseenWithoutMemory", 0x0300, false, true, ""},
        FaultCase{"WrongRegisterWriteSeenWithoutMemory", 0x0400, false, false, "PPU field scx mismatch: 6 != 5"},
        FaultCase{"WrongRegisterWriteBeforeIoBytes", 0x0400, true, false, "PPU field scx mismatch: 6 != 5"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Injected mismatches.
// ---------------------------------------------------------------------------

struct InjectCase {
    const char* name;
    uint16_t start;
    // Counted from 1, so step 3 is the third instruction after start.
    uint64_t step;
    // The first two entries are the heading and the field line. They are printed before the two
    // state lines; further entries are the code bytes printed after them.
    std::vector<std::string> lines;  // after the injection line
    // Bytes left out keep the counting pattern: C3 00 40 becomes C3 00 40 03 04 05 06 07.
    std::vector<uint8_t> code = {};  // over the bytes 00 01 02 ... at the start in RAM
};

class Injection : public Differential, public ::testing::WithParamInterface<InjectCase> {};
void PrintTo(const InjectCase& c, std::ostream* os) { *os << c.name; }

// The injected fault flips bit 0 of the interpreter's A after the chosen step, so correct code
// still produces a full report whose content is known in advance.
TEST_P(Injection, FailsTheStepAtTheAccumulator) {
    const InjectCase& c = GetParam();
    start_at(c.start);
    // Cases that start in ROM write the pattern to C123 as well, where it is not executed; RAM
    // cases write it where they start.
    const uint16_t code = c.start >= 0x8000 ? c.start : 0xC123;
    if (code < 0xA000) write_both(0xFF40, 0x00);  // LCD off: VRAM reads as stored
    for (uint16_t k = 0; k < 8; ++k)
        write_both(static_cast<uint16_t>(code + k), k < c.code.size() ? c.code[k] : static_cast<uint8_t>(k));
    GBDiffOptions o = options(100);
    o.inject_mismatch_step = c.step;
    GBDiffResult r;
    bool matched = true;
    const std::vector<std::string> lines = lines_of(run(&o, &r, &matched));
    EXPECT_FALSE(matched);
    // Three lines come on top of those in the case: the injection notice and the two state lines.
    ASSERT_EQ(lines.size(), c.lines.size() + 3) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "[DIFF] Injected mismatch at step " + std::to_string(c.step));
    EXPECT_EQ(lines[1], c.lines[0]);
    EXPECT_EQ(lines[2], c.lines[1]);
    EXPECT_TRUE(std::regex_match(lines[3], kStateLine));
    EXPECT_TRUE(std::regex_match(lines[4], kStateLine));
    for (size_t k = 2; k < c.lines.size(); ++k) EXPECT_EQ(lines[k + 3], c.lines[k]);
    EXPECT_EQ(r.steps, c.step - 1);
    EXPECT_EQ(r.failing_step, c.step);
    // The contexts are left as the failing step made them, so the flipped bit is still visible.
    EXPECT_EQ(i->a, g->a ^ 1);
}

// In the loop at 0150, A is 13 (19) after INC A and LD B,A keeps it; bit 0 flipped gives 18. The
// other cases run a NOP or a JP, so A is still 1 from the reset and becomes 0. Code bytes are
// listed for code in VRAM and WRAM but not for code in ROM.
INSTANTIATE_TEST_SUITE_P(
    Differential, Injection,
    ::testing::Values(
        InjectCase{"ThirdStepOfTheLoop", 0x0150, 3,
                   {"[DIFF] Mismatch at step 3 before 000:0153 opcode=47 21 00", "[DIFF] a mismatch: 19 != 18"}},
        InjectCase{"SwitchableBank", 0x4000, 1,
                   {"[DIFF] Mismatch at step 1 before 001:4000 opcode=00 00 00", "[DIFF] a mismatch: 1 != 0"}},
        InjectCase{"CodeInRamAddsCodeBytes", 0xC123, 1,
                   {"[DIFF] Mismatch at step 1 before 000:C123 opcode=00 01 02", "[DIFF] a mismatch: 1 != 0",
                    "[DIFF] Generated bytes at 000:C123: 00 01 02 03 04 05 06 07",
                    "[DIFF] Interpreter bytes at 000:C123: 00 01 02 03 04 05 06 07"}},
        InjectCase{"CodeAtTheStartOfVram", 0x8000, 1,
                   {"[DIFF] Mismatch at step 1 before 000:8000 opcode=00 01 02", "[DIFF] a mismatch: 1 != 0",
                    "[DIFF] Generated bytes at 000:8000: 00 01 02 03 04 05 06 07",
                    "[DIFF] Interpreter bytes at 000:8000: 00 01 02 03 04 05 06 07"}},
        // The bank shown is the one of the pc the step left, here in bank 1.
        InjectCase{"RamJumpIntoTheSwitchableBank", 0xC123, 1,
                   {"[DIFF] Mismatch at step 1 before 000:C123 opcode=C3 00 40", "[DIFF] a mismatch: 1 != 0",
                    "[DIFF] Generated bytes at 001:C123: C3 00 40 03 04 05 06 07",
                    "[DIFF] Interpreter bytes at 001:C123: C3 00 40 03 04 05 06 07"},
                   {0xC3, 0x00, 0x40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Differential, InjectionStepZeroNeverInjects) {
    GBDiffOptions o = options(200);
    // Steps are numbered from 1, so 0 names no step and means that nothing is injected.
    o.inject_mismatch_step = 0;
    GBDiffResult r;
    bool matched = false;
    const std::string err = run(&o, &r, &matched);
    EXPECT_TRUE(matched);
    EXPECT_EQ(err.find("Injected"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The contract tour: generated code written to the contract, compared step by
// step with the interpreter on a CGB, without a single fallback.
// ---------------------------------------------------------------------------

TEST_F(Differential, ContractTourMatchesTheInterpreterStepByStep) {
    // Speed switch and WRAM banks exist only on the CGB. The contexts are replaced here, so
    // everything read from g comes after this line.
    make(true, GB_MODEL_CGB);
    // fail_on_fallback sees nothing unless tracking is on; without this line the test could pass
    // on interpreted code.
    rizu_dispatch_fallback_tracking_enabled = 1;
    start_at(0x0600);
    // The handler at 0040 counts in C, which is not zero after the reset, so the starting value is
    // kept for the difference.
    const uint8_t vblanks = g->c;
    // No step limit, six frames: a frame limit alone lifts the default step limit.
    GBDiffOptions o = options(0, 6);
    o.fail_on_fallback = 1;  // every step runs generated code
    GBDiffResult r;
    bool matched = false;
    const std::string err = run(&o, &r, &matched);
    ASSERT_TRUE(matched) << err;
    EXPECT_EQ(r.frames, 6u);
    // What the tour went through on the generated side.
    EXPECT_GE(static_cast<uint8_t>(g->c - vblanks), 5) << "int_vblank entered after each service";
    // WRAM is one flat array of 4 KiB banks, so D123 in bank 3 is at 3 * 1000 + 123.
    EXPECT_EQ(g->wram[3 * 0x1000 + 0x123], 0x20) << "fast write in WRAM bank 3";
    // 10 from the load plus 10 from the ADD, both read from bank 2.
    EXPECT_EQ(g->wram[0x000], 0x20) << "two bank-2 reads added up";
    EXPECT_EQ(memcmp(g->oam, g->wram + 0x100, GB_OAM_SIZE), 0) << "OAM DMA from C100";
    // POP DE puts 10 in D on each pass, so FF can only come from LD D,(HL) at 0637 during the
    // transfer.
    EXPECT_EQ(g->d, 0xFF) << "fast read while OAM DMA blocks WRAM";
    // The stack starts at FFFE and grows down, so no push overwrites the enable register at FFFF.
    EXPECT_EQ(g->io[GB_IO_IE], 0x01);
}

// LDH A,(44): under the benchmark switch the stored LY byte, unless OAM DMA
// runs; then, as always without the switch, a bus read of the PPU's LY.
struct LyReadCase {
    const char* name;
    // benchmark sets the fast tick switch, dma starts a transfer first, and stored says that A
    // must come from the IO array rather than from the PPU.
    bool benchmark, dma, stored;
};

class LyReads : public Differential, public ::testing::WithParamInterface<LyReadCase> {};
void PrintTo(const LyReadCase& c, std::ostream* os) { *os << c.name; }

// Steps only the generated machine, over the single LDH A,(44) at 063D, and tells from A where the
// value came from.
TEST_P(LyReads, TakeTheStoredByteOnlyWhereTheContractSays) {
    const LyReadCase& c = GetParam();
    make(true, GB_MODEL_CGB);
    rizu_benchmark_fast_tick_enabled = c.benchmark ? 1 : 0;
    if (c.dma) {
        gb_write8(g, 0xFF46, 0xC1);
        // Lets the transfer get under way; the assertion keeps a case from passing with the DMA
        // not yet active.
        gb_tick(g, 8);
        ASSERT_TRUE(g->dma.active);
    }
    g->io[0x44] = 0xEE;  // a stale byte no LY shows
    // This is the second LY read of the tour; one step must leave pc on the LD E,A that follows.
    g->pc = 0x063D;
    gb_debug_step(g, false);
    EXPECT_EQ(g->pc, 0x063F);
    // The two sources are made to differ on purpose: EE in the IO array is 238, while LY runs from
    // 0 to 153.
    if (c.stored) EXPECT_EQ(g->a, 0xEE);
    else EXPECT_EQ(g->a, g->ppu->ly);
}

INSTANTIATE_TEST_SUITE_P(Differential, LyReads,
                         ::testing::Values(LyReadCase{"BenchmarkReadsTheStoredByte", true, false, true},
                                           LyReadCase{"BenchmarkDuringOamDmaGoesToTheBus", true, true, false},
                                           LyReadCase{"FullAccuracyGoesToTheBus", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Comparison order, on state changed by hand before the first step (the
// faithful loop at 0150 changes none of it in one step).
// ---------------------------------------------------------------------------

struct TamperCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table may not capture anything.
    void (*tamper)(GBContext* interpreted);
    bool compare_memory;
    const char* message;  // empty: matched
    bool cartridge_ram = false;  // 8 KiB behind an MBC1
};

class Tampered : public Differential, public ::testing::WithParamInterface<TamperCase> {};
void PrintTo(const TamperCase& c, std::ostream* os) { *os << c.name; }

// Changes the interpreter side by hand and runs one faithful step, so the report shows which
// difference the tester looks at first and whether it looks at memory at all.
TEST_P(Tampered, FirstDifferenceInOrderIsReported) {
    const TamperCase& c = GetParam();
    if (c.cartridge_ram) {
        testrom::Header h;
        h.cart_type = 0x02;
        h.ram_code = 0x02;
        // Has to happen before start_at and tamper, since it replaces the machine they change.
        make(true, GB_MODEL_DMG, h);
    }
    start_at(0x0150);
    // Only the interpreter side is altered, so the changed value is the right-hand one in each
    // message.
    c.tamper(i);
    // One step is enough, because the comparison after it already sees the difference.
    GBDiffOptions o = options(1);
    o.compare_memory = c.compare_memory ? 1 : 0;
    GBDiffResult r;
    bool matched = false;
    run(&o, &r, &matched);
    EXPECT_EQ(matched, c.message[0] == '\0');
    EXPECT_STREQ(r.message, c.message[0] ? c.message : "matched");
}

// Two different samples, one of them negative, show that both channels are printed in order and
// with their sign.
void set_audio(GBContext* c) {
    GBAudio* a = c->apu;
    a->last_left = 1234;
    a->last_right = -5;
}

// Cases with two changes pin the order: context fields, PPU fields, sound samples, then memory,
// with cartridge RAM after the IO bytes. Palette RAM counts as memory and is skipped without the
// flag. Field values are printed in decimal, so C8 appears as 200, and memory bytes in hex. Adding
// 2^32 to last_time would be lost in a 32-bit comparison.
INSTANTIATE_TEST_SUITE_P(
    Differential, Tampered,
    ::testing::Values(
        TamperCase{"WramWithMemory", [](GBContext* c) { c->wram[0x0F05] ^= 0x5A; }, true,
                   "WRAM mismatch at offset 0xF05: 00 != 5A"},
        TamperCase{"WramWithoutMemory", [](GBContext* c) { c->wram[0x0F05] ^= 0x5A; }, false, ""},
        TamperCase{"HighRam", [](GBContext* c) { c->hram[0x10] ^= 0x01; }, true, "HRAM mismatch at offset 0x10: 00 != 01"},
        TamperCase{"InterruptEnableIsTheLastIoByte", [](GBContext* c) { c->io[GB_IO_IE] = 0x1F; }, true,
                   "IO mismatch at offset 0x80: 00 != 1F"},
        TamperCase{"PaletteRamWithMemory", [](GBContext* c) { c->ppu->bg_palette_ram[3] = 0x77; }, true,
                   "PPU BG palette RAM mismatch at offset 0x3: 00 != 77"},
        TamperCase{"PaletteRamWithoutMemory", [](GBContext* c) { c->ppu->bg_palette_ram[3] = 0x77; }, false, ""},
        TamperCase{"AudioBeforeMemory",
                   [](GBContext* c) {
                       // Sound and WRAM both differ; the sound message must win even though memory
                       // comparison is on.
                       set_audio(c);
                       c->wram[0x0F05] ^= 0x5A;
                   },
                   true, "audio sample mismatch: (0,0) != (1234,-5)"},
        TamperCase{"AudioWithoutMemory", set_audio, false, "audio sample mismatch: (0,0) != (1234,-5)"},
        TamperCase{"PpuFieldBeforeAudio",
                   [](GBContext* c) {
                       // The sound samples differ as well, but wy is a PPU field and is compared
                       // earlier.
                       set_audio(c);
                       c->ppu->wy = 9;
                   },
                   false, "PPU field wy mismatch: 0 != 9"},
        TamperCase{"ContextFieldBeforePpu",
                   [](GBContext* c) {
                       // The PPU is changed first and the clock second, yet the clock field is
                       // reported: the order of comparison decides, not the order of the changes.
                       c->ppu->wy = 9;
                       c->rtc.latched_dh = 1;
                   },
                   false, "rtc.latched_dh mismatch: 0 != 1"},
        TamperCase{"ClockCounterIsSixtyFourBits", [](GBContext* c) { c->rtc.last_time += 0x100000000ull; }, false,
                   "rtc.last_time mismatch: 0 != 4294967296"},
        TamperCase{"ClockRunningFlagIsTheLastField", [](GBContext* c) { c->rtc.active = 0; }, false,
                   "rtc.active mismatch: 1 != 0"},
        TamperCase{"CompareRegisterOfThePpu", [](GBContext* c) { c->ppu->lyc = 0xC8; }, false,
                   "PPU field lyc mismatch: 0 != 200"},
        TamperCase{"RightSampleAlone", [](GBContext* c) { c->apu->last_right = -5; }, false,
                   "audio sample mismatch: (0,0) != (0,-5)"},
        TamperCase{"CartridgeRamAfterIo",
                   [](GBContext* c) {
                       // The last byte of the 8 KiB, so the CartridgeRam cases also show that the
                       // comparison reaches the end. Here the IO difference set next is found
                       // first.
                       c->eram[0x1FFF] ^= 0x5A;
                       c->io[GB_IO_IE] = 0x1F;
                   },
                   true, "IO mismatch at offset 0x80: 00 != 1F", true},
        TamperCase{"CartridgeRamWithMemory", [](GBContext* c) { c->eram[0x1FFF] ^= 0x5A; }, true,
                   "ERAM mismatch at offset 0x1FFF: 00 != 5A", true},
        TamperCase{"CartridgeRamWithoutMemory", [](GBContext* c) { c->eram[0x1FFF] ^= 0x5A; }, false, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Differential, OneSideWithoutSoundUnitIsAPresenceMismatch) {
    // Leaves only the interpreter side without a sound unit, so there is nothing to compare sample
    // by sample.
    make(false);
    start_at(0x0150);
    GBDiffResult r;
    bool matched = true;
    GBDiffOptions o = options(5);
    run(&o, &r, &matched);
    EXPECT_FALSE(matched);
    // The run does not refuse at the start; the missing unit is reported by the comparison after
    // the first step.
    EXPECT_EQ(r.failing_step, 1u);
    EXPECT_STREQ(r.message, "APU presence mismatch");
}

// ---------------------------------------------------------------------------
// Step and frame limits.
// ---------------------------------------------------------------------------

struct LimitCase {
    const char* name;
    // Passes a null pointer instead of the options; the limits in the case then go unused.
    bool no_options;
    // 0 means that this limit is not set.
    uint64_t steps, frames;
    uint64_t want_steps;   // 0: whatever the frames took
    uint64_t want_frames;
};

class Limits : public Differential, public ::testing::WithParamInterface<LimitCase> {};
void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

// Checks that reaching a limit is a pass, that the result agrees with the counters in the
// contexts, and that progress lines appear at the right steps.
TEST_P(Limits, EndTheRunAsAPass) {
    const LimitCase& c = GetParam();
    GBDiffOptions o = options(c.steps, c.frames);
    o.compare_memory = 0;
    o.log_interval = 1000;
    GBDiffResult r;
    bool matched = false;
    // The frame counter of g serves as the base for both sides, as both were reset alike.
    const uint64_t frames_before = g->completed_frames;
    // The line count below expects ten progress lines for the null case too, so null options must
    // also report every thousand steps.
    const std::string err = run(c.no_options ? nullptr : &o, &r, &matched);
    ASSERT_TRUE(matched) << err;
    EXPECT_EQ(r.matched, 1);
    if (c.want_steps) {
        EXPECT_EQ(r.steps, c.want_steps);
    }
    EXPECT_EQ(r.frames, c.want_frames);
    EXPECT_EQ(r.failing_step, 0u);
    // After a pass pc is where the run stopped, not the address of a failing step.
    EXPECT_EQ(r.pc, g->pc);
    EXPECT_EQ(r.bank, 0);
    EXPECT_STREQ(r.message, "matched");
    EXPECT_EQ(g->completed_frames - frames_before, c.want_frames);
    EXPECT_EQ(i->completed_frames - frames_before, c.want_frames);

    const std::vector<std::string> lines = lines_of(err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[DIFF] Matched generated and interpreter execution for " + std::to_string(r.steps) +
                                " steps / " + std::to_string(r.frames) + " frames");
    // One progress line per thousand steps, except at a step that ends the
    // run on its frame limit.
    const std::regex progress(c.steps || !c.frames
                                  ? "\\[DIFF\\] Matched [0-9]+/[0-9]+ steps at 000:01[0-9A-F]{2} \\(frames=[0-9]+\\)"
                                  : "\\[DIFF\\] Matched [0-9]+ steps at 000:01[0-9A-F]{2} \\(frames=[0-9]+\\)");
    size_t count = 0;
    // Leaves out the last line, which is the closing summary and was checked above.
    for (size_t k = 0; k + 1 < lines.size(); ++k) {
        EXPECT_TRUE(std::regex_match(lines[k], progress)) << lines[k];
        ++count;
    }
    // Tells a run ended by its frame limit from one ended by its steps. With StepLimitFirst,
    // frames is 5 but r.frames is 0, so this is false.
    const bool ended_on_frame = c.frames && r.frames == c.frames;
    EXPECT_EQ(count, r.steps / 1000 - (ended_on_frame && r.steps % 1000 == 0 ? 1 : 0));
    if (count > 0) {
        // The first 20 characters end just behind the number. A slash follows when a step limit
        // applies, the default of 10000 included; a run limited only by frames has no total to
        // show.
        EXPECT_EQ(lines[0].substr(0, 20), c.steps || !c.frames ? "[DIFF] Matched 1000/" : "[DIFF] Matched 1000 ");
    }
}

// At 52 cycles per seven steps, 10000 steps take about 74286 cycles. That is more than one frame
// of 70224 and less than two, so one frame is expected. A hundred steps take about 743 cycles and
// finish none.
INSTANTIATE_TEST_SUITE_P(
    Differential, Limits,
    ::testing::Values(LimitCase{"NoOptionsRunTenThousandSteps", true, 0, 0, 10000, 1},
                      LimitCase{"NoLimitsRunTenThousandSteps", false, 0, 0, 10000, 1},
                      LimitCase{"FramesAloneLiftTheStepDefault", false, 0, 2, 0, 2},
                      LimitCase{"StepLimitFirst", false, 100, 5, 100, 0},
                      LimitCase{"FrameLimitFirst", false, 1000000, 1, 0, 1},
                      LimitCase{"OneStep", false, 1, 0, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Differential, FramesAloneRunPastTenThousandSteps) {
    // Two frames of the loop need roughly 18900 steps, so a default step limit still in force
    // would stop the run too early.
    GBDiffOptions o = options(0, 2);
    o.compare_memory = 0;
    GBDiffResult r;
    bool matched = false;
    run(&o, &r, &matched);
    ASSERT_TRUE(matched);
    // Two frames of 70224 cycles at about seven cycles a step.
    EXPECT_GT(r.steps, 10000u);
    EXPECT_EQ(g->frame_done, 0);  // reset after the last frame
    EXPECT_EQ(i->frame_done, 0);
}

TEST_F(Differential, FramesGoOnWhileTheLcdStaysOff) {
    // XOR A and LDH run once, then JR 0583 repeats with the display off, so no LY progress can
    // mark the frames. Three frames need about 17556 of these jumps.
    start_at(0x0580);
    // The step limit lies far beyond three frames of JR at 12 cycles a step.
    GBDiffOptions o = options(100000, 3);
    GBDiffResult r;
    bool matched = false;
    // Taken before the run, because the count need not be zero after a reset.
    const uint64_t start = g->total_cycles;
    run(&o, &r, &matched);
    ASSERT_TRUE(matched);
    EXPECT_EQ(r.frames, 3u);
    // One frame per 70224 cycles, ended on the step that reaches it.
    const uint64_t elapsed = g->total_cycles - start;
    // Three frames are 210672 cycles. The run stops on the step that reaches the total, and a step
    // takes at most 12 cycles here, so the overshoot stays under 12.
    EXPECT_GE(elapsed, 3u * 70224u);
    EXPECT_LT(elapsed, 3u * 70224u + 12u);
    EXPECT_EQ(g->frame_cycles, 0u);
    EXPECT_EQ(i->frame_cycles, 0u);
}

// ---------------------------------------------------------------------------
// Generated-side fallbacks.
// ---------------------------------------------------------------------------

struct FallbackCase {
    const char* name;
    // Turns on the recording of fallbacks; without it log and fail have no effect.
    bool tracking;
    uint16_t start;
    uint64_t steps;
    bool log, fail;
    bool matched;
    std::vector<std::string> lines;  // stderr without the final matched line
};

class Fallbacks : public Differential, public ::testing::WithParamInterface<FallbackCase> {};
void PrintTo(const FallbackCase& c, std::ostream* os) { *os << c.name; }

// Starts in code with or without a generated version and compares the complete output, so an extra
// or missing fallback line fails the case.
TEST_P(Fallbacks, AreLoggedOrFailTheRun) {
    const FallbackCase& c = GetParam();
    rizu_dispatch_fallback_tracking_enabled = c.tracking ? 1 : 0;
    write_both(0xC000, 0x27);  // DAA: not one of the native RAM instructions
    write_both(0xC001, 0x18);
    write_both(0xC002, 0xFD);  // JR C000
    // Done before the run so that the site bytes printed for VRAM do not depend on the PPU mode.
    if (c.start >= 0x8000 && c.start < 0xA000) write_both(0xFF40, 0x00);  // LCD off: VRAM reads as stored
    start_at(c.start);
    GBDiffOptions o = options(c.steps);
    o.log_fallbacks = c.log;
    o.fail_on_fallback = c.fail;
    GBDiffResult r;
    bool matched = !c.matched;
    std::vector<std::string> lines = lines_of(run(&o, &r, &matched));
    EXPECT_EQ(matched, c.matched);
    if (c.matched) {
        // back() and pop_back() need at least one line, hence the assertion first.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("[DIFF] Matched generated and interpreter execution for ", 0), 0u);
        // Drops the summary, so that what remains can be compared with the case.
        lines.pop_back();
    } else {
        // A forbidden fallback fails the very first step here, so no step counts as passed and pc
        // is still the start address.
        EXPECT_EQ(r.steps, 0u);
        EXPECT_EQ(r.failing_step, 1u);
        EXPECT_EQ(r.pc, c.start);
        // With a two-bank image the region from 4000 to 7FFF is bank 1; the other start addresses
        // report bank 0.
        EXPECT_EQ(r.bank, c.start >= 0x4000 && c.start < 0x8000 ? 1 : 0);
        EXPECT_EQ(lines.back(), std::string("[DIFF] ") + r.message);
    }
    EXPECT_EQ(lines, c.lines);
}

// A site is logged again only when it differs from the one logged last: 0510 jumps to itself and
// gives one line in six steps, while 0500 and 0501 take turns and give four. At C000 only DAA is
// logged, since the JR after it runs natively. The log line writes Generated, the failure message
// generated.
INSTANTIATE_TEST_SUITE_P(
    Differential, Fallbacks,
    ::testing::Values(
        FallbackCase{"OneSiteLoggedOnce", true, 0x0510, 6, true, false, true,
                     {"[DIFF] Generated fallback to interpreter at 000:0510"}},
        // No site is logged before the first: not even 000:0000 (NOPs there).
        FallbackCase{"SiteAtAddressZero", true, 0x0000, 1, true, false, true,
                     {"[DIFF] Generated fallback to interpreter at 000:0000"}},
        FallbackCase{"AlternatingSitesEachLogged", true, 0x0500, 4, true, false, true,
                     {"[DIFF] Generated fallback to interpreter at 000:0500",
                      "[DIFF] Generated fallback to interpreter at 000:0501",
                      "[DIFF] Generated fallback to interpreter at 000:0500",
                      "[DIFF] Generated fallback to interpreter at 000:0501"}},
        FallbackCase{"SwitchableBankSite", true, 0x4000, 1, true, false, true,
                     {"[DIFF] Generated fallback to interpreter at 001:4000"}},
        FallbackCase{"RamSiteShowsItsBytes", true, 0xC000, 2, true, false, true,
                     {"[DIFF] Generated fallback to interpreter at 000:C000",
                      "[DIFF] Generated fallback bytes at 000:C000: 27 18 FD 00 00 00 00 00"}},
        // NOPs through VRAM, then RST 38 from the missing cartridge RAM.
        FallbackCase{"VramSiteShowsItsBytes", true, 0x8000, 1, true, false, true,
                     {"[DIFF] Generated fallback to interpreter at 000:8000",
                      "[DIFF] Generated fallback bytes at 000:8000: 00 00 00 00 00 00 00 00"}},
        FallbackCase{"UnloggedWithoutTheFlag", true, 0x0500, 4, false, false, true, {}},
        FallbackCase{"UnseenWithoutTracking", false, 0x0500, 4, true, true, true, {}},
        FallbackCase{"CompiledCodeNeverFails", true, 0x0100, 500, false, true, true, {}},
        FallbackCase{"FailOnFallback", true, 0x0500, 4, false, true, false,
                     {"[DIFF] generated fallback to interpreter at 000:0500"}},
        FallbackCase{"LoggedThenFailed", true, 0x4000, 4, true, true, false,
                     {"[DIFF] Generated fallback to interpreter at 001:4000",
                      "[DIFF] generated fallback to interpreter at 001:4000"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same address in another bank is another site. The banks switch from
// WRAM, whose code the native RAM handlers run without a fallback.
TEST_F(Differential, SameAddressInAnotherBankIsLoggedAgain) {
    // Type 01 is an MBC1, which takes the bank number written at 2000. Four banks make bank 2
    // exist.
    testrom::Header h;
    h.cart_type = 0x01;
    make(true, GB_MODEL_DMG, h, 4);
    // Patches the loaded images directly and on both sides, after make, which would load the
    // original image again. Bank 1 starts at offset 4000 and bank 2 at 8000.
    for (GBContext* c : {g, i}) {
        const uint8_t bank1[] = {0xC3, 0x00, 0xC1};  // JP C100
        const uint8_t bank2[] = {0xC3, 0x10, 0xC1};  // JP C110
        memcpy(c->rom + 0x4000, bank1, sizeof bank1);
        memcpy(c->rom + 0x8000, bank2, sizeof bank2);
    }
    // C100: LD A,2; LD (2000),A; JP 4000. C110: the same back to bank 1.
    const uint8_t wram[] = {0x3E, 0x02, 0xEA, 0x00, 0x20, 0xC3, 0x00, 0x40};
    for (uint16_t k = 0; k < sizeof wram; ++k) {
        write_both(static_cast<uint16_t>(0xC100 + k), wram[k]);
        // The copy at C110 differs only in the operand of LD A, which selects bank 1 instead of
        // bank 2.
        write_both(static_cast<uint16_t>(0xC110 + k), k == 1 ? 0x01 : wram[k]);
    }
    rizu_dispatch_fallback_tracking_enabled = 1;
    start_at(0x4000);
    // Four steps per bank: the JP at 4000, then LD A, LD (2000),A and JP 4000 in WRAM. The
    // fallbacks fall on steps 1, 5 and 9, in banks 1, 2 and 1.
    GBDiffOptions o = options(9);
    o.log_fallbacks = 1;
    GBDiffResult r;
    bool matched = false;
    std::vector<std::string> lines = lines_of(run(&o, &r, &matched));
    ASSERT_TRUE(matched);
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{"[DIFF] Generated fallback to interpreter at 001:4000",
                                               "[DIFF] Generated fallback to interpreter at 002:4000",
                                               "[DIFF] Generated fallback to interpreter at 001:4000"}));
}

// ---------------------------------------------------------------------------
// The tester's joypad script: grammar.
// ---------------------------------------------------------------------------

struct ScriptCase {
    const char* name;
    std::string script;
    std::string message;  // empty: valid
};

class ScriptGrammar : public Differential, public ::testing::WithParamInterface<ScriptCase> {};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// A valid script must let the three steps run; an invalid one must be refused with its message
// while both machines stay untouched.
TEST_P(ScriptGrammar, ValidScriptsRunInvalidOnesStopBeforeTheFirstStep) {
    const ScriptCase& c = GetParam();
    GBDiffOptions o = options(3);
    o.input_script = c.script.c_str();
    GBDiffResult r;
    // Filled with a pattern, so the zeros checked below must have been written by the tester and
    // cannot be left over.
    memset(&r, 0x5A, sizeof r);
    bool matched = c.message.empty() ? false : true;
    const uint64_t cycles = g->total_cycles;
    const std::string err = run(&o, &r, &matched);
    // Holds for good and bad scripts alike: the override was null before the run and must be null
    // again.
    EXPECT_EQ(g->joypad_override, nullptr);
    EXPECT_EQ(i->joypad_override, nullptr);
    if (c.message.empty()) {
        EXPECT_TRUE(matched) << err;
        EXPECT_EQ(r.steps, 3u);
        return;
    }
    EXPECT_FALSE(matched);
    // The whole output is this one line, so no state lines or summary follow a refused script.
    EXPECT_EQ(err, "[DIFF] " + c.message + "\n");
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.matched, 0);
    EXPECT_EQ(r.steps, 0u);
    // Stays 0 because no step was tried, which sets a bad script apart from a mismatch at step 1.
    EXPECT_EQ(r.failing_step, 0u);
    EXPECT_EQ(r.pc, 0);
    EXPECT_EQ(g->total_cycles, cycles);  // nothing ran
    EXPECT_EQ(i->total_cycles, cycles);
}

// Joins n valid tokens with commas: tokens(2) gives F0:A:1,F1:A:1. The tail is added as it is, so
// it must bring its own comma.
std::string tokens(size_t n, const std::string& tail = "") {
    std::string s;
    for (size_t k = 0; k < n; ++k) s += (k ? "," : "") + std::string("F") + std::to_string(k) + ":A:1";
    return s + tail;
}

// A token is start, buttons and duration, split by two colons. Spaces around the parts are
// allowed, the start may carry F or C in either case, and a duration must be above zero. Empty
// pieces do not count towards the 2048 entries, and the bound is tested before the next token is
// parsed. Messages are cut at 255 characters: 28 of text leave 227 of the 600 nines.
INSTANTIATE_TEST_SUITE_P(
    Differential, ScriptGrammar,
    ::testing::Values(
        ScriptCase{"FrameAndCycleTokens", "F0:R:2,c100:AB:5", ""},
        ScriptCase{"EmptyButtons", "F0: :2", ""},
        ScriptCase{"EmptyPiecesSkipped", ",,F0:R:2,,c1:A:1,", ""},
        ScriptCase{"EmptyScriptIsNoScript", "", ""},
        ScriptCase{"BareNumberCountsFrames", "10:A:1", ""},
        ScriptCase{"SpacesAndSigns", "  c 5 : U D : +7 , f-1:s:1", ""},
        ScriptCase{"AnyTextAsButtons", "F0:xyz?RR:1", ""},
        ScriptCase{"HugeNumbersSaturate", "C18446744073709551616:A:99999999999999999999999", ""},
        ScriptCase{"ZeroDuration", "F0:R:0", "invalid input script token: F0:R:0"},
        ScriptCase{"NegativeZeroDuration", "F0:R:-0", "invalid input script token: F0:R:-0"},
        ScriptCase{"OneColon", "F0:R", "invalid input script token: F0:R"},
        ScriptCase{"TextAfterTheNumber", "5x:A:1", "invalid input script token: 5x:A:1"},
        ScriptCase{"PeriodicForm", "P0-10/4:A:2", "invalid input script token: P0-10/4:A:2"},
        ScriptCase{"ThreeColons", "F0:A:1:2", "invalid input script token: F0:A:1:2"},
        ScriptCase{"EmptyWhen", " :A:1", "invalid input script token:  :A:1"},
        ScriptCase{"LetterWithoutNumber", "c :A:1", "invalid input script token: c :A:1"},
        ScriptCase{"EmptyDuration", "F0:A: ", "invalid input script token: F0:A: "},
        ScriptCase{"SignAlone", "F-:A:1", "invalid input script token: F-:A:1"},
        ScriptCase{"HexIsNotDecimal", "F0x10:A:1", "invalid input script token: F0x10:A:1"},
        ScriptCase{"BlankToken", "F0:A:1,  ,F1:A:1", "invalid input script token:   "},
        ScriptCase{"TokenShownAsItStood", "F0:R:2, F1:A:x ,F2:B:1", "invalid input script token:  F1:A:x "},
        ScriptCase{"FullTable", tokens(2048), ""},
        ScriptCase{"FullTableWithTrailingCommas", tokens(2048, ",,"), ""},
        ScriptCase{"OneEntryTooMany", tokens(2049), "input script exceeds 2048 entries"},
        ScriptCase{"BoundBeforeTokenCheck", tokens(2048, ",bad"), "input script exceeds 2048 entries"},
        ScriptCase{"LongTokenIsCut", std::string(600, '9') + ":A:x",
                   ("invalid input script token: " + std::string(600, '9')).substr(0, 255)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The tester's joypad script: what the machines see.
// ---------------------------------------------------------------------------

// Runs the P1 sampler and gives the samples it stored.
std::vector<uint8_t> sampled(GBContext* c) {
    // The sampler stores through HL and steps it on from C000, so HL holds the count. LD HL,C000
    // must already have run, and the run must stay within the 8192 bytes of WRAM.
    const size_t count = static_cast<size_t>(c->hl - 0xC000);
    return std::vector<uint8_t>(c->wram, c->wram + count);
}

// The one stretch of samples equal to `pressed`: its start and length.
std::pair<size_t, size_t> pressed_run(const std::vector<uint8_t>& samples, uint8_t pressed, uint8_t released) {
    // first equal to the size means that no pressed sample has been seen; the function then
    // returns the size and a length of 0.
    size_t first = samples.size(), length = 0;
    for (size_t k = 0; k < samples.size(); ++k) {
        if (samples[k] == pressed) {
            if (first == samples.size()) first = k;
            // A pressed sample must follow the stretch directly. For EF EF EE EE EF the result is
            // {2, 2}; another EE after the last EF would fail here.
            EXPECT_EQ(k, first + length) << "second stretch at " << k;
            ++length;
        } else {
            EXPECT_EQ(samples[k], released) << k;
        }
    }
    return {first, length};
}

struct LetterCase {
    const char* name;
    // Used as the middle part of a script token, so it must hold no colon or comma.
    std::string buttons;
    uint8_t button_sample;  // P1 with only the buttons selected
    uint8_t last_joypad;    // directions AND buttons
};

class Letters : public Differential, public ::testing::WithParamInterface<LetterCase> {};
void PrintTo(const LetterCase& c, std::ostream* os) { *os << c.name; }

// Presses the buttons from frame 0 and takes a single P1 sample, so each letter is tied to its
// line.
TEST_P(Letters, PressTheirLines) {
    const LetterCase& c = GetParam();
    start_at(0x0540);
    // Bit 5 low selects the buttons and bit 4 high leaves the directions out, so direction letters
    // must not show in the sample.
    write_both(0xFF00, 0x10);
    const std::string script = "F0:" + c.buttons + ":5";
    GBDiffOptions o = options(3);  // LD HL; LDH A,(00); LD (HL+),A
    o.input_script = script.c_str();
    GBDiffResult r;
    bool matched = false;
    run(&o, &r, &matched);
    ASSERT_TRUE(matched);
    EXPECT_EQ(g->wram[0], c.button_sample);
    EXPECT_EQ(g->last_joypad, c.last_joypad);
}

// Lines are low when pressed: S clears bit 3, turning DF into D7. U leaves the sample at DF but
// clears bit 2 of last_joypad, giving FB. Unknown characters press nothing, yet they use up
// places, and only the first 31 characters count.
INSTANTIATE_TEST_SUITE_P(
    Differential, Letters,
    ::testing::Values(LetterCase{"All", "UDLRABTS", 0xD0, 0xF0}, LetterCase{"Up", "U", 0xDF, 0xFB},
                      LetterCase{"Down", "D", 0xDF, 0xF7}, LetterCase{"Left", "L", 0xDF, 0xFD},
                      LetterCase{"Right", "R", 0xDF, 0xFE}, LetterCase{"A", "A", 0xDE, 0xFE},
                      LetterCase{"B", "B", 0xDD, 0xFD}, LetterCase{"Select", "T", 0xDB, 0xFB},
                      LetterCase{"Start", "S", 0xD7, 0xF7}, LetterCase{"LowerCaseIgnored", "as dr", 0xDF, 0xFF},
                      LetterCase{"ThirtyFirstCharacterCounts", std::string(30, 'x') + "S", 0xD7, 0xF7},
                      LetterCase{"ThirtySecondCharacterIgnored", std::string(31, 'x') + "S", 0xDF, 0xFF}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Differential, FrameWindowHoldsForItsScriptFrames) {
    start_at(0x0540);
    write_both(0xFF00, 0x20);  // select the direction lines
    // Three frames give about 6583 samples, which still fit into WRAM.
    GBDiffOptions o = options(0, 3);
    o.compare_memory = 0;
    o.input_script = "F1:R:1";
    GBDiffResult r;
    bool matched = false;
    run(&o, &r, &matched);
    ASSERT_TRUE(matched);
    // Memory comparison is off during the run, so the samples of both machines are compared once
    // here at the end.
    EXPECT_EQ(memcmp(g->wram, i->wram, GB_WRAM_SIZE), 0);
    const std::vector<uint8_t> samples = sampled(g);
    // With the directions selected P1 reads EF when nothing is pressed, and Right clears bit 0,
    // giving EE.
    const auto [first, length] = pressed_run(samples, 0xEE, 0xEF);
    EXPECT_GT(first, 0u);  // released through frame 0
    // 70224 / 32 is 2194 whole samples. The window does not start on a sample boundary, so one
    // more or one less is allowed.
    const size_t per_frame = 70224 / kSamplerCycles;
    EXPECT_GE(length, per_frame - 1);
    EXPECT_LE(length, per_frame + 1);
    EXPECT_GT(samples.size(), first + length);  // released again in frame 2
}

TEST_F(Differential, CycleWindowHoldsForItsCycles) {
    start_at(0x0540);
    write_both(0xFF00, 0x10);  // select the buttons
    // Cycle tokens count on the machine's total clock, not from the start of the run, so the
    // current count is added.
    const uint64_t start = g->total_cycles + 20000;
    const std::string script = "c" + std::to_string(start) + ":AB:3200";
    // Three instructions per sample make about 1000 samples or 32000 cycles, enough to see the
    // release at 23200.
    GBDiffOptions o = options(3000);
    o.compare_memory = 0;
    o.input_script = script.c_str();
    GBDiffResult r;
    bool matched = false;
    run(&o, &r, &matched);
    ASSERT_TRUE(matched);
    // A and B clear bits 0 and 1, turning DF into DC.
    const auto [first, length] = pressed_run(sampled(g), 0xDC, 0xDF);
    // 20000 / 32 puts the first pressed sample near 625, and 3200 / 32 makes the stretch about 100
    // long.
    EXPECT_NEAR(static_cast<double>(first), 20000.0 / kSamplerCycles, 1.0);
    EXPECT_NEAR(static_cast<double>(length), 3200.0 / kSamplerCycles, 1.0);
    EXPECT_EQ(g->last_joypad, 0xFF);
}

struct PressCase {
    const char* name;
    // The value for P1: 20 selects the directions, 10 the buttons, 00 both groups.
    uint8_t select;
    const char* script;
    uint8_t requests;
};

class Presses : public Differential, public ::testing::WithParamInterface<PressCase> {};
void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

// The loop at 0520 adds one to B for each joypad request it finds in IF, so the growth of B is the
// number of requests.
TEST_P(Presses, RequestTheJoypadInterruptWhenAPressBegins) {
    const PressCase& c = GetParam();
    start_at(0x0520);
    write_both(0xFF00, c.select);
    // Cleared after P1 is written, so a request that was pending before the run is not counted.
    write_both(0xFF0F, 0x00);
    const uint8_t b = g->b;
    const std::string script = c.script;
    // The waiting loop takes 32 cycles per three steps, so 3000 steps last about 32000 cycles and
    // cover the presses at 5000 and 9000.
    GBDiffOptions o = options(3000);
    o.input_script = script.c_str();
    GBDiffResult r;
    bool matched = false;
    run(&o, &r, &matched);
    ASSERT_TRUE(matched);
    EXPECT_EQ(static_cast<uint8_t>(g->b - b), c.requests);
}

// A request belongs to the start of a press on a selected line: holding it gives one, a second
// line going low while the first is held gives another, and a direction gives none while only the
// buttons are selected. Releases do not count.
INSTANTIATE_TEST_SUITE_P(
    Differential, Presses,
    ::testing::Values(PressCase{"HeldDirectionOnce", 0x20, "c5000:R:20000", 1},
                      PressCase{"DirectionWhileButtonsSelected", 0x10, "c5000:R:20000", 0},
                      PressCase{"ButtonWhileButtonsSelected", 0x10, "c5000:S:20000", 1},
                      PressCase{"SecondLineWhileFirstHeld", 0x20, "c5000:R:20000,c9000:U:100", 2},
                      PressCase{"TwoSeparatePresses", 0x00, "c5000:A:100,c9000:D:100", 2},
                      // A minus wraps the start out of reach; so does saturation, sign or not:
                      // 18446744073709546616 is 2^64 - 5000, one more digit passes 64 bits.
                      PressCase{"NegativeStartNeverComes", 0x20, "c-5000:R:20000", 0},
                      PressCase{"OverflowSaturatesWhateverTheSign", 0x20, "c-184467440737095466160:R:20000", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Differential, ScriptPressWakesAHaltedMachine) {
    // HALT; INC B; JR 0560: B grows by one for each time the machine wakes.
    start_at(0x0560);
    write_both(0xFF00, 0x20);
    write_both(0xFFFF, 0x00);  // nothing enabled: only the press ends the HALT
    const uint8_t b = g->b;
    GBDiffOptions o = options(2000);
    o.input_script = "c3000:L:40";
    GBDiffResult r;
    bool matched = false;
    run(&o, &r, &matched);
    ASSERT_TRUE(matched);
    // Exactly one wake: the press counts, and neither its hold nor its release ends the next HALT.
    EXPECT_EQ(static_cast<uint8_t>(g->b - b), 1);
    // After waking, the loop comes back to HALT, where the machine sleeps until the run ends.
    EXPECT_EQ(g->halted, 1);
}

// ---------------------------------------------------------------------------
// What the run borrows is given back on every way out.
// ---------------------------------------------------------------------------

struct ExitCase {
    const char* name;
    uint16_t start;
    uint64_t inject;
    bool fail_on_fallback;
    bool matched;
};

class Exits : public Differential, public ::testing::WithParamInterface<ExitCase> {};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

// The body runs in a child process, so the limit it sets does not reach this one. Exit code 3
// means that the verdict was right and the limit, the count and both overrides were back in place;
// 4 means that one of them was not. An end for another reason fails as well.
TEST_P(Exits, RestoreTheOverridesAndTheInstructionLimit) {
    const ExitCase& c = GetParam();
    // Needed by the case that fails on a fallback; the other cases run compiled code.
    rizu_dispatch_fallback_tracking_enabled = 1;
    // Two separate arrays with equal content, so only a comparison of the pointers can tell
    // whether each side got its own one back.
    const uint8_t host_g[2] = {0xF0, 0xF0}, host_i[2] = {0xF0, 0xF0};
    g->joypad_override = host_g;
    i->joypad_override = host_i;
    start_at(c.start);
    GBDiffOptions o = options(50);
    o.inject_mismatch_step = c.inject;
    o.fail_on_fallback = c.fail_on_fallback;
    // With a script the tester has to put its own joypad state in place of the host's, so there is
    // something to restore.
    o.input_script = "F0:A:9";
    GBDiffResult r;
    // A limit the run would reach long before its end if it stayed on.
    EXPECT_EXIT(
        {
            rizu_instruction_limit = 5;
            rizu_instruction_count = 2;
            const bool ok = gb_run_differential(g, i, &o, &r);
            const bool restored = rizu_instruction_limit == 5 && rizu_instruction_count == 2 &&
                                  g->joypad_override == host_g && i->joypad_override == host_i;
            exit(ok == c.matched && restored ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

// Covers the three ways out after the script was accepted: all 50 steps pass, step 20 is made to
// differ, and the first step at 0500 falls back.
INSTANTIATE_TEST_SUITE_P(Differential, Exits,
                         ::testing::Values(ExitCase{"Matched", 0x0150, 0, false, true},
                                           ExitCase{"Mismatch", 0x0150, 20, false, false},
                                           ExitCase{"FallbackFailure", 0x0500, 0, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
