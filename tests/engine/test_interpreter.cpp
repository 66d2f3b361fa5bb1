// Interpreter: every base and CB opcode, one instruction at a time, checked
// for its effect, its cycle count and the cycle at which each memory access
// lands; then the run rules (ends, HALT bug, RAM handlers inside a run,
// instruction counting) and the run statistics.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <filesystem>

#include "bus_probe.h"
#include "data_mod_builder.h"
#include "diag/reports.h"
#include "interpreter.h"
#include "machine_state.h"
#include "mods/data_mod.h"

using namespace enginetest;

namespace {

// Past the cartridge header, which ends at 014F. Branch targets and return addresses in the tables
// are worked out from this value, so moving it means changing them.
constexpr uint16_t kStart = 0x0200;
// Every case starts here; HL points at WRAM, SP into WRAM.
constexpr const char* kBaseline =
    "A=81 F=00 B=12 C=34 D=56 E=78 H=C1 L=23 SP=DFF0 z=0 n=0 h=0 c=0 ime=0 ime_pending=0 [C123]=9C";

// One instruction with its preparation and outcome. Registers and flags left out of expect must
// come through unchanged, because run_case lays expect over the state captured before the run.
struct Case {
    std::string name;
    std::vector<uint8_t> code;
    std::string setup;     // laid over the baseline
    std::string expect;    // changes; PC defaults to the byte after the code
    uint32_t cycles;
    std::string accesses;  // memory accesses after the untimed fetches; "*" = not checked
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Outcome {
    std::string state_diff;
    uint32_t cycles;
    std::string accesses;
    std::string ticks;
};

// Runs one instruction at kStart in single-step mode.
Outcome run_case(GBContext* ctx, const Case& c) {
    poke_rom(ctx, kStart, c.code);
    apply(ctx, kBaseline);
    // Later assignments win: the setup overwrites the baseline, so PUSH AF can start from F=0F
    // although the baseline says F=00.
    apply(ctx, c.setup);
    // Each memory cell named in the baseline, the setup or the expectation is compared. A cell
    // named in the setup alone is thereby checked to be untouched.
    std::vector<uint16_t> cells = addresses_of(std::string(kBaseline) + " " + c.setup, c.expect);
    State before = capture(ctx, cells);
    char pc[16];
    snprintf(pc, sizeof pc, "PC=%04X ", static_cast<unsigned>(kStart + c.code.size()));
    // The default PC comes first, so an expected PC overrides it: JR +5 gives PC=0202 and then
    // PC=0207.
    State want = overlay(before, std::string(pc) + c.expect);

    // Single-step mode ends the run after one instruction, whatever byte follows it in the ROM.
    ctx->single_step = 1;
    // Recording brackets the interpreter call alone; capture() reads through the bus before and
    // after it, and those reads must not enter the list.
    probe::start(ctx);
    uint32_t start = ctx->cycles;
    gb_interpret(ctx, kStart);
    uint32_t used = ctx->cycles - start;
    std::vector<probe::Event> events = probe::stop();
    ctx->single_step = 0;

    // The untimed fetches of the instruction's own bytes are not listed.
    std::vector<probe::Event> kept;
    for (const probe::Event& e : events) {
        // An operand read at a later cycle stays in: JP nn shows r:0201@7, while a read of an
        // operand at offset 0 is dropped. Writes are kept whatever their offset, as LD (nn),SP
        // needs.
        bool own_byte = e.kind == probe::Kind::Read && e.at == 0 && e.address >= kStart &&
                        e.address < kStart + c.code.size();
        if (!own_byte) kept.push_back(e);
    }
    return Outcome{diff(capture(ctx, cells), want), used, probe::accesses(kept), probe::ticks(events)};
}

// GoogleTest builds a new fixture for each parameter, so every case starts on a freshly created
// machine and no change leaks into the next one.
class InterpreterOpcodes : public ::testing::TestWithParam<Case> {
  protected:
    ContextPtr ctx = make_machine();
};

TEST_P(InterpreterOpcodes, EffectCyclesAndAccessTiming) {
    const Case& c = GetParam();
    Outcome o = run_case(ctx.get(), c);
    EXPECT_EQ(o.state_diff, "") << c.name;
    EXPECT_EQ(o.cycles, c.cycles) << c.name << " ticks " << o.ticks;
    if (c.accesses != "*") {
        EXPECT_EQ(o.accesses, c.accesses) << c.name;
    }
}

std::string hex2(unsigned v) {
    char buf[8];
    snprintf(buf, sizeof buf, "%02X", v & 0xFF);
    return buf;
}

std::string name_of(unsigned op) { return "op" + hex2(op); }

// Operand field order and the baseline value each operand holds.
const char* const kReg[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
// Must agree with kBaseline. Entry 6 is not a register but the byte 9C at C123, where HL points.
const uint8_t kBaseValue[8] = {0x12, 0x34, 0x56, 0x78, 0xC1, 0x23, 0x9C, 0x81};

std::vector<Case> load_cases() {
    std::vector<Case> v;
    // LD r,r' and LD r,(HL), LD (HL),r: the destination takes the source.
    for (unsigned op = 0x40; op <= 0x7F; ++op) {
        // 76 would be LD (HL),(HL) by the bit pattern but is HALT, which control_cases covers.
        if (op == 0x76) continue;
        // Bits 3 to 5 give the destination and bits 0 to 2 the source: 6F has 5 and 7, LD L,A, so
        // L becomes 81.
        unsigned dst = (op >> 3) & 7, src = op & 7;
        std::string val = hex2(kBaseValue[src]);
        if (dst == 6)
            v.push_back({name_of(op), {uint8_t(op)}, "", "[C123]=" + val, 8, "w:C123@7"});
        else if (src == 6)
            v.push_back({name_of(op), {uint8_t(op)}, "", std::string(kReg[dst]) + "=9C", 8, "r:C123@7"});
        else
            v.push_back({name_of(op), {uint8_t(op)}, "", std::string(kReg[dst]) + "=" + val, 4, ""});
    }
    // LD r,n
    for (unsigned r = 0; r < 8; ++r) {
        uint8_t op = uint8_t(0x06 + 8 * r);
        if (r == 6)
            v.push_back({name_of(op), {op, 0xE7}, "", "[C123]=E7", 12, "w:C123@11"});
        else
            v.push_back({name_of(op), {op, 0xE7}, "", std::string(kReg[r]) + "=E7", 8, ""});
    }
    // Immediates are little-endian, so CD AB loads ABCD. SP plus offset takes h and c from adding
    // the low bytes unsigned: FF + FF = 1FE sets both, though SP goes down from 00FF to 00FE. PUSH
    // AF builds F from the separate flag bytes, 80 for z alone and F0 for all four; POP AF splits
    // it again and drops the low nibble.
    const std::vector<Case> fixed = {
        {"LD BC,nn", {0x01, 0xCD, 0xAB}, "", "BC=ABCD", 12, ""},
        {"LD DE,nn", {0x11, 0xCD, 0xAB}, "", "DE=ABCD", 12, ""},
        {"LD HL,nn", {0x21, 0xCD, 0xAB}, "", "HL=ABCD", 12, ""},
        {"LD SP,nn", {0x31, 0xCD, 0xAB}, "", "SP=ABCD", 12, ""},
        {"LD (BC),A", {0x02}, "BC=C200", "[C200]=81", 8, "w:C200@7"},
        {"LD (DE),A", {0x12}, "DE=C201", "[C201]=81", 8, "w:C201@7"},
        {"LD A,(BC)", {0x0A}, "BC=C200 [C200]=3C", "A=3C", 8, "r:C200@7"},
        {"LD A,(DE)", {0x1A}, "DE=C201 [C201]=3D", "A=3D", 8, "r:C201@7"},
        {"LD (HL+),A", {0x22}, "", "[C123]=81 HL=C124", 8, "w:C123@7"},
        {"LD (HL-),A", {0x32}, "", "[C123]=81 HL=C122", 8, "w:C123@7"},
        {"LD A,(HL+)", {0x2A}, "", "A=9C HL=C124", 8, "r:C123@7"},
        {"LD A,(HL-)", {0x3A}, "", "A=9C HL=C122", 8, "r:C123@7"},
        {"LDH (n),A", {0xE0, 0x85}, "", "[FF85]=81", 12, "w:FF85@11"},
        {"LDH A,(n)", {0xF0, 0x85}, "[FF85]=3D", "A=3D", 12, "r:FF85@11"},
        {"LD (C),A", {0xE2}, "C=86", "[FF86]=81", 8, "w:FF86@7"},
        {"LD A,(C)", {0xF2}, "C=86 [FF86]=4E", "A=4E", 8, "r:FF86@7"},
        {"LD (nn),A", {0xEA, 0x00, 0xC3}, "", "[C300]=81", 16, "w:C300@15"},
        {"LD A,(nn)", {0xFA, 0x00, 0xC3}, "[C300]=5F", "A=5F", 16, "r:C300@15"},
        // Both writes before any of its 20 cycles.
        {"LD (nn),SP", {0x08, 0x10, 0xC3}, "", "[C310]=F0 [C311]=DF", 20, "w:C310@0 w:C311@0"},
        {"LD SP,HL", {0xF9}, "", "SP=C123", 8, ""},
        // The operand of these two is read through the bus during the instruction.
        {"LD HL,SP+2", {0xF8, 0x02}, "", "HL=DFF2", 12, "r:0201@7"},
        {"LD HL,SP+1 carries", {0xF8, 0x01}, "SP=D0FF z=1 n=1", "HL=D100 z=0 n=0 h=1 c=1", 12, "r:0201@7"},
        {"ADD SP,-1", {0xE8, 0xFF}, "SP=D000", "SP=CFFF", 16, "r:0201@7"},
        {"ADD SP,1 carries", {0xE8, 0x01}, "SP=00FF z=1", "SP=0100 z=0 h=1 c=1", 16, "r:0201@7"},
        {"ADD SP,-1 from 00FF", {0xE8, 0xFF}, "SP=00FF", "SP=00FE h=1 c=1", 16, "r:0201@7"},
        {"PUSH BC", {0xC5}, "", "SP=DFEE [DFEF]=12 [DFEE]=34", 16, "w:DFEF@11 w:DFEE@15"},
        {"PUSH DE", {0xD5}, "", "SP=DFEE [DFEF]=56 [DFEE]=78", 16, "w:DFEF@11 w:DFEE@15"},
        {"PUSH HL", {0xE5}, "", "SP=DFEE [DFEF]=C1 [DFEE]=23", 16, "w:DFEF@11 w:DFEE@15"},
        {"PUSH AF only Z", {0xF5}, "F=0F z=1", "F=80 SP=DFEE [DFEF]=81 [DFEE]=80", 16, "w:DFEF@11 w:DFEE@15"},
        {"PUSH AF all", {0xF5}, "z=1 n=1 h=1 c=1", "F=F0 SP=DFEE [DFEF]=81 [DFEE]=F0", 16, "w:DFEF@11 w:DFEE@15"},
        {"POP BC", {0xC1}, "[DFF0]=CD [DFF1]=AB", "BC=ABCD SP=DFF2", 12, "r:DFF0@7 r:DFF1@11"},
        {"POP DE", {0xD1}, "[DFF0]=CD [DFF1]=AB", "DE=ABCD SP=DFF2", 12, "r:DFF0@7 r:DFF1@11"},
        {"POP HL", {0xE1}, "[DFF0]=CD [DFF1]=AB", "HL=ABCD SP=DFF2", 12, "r:DFF0@7 r:DFF1@11"},
        {"POP AF", {0xF1}, "[DFF0]=FF [DFF1]=12", "A=12 F=F0 z=1 n=1 h=1 c=1 SP=DFF2", 12, "r:DFF0@7 r:DFF1@11"},
        {"POP AF clears", {0xF1}, "[DFF0]=0F [DFF1]=00 z=1 n=1 h=1 c=1", "A=00 F=00 z=0 n=0 h=0 c=0 SP=DFF2", 12,
         "r:DFF0@7 r:DFF1@11"},
    };
    v.insert(v.end(), fixed.begin(), fixed.end());
    return v;
}

std::vector<Case> arithmetic_cases() {
    std::vector<Case> v;
    // INC r / DEC r: half carry across the nibble, carry kept.
    for (unsigned r = 0; r < 8; ++r) {
        uint8_t inc = uint8_t(0x04 + 8 * r), dec = uint8_t(0x05 + 8 * r);
        if (r == 6) {
            // The read comes at cycle 7 and the write one cycle later, out of 12. Carry is set in
            // the setup and absent from the expectation, so it has to survive.
            v.push_back({name_of(inc), {inc}, "[C123]=0F c=1", "[C123]=10 h=1", 12, "r:C123@7 w:C123@8"});
            v.push_back({name_of(dec), {dec}, "[C123]=10 c=1", "[C123]=0F h=1 n=1", 12, "r:C123@7 w:C123@8"});
        } else {
            std::string reg = kReg[r];
            v.push_back({name_of(inc), {inc}, reg + "=0F c=1", reg + "=10 h=1", 4, ""});
            v.push_back({name_of(dec), {dec}, reg + "=10 c=1", reg + "=0F h=1 n=1", 4, ""});
        }
    }
    // C123 + DFF0 = 1A113 leaves HL=A113 with carry, and 123 + FF0 passing FFF sets h. The
    // one-byte rotates leave z at 0 even for a zero result, as RLA of 80 shows. DAA adds 6 to 7D
    // to get 83, adds 66 to 9A to reach 100, and subtracts 6 from 12 when n and h are set. The
    // 16-bit INC and DEC change no flag, not even from FFFF to 0000.
    const std::vector<Case> fixed = {
        {"INC A to zero", {0x3C}, "A=FF", "A=00 z=1 h=1", 4, ""},
        {"DEC A to zero", {0x3D}, "A=01", "A=00 z=1 n=1", 4, ""},
        {"INC BC", {0x03}, "", "BC=1235", 8, ""},
        {"INC DE", {0x13}, "DE=FFFF", "DE=0000", 8, ""},
        {"INC HL", {0x23}, "", "HL=C124", 8, ""},
        {"INC SP", {0x33}, "", "SP=DFF1", 8, ""},
        {"DEC BC", {0x0B}, "", "BC=1233", 8, ""},
        {"DEC DE", {0x1B}, "DE=0000", "DE=FFFF", 8, ""},
        {"DEC HL", {0x2B}, "", "HL=C122", 8, ""},
        {"DEC SP", {0x3B}, "", "SP=DFEF", 8, ""},
        {"ADD HL,BC", {0x09}, "z=1", "HL=D357", 8, ""},
        {"ADD HL,BC half", {0x09}, "HL=0FFF BC=0001", "HL=1000 h=1", 8, ""},
        {"ADD HL,DE", {0x19}, "DE=4000 n=1", "HL=0123 n=0 c=1", 8, ""},
        {"ADD HL,HL", {0x29}, "", "HL=8246 c=1", 8, ""},
        {"ADD HL,SP", {0x39}, "", "HL=A113 h=1 c=1", 8, ""},
        {"RLCA", {0x07}, "A=85 z=1", "A=0B z=0 c=1", 4, ""},
        {"RRCA", {0x0F}, "A=85", "A=C2 c=1", 4, ""},
        {"RLA", {0x17}, "A=80", "A=00 c=1", 4, ""},
        {"RRA", {0x1F}, "A=01 c=1", "A=80 c=1", 4, ""},
        {"DAA after add", {0x27}, "A=7D", "A=83", 4, ""},
        {"DAA wraps", {0x27}, "A=9A", "A=00 z=1 c=1", 4, ""},
        {"DAA after sub", {0x27}, "A=12 n=1 h=1", "A=0C h=0", 4, ""},
        {"CPL", {0x2F}, "", "A=7E n=1 h=1", 4, ""},
        {"SCF", {0x37}, "n=1 h=1", "n=0 h=0 c=1", 4, ""},
        {"CCF set", {0x3F}, "n=1 h=1 c=1", "n=0 h=0 c=0", 4, ""},
        {"CCF clear", {0x3F}, "", "c=1", 4, ""},
    };
    v.insert(v.end(), fixed.begin(), fixed.end());

    // The eight ALU operations with A = 3A and carry set: against C6 (every
    // register, (HL) and the immediate) and against A itself.
    struct Alu {
        const char* name;
        const char* other;  // result against C6
        const char* self;   // result against A
    };
    // ADD of 3A and C6 makes 100, so A is 00 with z, h and c; SUB borrows and leaves 74. The
    // incoming carry separates ADC (01) from ADD and SBC (73) from SUB. Against itself SBC leaves
    // 00 - 1 = FF. CP sets the flags of SUB and names no A, so A has to stay 3A.
    const Alu alu[8] = {
        {"ADD", "A=00 z=1 h=1 c=1", "A=74 h=1 c=0"},
        {"ADC", "A=01 h=1 c=1", "A=75 h=1 c=0"},
        {"SUB", "A=74 n=1 c=1", "A=00 z=1 n=1 c=0"},
        {"SBC", "A=73 n=1 c=1", "A=FF n=1 h=1 c=1"},
        {"AND", "A=02 h=1 c=0", "A=3A h=1 c=0"},
        {"XOR", "A=FC c=0", "A=00 z=1 c=0"},
        {"OR", "A=FE c=0", "A=3A c=0"},
        {"CP", "n=1 c=1", "z=1 n=1 c=0"},
    };
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned r = 0; r < 8; ++r) {
            // k selects the operation and r the operand: SBC (HL) is 80 + 18 + 6 = 9E.
            uint8_t op = uint8_t(0x80 + 8 * k + r);
            std::string name = std::string(alu[k].name) + " " + kReg[r];
            // The operand is the accumulator itself and can't hold C6 while A holds 3A, so the
            // self column applies.
            if (r == 7)
                v.push_back({name, {op}, "A=3A c=1", alu[k].self, 4, ""});
            else if (r == 6)
                v.push_back({name, {op}, "A=3A c=1 [C123]=C6", alu[k].other, 8, "r:C123@7"});
            else
                v.push_back({name, {op}, std::string("A=3A c=1 ") + kReg[r] + "=C6", alu[k].other, 4, ""});
        }
        uint8_t imm = uint8_t(0xC6 + 8 * k);
        v.push_back({std::string(alu[k].name) + " n", {imm, 0xC6}, "A=3A c=1", alu[k].other, 8, ""});
    }
    return v;
}

// Relative jumps count from the byte after the instruction: 0202 + 5 = 0207, and FE is -2, back to
// 0200. CALL pushes 0203, the high byte 02 at DFEF and then the low byte 03 at DFEE. RETI sets ime
// at once and clears a pending request.
std::vector<Case> control_cases() {
    std::vector<Case> v = {
        {"JR +5", {0x18, 0x05}, "", "PC=0207", 12, ""},
        {"JR -2", {0x18, 0xFE}, "", "PC=0200", 12, ""},
        {"JP nn", {0xC3, 0x34, 0x12}, "", "PC=1234", 16, "r:0201@7 r:0202@11"},
        {"JP (HL)", {0xE9}, "", "PC=C123", 4, ""},
        {"CALL nn", {0xCD, 0x34, 0x12}, "", "PC=1234 SP=DFEE [DFEF]=02 [DFEE]=03", 24,
         "r:0201@7 r:0202@11 w:DFEF@19 w:DFEE@23"},
        {"RET", {0xC9}, "[DFF0]=34 [DFF1]=12", "PC=1234 SP=DFF2", 16, "r:DFF0@7 r:DFF1@11"},
        {"RETI", {0xD9}, "[DFF0]=34 [DFF1]=12 ime_pending=1", "PC=1234 SP=DFF2 ime=1 ime_pending=0", 16,
         "r:DFF0@7 r:DFF1@11"},
    };
    // Conditions NZ, Z, NC, C, each taken and not taken.
    const char* const cond[4] = {"NZ", "Z", "NC", "C"};
    const char* const taken[4] = {"z=0", "z=1", "c=0", "c=1"};
    const char* const not_taken[4] = {"z=1", "z=0", "c=1", "c=0"};
    for (unsigned k = 0; k < 4; ++k) {
        std::string cc = cond[k];
        uint8_t jr = uint8_t(0x20 + 8 * k), jp = uint8_t(0xC2 + 8 * k), call = uint8_t(0xC4 + 8 * k),
                ret = uint8_t(0xC0 + 8 * k);
        v.push_back({"JR " + cc + " taken", {jr, 0x05}, taken[k], "PC=0207", 12, ""});
        v.push_back({"JR " + cc + " not taken", {jr, 0x05}, not_taken[k], "", 8, ""});
        v.push_back({"JP " + cc + " taken", {jp, 0x34, 0x12}, taken[k], "PC=1234", 16, "r:0201@7 r:0202@11"});
        // Both operand bytes are still read, at the same cycles as for the taken jump.
        v.push_back({"JP " + cc + " not taken", {jp, 0x34, 0x12}, not_taken[k], "", 12, "r:0201@7 r:0202@11"});
        v.push_back({"CALL " + cc + " taken", {call, 0x34, 0x12}, taken[k], "PC=1234 SP=DFEE [DFEF]=02 [DFEE]=03",
                     24, "r:0201@7 r:0202@11 w:DFEF@19 w:DFEE@23"});
        v.push_back({"CALL " + cc + " not taken", {call, 0x34, 0x12}, not_taken[k], "", 12, "r:0201@7 r:0202@11"});
        // The condition costs 4 cycles before the pops, so the reads lie at 11 and 15 where plain
        // RET has 7 and 11.
        v.push_back({"RET " + cc + " taken", {ret}, std::string(taken[k]) + " [DFF0]=34 [DFF1]=12",
                     "PC=1234 SP=DFF2", 20, "r:DFF0@11 r:DFF1@15"});
        // A return address is laid out all the same, so a pop done by mistake would show in PC and
        // SP.
        v.push_back({"RET " + cc + " not taken", {ret}, std::string(not_taken[k]) + " [DFF0]=34 [DFF1]=12", "", 8,
                     ""});
    }
    for (unsigned n = 0; n < 8; ++n) {
        // C7, CF up to FF; the target is bits 3 to 5 of the opcode times 8, so DF calls 0018. The
        // pushed return address is 0201.
        uint8_t op = uint8_t(0xC7 + 8 * n);
        v.push_back({"RST " + hex2(n * 8), {op}, "", "PC=" + hex2(0) + hex2(n * 8) + " SP=DFEE [DFEF]=02 [DFEE]=01",
                     16, "w:DFEF@11 w:DFEE@15"});
    }
    // HALT with ime clear and an enabled interrupt already requested sets halt_bug and leaves
    // halted at 0. The 3C behind STOP is INC A and must not raise A; PC ends at 0202.
    const std::vector<Case> misc = {
        {"NOP", {0x00}, "", "", 4, ""},
        {"DI", {0xF3}, "ime=1 ime_pending=1", "ime=0 ime_pending=0", 4, ""},
        // The end of EI's own tick turns the request into ime.
        {"EI", {0xFB}, "", "ime=1 ime_pending=0", 4, ""},
        {"HALT", {0x76}, "", "halted=1", 4, "*"},
        {"HALT bug", {0x76}, "[FFFF]=01 [FF0F]=01", "halt_bug=1", 4, "*"},
        // STOP skips the byte after it whatever it is; DMG enters STOP mode.
        {"STOP", {0x10, 0x3C}, "", "stop_mode_active=1 stopped=1", 4, "*"},
        {"LD B,B", {0x40}, "", "", 4, ""},
    };
    v.insert(v.end(), misc.begin(), misc.end());
    // These opcodes have no instruction behind them and are expected to act like a NOP: 4 cycles,
    // PC one further, nothing else changed.
    for (uint8_t op : {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD})
        v.push_back({"unused " + hex2(op), {op}, "", "", 4, ""});
    return v;
}

// CB prefix: the eight operations of each group on every operand.
std::vector<Case> cb_cases() {
    std::vector<Case> v;
    // 85 with carry set: result and flags of each rotate.
    const char* const rot_name[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
    // 85 shifted left is 0A and shifted right is 42. The carry set beforehand enters bit 0 in RL
    // (0B) and bit 7 in RR (C2), which tells them from SLA (0A) and SRL (42). SRA repeats bit 7
    // and also ends at C2; SWAP trades the nibbles to 58 and clears the carry.
    const char* const rot_result[8] = {"0B", "C2", "0B", "C2", "0A", "C2", "58", "42"};
    const char* const rot_carry[8] = {"c=1", "c=1", "c=1", "c=1", "c=1", "c=1", "c=0", "c=1"};
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned r = 0; r < 8; ++r) {
            uint8_t op = uint8_t(8 * k + r);
            std::string name = std::string(rot_name[k]) + " " + kReg[r];
            // z, n and h start at 1 in the setup, so the zeros expected here show that the
            // operation writes them.
            std::string flags = std::string(" z=0 n=0 h=0 ") + rot_carry[k];
            if (r == 6)
                v.push_back({name, {0xCB, op}, "[C123]=85 c=1 z=1 n=1 h=1", std::string("[C123]=") + rot_result[k] + flags,
                             16, "r:C123@11 w:C123@12"});
            else
                v.push_back({name, {0xCB, op}, std::string(kReg[r]) + "=85 c=1 z=1 n=1 h=1",
                             std::string(kReg[r]) + "=" + rot_result[k] + flags, 8, ""});
        }
    }
    v.push_back({"SRL to zero", {0xCB, 0x3F}, "A=01", "A=00 z=1 c=1", 8, ""});
    v.push_back({"SRA keeps bit 7", {0xCB, 0x2F}, "A=81", "A=C0 c=1", 8, ""});
    // BIT b on 85 (bits 0, 2 and 7 set): Z is the inverse of the bit, carry kept.
    for (unsigned b = 0; b < 8; ++b) {
        bool set = (0x85 >> b) & 1;
        for (unsigned r = 0; r < 8; ++r) {
            // BIT 7,H is 40 + 38 + 4 = 7C. The memory form reads without writing back, so it takes
            // 12 cycles and not 16.
            uint8_t op = uint8_t(0x40 + 8 * b + r);
            std::string name = "BIT " + std::to_string(b) + "," + kReg[r];
            std::string expect = std::string(set ? "z=0" : "z=1") + " n=0 h=1";
            if (r == 6)
                v.push_back({name, {0xCB, op}, "[C123]=85 n=1 c=1", expect, 12, "r:C123@11"});
            else
                v.push_back({name, {0xCB, op}, std::string(kReg[r]) + "=85 n=1 c=1", expect, 8, ""});
        }
    }
    // RES b on FF and SET b on 00; no flag changes.
    for (unsigned b = 0; b < 8; ++b) {
        for (unsigned r = 0; r < 8; ++r) {
            // RES 3,(HL) is 9E and turns FF into F7; SET 3,(HL) is DE and turns 00 into 08.
            uint8_t res = uint8_t(0x80 + 8 * b + r), set = uint8_t(0xC0 + 8 * b + r);
            std::string target = r == 6 ? "[C123]" : kReg[r];
            std::string res_v = hex2(0xFF & ~(1u << b)), set_v = hex2(1u << b);
            std::string acc = r == 6 ? "r:C123@11 w:C123@12" : "";
            uint32_t cyc = r == 6 ? 16 : 8;
            // The flags raised in the setup are absent from the expectation, so a flag touched by
            // RES or SET shows up in the diff.
            v.push_back({"RES " + std::to_string(b) + "," + kReg[r], {0xCB, res}, target + "=FF z=1 c=1",
                         target + "=" + res_v, cyc, acc});
            v.push_back({"SET " + std::to_string(b) + "," + kReg[r], {0xCB, set}, target + "=00 n=1 h=1",
                         target + "=" + set_v, cyc, acc});
        }
    }
    return v;
}

