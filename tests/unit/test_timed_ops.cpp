// Timed stack, memory and control-transfer routines.
//
// The access-timing tests compile the routines' own source a second time into
// this file, with time, the bus and the OAM corruption events routed to a
// recorder (the library versions cannot be swapped out at link time). The
// recorder notes every tick and every access with its cycle offset from the
// start of the routine; the expected tables are the documented machine-cycle
// positions. The library versions themselves are then exercised end to end
// through the real bus at the end of the file.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "core_internal.h"
#include "cpu_ops.h"

namespace {

// One bus access or OAM event as the recorder saw it. The member-by-member comparison lets whole
// expected vectors be checked with a single EXPECT_EQ, so a missing, extra or reordered access
// fails as surely as a wrong value.
struct Access {
    char kind;  // 'r'/'w' bus read/write with trigger off, 'f' read with trigger on,
                // 'R'/'W' OAM corruption read/write event
    uint16_t addr;
    uint8_t value;  // data of 'r'/'w'/'f'; 0 for events
    uint32_t at;    // cycles since the routine started
    bool operator==(const Access&) const = default;
};

// One call to the clock. Keeping pc beside the length shows on which side of a pc change the tick
// fell: a CALL to 0x4000 must end with {1, 0x4000}, not {1, kPc}.
struct Tick {
    uint32_t n;
    uint16_t pc;  // pc as the tick begins
    bool operator==(const Tick&) const = default;
};

// Lets a failed EXPECT_EQ print readable entries. It sits in the same namespace as the type so
// that argument-dependent lookup finds it from inside gtest. The value is cast to int because a
// uint8_t would print as a character, and std::dec undoes std::hex, which otherwise sticks to the
// stream.
std::ostream& operator<<(std::ostream& os, const Access& a) {
    return os << a.kind << "@" << std::hex << a.addr << "=" << int(a.value) << std::dec << " +" << a.at;
}
std::ostream& operator<<(std::ostream& os, const Tick& t) {
    return os << "tick " << t.n << " pc=" << std::hex << t.pc << std::dec;
}

// Flat 64 KiB memory plus the two logs. Any uint16_t address is a valid index, so the recording
// functions need no bounds check, and addresses such as 0xFFFF (IE) are plain bytes here.
struct Recorder {
    std::array<uint8_t, 0x10000> mem{};
    std::vector<Access> accesses;
    std::vector<Tick> ticks;
    uint32_t start = 0;
    // Set when a write arrives with its trigger on. Such a write is still logged as 'w', so the
    // access table alone would not show the difference.
    bool wrong_trigger = false;
};

// The recording functions have the signatures of the real ones and so cannot be handed a recorder;
// they find it here. It is non-null only while a Fixture is alive, and calling a rec_ routine
// without one dereferences null.
Recorder* g_rec = nullptr;

// Time since Fixture::begin. This is an unsigned subtraction, so it does not depend on where the
// counter started.
uint32_t offset(const GBContext* ctx) { return ctx->cycles - g_rec->start; }

}  // namespace

// Logs before advancing, and logs zero-length ticks too. That is why the table for the call after
// imm16 starts with {0, kPc}, while the jump without time expects an empty list.
void rec_tick(GBContext* ctx, uint32_t n) {
    g_rec->ticks.push_back({n, ctx->pc});
    ctx->cycles += n;
}
// Takes no time itself: the access is stamped with the cycles ticked so far. Moving a tick from
// one side of a read to the other therefore changes the offset that the tables check.
uint8_t rec_read8(GBContext* ctx, uint16_t addr, bool trigger) {
    uint8_t v = g_rec->mem[addr];
    g_rec->accesses.push_back({trigger ? 'f' : 'r', addr, v, offset(ctx)});
    return v;
}
void rec_write8(GBContext* ctx, uint16_t addr, uint8_t value, bool trigger) {
    if (trigger) g_rec->wrong_trigger = true;
    g_rec->mem[addr] = value;
    g_rec->accesses.push_back({'w', addr, value, offset(ctx)});
}
// Logs the event for every address, not just those in OAM, so the tables expect an 'R' even at
// 0xC100. Any filtering by address is left to the real handler.
void rec_oam_read(GBContext* ctx, uint16_t addr) { g_rec->accesses.push_back({'R', addr, 0, offset(ctx)}); }
void rec_oam_write(GBContext* ctx, uint16_t addr) { g_rec->accesses.push_back({'W', addr, 0, offset(ctx)}); }

