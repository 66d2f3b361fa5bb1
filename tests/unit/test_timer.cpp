// Divider and timer: overflow countdown, reload window, register write
// quirks, and the closed form against clock-by-clock stepping.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "core_internal.h"

namespace {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// Offsets into io, which starts at 0xFF00; DIV, for instance, is 0xFF04.
enum : uint8_t { DIV = 0x04, TIMA = 0x05, TMA = 0x06, TAC = 0x07, IF = 0x0F };

// Works on a copy, so choosing a model does not alter the shared default configuration.
ContextPtr make(uint32_t model) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    return ContextPtr(gb_context_create(&cfg));
}

// TAC 0x05 (16-clock period), TIMA about to overflow: the falling edge comes
// after `to_edge` clocks.
ContextPtr overflow_setup(uint32_t to_edge, uint8_t tma = 0x10) {
    ContextPtr c = make(GB_MODEL_DMG);
    c->io[TAC] = 0x05;
    c->io[TIMA] = 0xFF;
    c->io[TMA] = tma;
    c->io[IF] = 0;
    c->timer_reload_state = 0;
    c->div_counter = static_cast<uint16_t>(16 - to_edge);
    return c;
}

// The switch is a global that outlives a test. Resetting it on both sides keeps a test that leaves
// early through an ASSERT from changing the path used by the next one.
class TimerSwitches : public ::testing::Test {
protected:
    void SetUp() override { rizu_force_scalar_timer = 0; }
    void TearDown() override { rizu_force_scalar_timer = 0; }
};

}  // namespace

TEST_F(TimerSwitches, OverflowReadsZeroForFourClocksThenReloadsAndInterrupts) {
    auto c = overflow_setup(3);
    gb_timer_tick(c.get(), 2);
    EXPECT_EQ(c->io[TIMA], 0xFF);
    gb_timer_tick(c.get(), 1);  // the falling edge
    EXPECT_EQ(c->io[TIMA], 0x00);
    EXPECT_EQ(c->io[IF] & 0x04, 0);
    gb_timer_tick(c.get(), 3);
    EXPECT_EQ(c->io[TIMA], 0x00);
    EXPECT_EQ(c->io[IF] & 0x04, 0);
    // The fourth clock after the edge: the value of TMA and the interrupt flag must appear
    // together, not one before the other.
    gb_timer_tick(c.get(), 1);
    EXPECT_EQ(c->io[TIMA], 0x10);
    EXPECT_EQ(c->io[IF] & 0x04, 0x04);
}

// Writes k clocks after the reload: TIMA writes are ignored and TMA writes
// reach TIMA for the four clocks of the window, and no longer after it.
TEST_F(TimerSwitches, ReloadWindowLastsFourClocks) {
    // After the reload the divider stands at 20 and the next edge is at 32, so even k = 5 adds no
    // count that could be mistaken for an effect of the write.
    for (uint32_t k = 0; k <= 5; ++k) {
        const bool in_window = k < 4;
        {
            auto c = overflow_setup(1);
            gb_timer_tick(c.get(), 5);  // edge + 4 clocks: reloaded
            ASSERT_EQ(c->io[TIMA], 0x10);
            gb_timer_tick(c.get(), k);
            gb_timer_write_tima(c.get(), 0x55);
            EXPECT_EQ(c->io[TIMA], in_window ? 0x10 : 0x55) << "TIMA write, k=" << k;
        }
        {
            // A new context, because the TIMA write above has already disturbed the first one.
            // Past the window a TMA write still changes TMA, but TIMA keeps the 0x10 it was loaded
            // with.
            auto c = overflow_setup(1);
            gb_timer_tick(c.get(), 5 + k);
            gb_timer_write_tma(c.get(), 0x66);
            EXPECT_EQ(c->io[TMA], 0x66);
            EXPECT_EQ(c->io[TIMA], in_window ? 0x66 : 0x10) << "TMA write, k=" << k;
        }
    }
}

TEST_F(TimerSwitches, TimaWriteDuringCountdownCancelsReloadAndInterrupt) {
    // Covers the edge itself and the three clocks after it, the whole span in which TIMA reads 0
    // and the reload is still to come.
    for (uint32_t j = 0; j < 4; ++j) {
        auto c = overflow_setup(1);
        gb_timer_tick(c.get(), 1 + j);
        ASSERT_EQ(c->io[TIMA], 0x00);
        gb_timer_write_tima(c.get(), 0x55);
        EXPECT_EQ(c->io[TIMA], 0x55);
        // Long enough to pass the moment of the cancelled reload, yet short of the next edge: the
        // divider ends between 26 and 29, below 32, so 0x55 must not have counted up either.
        gb_timer_tick(c.get(), 10);
        EXPECT_EQ(c->io[TIMA], 0x55) << "j=" << j;
        EXPECT_EQ(c->io[IF] & 0x04, 0) << "j=" << j;
        EXPECT_EQ(c->timer_reload_state, 0);
    }
}