// GoogleTest wants unique names made of letters, digits and underscores. LD A,(HL+) and LD A,(HL-)
// both become LD_A__HL__, so the index is added.
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    std::string out;
    for (char ch : info.param.name) out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return out + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Loads, InterpreterOpcodes, ::testing::ValuesIn(load_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Arithmetic, InterpreterOpcodes, ::testing::ValuesIn(arithmetic_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Control, InterpreterOpcodes, ::testing::ValuesIn(control_cases()), case_name);
INSTANTIATE_TEST_SUITE_P(Prefix, InterpreterOpcodes, ::testing::ValuesIn(cb_cases()), case_name);

// Every base opcode and every CB opcode is in the tables above.
TEST(InterpreterOpcodeTables, CoverEveryOpcode) {
    bool base[256] = {}, cb[256] = {};
    // Rebuilds the tables and marks the opcode bytes they use, so removing the last case of an
    // opcode fails here.
    for (auto* gen : {load_cases, arithmetic_cases, control_cases, cb_cases})
        for (const Case& c : gen()) {
            if (c.code[0] == 0xCB) cb[c.code[1]] = true;
            else base[c.code[0]] = true;
        }
    // The prefix byte is exercised through the CB half and has no case of its own.
    base[0xCB] = true;
    for (int i = 0; i < 256; ++i) {
        EXPECT_TRUE(base[i]) << "base opcode " << hex2(i) << " has no case";
        EXPECT_TRUE(cb[i]) << "CB opcode " << hex2(i) << " has no case";
    }
}

// Conditional jumps, calls and returns are listed with the count for the branch not taken: 8 for
// JR NZ, which takes 12 when it jumps.
TEST(InterpreterCycleTables, MatchTheNotTakenCounts) {
    // A few anchors of the published table.
    EXPECT_EQ(OPCODE_CYCLES[0x08], 20);
    EXPECT_EQ(OPCODE_CYCLES[0xCD], 24);
    EXPECT_EQ(OPCODE_CYCLES[0x20], 8);
    EXPECT_EQ(OPCODE_CYCLES[0xC2], 12);
    EXPECT_EQ(OPCODE_CYCLES[0xC4], 12);
    EXPECT_EQ(OPCODE_CYCLES[0xC0], 8);
    for (uint8_t op : {0x10, 0x76, 0xCB, 0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD})
        EXPECT_EQ(OPCODE_CYCLES[op], 4) << hex2(op);
    for (int op = 0; op < 256; ++op) {
        // Operand 6 is (HL): BIT only reads and takes 12 cycles, while RES, SET and the shifts
        // read and write for 16. So 46 wants 12, 86 wants 16 and 47 wants 8.
        uint8_t want = (op & 7) != 6 ? 8 : ((op >> 6) == 1 ? 12 : 16);
        EXPECT_EQ(CB_OPCODE_CYCLES[op], want) << hex2(op);
    }
}

// ---------------------------------------------------------------------------
// The run.
// ---------------------------------------------------------------------------
class InterpreterRun : public ::testing::Test {
  protected:
    // Declared before ctx, which is initialised from it; members are set up in declaration order.
    ContextPtr machine = make_machine();
    GBContext* ctx = machine.get();

    void SetUp() override { apply(ctx, kBaseline); }
    void TearDown() override {
        // Both are process-wide and would otherwise carry over into the next test.
        rizu_test_breakpoint_enabled = 0;
        rizu_instruction_limit = 0;
    }
    // Runs from `pc`; returns the run's instruction count as reported.
    uint64_t run(uint16_t pc) {
        uint64_t before = ctx->interpreter_instructions;
        gb_interpret(ctx, pc);
        return ctx->interpreter_instructions - before;
    }
};

TEST_F(InterpreterRun, StoppedOnEntryRunsNothingAndReportsAnEmptyRun) {
    poke_rom(ctx, kStart, {0x3C});
    // A stopped machine executes nothing, yet the run still enters the statistics with zero
    // instructions and cycles and gets a hotspot at its start address.
    ctx->stopped = 1;
    uint32_t start = ctx->cycles;
    EXPECT_EQ(run(kStart), 0u);
    EXPECT_EQ(ctx->a, 0x81);
    EXPECT_EQ(ctx->cycles, start);
    EXPECT_EQ(ctx->interpreter_entries, 1u);
    EXPECT_EQ(ctx->interpreter_cycles, 0u);
    EXPECT_EQ(ctx->hotspots[0].pc, kStart);
    EXPECT_EQ(ctx->hotspots[0].entries, 1u);
}

TEST_F(InterpreterRun, RunsUntilATakenTransferAndCountsIt) {
    // INC A; INC A; JR +0 (taken, ends the run); INC A never runs.
    poke_rom(ctx, kStart, {0x3C, 0x3C, 0x18, 0x00, 0x3C});
    EXPECT_EQ(run(kStart), 3u);
    EXPECT_EQ(ctx->a, 0x83);
    // JR +0 lands on the byte right after it, 0204, but as a taken transfer it ends the run all
    // the same. Several tests below close their run this way.
    EXPECT_EQ(ctx->pc, 0x0204);
    EXPECT_EQ(ctx->interpreter_cycles, 4u + 4u + 12u);
}

TEST_F(InterpreterRun, SingleStepRunsOneInstructionAndCountsIt) {
    poke_rom(ctx, kStart, {0x3C, 0x3C});
    ctx->single_step = 1;
    EXPECT_EQ(run(kStart), 1u);
    ctx->single_step = 0;
    EXPECT_EQ(ctx->a, 0x82);
    EXPECT_EQ(ctx->frame_interpreter_instructions, 1u);
    EXPECT_EQ(ctx->hotspots[0].instructions, 1u);
}

TEST_F(InterpreterRun, BranchNotTakenSpendsItsCyclesInTheFetchThenAZeroTick) {
    poke_rom(ctx, kStart, {0xC2, 0x34, 0x12});  // JP NZ with Z set
    ctx->f_z = 1;
    ctx->single_step = 1;
    probe::start(ctx);
    gb_interpret(ctx, kStart);
    std::vector<probe::Event> ev = probe::stop();
    ctx->single_step = 0;
    // The operand bytes are read at 7 and 11, and 7 + 1 + 3 + 1 = 12 is the whole cost of the jump
    // not taken. The final 0 is a closing tick with nothing left to spend.
    EXPECT_EQ(probe::ticks(ev), "7 1 3 1 0");
    EXPECT_EQ(ctx->pc, 0x0203);
}

TEST_F(InterpreterRun, TakenJumpEndsTheRunWithoutAnExtraTick) {
    poke_rom(ctx, kStart, {0xC2, 0x34, 0x12, 0x3C});
    probe::start(ctx);
    EXPECT_EQ(run(kStart), 1u);
    std::vector<probe::Event> ev = probe::stop();
    // The ticks 7 1 3 1 are those of the jump not taken, and taking it adds 3 + 1 for 16 cycles.
    // No 0 follows.
    EXPECT_EQ(probe::ticks(ev), "7 1 3 1 3 1");
    EXPECT_EQ(ctx->pc, 0x1234);
}

TEST_F(InterpreterRun, HaltBugRunsTheNextByteTwice) {
    poke_rom(ctx, kStart, {0x3C, 0x18, 0x00});  // INC A; JR +0
    // The PC doesn't advance past the first opcode, so INC A runs twice, 81 to 83, and JR is the
    // third instruction.
    ctx->halt_bug = 1;
    EXPECT_EQ(run(kStart), 3u);
    EXPECT_EQ(ctx->a, 0x83);
    EXPECT_EQ(ctx->halt_bug, 0);
}

TEST_F(InterpreterRun, HaltBugTakesTheOperandFromTheOpcodeByte) {
    // LD B,n: the first run reads its operand from the opcode byte itself, so
    // B = 06 and the next instruction is the byte 42 (LD B,D).
    poke_rom(ctx, kStart, {0x06, 0x42, 0x18, 0x00});
    ctx->halt_bug = 1;
    ctx->d = 0x77;
    EXPECT_EQ(run(kStart), 3u);
    EXPECT_EQ(ctx->b, 0x77);
    EXPECT_EQ(ctx->pc, 0x0204);
    // The same start stepped once shows the value in between: B is 06 before LD B,D replaces it,
    // and PC has moved by a single byte.
    ctx->halt_bug = 1;
    ctx->single_step = 1;
    run(kStart);
    ctx->single_step = 0;
    EXPECT_EQ(ctx->b, 0x06);
    EXPECT_EQ(ctx->pc, 0x0201);
}

TEST_F(InterpreterRun, HaltEndsTheRun) {
    poke_rom(ctx, kStart, {0x76, 0x3C});
    EXPECT_EQ(run(kStart), 1u);
    EXPECT_EQ(ctx->halted, 1);
    // PC already points behind the HALT, while the INC A there has not run.
    EXPECT_EQ(ctx->pc, 0x0201);
    EXPECT_EQ(ctx->a, 0x81);
}

TEST_F(InterpreterRun, StopSkipsTheNextByteAndEndsTheRun) {
    poke_rom(ctx, kStart, {0x10, 0x3C, 0x3C});
    EXPECT_EQ(run(kStart), 1u);
    EXPECT_EQ(ctx->pc, 0x0202);
    EXPECT_EQ(ctx->a, 0x81);
    EXPECT_EQ(ctx->stopped, 1);
}

TEST_F(InterpreterRun, TestBreakpointStopsAfterItsFourCycles) {
    poke_rom(ctx, kStart, {0x40, 0x3C});
    // 40 is LD B,B, which acts as a breakpoint while this switch is on.
    rizu_test_breakpoint_enabled = 1;
    uint32_t start = ctx->cycles;
    EXPECT_EQ(run(kStart), 1u);
    EXPECT_EQ(ctx->stopped, 1);
    EXPECT_EQ(ctx->cycles - start, 4u);
    EXPECT_EQ(ctx->pc, 0x0201);
    EXPECT_EQ(ctx->a, 0x81);
}

TEST_F(InterpreterRun, WithoutTheBreakpointLdBBIsANop) {
    poke_rom(ctx, kStart, {0x40, 0x3C, 0x18, 0x00});
    EXPECT_EQ(run(kStart), 3u);
    EXPECT_EQ(ctx->stopped, 0);
    EXPECT_EQ(ctx->a, 0x82);
}

TEST_F(InterpreterRun, UnusedOpcodeIsReportedAndExecutionContinues) {
    // In WRAM: the RAM handlers decline D3, the interpreter runs it.
    gb_write8(ctx, 0xC123, 0xD3);
    gb_write8(ctx, 0xC124, 0x3C);  // INC A (run by the RAM handler)
    gb_write8(ctx, 0xC125, 0xC5);  // PUSH BC (declined, interpreted)
    gb_write8(ctx, 0xC126, 0xC9);  // RET (handler: the run goes on)
    poke_rom(ctx, 0x1234, {0x18, 0x00});  // JR +0 ends the run
    uint32_t start = ctx->cycles;
    rizu_unused_opcode_count = 0;  // the first of the process's lines
    testing::internal::CaptureStderr();
    uint64_t n = run(0xC123);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[GB] Interpreter (0xC123): Executed unused opcode 0xD3\n");
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(ctx->a, 0x82);
    // The pushed BC is popped by the RET: back at 0x1234.
    EXPECT_EQ(ctx->pc, 0x1236);
    // One term per instruction, in the order D3, INC A, PUSH BC, RET and JR, 52 in all: handlers
    // and interpreter advance the same cycle counter.
    EXPECT_EQ(ctx->cycles - start, 4u + 4u + 16u + 16u + 12u);
}

TEST_F(InterpreterRun, UnusedOpcodeLinesStopAfterSixteenAndTheTotalFollows) {
    // Twenty unused opcodes, then JR +0 ends the run.
    std::vector<uint8_t> code(22, 0xDD);
    code[20] = 0x18;
    code[21] = 0x00;
    poke_rom(ctx, kStart, code);
    std::string expected;
    for (int i = 0; i < 16; ++i) {
        char line[80];
        // Each line gives the address of its opcode, 0200 to 020F for the sixteen that are
        // printed; the seventeenth brings the notice instead.
        snprintf(line, sizeof line, "[GB] Interpreter (0x%04X): Executed unused opcode 0xDD\n", kStart + i);
        expected += line;
    }
    expected += "[GB] Interpreter: further unused-opcode lines suppressed\n";
    rizu_unused_opcode_count = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(kStart), 21u);
    EXPECT_EQ(run(kStart), 21u);  // the count goes on silently
    rizu_report_unused_opcodes();
    // The notice appears once for both runs, and the total is 20 + 20, without the two JRs.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              expected + "[GB] Interpreter: executed unused opcodes 40 times\n");
    EXPECT_EQ(ctx->pc, kStart + 22);

    rizu_unused_opcode_count = 0;
    testing::internal::CaptureStderr();
    rizu_report_unused_opcodes();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(InterpreterRun, RetByARamHandlerContinuesTheRunRetInRomEndsIt) {
    // C200: RET (handler) to 0x0200; 0x0200: INC A; RET (interpreter, ends).
    gb_write8(ctx, 0xC200, 0xC9);
    poke_rom(ctx, kStart, {0x3C, 0xC9});
    // Two return addresses wait on the stack: 0200 for the RET in WRAM and C200 for the one in
    // ROM.
    ctx->sp = 0xDFE0;
    gb_write8(ctx, 0xDFE0, 0x00);
    gb_write8(ctx, 0xDFE1, 0x02);
    gb_write8(ctx, 0xDFE2, 0x00);
    gb_write8(ctx, 0xDFE3, 0xC2);
    EXPECT_EQ(run(0xC200), 3u);
    EXPECT_EQ(ctx->a, 0x82);
    // The second RET leads back to the first. Had the run gone on there, it would have popped a
    // third address and SP would be past DFE4.
    EXPECT_EQ(ctx->pc, 0xC200);
    EXPECT_EQ(ctx->sp, 0xDFE4);
}

TEST_F(InterpreterRun, IeByteIsNoRamCodeAJumpThereEndsTheRun) {
    // IE holds JP nn; its operand is the ROM's first two bytes, 0200.
    gb_write8(ctx, 0xFFFF, 0xC3);
    poke_rom(ctx, 0x0000, {0x00, 0x02});
    poke_rom(ctx, kStart, {0x3C, 0x18, 0x00});
    // The PC wraps from FFFF to 0000, so the operand bytes 00 02 give 0200. The INC A waiting
    // there is not part of this run.
    EXPECT_EQ(run(0xFFFF), 1u);
    EXPECT_EQ(ctx->pc, kStart);
    EXPECT_EQ(ctx->a, 0x81);
}

// During an OAM DMA the RAM handlers leave WRAM and echo code alone, so a
// JP there is the interpreter's and ends the run; a DMA from VRAM keeps WRAM
// readable.
TEST_F(InterpreterRun, DuringOamDmaAJumpInWramEndsTheRun) {
    poke_rom(ctx, kStart, {0x3C, 0x18, 0x00});
    for (const uint16_t pc : {0xC000, 0xD800, 0xE100}) {
        // A transfer copies 160 bytes at 4 cycles each, 640 in all, so 700 outlast one left from
        // the previous round. The code bytes are written after that and before the next transfer
        // starts.
        gb_tick(ctx, 700);  // any earlier transfer is over
        const uint8_t jp[] = {0xC3, 0x00, 0x02};  // JP 0200
        for (uint16_t k = 0; k < 3; ++k) gb_write8(ctx, static_cast<uint16_t>(pc + k), jp[k]);
        // The value is the high byte of the source, 8000 in VRAM. The 8 cycles take the transfer
        // past its start, which the assertion confirms.
        gb_write8(ctx, 0xFF46, 0x80);
        gb_tick(ctx, 8);
        ASSERT_EQ(ctx->dma.active, 1);
        const uint8_t a = ctx->a;
        EXPECT_EQ(run(pc), 1u) << std::hex << pc;
        EXPECT_EQ(ctx->pc, kStart) << std::hex << pc;
        EXPECT_EQ(ctx->a, a) << std::hex << pc;
    }
}

TEST_F(InterpreterRun, CountsEveryInstructionWithOrWithoutALimit) {
    poke_rom(ctx, kStart, {0x00, 0x00, 0x18, 0x00});
    // This test sets no limit; the process-wide count still has to grow by the two NOPs and the
    // JR.
    uint64_t before = rizu_instruction_count;
    run(kStart);
    EXPECT_EQ(rizu_instruction_count - before, 3u);
}

void note_limit_callback() { fprintf(stderr, "limit callback\n"); }

TEST_F(InterpreterRun, InstructionLimitEndsTheProcessBeforeTheNextInstruction) {
    poke_rom(ctx, kStart, {0x00, 0x18, 0xFE});
    // The block runs in a child process, so neither the exit nor the changed globals reach the
    // other tests. Count and limit are equal from the outset, so the process ends before the NOP;
    // the message comes first and the callback's line after it. The callback writes to stderr
    // because that is the stream matched here.
    EXPECT_EXIT(
        {
            rizu_instruction_count = 5;
            rizu_instruction_limit = 5;
            rizu_instruction_limit_callback = note_limit_callback;
            gb_interpret(ctx, kStart);
        },
        ::testing::ExitedWithCode(0), "\\[LIMIT\\] Reached instruction limit 5\nlimit callback\n");
}

TEST_F(InterpreterRun, RegisterTraceLine) {
    poke_rom(ctx, kStart, {0x00});
    ctx->single_step = 1;
    rizu_trace_enabled = 1;
    testing::internal::CaptureStderr();
    gb_interpret(ctx, kStart);
    std::string err = testing::internal::GetCapturedStderr();
    rizu_trace_enabled = 0;
    ctx->single_step = 0;
    EXPECT_NE(err.find("[GB] Interpreter (0x0200): Regs A=81 B=12 C=34 D=56 E=78 H=C1 L=23 SP=DFF0 HL=C123\n"),
              std::string::npos)
        << err;
}

// ---------------------------------------------------------------------------
// Code fetched from ROM follows what the bus gives between runs: a mode
// switch of the controller, a data mod loaded, an OAM DMA blocking the bus.
// The first run reads 0200 as INC A; the change makes the second run's byte
// INC B, or on a blocked bus the byte the DMA copies (00, a NOP).
// ---------------------------------------------------------------------------
struct MappingCase {
    const char* name;
    size_t banks;
    uint8_t cart_type;
    // A plain function pointer takes the captureless lambdas below as well as load_inc_b_mod.
    void (*change)(GBContext*);
    uint8_t a, b;  // after both runs, from A=81 B=12
};

void PrintTo(const MappingCase& c, std::ostream* os) { *os << c.name; }

class CodeFetch : public ::testing::TestWithParam<MappingCase> {};

TEST_P(CodeFetch, SecondRunSeesTheNewMapping) {
    const MappingCase& c = GetParam();
    ContextPtr machine = make_machine(c.banks, c.cart_type);
    GBContext* ctx = machine.get();
    apply(ctx, kBaseline);
    poke_rom(ctx, kStart, {0x3C});
    // With upper bits 1, MBC1 mode 1 shows bank 32 at 0000, so the byte then seen at 0200 lies at
    // ROM offset 80200 in hexadecimal.
    if (c.banks > 32) poke_rom(ctx, 32 * 0x4000 + kStart, {0x04});  // the bank MBC1 mode 1 maps at 0000
    gb_write8(ctx, 0x4000, 0x01);  // MBC1: upper bits 1, still mode 0
    ctx->single_step = 1;
    gb_interpret(ctx, kStart);
    // The first run must have seen INC A, or the second says nothing about a change of mapping.
    ASSERT_EQ(ctx->a, 0x82);
    c.change(ctx);
    gb_interpret(ctx, kStart);
    // Done before the checks and in every case, also those that loaded no mod.
    rizu_data_mod_unload(ctx);
    EXPECT_EQ(ctx->a, c.a);
    EXPECT_EQ(ctx->b, c.b);
}

void load_inc_b_mod(GBContext* ctx) {
    // Copied after INC A was poked in, so the mod is built against the ROM as the machine now
    // holds it.
    const std::vector<uint8_t> rom(ctx->rom, ctx->rom + ctx->rom_size);
    testmod::File f = testmod::for_rom(rom);
    f.entries = {testmod::patch(rom, kStart, {0x04})};
    // The process id keeps test processes running side by side from sharing the file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("quorvath_fetch_" + std::to_string(getpid()) + ".gbdmod")).string();
    testmod::write(path, f);
    ASSERT_EQ(rizu_data_mod_load_file(ctx, path.c_str()), GB_DATA_MOD_OK);
    std::filesystem::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CodeFetch,
    ::testing::Values(MappingCase{"Mbc1ModeOneMapsTheUpperBankAtZero", 64, 0x01,
                                  [](GBContext* ctx) { gb_write8(ctx, 0x6000, 0x01); }, 0x82, 0x13},
                      MappingCase{"DataModLoaded", 2, 0x00, load_inc_b_mod, 0x82, 0x13},
                      MappingCase{"OamDmaFromRomBlocksTheFetch", 2, 0x00,
                                  [](GBContext* ctx) {
                                      gb_write8(ctx, 0xFF46, 0x50);  // zeros from 5000 on
                                      gb_tick(ctx, 8);
                                      ASSERT_EQ(ctx->dma.active, 1);
                                  },
                                  0x82, 0x12}),
    [](const auto& info) { return std::string(info.param.name); });

// An instruction at CFFF inside a run takes its operand from D000, in the
// WRAM bank SVBK selects: here bank 2, whose D000 differs from bank 1's. The
// run begins at CFFE with DAA, which no RAM handler takes; each instruction
// ends at a HALT.
TEST(InterpreterWram, OperandAtD000ComesFromTheSelectedBank) {
    // The banks hold different operands, so using the wrong one shows in the result: JR goes to
    // D001 + 5 = D006 with bank 2's byte and to D011 with bank 1's; LDH stores to FF85 or FF86.
    const struct {
        const char* name;
        uint8_t op;
        uint8_t bank1, bank2;  // the operand byte in each bank
        uint16_t halt_at;      // in bank 2, where the instruction leads
        uint16_t address;      // checked to hold A afterwards, or 0
    } cases[] = {
        {"JR", 0x18, 0x10, 0x05, 0xD006, 0},
        {"LDH (n),A", 0xE0, 0x86, 0x85, 0xD001, 0xFF85},
    };
    for (const auto& k : cases) {
        GBConfig cfg = *Quorvath_default_config();
        // Switching WRAM banks through SVBK exists on the CGB alone, so the model is set here and
        // the header marks a CGB cartridge.
        cfg.model = GB_MODEL_CGB;
        cfg.audio_enabled = 0;
        ContextPtr machine(gb_context_create(&cfg));
        GBContext* ctx = machine.get();
        testrom::Header h;
        h.cgb_flag = 0xC0;
        const std::vector<uint8_t> rom = testrom::make(2, h);
        gb_context_load_rom(ctx, rom.data(), rom.size());
        gb_context_reset(ctx, true);
        // Bank 1 gets its operand first, then bank 2, which stays selected, so the HALT below goes
        // into bank 2 as well.
        gb_write8(ctx, 0xFF70, 0x01);
        gb_write8(ctx, 0xD000, k.bank1);
        gb_write8(ctx, 0xFF70, 0x02);
        gb_write8(ctx, 0xD000, k.bank2);
        gb_write8(ctx, k.halt_at, 0x76);
        gb_write8(ctx, 0xCFFE, 0x27);
        gb_write8(ctx, 0xCFFF, k.op);
        // With no interrupt enabled nothing wakes the HALT before the checks.
        gb_write8(ctx, 0xFFFF, 0x00);
        ctx->pc = 0xCFFE;
        // DAA, the instruction and HALT need 4 + 12 + 4 = 20 cycles, so 64 are ample.
        gb_run_cycles(ctx, 64);
        EXPECT_EQ(ctx->halted, 1) << k.name;
        EXPECT_EQ(ctx->pc, k.halt_at + 1) << k.name;
        // A is compared as it stands now, so the value DAA left in it doesn't matter.
        if (k.address) EXPECT_EQ(gb_read8(ctx, k.address), ctx->a) << k.name;
    }
}

// ---------------------------------------------------------------------------
// Run statistics and hotspots.
// ---------------------------------------------------------------------------
class Hotspots : public ::testing::Test {
  protected:
    ContextPtr machine = make_machine();
    GBContext* ctx = machine.get();
};

TEST_F(Hotspots, TotalsAndPerFrameCounts) {
    // last_frame below names the frame in progress: four completed make it 5.
    ctx->completed_frames = 4;
    // The arguments are bank, pc, instructions and cycles. The second call repeats bank and pc, so
    // it adds to the first entry and opens no new one.
    rizu_note_interpreter_session(ctx, 1, 0x4000, 3, 40);
    rizu_note_interpreter_session(ctx, 1, 0x4000, 2, 24);
    EXPECT_EQ(ctx->interpreter_entries, 2u);
    EXPECT_EQ(ctx->interpreter_instructions, 5u);
    EXPECT_EQ(ctx->interpreter_cycles, 64u);
    EXPECT_EQ(ctx->frame_interpreter_instructions, 5u);
    EXPECT_EQ(ctx->frame_interpreter_cycles, 64u);
    EXPECT_EQ(ctx->hotspots[0].used, 1);
    EXPECT_EQ(ctx->hotspots[0].entries, 2u);
    EXPECT_EQ(ctx->hotspots[0].last_frame, 5u);
    EXPECT_EQ(ctx->hotspots[1].used, 0);
    rizu_note_interpreter_session(nullptr, 0, 0, 1, 1);  // no context: nothing
}

TEST_F(Hotspots, SeventeenthLocationReplacesTheOneThatSortsLast) {
    // The table holds 16 entries, filled by 0x100 to 0x10F; 0x110 has to displace one although its
    // counts tie with all of them.
    for (uint16_t i = 0; i < 17; ++i) rizu_note_interpreter_session(ctx, 0, static_cast<uint16_t>(0x100 + i), 1, 4);
    // Equal counts sort by bank then pc: 0x10F sorted last and gave way.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(ctx->hotspots[i].pc, 0x100 + i) << i;
    EXPECT_EQ(ctx->hotspots[15].pc, 0x110);
}

TEST_F(Hotspots, KnownLocationIsFoundWhenLastAndMovesForward) {
    for (uint16_t i = 0; i < 16; ++i)
        rizu_note_interpreter_session(ctx, 0, static_cast<uint16_t>(0x100 + i), 1, static_cast<uint32_t>(100 - i));
    ASSERT_EQ(ctx->hotspots[15].pc, 0x10F);
    // The last entry had 100 - 15 = 85 cycles; 85 + 50 = 135 beats the leading 100, so it moves to
    // the front and the others shift back by one.
    rizu_note_interpreter_session(ctx, 0, 0x10F, 1, 50);
    EXPECT_EQ(ctx->hotspots[0].pc, 0x10F);
    EXPECT_EQ(ctx->hotspots[0].cycles, 135u);
    EXPECT_EQ(ctx->hotspots[0].entries, 2u);
    EXPECT_EQ(ctx->hotspots[1].pc, 0x100);
}

// A run start is one entry per bank and pc, found again after entries move
// past each other; bank 0, pc 0 is a place like any other.
TEST_F(Hotspots, EachBankAndPcKeepsItsOwnEntryAsEntriesMove) {
    // Bank 2 first overtakes bank 1 with 20 over 10; the fourth note lifts bank 1 to 40 and back
    // to the front. Banks 1 and 2 share pc 4000, so a match on pc alone would merge them.
    struct Note {
        uint16_t bank, pc;
        uint32_t cycles;
    } notes[] = {{0, 0x0000, 5}, {1, 0x4000, 10}, {2, 0x4000, 20}, {1, 0x4000, 30}, {0, 0x0000, 5}};
    for (const Note& n : notes) rizu_note_interpreter_session(ctx, n.bank, n.pc, 1, n.cycles);
    struct Want {
        uint16_t bank, pc;
        uint64_t entries, cycles;
    } want[] = {{1, 0x4000, 2, 40}, {2, 0x4000, 1, 20}, {0, 0x0000, 2, 10}};
    for (size_t i = 0; i < std::size(want); ++i) {
        const GBInterpreterHotspot& h = ctx->hotspots[i];
        EXPECT_EQ(h.used, 1) << i;
        EXPECT_EQ(h.bank, want[i].bank) << i;
        EXPECT_EQ(h.pc, want[i].pc) << i;
        EXPECT_EQ(h.entries, want[i].entries) << i;
        EXPECT_EQ(h.cycles, want[i].cycles) << i;
    }
    EXPECT_EQ(ctx->hotspots[3].used, 0);
}

TEST(HotspotOrder, RulesInTurn) {
    auto spot = [](uint8_t used, uint64_t cycles, uint64_t entries, uint64_t instr, uint16_t bank, uint16_t pc) {
        GBInterpreterHotspot h{};
        h.used = used;
        h.cycles = cycles;
        h.entries = entries;
        h.instructions = instr;
        h.bank = bank;
        h.pc = pc;
        return h;
    };
    // want is the sign for a against b, and -1 puts a first. Used entries precede unused ones,
    // then higher cycles, entries and instructions win in that order, and last the lower bank and
    // pc. In the first row the unused entry has the higher counts, so use must be looked at before
    // them.
    struct Row {
        GBInterpreterHotspot a, b;
        int want;
    } rows[] = {
        {spot(1, 0, 0, 0, 0, 0), spot(0, 9, 9, 9, 0, 0), -1},
        {spot(0, 1, 0, 0, 0, 0), spot(0, 9, 0, 0, 0, 0), 0},
        {spot(1, 10, 1, 1, 5, 5), spot(1, 9, 9, 9, 0, 0), -1},
        {spot(1, 9, 2, 1, 5, 5), spot(1, 9, 3, 0, 0, 0), 1},
        {spot(1, 9, 3, 2, 5, 5), spot(1, 9, 3, 1, 0, 0), -1},
        {spot(1, 9, 3, 1, 1, 5), spot(1, 9, 3, 1, 2, 0), -1},
        {spot(1, 9, 3, 1, 2, 6), spot(1, 9, 3, 1, 2, 5), 1},
        {spot(1, 9, 3, 1, 2, 5), spot(1, 9, 3, 1, 2, 5), 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(rizu_compare_hotspots_desc(&r.a, &r.b), r.want);
        // Swapping the arguments must flip the sign, which a sort needs from its comparison; equal
        // entries give 0 both ways.
        EXPECT_EQ(rizu_compare_hotspots_desc(&r.b, &r.a), -r.want);
    }
}

}  // namespace
