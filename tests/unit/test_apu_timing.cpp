// Time in the sound unit: frame-sequencer clocks from the divider in both
// speeds, DIV writes, sample points at 4,194,304 / 44,100, and the deferred
// span giving exactly what stepping every tick gives.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "test_apu_machine.h"

namespace {

using namespace apu_test;

class ApuTiming : public ::testing::Test {
protected:
    void TearDown() override { rizu_force_eager_audio = 0; }
};

// Sequencer clocks since power-on (step 7), modulo 8, with the deferred span handed over.
uint32_t fs_clocks_since_power_on(GBContext* c) {
    rizu_audio_sync(c);
    return (c->apu->frame_seq_step + 1) & 7;
}

TEST_F(ApuTiming, FrameSequencerClocksOnTheFallingDividerBit) {
    struct Case {
        uint8_t double_speed;
        uint16_t divider;
        uint32_t clocks;
        uint32_t sequencer_clocks;
    };
    const Case cases[] = {
        {0, 0x0000, 0x1FFF, 0},     {0, 0x0000, 0x2000, 1},     {0, 0x0000, 0x6000, 3},
        {0, 0x1FFF, 1, 1},          {0, 0x0FFF, 1, 0},          {0, 0xFFFF, 1, 1},
        {0, 0x1000, 0x1000, 1},     {0, 0x0000, 0xE005, 7},     {0, 0x3000, 0x2000, 1},
        {1, 0x0000, 0x2000, 0},     {1, 0x0000, 0x3FFF, 0},     {1, 0x0000, 0x4000, 1},
        {1, 0x0000, 0xC000, 3},     {1, 0x3FFF, 1, 1},          {1, 0x1FFF, 1, 0},
        {1, 0xFFFF, 1, 1},          {1, 0x0000, 0x1C000, 7},
    };
    for (const Case& k : cases) {
        auto c = machine(GB_MODEL_CGB);
        power_cycle(c.get());
        c->cgb_double_speed = k.double_speed;
        c->div_counter = k.divider;
        run(c.get(), k.clocks);
        EXPECT_EQ(fs_clocks_since_power_on(c.get()), k.sequencer_clocks)
            << (k.double_speed ? "double" : "single") << std::hex << " from " << k.divider << " for " << k.clocks;
        EXPECT_EQ(c->apu->apu_cycles, k.double_speed ? k.clocks / 2 : k.clocks);
    }
}

// Channel 1 with length 1 ends at the first sequencer clock; its timer tells
// whether a cycle was stepped before that clock.
TEST_F(ApuTiming, SequencerActsBeforeTheCycleOfTheEdge) {
    struct Case {
        uint16_t divider;
        uint32_t timer_after;  // cycles channel 1 ran
    };
    const Case cases[] = {{0x1FFF, 0}, {0x1FFE, 1}, {0x1FF0, 15}};
    for (const Case& k : cases) {
        auto c = machine();
        power_cycle(c.get());
        wr(c.get(), 0xFF12, 0xF0);
        wr(c.get(), 0xFF11, 0x3F);
        wr(c.get(), 0xFF14, 0xC0);
        c->div_counter = k.divider;
        run(c.get(), 0x2000 - k.divider + 1);
        EXPECT_FALSE(channel_on(c.get(), 1));
        EXPECT_EQ(c->apu->ch1_freq_timer, k.timer_after) << std::hex << k.divider;
        EXPECT_EQ(c->apu->apu_cycles, 0x2000u - k.divider + 1);
    }
}

// The CPU-speed probe of interrupt_time: length 1 lasts one sequencer period,
// 8,192 CPU clocks at single speed and 16,384 in double speed.
TEST_F(ApuTiming, LengthOneLastsOneSequencerPeriodInEachSpeed) {
    for (uint8_t ds : {0, 1}) {
        for (int eager : {0, 1}) {
            const uint32_t period = ds ? 16384 : 8192;
            auto c = machine(GB_MODEL_CGB);
            rizu_force_eager_audio = eager;
            c->io[GB_IO_IE] = 0;
            c->cgb_double_speed = ds;
            c->div_counter = 0;
            power_cycle(c.get());
            wr(c.get(), 0xFF12, 0x08);
            wr(c.get(), 0xFF11, 0x3F);
            wr(c.get(), 0xFF14, 0xC0);
            for (uint32_t i = 0; i < (period - 4) / 4; ++i) gb_tick(c.get(), 4);
            gb_tick(c.get(), 3);
            EXPECT_TRUE(channel_on(c.get(), 1)) << "speed " << int(ds) << " eager " << eager;
            gb_tick(c.get(), 1);  // the clock that takes the divider to the edge
            EXPECT_FALSE(channel_on(c.get(), 1)) << "speed " << int(ds) << " eager " << eager;
            EXPECT_EQ(c->div_counter, period);
        }
    }
}

TEST_F(ApuTiming, DivWriteClocksTheSequencerWhenTheWatchedBitFalls) {
    struct Case {
        uint8_t double_speed;
        uint16_t divider;
        bool clocks;
    };
    const Case cases[] = {{0, 0x1234, true},  {0, 0x0FFF, false}, {0, 0xF000, true}, {0, 0x2000, false},
                          {1, 0x2234, true},  {1, 0x1234, false}, {1, 0xE000, true}, {1, 0x4000, false}};
    for (const Case& k : cases) {
        auto c = machine(GB_MODEL_CGB);
        power_cycle(c.get());
        c->cgb_double_speed = k.double_speed;
        c->div_counter = k.divider;
        wr(c.get(), 0xFF04, 0x55);
        EXPECT_EQ(c->div_counter, 0);
        EXPECT_EQ(fs_clocks_since_power_on(c.get()), k.clocks ? 1u : 0u) << std::hex << k.divider;
        // The next natural edge is a whole period after the write.
        const uint32_t period = k.double_speed ? 0x4000 : 0x2000;
        for (uint32_t i = 0; i < (period - 4) / 4; ++i) gb_tick(c.get(), 4);
        gb_tick(c.get(), 3);
        EXPECT_EQ(fs_clocks_since_power_on(c.get()), k.clocks ? 1u : 0u) << std::hex << k.divider;
        gb_tick(c.get(), 1);
        EXPECT_EQ(fs_clocks_since_power_on(c.get()), k.clocks ? 2u : 1u) << std::hex << k.divider;
    }
    // Powered off, nothing clocks.
    auto c = machine();
    wr(c.get(), 0xFF26, 0x00);
    c->div_counter = 0x1000;
    wr(c.get(), 0xFF04, 0);
    EXPECT_EQ(c->apu->frame_seq_step, 7u);
}

TEST_F(ApuTiming, SamplePoints) {
    auto c = machine();
    power_cycle(c.get());
    EXPECT_EQ(gb_audio_cycles_until_sample(c->apu), 96u);
    run(c.get(), 95);
    EXPECT_TRUE(samples(c.get()).empty());
    EXPECT_EQ(c->apu->sample_phase, 95u * 44100);
    run(c.get(), 1);
    EXPECT_EQ(samples(c.get()).size(), 1u);
    EXPECT_EQ(c->apu->sample_phase, 39296u);
    // The answer is always exact: one cycle less gives no sample, the answer
    // gives one. A whole second passes every phase a sample can leave behind.
    for (int i = 1; i < 44100; ++i) {
        const size_t before = samples(c.get()).size();
        const uint32_t until = gb_audio_cycles_until_sample(c->apu);
        ASSERT_TRUE(until == 95 || until == 96) << until;
        run(c.get(), until - 1);
        ASSERT_EQ(samples(c.get()).size(), before) << i;
        run(c.get(), 1);
        ASSERT_EQ(samples(c.get()).size(), before + 1) << i;
    }
    EXPECT_EQ(c->apu->sample_phase, 0u);
    EXPECT_EQ(c->apu->apu_cycles, 4194304u);
    // A phase past the point (only from a loaded record) gives the next cycle.
    c->apu->sample_phase = 4200000;
    EXPECT_EQ(gb_audio_cycles_until_sample(c->apu), 1u);
    const size_t before = samples(c.get()).size();
    run(c.get(), 1);
    EXPECT_EQ(samples(c.get()).size(), before + 1);
    EXPECT_EQ(c->apu->sample_phase, 4200000u + 44100 - 4194304);
}

// Sample k is due k / 44,100 s after power-on and comes at the first cycle at
// or past that point, however long the span that reaches it. (The divider
// starts off the sample grid: from 0, sample 11,025 would fall on a
// sequencer edge, which splits the span there anyway.)
TEST_F(ApuTiming, EverySampleComesAtTheFirstCycleAtOrPastItsPoint) {
    static std::vector<uint32_t> at;
    for (uint32_t piece : {4194304u, 1000u}) {
        auto c = machine();
        power_cycle(c.get());
        GBPlatformCallbacks callbacks{};
        callbacks.audio_sample = [](GBContext* ctx, int16_t, int16_t) { at.push_back(ctx->apu->apu_cycles); };
        gb_set_platform_callbacks(c.get(), &callbacks);
        c->div_counter = 0x0777;
        at.clear();
        for (uint32_t done = 0; done < 4194304; done += piece) run(c.get(), std::min(piece, 4194304 - done));
        ASSERT_EQ(at.size(), 44100u) << piece;
        for (uint64_t k = 1; k <= at.size(); ++k)
            ASSERT_EQ(at[k - 1], (k * 4194304 + 44099) / 44100) << "sample " << k << ", pieces of " << piece;
    }
}

TEST_F(ApuTiming, ExactlyOneSecondOfSamplesPerSecondOfCycles) {
    struct Case {
        uint8_t double_speed;
        uint32_t clocks;
        uint32_t chunk;
    };
    const Case cases[] = {{0, 4194304, 4194304}, {0, 4194304, 4}, {1, 8388608, 8388608}, {1, 8388608, 7}};
    for (const Case& k : cases) {
        auto c = machine(GB_MODEL_CGB);
        power_cycle(c.get());
        c->cgb_double_speed = k.double_speed;
        for (uint32_t done = 0; done < k.clocks;) {
            const uint32_t n = std::min(k.chunk, k.clocks - done);
            run(c.get(), n);
            done += n;
        }
        EXPECT_EQ(samples(c.get()).size(), 44100u) << int(k.double_speed) << " chunk " << k.chunk;
        EXPECT_EQ(c->apu->sample_phase, 0u);
        EXPECT_EQ(c->apu->apu_cycles, 4194304u);
        EXPECT_EQ(fs_clocks_since_power_on(c.get()), 512u & 7);
    }
}

TEST_F(ApuTiming, PoweredOffDropsTheCycles) {
    auto c = machine();
    wr(c.get(), 0xFF26, 0x00);
    run(c.get(), 1000000);
    EXPECT_TRUE(samples(c.get()).empty());
    EXPECT_EQ(c->apu->apu_cycles, 0u);
    EXPECT_EQ(c->apu->frame_seq_step, 7u);
    // gb_tick opens no span for it either.
    gb_tick(c.get(), 4);
    EXPECT_EQ(c->audio_pending_cycles, 0u);
    wr(c.get(), 0xFF26, 0x80);
    EXPECT_EQ(c->apu->sample_phase, 0u);
    EXPECT_EQ(c->apu->frame_seq_step, 7u);
}

// One span stepped at once or in pieces, each piece starting with its own
// divider and parity, leaves the same record and the same samples.
TEST_F(ApuTiming, SplittingASpanChangesNothing) {
    for (uint8_t ds : {0, 1}) {
        for (uint8_t odd : {0, 1}) {
            auto whole = machine(GB_MODEL_CGB), pieces = machine(GB_MODEL_CGB);
            for (GBContext* c : {whole.get(), pieces.get()}) {
                wr(c, 0xFF11, 0x80);
                wr(c, 0xFF12, 0xF1);
                wr(c, 0xFF10, 0x24);
                wr(c, 0xFF14, 0xC3);
                wr(c, 0xFF21, 0xA2);
                wr(c, 0xFF22, 0x21);
                wr(c, 0xFF23, 0x80);
                wr(c, 0xFF1A, 0x80);
                wr(c, 0xFF1E, 0x86);
                c->div_counter = 0x1F37;
            }
            const uint32_t total = 300000;
            gb_audio_step_timed(whole.get(), 0x1F37, total, ds, odd);
            std::mt19937 rng(ds * 2 + odd);
            uint32_t d = 0x1F37, o = odd, done = 0;
            while (done < total) {
                const uint32_t n = std::min<uint32_t>(total - done, 1 + rng() % 300);
                gb_audio_step_timed(pieces.get(), static_cast<uint16_t>(d), n, ds, static_cast<uint8_t>(o));
                d += n;
                if (ds) o = (o + n) & 1;
                done += n;
            }
            EXPECT_EQ(memcmp(whole->apu, pieces->apu, sizeof(GBAudio)), 0)
                << "speed " << int(ds) << " odd " << int(odd);
            EXPECT_EQ(samples(whole.get()), samples(pieces.get())) << "speed " << int(ds) << " odd " << int(odd);
            EXPECT_GT(samples(whole.get()).size(), 1000u);
        }
    }
}

// A session of ticks, register writes, DIV writes, speed switches and power
// changes; gives what the CPU read back.
std::vector<uint8_t> session(GBContext* c, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> reads;
    const uint16_t triggers[] = {0xFF14, 0xFF19, 0xFF1E, 0xFF23};
    for (int i = 0; i < 300000; ++i) {
        const uint32_t r = rng() % 10000;
        if (r < 12) {
            // A random channel set-up with a trigger.
            const int ch = static_cast<int>(rng() % 4);
            const uint16_t base = static_cast<uint16_t>(0xFF10 + ch * 5);
            for (uint16_t a = base; a < base + 4; ++a) wr(c, a, static_cast<uint8_t>(rng() | (a == 0xFF1A ? 0x80 : 0)));
            wr(c, triggers[ch], static_cast<uint8_t>(0x80 | (rng() & 0x47)));
        } else if (r < 14) {
            wr(c, 0xFF04, 0);
        } else if (r < 15 && c->config.model == GB_MODEL_CGB) {
            c->io[0x4D] |= 1;
            gb_stop(c);
        } else if (r < 16) {
            wr(c, 0xFF26, 0x00);
            for (int k = 0; k < 50; ++k) gb_tick(c, 4);
            wr(c, 0xFF26, 0x80);
            wr(c, 0xFF25, 0xFF);
            wr(c, 0xFF24, static_cast<uint8_t>(rng()));
        } else if (r < 40) {
            reads.push_back(rd(c, 0xFF26));
            if (c->config.model == GB_MODEL_CGB) reads.push_back(rd(c, 0xFF76)), reads.push_back(rd(c, 0xFF77));
        } else {
            static const uint32_t kTicks[] = {4, 4, 4, 8, 8, 12, 16, 20, 24, 1, 2, 3, 5};
            const uint32_t n = kTicks[rng() % (c->cgb_double_speed ? 13 : 9)];
            gb_tick(c, n);
        }
    }
    rizu_audio_sync(c);
    return reads;
}

TEST_F(ApuTiming, DeferredAndEagerGiveTheSameSamples) {
    for (uint32_t model : {GB_MODEL_DMG, GB_MODEL_CGB}) {
        auto deferred = machine(model), eager = machine(model);
        for (GBContext* c : {deferred.get(), eager.get()}) {
            c->io[GB_IO_IE] = 0;  // no interrupts
            wr(c, 0xFF25, 0xFF);
        }
        rizu_force_eager_audio = 0;
        const auto reads_deferred = session(deferred.get(), 99);
        rizu_force_eager_audio = 1;
        const auto reads_eager = session(eager.get(), 99);
        rizu_force_eager_audio = 0;
        EXPECT_EQ(reads_deferred, reads_eager);
        EXPECT_EQ(samples(deferred.get()), samples(eager.get()));
        EXPECT_EQ(memcmp(deferred->apu, eager->apu, sizeof(GBAudio)), 0);
        EXPECT_GT(samples(deferred.get()).size(), 10000u);
        size_t nonzero = 0;
        for (const Sample& s : samples(deferred.get())) nonzero += s.first != 0 || s.second != 0;
        EXPECT_GT(nonzero, 1000u) << "the session should make sound";
    }
}

}  // namespace