// These renames reach only the two sources included below. The headers come before them and so
// keep declaring the real names, and the #undef list afterwards makes the later tests call the
// library again. A routine newly called by those sources needs its own line in both lists if it is
// to be recorded.
#define gb_tick rec_tick
#define OPS_TICK rec_tick
#define rizu_read8_impl rec_read8
#define rizu_write8_impl rec_write8
#define rizu_trigger_oam_bug_read rec_oam_read
#define rizu_trigger_oam_bug_write rec_oam_write
// From here on the routines' own names are changed, definitions and calls between them alike, so
// that the recorded copies can live in the same binary as the library versions without duplicate
// definitions.
#define rizu_timed_stack_write16 rec_timed_stack_write16
#define rizu_timed_push16 rec_timed_push16
#define rizu_timed_stack_read16 rec_timed_stack_read16
#define rizu_timed_pop16 rec_timed_pop16
#define rizu_timed_inc16 rec_timed_inc16
#define rizu_timed_dec16 rec_timed_dec16
#define rizu_timed_hl_read_auto rec_timed_hl_read_auto
#define rizu_timed_hl_write_auto rec_timed_hl_write_auto
#define rizu_timed_add_sp rec_timed_add_sp
#define rizu_timed_ld_hl_sp_n rec_timed_ld_hl_sp_n
#define rizu_timed_jump rec_timed_jump
#define rizu_timed_call rec_timed_call
#define rizu_timed_call_after_imm16 rec_timed_call_after_imm16
#define rizu_timed_rst rec_timed_rst
#define rizu_timed_ret rec_timed_ret
#define rizu_timed_ret_cc rec_timed_ret_cc
#define rizu_timed_reti rec_timed_reti
#include "cpu_ops.cpp"
#include "transfer_ops.cpp"
#undef gb_tick
#undef OPS_TICK
#undef rizu_read8_impl
#undef rizu_write8_impl
#undef rizu_trigger_oam_bug_read
#undef rizu_trigger_oam_bug_write
#undef rizu_timed_stack_write16
#undef rizu_timed_push16
#undef rizu_timed_stack_read16
#undef rizu_timed_pop16
#undef rizu_timed_inc16
#undef rizu_timed_dec16
#undef rizu_timed_hl_read_auto
#undef rizu_timed_hl_write_auto
#undef rizu_timed_add_sp
#undef rizu_timed_ld_hl_sp_n
#undef rizu_timed_jump
#undef rizu_timed_call
#undef rizu_timed_call_after_imm16
#undef rizu_timed_rst
#undef rizu_timed_ret
#undef rizu_timed_ret_cc
#undef rizu_timed_reti