TEST_F(TimerSwitches, ThousandClocksOverflowOnceWithAndWithoutScalarTimer) {
    for (int scalar = 0; scalar <= 1; ++scalar) {
        rizu_force_scalar_timer = scalar;
        auto c = make(GB_MODEL_DMG);
        c->io[TAC] = 0x05;
        c->io[TIMA] = 0xF0;
        c->io[TMA] = 0x00;
        c->io[IF] = 0;
        c->div_counter = 0;
        // The overflow comes at clock 256 and the reload at 260, before the next edge at 272, so
        // the delay costs no count. The last edge is at 992.
        gb_timer_tick(c.get(), 1000);
        // 62 edges: 16 to overflow, 46 more counted from TMA 0.
        EXPECT_EQ(c->io[TIMA], 46) << "scalar=" << scalar;
        EXPECT_EQ(c->io[IF] & 0x04, 0x04);
        EXPECT_EQ(c->div_counter, 1000);
        EXPECT_EQ(c->io[DIV], 1000 >> 8);
    }
}

struct DivWriteCase {
    uint16_t div;
    uint8_t tac;
    uint8_t tima_after;
};

// The write clears the whole 16-bit counter, not just the visible upper byte, so whichever bit TAC
// selects falls if it was high. Every row starts with TIMA at 0x20, so 0x21 means one extra count.
// The last row shows that a high bit does nothing while the timer is off.
TEST_F(TimerSwitches, DivWriteIncrementsWhenTheSelectedBitFalls) {
    const DivWriteCase cases[] = {
        {0x0008, 0x05, 0x21},  // bit 3 high: falls to 0
        {0x0007, 0x05, 0x20},
        {0x0200, 0x04, 0x21},  // bit 9
        {0x01FF, 0x04, 0x20},
        {0x0020, 0x06, 0x21},  // bit 5
        {0x001F, 0x06, 0x20},
        {0x0080, 0x07, 0x21},  // bit 7
        {0x0100, 0x07, 0x20},
        {0x0008, 0x01, 0x20},  // timer off
    };
    for (const auto& k : cases) {
        auto c = make(GB_MODEL_DMG);
        c->io[TAC] = k.tac;
        c->io[TIMA] = 0x20;
        c->div_counter = k.div;
        gb_timer_write_div(c.get());
        EXPECT_EQ(c->div_counter, 0);
        EXPECT_EQ(c->io[DIV], 0);
        EXPECT_EQ(c->io[TIMA], k.tima_after) << "div=" << k.div << " tac=" << int(k.tac);
    }
}

// TAC & 3 = 0, 1, 2, 3: TIMA counts every 1024, 16, 64, 256 CPU clocks.
TEST_F(TimerSwitches, ClockSelectGivesThePeriod) {
    // Each period is twice the weight of the divider bit that TAC selects: bits 9, 3, 5 and 7.
    const uint32_t periods[4] = {1024, 16, 64, 256};
    for (uint8_t select = 0; select < 4; ++select) {
        for (bool scalar : {false, true}) {
            auto c = make(GB_MODEL_DMG);
            rizu_force_scalar_timer = scalar ? 1 : 0;
            c->io[TAC] = static_cast<uint8_t>(0x04 | select);
            c->io[TIMA] = 0;
            c->div_counter = 0;
            const uint32_t period = periods[select];
            gb_timer_tick(c.get(), period - 1);
            EXPECT_EQ(c->io[TIMA], 0) << "select " << int(select);
            gb_timer_tick(c.get(), 1);
            EXPECT_EQ(c->io[TIMA], 1) << "select " << int(select);
            // Ends at 101, well below an overflow, so the count can be compared directly without a
            // reload in between.
            gb_timer_tick(c.get(), 100 * period);
            EXPECT_EQ(c->io[TIMA], 101) << "select " << int(select);
            rizu_force_scalar_timer = 0;
        }
    }
}

struct TacWriteCase {
    const char* name;
    uint32_t model;
    uint8_t old_tac, new_tac;
    uint16_t div;
    bool increments;
};