namespace {

// Differs from every jump, call and return target in the tables, so a tick logged with kPc is
// known to have begun before the transfer.
constexpr uint16_t kPc = 0x0150;  // pc when every routine starts

struct Regs {
    uint16_t sp, hl, bc;
};

// One row of the timing table. The run member is a plain function pointer, so the lambdas must not
// capture. Routines that return a value store it in bc, which lets the comparison with after check
// results and registers in one go.
struct TimedCase {
    const char* name;
    Regs before;
    void (*run)(GBContext*);
    std::vector<Tick> ticks;
    std::vector<Access> accesses;
    Regs after;
    uint16_t pc_after;
};

// Stack contents preloaded for the pops: 0x34 then 0x12 at every SP used.
void preload(Recorder& rec) {
    // The three stack pointers cover work RAM, the top of memory and OAM. Popping gives 0x1234,
    // low byte first. The cast on sp + 1 keeps the index inside the 64 KiB array.
    for (uint16_t sp : {0xC100, 0xFFFE, 0xFE00}) {
        rec.mem[sp] = 0x34;
        rec.mem[uint16_t(sp + 1)] = 0x12;
    }
    rec.mem[0x0151] = 0x01;  // ADD SP,e / LD HL,SP+e operand
    // As a signed offset 0xFE is -2, so LD HL,SP+e with SP = 0xFFF8 must give 0xFFF6.
    rec.mem[0x0152] = 0xFE;
    // Must follow the loop, which put 0x12 here as the high byte for SP = 0xFFFE. With 0x5C in its
    // place, RET from 0xFFFE is expected to reach 0x5C34.
    rec.mem[0xFFFF] = 0x5C;
    rec.mem[0xC000] = 0x77;
}

// A machine cycle with a bus access is ticked as 3 + 1, with the access between the two. PUSH
// shows the pattern: ticks 4, 4, 3, 1, 3, 1 put events at +4, +8 and +12 and the bytes at +11 and
// +15, 16 cycles in all. An event marks the start of its machine cycle, the data comes three
// cycles later. Transfers change pc before the closing one-cycle tick.
const std::vector<TimedCase>& timed_cases() {
    // Built on the first call and shared afterwards, so the table is ready whenever gtest asks for
    // its size or a case name, whatever the order of static initialisation.
    static const std::vector<TimedCase> cases = {
        // PUSH: the pre-decrement cycle already raises an event at the old SP.
        {"push16 into OAM",
         {0xFE02, 0, 0},
         [](GBContext* c) { rec_timed_push16(c, 0xBEEF); },
         {{4, kPc}, {4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, kPc}},
         {{'W', 0xFE02, 0, 4}, {'W', 0xFE01, 0, 8}, {'w', 0xFE01, 0xBE, 11}, {'W', 0xFE00, 0, 12}, {'w', 0xFE00, 0xEF, 15}},
         {0xFE00, 0, 0},
         kPc},
        {"pop16",
         {0xC100, 0, 0},
         [](GBContext* c) { c->bc = rec_timed_pop16(c); },
         {{4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, kPc}},
         {{'R', 0xC100, 0, 4}, {'r', 0xC100, 0x34, 7}, {'R', 0xC101, 0, 8}, {'r', 0xC101, 0x12, 11}},
         {0xC102, 0, 0x1234},
         kPc},
        {"pop16 from OAM",
         {0xFE00, 0, 0},
         [](GBContext* c) { c->bc = rec_timed_pop16(c); },
         {{4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, kPc}},
         {{'R', 0xFE00, 0, 4}, {'r', 0xFE00, 0x34, 7}, {'R', 0xFE01, 0, 8}, {'r', 0xFE01, 0x12, 11}},
         {0xFE02, 0, 0x1234},
         kPc},
        // CALL with SP = 0: high byte into IE, low byte at FFFE.
        {"call",
         {0x0000, 0, 0},
         [](GBContext* c) { rec_timed_call(c, 0x4000, 0x0153); },
         {{12, kPc}, {4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, 0x4000}},
         {{'W', 0x0000, 0, 12}, {'W', 0xFFFF, 0, 16}, {'w', 0xFFFF, 0x01, 19}, {'W', 0xFFFE, 0, 20}, {'w', 0xFFFE, 0x53, 23}},
         {0xFFFE, 0, 0},
         0x4000},
        {"call after imm16",
         {0xD000, 0, 0},
         [](GBContext* c) { rec_timed_call_after_imm16(c, 0x2345, 0x0153); },
         {{0, kPc}, {4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, 0x2345}},
         {{'W', 0xD000, 0, 0}, {'W', 0xCFFF, 0, 4}, {'w', 0xCFFF, 0x01, 7}, {'W', 0xCFFE, 0, 8}, {'w', 0xCFFE, 0x53, 11}},
         {0xCFFE, 0, 0},
         0x2345},
        {"rst 38",
         {0xDFFE, 0, 0},
         [](GBContext* c) { rec_timed_rst(c, 0x38, 0x0151); },
         {{4, kPc}, {4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, 0x0038}},
         {{'W', 0xDFFE, 0, 4}, {'W', 0xDFFD, 0, 8}, {'w', 0xDFFD, 0x01, 11}, {'W', 0xDFFC, 0, 12}, {'w', 0xDFFC, 0x51, 15}},
         {0xDFFC, 0, 0},
         0x0038},
        // RET with SP = FFFE: low byte from FFFE, high byte from IE, SP wraps.
        {"ret",
         {0xFFFE, 0, 0},
         [](GBContext* c) { rec_timed_ret(c); },
         {{4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, 0x5C34}, {4, 0x5C34}},
         {{'R', 0xFFFE, 0, 4}, {'r', 0xFFFE, 0x34, 7}, {'R', 0xFFFF, 0, 8}, {'r', 0xFFFF, 0x5C, 11}},
         {0x0000, 0, 0},
         0x5C34},
        {"ret cc taken",
         {0xC100, 0, 0},
         [](GBContext* c) { rec_timed_ret_cc(c); },
         {{8, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, 0x1234}, {4, 0x1234}},
         {{'R', 0xC100, 0, 8}, {'r', 0xC100, 0x34, 11}, {'R', 0xC101, 0, 12}, {'r', 0xC101, 0x12, 15}},
         {0xC102, 0, 0},
         0x1234},
        {"reti",
         {0xC100, 0, 0},
         [](GBContext* c) { rec_timed_reti(c); },
         {{4, kPc}, {3, kPc}, {1, kPc}, {3, kPc}, {1, 0x1234}, {4, 0x1234}},
         {{'R', 0xC100, 0, 4}, {'r', 0xC100, 0x34, 7}, {'R', 0xC101, 0, 8}, {'r', 0xC101, 0x12, 11}},
         {0xC102, 0, 0},
         0x1234},
        // Jumps and not-taken branches: pc changes before the last cycle.
        {"jp nn / jp cc taken", {0xC000, 0, 0}, [](GBContext* c) { rec_timed_jump(c, 0x4321, 16); },
         {{15, kPc}, {1, 0x4321}}, {}, {0xC000, 0, 0}, 0x4321},
        {"jr / jp cc / call cc not taken", {0xC000, 0, 0}, [](GBContext* c) { rec_timed_jump(c, 0x0153, 12); },
         {{11, kPc}, {1, 0x0153}}, {}, {0xC000, 0, 0}, 0x0153},
        {"jr cc / ret cc not taken", {0xC000, 0, 0}, [](GBContext* c) { rec_timed_jump(c, 0x0152, 8); },
         {{7, kPc}, {1, 0x0152}}, {}, {0xC000, 0, 0}, 0x0152},
        {"jp hl", {0xC000, 0, 0}, [](GBContext* c) { rec_timed_jump(c, 0xC123, 4); },
         {{3, kPc}, {1, 0xC123}}, {}, {0xC000, 0, 0}, 0xC123},
        {"jump without time", {0xC000, 0, 0}, [](GBContext* c) { rec_timed_jump(c, 0x7777, 0); },
         {}, {}, {0xC000, 0, 0}, 0x7777},
        // INC rr / DEC rr: the old value is on the bus in the second cycle.
        {"inc16 bc in OAM", {0xC000, 0, 0xFE00}, [](GBContext* c) { rec_timed_inc16(c, &c->bc); },
         {{4, kPc}, {4, kPc}}, {{'W', 0xFE00, 0, 4}}, {0xC000, 0, 0xFE01}, kPc},
        {"dec16 sp wraps", {0x0000, 0, 0}, [](GBContext* c) { rec_timed_dec16(c, &c->sp); },
         {{4, kPc}, {4, kPc}}, {{'W', 0x0000, 0, 4}}, {0xFFFF, 0, 0}, kPc},
        {"inc16 hl wraps", {0xC000, 0xFFFF, 0}, [](GBContext* c) { rec_timed_inc16(c, &c->hl); },
         {{4, kPc}, {4, kPc}}, {{'W', 0xFFFF, 0, 4}}, {0xC000, 0x0000, 0}, kPc},
        // LD A,(HL+) at FFFF reads IE and wraps HL.
        {"hl read auto + at FFFF", {0xC000, 0xFFFF, 0}, [](GBContext* c) { c->bc = rec_timed_hl_read_auto(c, 0x01); },
         {{4, kPc}, {3, kPc}, {1, kPc}}, {{'R', 0xFFFF, 0, 4}, {'r', 0xFFFF, 0x5C, 7}}, {0xC000, 0x0000, 0x5C}, kPc},
        {"hl read auto -", {0xC000, 0xC000, 0}, [](GBContext* c) { c->bc = rec_timed_hl_read_auto(c, 0xFF); },
         {{4, kPc}, {3, kPc}, {1, kPc}}, {{'R', 0xC000, 0, 4}, {'r', 0xC000, 0x77, 7}}, {0xC000, 0xBFFF, 0x77}, kPc},
        {"hl write auto + at FFFF", {0xC000, 0xFFFF, 0}, [](GBContext* c) { rec_timed_hl_write_auto(c, 0x9D, 0x01); },
         {{4, kPc}, {3, kPc}, {1, kPc}}, {{'W', 0xFFFF, 0, 4}, {'w', 0xFFFF, 0x9D, 7}}, {0xC000, 0x0000, 0}, kPc},
        {"hl write auto - at 0000", {0xC000, 0x0000, 0}, [](GBContext* c) { rec_timed_hl_write_auto(c, 0x9D, 0xFF); },
         {{4, kPc}, {3, kPc}, {1, kPc}}, {{'W', 0x0000, 0, 4}, {'w', 0x0000, 0x9D, 7}}, {0xC000, 0xFFFF, 0}, kPc},
        // ADD SP,e / LD HL,SP+e: the operand is an ordinary fetch (trigger on).
        {"add sp,e", {0x00FF, 0x1111, 0}, [](GBContext* c) { rec_timed_add_sp(c, 0x0151); },
         {{7, kPc}, {9, kPc}}, {{'f', 0x0151, 0x01, 7}}, {0x0100, 0x1111, 0}, kPc},
        {"ld hl,sp+e", {0xFFF8, 0x1111, 0}, [](GBContext* c) { rec_timed_ld_hl_sp_n(c, 0x0152); },
         {{7, kPc}, {5, kPc}}, {{'f', 0x0152, 0xFE, 7}}, {0xFFF8, 0xFFF6, 0}, kPc},
    };
    return cases;
}

// Owns a bare context and its recorder. Only io is attached, since RETI looks at the interrupt
// registers there while memory goes through the recorder. Use one at a time: a second instance
// would take over g_rec, and whichever dies first sets it to null.
struct Fixture {
    std::unique_ptr<GBContext> owner = std::make_unique<GBContext>();
    // Initialised from owner, so it has to stay declared after it.
    GBContext* c = owner.get();
    std::unique_ptr<Recorder> rec = std::make_unique<Recorder>();
    std::array<uint8_t, GB_IO_SIZE> io{};