// TIMA counts when the selected bit combined with the enable bit goes from high to low, whether
// through disabling or through choosing a bit that is low. The CGB rows differ only for disabling.
// Switching on also counts if the divider is exactly at a falling edge: 0x0010 does, 0x0011 does
// not. The low-to-low row has the divider at 0 as well but does not count, since the timer was
// already on.
TEST_F(TimerSwitches, TacWriteEdgeRules) {
    const TacWriteCase cases[] = {
        {"dmg switch off while high", GB_MODEL_DMG, 0x05, 0x00, 0x0008, true},
        {"cgb switch off while high", GB_MODEL_CGB, 0x05, 0x00, 0x0008, false},
        {"dmg reselect to a low bit", GB_MODEL_DMG, 0x05, 0x04, 0x0008, true},
        {"cgb reselect to a low bit", GB_MODEL_CGB, 0x05, 0x04, 0x0008, true},
        {"high to high", GB_MODEL_DMG, 0x05, 0x05, 0x0008, false},
        {"low to low", GB_MODEL_DMG, 0x04, 0x05, 0x0000, false},
        {"switch on just after the bit fell", GB_MODEL_DMG, 0x00, 0x05, 0x0010, true},
        {"switch on just after the bit fell, cgb", GB_MODEL_CGB, 0x00, 0x05, 0x0010, true},
        {"switch on a clock later", GB_MODEL_DMG, 0x00, 0x05, 0x0011, false},
        {"switch on while high", GB_MODEL_DMG, 0x00, 0x05, 0x0008, false},
    };
    for (const auto& k : cases) {
        auto c = make(k.model);
        c->io[TAC] = k.old_tac;
        c->io[TIMA] = 0x40;
        c->div_counter = k.div;
        gb_timer_write_tac(c.get(), k.new_tac);
        EXPECT_EQ(c->io[TIMA], k.increments ? 0x41 : 0x40) << k.name;
        EXPECT_EQ(c->io[TAC], k.new_tac) << k.name;  // stored as written
    }
}

// The closed form must give exactly the result of n single clocks, also
// across overflows, long spans and register writes in the reload window.
namespace {

// Includes the hidden divider and reload state as well as the registers, so the two paths cannot
// agree on what is visible while drifting apart inside.
struct TimerState {
    uint16_t div;
    uint8_t reload;
    uint8_t div_io, tima, tma, tac, iflag;
    bool operator==(const TimerState&) const = default;
};

TimerState timer_state(const GBContext* c) {
    // The order of the values must follow the order of the fields, since several share a type and
    // a swap would still compile.
    return {c->div_counter, c->timer_reload_state, c->io[DIV], c->io[TIMA], c->io[TMA], c->io[TAC], c->io[IF]};
}

std::ostream& operator<<(std::ostream& os, const TimerState& s) {
    return os << "div=" << s.div << " reload=" << int(s.reload) << " DIV=" << int(s.div_io)
              << " TIMA=" << int(s.tima) << " TMA=" << int(s.tma) << " TAC=" << int(s.tac) << " IF=" << int(s.iflag);
}

// Either the two timer functions are called directly, or both contexts go through gb_tick and the
// global switch picks the path.
enum class Drive { TimerDirect, TickSingleSpeed, TickDoubleSpeed };

struct RandomCase {
    const char* name;
    Drive drive;
    uint32_t model;
};

class ClosedForm : public ::testing::TestWithParam<RandomCase> {
protected:
    void TearDown() override { rizu_force_scalar_timer = 0; }
};

}  // namespace

TEST_P(ClosedForm, EqualsScalarClocksForRandomSpansAndWrites) {
    const RandomCase& p = GetParam();
    // Fixed seeds, so a failure repeats with the same seed and operation number.
    for (uint32_t seed : {1u, 77u, 4242u}) {
        std::mt19937 rng(seed);
        auto fast = make(p.model);
        auto slow = make(p.model);
        for (GBContext* c : {fast.get(), slow.get()}) {
            // TIMA starts eight counts short of an overflow, so the first one comes early in the
            // run.
            c->io[TAC] = 0x05;
            c->io[TIMA] = 0xF8;
            if (p.drive == Drive::TickDoubleSpeed) c->cgb_double_speed = 1;
        }
        auto tick = [&](uint32_t n) {
            if (p.drive == Drive::TimerDirect) {
                gb_timer_tick(fast.get(), n);
                gb_timer_tick_scalar(slow.get(), n);
            } else {
                // The switch is shared by both contexts, so it has to be changed between the two
                // calls and put back at the end.
                rizu_force_scalar_timer = 0;
                gb_tick(fast.get(), n);
                rizu_force_scalar_timer = 1;
                gb_tick(slow.get(), n);
                rizu_force_scalar_timer = 0;
            }
        };
        int countdown_writes = 0, window_writes = 0;
        uint64_t longest = 0;
        bool write_next = false;
        for (int op = 0; op < 400; ++op) {
            uint32_t r = rng() % 100;
            // Drawn once and used for both contexts, as are all the random values below; drawing
            // separately for each would make them differ for reasons other than the timer.
            const uint8_t v = static_cast<uint8_t>(rng());
            // Maps r to 55..99, the range of the register writes, so that the operation after a
            // planned overflow really is a write.
            if (write_next) r = 55 + r % 45;
            write_next = false;
            if (r < 10 && (fast->io[TAC] & 4)) {
                // Run up to a few clocks past the next overflow, then write.
                static const uint32_t kPeriods[4] = {1024, 16, 64, 256};
                const uint32_t period = kPeriods[fast->io[TAC] & 3];
                gb_timer_write_tima(fast.get(), 0xFF);
                gb_timer_write_tima(slow.get(), 0xFF);
                // The clocks to the next edge plus 0 to 9 more. With the divider at 37 and a
                // period of 16 that is 16 - 5 = 11. Up to 3 extra clocks end in the countdown, 4
                // to 7 in the reload window, 8 and 9 after it.
                tick(period - (fast->div_counter & (period - 1)) + rng() % 10);
                write_next = true;
                ASSERT_EQ(timer_state(fast.get()), timer_state(slow.get())) << "seed " << seed << " op " << op;
                continue;
            }
            // Counted before the write, which may itself end the state. Bit 7 of the reload state
            // marks the reload window; any other non-zero value is the countdown.
            if (r >= 55 && fast->timer_reload_state != 0) {
                ++(fast->timer_reload_state & 0x80 ? window_writes : countdown_writes);
            }
            if (r < 30) {
                tick(rng() % 21);
            } else if (r < 45) {
                tick(rng() % 700);
            } else if (r < 52) {
                tick(rng() % 70000);
            } else if (r < 55) {
                // At least 65536 clocks, so the 16-bit divider goes all the way round at least
                // once within a single call.
                const uint32_t n = 65536 + rng() % 200000;
                longest = std::max<uint64_t>(longest, n);
                tick(n);
            } else if (r < 62) {
                gb_timer_write_div(fast.get());
                gb_timer_write_div(slow.get());
            } else if (r < 72) {
                // Three writes in four leave the timer on with one of the four periods; entirely
                // random values would leave it off half the time and test little.
                const uint8_t tac = (rng() % 4 == 0) ? v : static_cast<uint8_t>(0x04 | (v & 3));
                gb_timer_write_tac(fast.get(), tac);
                gb_timer_write_tac(slow.get(), tac);
            } else if (r < 87) {
                // Mostly values from 0xF0 up, which overflow within 16 counts.
                const uint8_t tima = (rng() % 3 == 0) ? v : static_cast<uint8_t>(0xF0 | (v & 0x0F));
                gb_timer_write_tima(fast.get(), tima);
                gb_timer_write_tima(slow.get(), tima);
            } else if (r < 95) {
                gb_timer_write_tma(fast.get(), v);
                gb_timer_write_tma(slow.get(), v);
            } else {
                // Writes the flags directly so that the timer's bit is cleared now and then. Once
                // set it would otherwise stay set, and a later missed interrupt would go
                // unnoticed.
                fast->io[IF] = v & 0x1F;
                slow->io[IF] = v & 0x1F;
            }
            ASSERT_EQ(timer_state(fast.get()), timer_state(slow.get())) << "seed " << seed << " op " << op;
        }
        // The comparison would also pass if the random run never reached the difficult states.
        // These checks make sure that each seed did.
        EXPECT_GT(countdown_writes, 0) << "no write landed in an overflow countdown";
        EXPECT_GT(window_writes, 0) << "no write landed in a reload window";
        EXPECT_GT(longest, 65536u);
    }
}

// Double speed is paired only with the CGB model, the one that has it. The names become part of
// the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Timer, ClosedForm,
                         ::testing::Values(RandomCase{"direct_dmg", Drive::TimerDirect, GB_MODEL_DMG},
                                           RandomCase{"direct_cgb", Drive::TimerDirect, GB_MODEL_CGB},
                                           RandomCase{"tick_single_dmg", Drive::TickSingleSpeed, GB_MODEL_DMG},
                                           RandomCase{"tick_single_cgb", Drive::TickSingleSpeed, GB_MODEL_CGB},
                                           RandomCase{"tick_double_cgb", Drive::TickDoubleSpeed, GB_MODEL_CGB}),
                         [](const ::testing::TestParamInfo<RandomCase>& i) { return std::string(i.param.name); });