    Fixture() {
        g_rec = rec.get();
        c->io = io.data();
    }
    ~Fixture() { g_rec = nullptr; }

    // Resets the registers, the clock and both logs, so one Fixture can serve many runs. Memory,
    // io, the flags, ime, ime_pending and stopped keep their values from the previous run; a test
    // that depends on them must set them itself.
    void begin(Regs r) {
        c->sp = r.sp;
        c->hl = r.hl;
        c->bc = r.bc;
        c->pc = kPc;
        c->cycles = 1000;  // offsets must not depend on the absolute count
        // Has to come after the clock is set, since every recorded offset is measured from this
        // value.
        rec->start = c->cycles;
        rec->accesses.clear();
        rec->ticks.clear();
    }
};

uint32_t sum(const std::vector<Tick>& ticks) {
    uint32_t s = 0;
    for (const Tick& t : ticks) s += t.n;
    return s;
}

// The parameter is an index into timed_cases(), not the case itself.
class TimedAccess : public ::testing::TestWithParam<size_t> {};

TEST_P(TimedAccess, AccessesTicksAndResultMatchMachineCycles) {
    const TimedCase& k = timed_cases()[GetParam()];
    SCOPED_TRACE(k.name);
    Fixture fx;
    preload(*fx.rec);
    fx.begin(k.before);
    k.run(fx.c);

    EXPECT_EQ(fx.rec->ticks, k.ticks);
    EXPECT_EQ(fx.rec->accesses, k.accesses);
    EXPECT_FALSE(fx.rec->wrong_trigger);
    // Catches a routine that moves the cycle counter without going through the tick function: the
    // tick list could still match while the clock did not.
    EXPECT_EQ(fx.c->cycles - fx.rec->start, sum(k.ticks));
    EXPECT_EQ(fx.c->sp, k.after.sp);
    EXPECT_EQ(fx.c->hl, k.after.hl);
    EXPECT_EQ(fx.c->bc, k.after.bc);
    EXPECT_EQ(fx.c->pc, k.pc_after);
}

// The end of Range is exclusive, so the indices run from 0 to size - 1 and new rows are picked up
// without a change here.
INSTANTIATE_TEST_SUITE_P(Routines, TimedAccess, ::testing::Range<size_t>(0, timed_cases().size()),
                         [](const auto& info) {
                             std::string n = timed_cases()[info.param].name;
                             // gtest accepts only letters, digits and underscores in names, and
                             // they must be unique. "jp nn / jp cc taken" becomes
                             // "jp_nn___jp_cc_taken". Since '+' and '-' both turn into '_', two
                             // rows must differ in more than the sign. The unsigned char cast is
                             // needed because isalnum is undefined for negative values.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// Checks lengths written by hand instead of summed from the tables, and reaches the two shared
// stack routines directly. Their two byte accesses take 8 cycles on top of the lead: 4 + 8 = 12
// for the write, 12 + 8 = 20 for the read.
TEST(TimedTotals, EachRoutineTakesItsInstructionLength) {
    struct Total {
        const char* name;
        void (*run)(GBContext*);
        uint32_t cycles;
    };
    const Total totals[] = {
        {"push", [](GBContext* c) { rec_timed_push16(c, 0); }, 16},
        {"pop", [](GBContext* c) { rec_timed_pop16(c); }, 12},
        {"stack write lead 4", [](GBContext* c) { rec_timed_stack_write16(c, 0, 4, false, 0); }, 12},
        {"stack read lead 12", [](GBContext* c) { rec_timed_stack_read16(c, 12, false); }, 20},
        {"inc16", [](GBContext* c) { rec_timed_inc16(c, &c->de); }, 8},
        {"dec16", [](GBContext* c) { rec_timed_dec16(c, &c->de); }, 8},
        {"hl read", [](GBContext* c) { rec_timed_hl_read_auto(c, 1); }, 8},
        {"hl write", [](GBContext* c) { rec_timed_hl_write_auto(c, 0, 1); }, 8},
        {"add sp", [](GBContext* c) { rec_timed_add_sp(c, 0xC000); }, 16},
        {"ld hl sp", [](GBContext* c) { rec_timed_ld_hl_sp_n(c, 0xC000); }, 12},
        {"call", [](GBContext* c) { rec_timed_call(c, 0, 0); }, 24},
        {"call after imm16", [](GBContext* c) { rec_timed_call_after_imm16(c, 0, 0); }, 12},
        {"rst", [](GBContext* c) { rec_timed_rst(c, 0x08, 0); }, 16},
        {"ret", [](GBContext* c) { rec_timed_ret(c); }, 16},
        {"ret cc", [](GBContext* c) { rec_timed_ret_cc(c); }, 20},
        {"reti", [](GBContext* c) { rec_timed_reti(c); }, 16},
    };
    Fixture fx;
    for (const Total& t : totals) {
        SCOPED_TRACE(t.name);
        fx.begin({0xC100, 0xC000, 0});
        t.run(fx.c);
        EXPECT_EQ(fx.c->cycles - fx.rec->start, t.cycles);
    }
}

// The interpreter's CALL has already spent 12 cycles on opcode and operand;
// its stack traffic must then land on the same cycles as generated code's.
TEST(TimedTotals, InterpreterCallWritesOnTheSameCyclesAsGeneratedCall) {
    Fixture fx;
    fx.begin({0xD000, 0, 0});
    rec_timed_call(fx.c, 0x4000, 0x0153);
    // A copy is needed, because the next begin() clears the log.
    std::vector<Access> generated = fx.rec->accesses;

    fx.begin({0xD000, 0, 0});
    // Advances the counter directly, so no tick is logged; only accesses are compared. Alone, the
    // routine writes at +7 and +11, and with these 12 cycles at +19 and +23, just as the full CALL
    // does.
    fx.c->cycles += 12;  // the caller's timed opcode and operand fetch
    rec_timed_call_after_imm16(fx.c, 0x4000, 0x0153);
    EXPECT_EQ(fx.c->cycles - fx.rec->start, 24u);
    EXPECT_EQ(fx.rec->accesses, generated);
    EXPECT_EQ(fx.c->pc, 0x4000);
}

// ---------------------------------------------------------------------------
// ADD SP,e and LD HL,SP+e flags: carries out of bits 3 and 7 of SP's low byte
// with e taken unsigned; the sum itself uses e as signed.
// ---------------------------------------------------------------------------
TEST(TimedSpOffset, FlagsAndResultOverAllOffsets) {
    struct Op {
        const char* name;
        void (*run)(GBContext*, uint16_t);
        bool to_hl;
    };
    const Op ops[] = {{"add sp,e", rec_timed_add_sp, false}, {"ld hl,sp+e", rec_timed_ld_hl_sp_n, true}};
    Fixture fx;
    for (const Op& o : ops) {
        SCOPED_TRACE(o.name);
        // The high byte is only sampled, at values that include a borrow below 0x0000 and a carry
        // past 0xFFFF. The low byte and the offset, which alone decide the flags, are covered
        // completely.
        for (int high : {0x00, 0x7F, 0xC0, 0xFF}) {
            for (int low = 0; low < 256; ++low) {
                for (int e = 0; e < 256; ++e) {
                    for (uint8_t in : {0, 1}) {
                        int sp = high * 256 + low;
                        // begin() leaves memory alone, so the operand may be stored before it.
                        fx.rec->mem[0xC000] = uint8_t(e);
                        fx.begin({uint16_t(sp), 0x1111, 0});
                        // Presetting all four flags to 0 and then to 1 shows a flag that the
                        // routine fails to write; Z and N must end up cleared, not merely
                        // unchanged.
                        fx.c->f_z = fx.c->f_n = fx.c->f_h = fx.c->f_c = in;
                        o.run(fx.c, 0xC000);
                        // Adding 0x10000 keeps the value non-negative before the remainder is
                        // taken. SP = 0 with e = 0xFF gives 0 - 1 + 65536 = 0xFFFF.
                        int sum = (sp + (e < 128 ? e : e - 256) + 0x10000) % 0x10000;
                        bool h = (low % 16) + (e % 16) > 15;
                        // The carry comes from the unsigned bytes even when the sum goes down: low
                        // = 0xFF with e = 0xFF gives 510 > 255, so C is set although SP drops by
                        // one.
                        bool cy = low + e > 255;
                        // Each instruction writes just one of the two registers; the other must
                        // keep its starting value.
                        uint16_t want_sp = o.to_hl ? uint16_t(sp) : uint16_t(sum);
                        uint16_t want_hl = o.to_hl ? uint16_t(sum) : 0x1111;
                        // A single test per run instead of six assertions, as the loops make about
                        // a million runs. FAIL leaves the test at the first mismatch, so one error
                        // does not flood the output.
                        if (fx.c->sp != want_sp || fx.c->hl != want_hl || fx.c->f_z != 0 || fx.c->f_n != 0 ||
                            fx.c->f_h != h || fx.c->f_c != cy) {
                            FAIL() << "SP=" << sp << " e=" << e << ": SP=" << fx.c->sp << " HL=" << fx.c->hl
                                   << " Z" << int(fx.c->f_z) << " N" << int(fx.c->f_n) << " H" << int(fx.c->f_h)
                                   << " C" << int(fx.c->f_c);
                        }
                    }
                }
            }
        }
    }
}

// Fixed results that do not rely on the formula used above. For 0x1008 + 0x08 the low nibbles give
// 16, so H is set, while 0x10 stays below 256 and C is clear. For 0x10F0 + 0x10 it is the reverse:
// the nibbles give 0 and the bytes 0x100.
TEST(TimedSpOffset, KnownValues) {
    struct Row {
        uint16_t sp;
        uint8_t e;
        uint16_t want_sp;
        uint8_t h, c;
    };
    const Row rows[] = {{0x00FF, 0x01, 0x0100, 1, 1}, {0x00FF, 0xFF, 0x00FE, 1, 1}, {0xFFFF, 0x01, 0x0000, 1, 1},
                        {0x0000, 0xFF, 0xFFFF, 0, 0}, {0x1008, 0x08, 0x1010, 1, 0}, {0x10F0, 0x10, 0x1100, 0, 1}};
    Fixture fx;
    for (const Row& r : rows) {
        fx.rec->mem[0xC000] = r.e;
        fx.begin({r.sp, 0, 0});
        rec_timed_add_sp(fx.c, 0xC000);
        EXPECT_EQ(fx.c->sp, r.want_sp) << r.sp << " " << int(r.e);
        EXPECT_EQ(fx.c->f_h, r.h) << r.sp << " " << int(r.e);
        EXPECT_EQ(fx.c->f_c, r.c) << r.sp << " " << int(r.e);
    }
}

// ---------------------------------------------------------------------------
// RETI: IME on at once, and a stop request when an enabled interrupt waits.
// ---------------------------------------------------------------------------
TEST(TimedReti, EnablesInterruptsAtOnceAndStopsForPendingOne) {
    struct Row {
        uint8_t if_reg, ie;
        uint8_t want_stopped;
    };
    // A stop is expected only if IF & IE has one of its low five bits set. 0x04 & 0x06 leaves bit
    // 2 and stops, 0x02 & 0x01 leaves nothing, and 0xFF & 0xE0 leaves only the upper three bits,
    // which belong to no interrupt.
    const Row rows[] = {{0x00, 0x1F, 0}, {0x01, 0x00, 0}, {0x01, 0x01, 1}, {0x04, 0x06, 1},
                        {0x10, 0x10, 1}, {0x02, 0x01, 0}, {0xE0, 0xE0, 0}, {0xFF, 0xE0, 0}};
    Fixture fx;
    auto& io = fx.io;
    for (const Row& r : rows) {
        // ime_pending must end up 0 whether or not a delayed enable was already under way.
        for (uint8_t pending : {0, 1}) {
            io[0x0F] = r.if_reg;
            io[GB_IO_IE] = r.ie;
            fx.begin({0xC100, 0, 0});
            fx.c->ime = 0;
            fx.c->ime_pending = pending;
            // Cleared for each run, since begin() does not do it and a 1 from an earlier row would
            // hide a missing or unwanted request.
            fx.c->stopped = 0;
            rec_timed_reti(fx.c);
            EXPECT_EQ(fx.c->ime, 1);
            EXPECT_EQ(fx.c->ime_pending, 0);
            EXPECT_EQ(fx.c->stopped, r.want_stopped) << std::hex << int(r.if_reg) << " " << int(r.ie);
        }
    }
}

// The interrupt state is set up so that anything RETI does in addition would show: an enabled
// interrupt is waiting, IME is off and a delayed enable is pending. All three fields must come
// through unchanged.
TEST(TimedReti, PlainReturnsLeaveInterruptStateAlone) {
    Fixture fx;
    fx.io[0x0F] = 0x01;
    fx.io[GB_IO_IE] = 0x01;
    for (void (*ret)(GBContext*) : {rec_timed_ret, rec_timed_ret_cc}) {
        fx.begin({0xC100, 0, 0});
        fx.c->ime = 0;
        fx.c->ime_pending = 1;
        fx.c->stopped = 0;
        ret(fx.c);
        EXPECT_EQ(fx.c->ime, 0);
        EXPECT_EQ(fx.c->ime_pending, 1);
        EXPECT_EQ(fx.c->stopped, 0);
    }
}

// ---------------------------------------------------------------------------
// The library routines end to end through the machine's own bus and clock.
// ---------------------------------------------------------------------------
struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// With the macros undefined again, the rizu_ names used from here on are the library's. The raw
// pointer c does not own anything and must stay declared after ctx, which initialises it.
class TimedOnMachine : public ::testing::Test {
protected:
    ContextPtr ctx{gb_context_create(nullptr)};
    GBContext* c = ctx.get();
    uint32_t elapsed(uint32_t since) const { return c->cycles - since; }
};

TEST_F(TimedOnMachine, CallAndReturnThroughWram) {
    c->sp = 0xD000;
    c->pc = 0x0150;
    uint32_t t0 = c->cycles;
    rizu_timed_call(c, 0x4000, 0x0153);
    EXPECT_EQ(elapsed(t0), 24u);
    EXPECT_EQ(c->pc, 0x4000);
    EXPECT_EQ(c->sp, 0xCFFE);
    EXPECT_EQ(gb_read8(c, 0xCFFF), 0x01);
    EXPECT_EQ(gb_read8(c, 0xCFFE), 0x53);

    // The start is taken again so that the 16 cycles cover the return alone.
    t0 = c->cycles;
    rizu_timed_ret(c);
    EXPECT_EQ(elapsed(t0), 16u);
    EXPECT_EQ(c->pc, 0x0153);
    EXPECT_EQ(c->sp, 0xD000);
}

TEST_F(TimedOnMachine, CallWithSpZeroWritesIeAndReturnReadsItBack) {
    c->sp = 0x0000;
    rizu_timed_call(c, 0x1000, 0xAB56);
    // The first decrement wraps SP from 0x0000 to 0xFFFF, so the high byte of the return address
    // lands in IE. The low byte goes to 0xFFFE, which is hram[0x7E] because HRAM starts at 0xFF80.
    EXPECT_EQ(c->io[GB_IO_IE], 0xAB);
    EXPECT_EQ(c->hram[0x7E], 0x56);
    EXPECT_EQ(c->sp, 0xFFFE);
    rizu_timed_ret(c);
    EXPECT_EQ(c->pc, 0xAB56);
    EXPECT_EQ(c->sp, 0x0000);
}

TEST_F(TimedOnMachine, PushPopAndRstThroughHram) {
    c->sp = 0xFFF0;
    rizu_timed_push16(c, 0x1234);
    EXPECT_EQ(c->sp, 0xFFEE);
    EXPECT_EQ(rizu_timed_pop16(c), 0x1234);
    EXPECT_EQ(c->sp, 0xFFF0);

    uint32_t t0 = c->cycles;
    // SP is back at 0xFFF0, so this overwrites the two bytes of the push above; the reads below
    // must find the new return address.
    rizu_timed_rst(c, 0x28, 0x0201);
    EXPECT_EQ(elapsed(t0), 16u);
    EXPECT_EQ(c->pc, 0x0028);
    EXPECT_EQ(gb_read8(c, 0xFFEF), 0x02);
    EXPECT_EQ(gb_read8(c, 0xFFEE), 0x01);
}

// PUSH AF as generated code emits it: gb_pack_flags, then a push of AF &
// FFF0. F itself is stale until then (only the flag bytes are kept).
TEST_F(TimedOnMachine, PushAfAsGeneratedCodeEmitsItPushesTheFlags) {
    for (unsigned bits = 0; bits < 16; ++bits) {
        SCOPED_TRACE(bits);
        c->sp = 0xD000;
        c->a = 0x12;
        // The low four bits are set on purpose: F has no such bits on the hardware, and they must
        // not reach the stack.
        c->f = 0x0F;
        c->f_z = (bits >> 3) & 1, c->f_n = (bits >> 2) & 1, c->f_h = (bits >> 1) & 1, c->f_c = bits & 1;
        gb_pack_flags(c);
        rizu_timed_push16(c, static_cast<uint16_t>(c->af & 0xFFF0));
        EXPECT_EQ(gb_read8(c, 0xCFFF), 0x12);
        // The loop value has the flags in Z, N, H, C order, which is the order of bits 7 to 4 in
        // F. For bits = 10, Z and H are set and the byte pushed is 0xA0.
        EXPECT_EQ(gb_read8(c, 0xCFFE), bits << 4);
    }
}

TEST_F(TimedOnMachine, HlIncrementAtTopOfMemoryReadsIe) {
    c->io[GB_IO_IE] = 0x1D;
    c->hl = 0xFFFF;
    EXPECT_EQ(rizu_timed_hl_read_auto(c, 0x01), 0x1D);
    EXPECT_EQ(c->hl, 0x0000);

    c->hl = 0xC001;
    // The step 0xFF acts as -1. The byte goes to the old HL, 0xC001, and only then does HL become
    // 0xC000.
    rizu_timed_hl_write_auto(c, 0x42, 0xFF);
    EXPECT_EQ(c->hl, 0xC000);
    EXPECT_EQ(gb_read8(c, 0xC001), 0x42);
}

// The operand of ADD SP,e is read when the instruction runs, so a changed
// byte changes the result.
TEST_F(TimedOnMachine, AddSpReadsItsOperandAtRunTime) {
    c->sp = 0xD000;
    gb_write8(c, 0xC200, 0x10);
    rizu_timed_add_sp(c, 0xC200);
    EXPECT_EQ(c->sp, 0xD010);
    // 0xF0 is -16 as a signed byte, so this undoes the +16 of the first call and the later HL
    // result is 0xD000 - 16 = 0xCFF0.
    gb_write8(c, 0xC200, 0xF0);
    rizu_timed_add_sp(c, 0xC200);
    EXPECT_EQ(c->sp, 0xD000);
    rizu_timed_ld_hl_sp_n(c, 0xC200);
    EXPECT_EQ(c->hl, 0xCFF0);
    EXPECT_EQ(c->sp, 0xD000);
}

// The same rule as in the recorded RETI rows, now with the io block of a real context. The popped
// pc does not matter here and is not checked.
TEST_F(TimedOnMachine, InterruptReturnWithPendingInterruptRequestsStop) {
    c->sp = 0xC100;
    c->io[0x0F] = 0x04;
    c->io[GB_IO_IE] = 0x04;
    c->ime = 0;
    c->stopped = 0;
    rizu_timed_reti(c);
    EXPECT_EQ(c->ime, 1);
    EXPECT_EQ(c->stopped, 1);
}

}  // namespace
