// The four channels: DAC and trigger rules, length counters, the channel-1
// sweep, envelopes, duty and wave positions, the noise LFSR, PCM12/PCM34.
#include <gtest/gtest.h>

#include "apu/apu_internal.h"
#include "test_apu_machine.h"

namespace {

using namespace apu_test;

void fs_clocks(GBContext* c, int n) {
    for (int i = 0; i < n; ++i) audio_clock_frame_sequencer(c->apu);
}

struct Channel {
    int number;
    uint16_t length_reg;   // NRx1
    uint16_t dac_reg;      // NRx2 (NR30 for channel 3)
    uint16_t trigger_reg;  // NRx4
    uint8_t dac_on;        // a DAC value that lets a trigger enable the channel
    int full_length;
};

const Channel kChannels[] = {
    {1, 0xFF11, 0xFF12, 0xFF14, 0xF0, 64},
    {2, 0xFF16, 0xFF17, 0xFF19, 0xF0, 64},
    {3, 0xFF1B, 0xFF1A, 0xFF1E, 0x80, 256},
    {4, 0xFF20, 0xFF21, 0xFF23, 0xF0, 64},
};

int32_t length_of(const GBAudio* a, int channel) {
    switch (channel) {
        case 1: return a->ch1_length;
        case 2: return a->ch2_length;
        case 3: return a->ch3_length;
        default: return a->ch4_length;
    }
}

TEST(ApuChannels, DacRuleDecidesWhetherATriggerStartsAndSwitchesOff) {
    struct Dac {
        uint8_t value;
        bool starts;
    };
    for (const Channel& ch : kChannels) {
        const bool wave = ch.number == 3;
        const Dac cases[] = {{0x00, false}, {0x07, false}, {0x08, !wave}, {0x7F, !wave}, {0x80, true}, {0xF0, true}};
        for (const Dac& d : cases) {
            auto c = machine();
            wr(c.get(), ch.dac_reg, d.value);
            wr(c.get(), ch.trigger_reg, 0x80);
            EXPECT_EQ(channel_on(c.get(), ch.number), d.starts) << "channel " << ch.number << " dac " << int(d.value);
        }
        // A DAC write that turns it off stops a playing channel at once.
        auto c = machine();
        wr(c.get(), ch.dac_reg, ch.dac_on);
        wr(c.get(), ch.trigger_reg, 0x80);
        ASSERT_TRUE(channel_on(c.get(), ch.number));
        wr(c.get(), ch.dac_reg, wave ? 0x7F : 0x07);
        EXPECT_FALSE(channel_on(c.get(), ch.number)) << "channel " << ch.number;
    }
}

TEST(ApuChannels, LengthLoadTriggerAndCountdown) {
    for (const Channel& ch : kChannels) {
        SCOPED_TRACE(ch.number);
        auto c = machine();
        power_cycle(c.get());
        const GBAudio* a = c->apu;
        // Loads: 64 - n (256 - n for channel 3), n from bits 0-5 only on
        // channels 1, 2 and 4; a zero length becomes full at trigger.
        wr(c.get(), ch.length_reg, 0xFF);
        EXPECT_EQ(length_of(a, ch.number), 1);
        wr(c.get(), ch.length_reg, 0x00);
        EXPECT_EQ(length_of(a, ch.number), ch.full_length);
        wr(c.get(), ch.dac_reg, ch.dac_on);

        // Length 3, enabled: lengths clock on steps 0, 2 and 4, so the fifth
        // sequencer clock after power-on ends the channel.
        wr(c.get(), ch.length_reg, static_cast<uint8_t>(ch.full_length - 3));
        wr(c.get(), ch.trigger_reg, 0xC0);
        fs_clocks(c.get(), 4);
        EXPECT_TRUE(channel_on(c.get(), ch.number));
        EXPECT_EQ(length_of(a, ch.number), 1);
        fs_clocks(c.get(), 1);
        EXPECT_FALSE(channel_on(c.get(), ch.number));
        EXPECT_EQ(length_of(a, ch.number), 0);
        // The expired length becomes full at the next trigger.
        wr(c.get(), ch.trigger_reg, 0x80);
        EXPECT_EQ(length_of(a, ch.number), ch.full_length);
        EXPECT_TRUE(channel_on(c.get(), ch.number));
        // Without the enable bit the counter stands still.
        fs_clocks(c.get(), 2 * ch.full_length + 2);
        EXPECT_TRUE(channel_on(c.get(), ch.number));
        EXPECT_EQ(length_of(a, ch.number), ch.full_length);
    }
}

void trigger_ch1(GBContext* c, uint8_t nr10, uint16_t freq) {
    wr(c, 0xFF10, nr10);
    wr(c, 0xFF12, 0xF0);
    wr(c, 0xFF13, static_cast<uint8_t>(freq));
    // Bits 3-5 do nothing but are stored; a sweep update keeps them.
    wr(c, 0xFF14, static_cast<uint8_t>(0xB8 | (freq >> 8)));
}

TEST(ApuChannels, SweepCheckAtTrigger) {
    struct Case {
        uint8_t nr10;
        uint16_t freq;
        bool on;
    };
    const Case cases[] = {
        {0x11, 0x7FF, false},  // increase, shift 1: 0x7FF + 0x3FF overflows
        {0x19, 0x7FF, true},   // decrease
        {0x10, 0x7FF, true},   // shift 0: no calculation
        {0x01, 0x555, true},   // 0x555 + 0x2AA = 0x7FF: only above 2047 overflows
        {0x01, 0x556, false},  // 0x556 + 0x2AB = 0x801
        {0x02, 0x666, true},   // 0x666 + 0x199 = 0x7FF
        {0x02, 0x667, false},
    };
    for (const Case& k : cases) {
        auto c = machine();
        trigger_ch1(c.get(), k.nr10, k.freq);
        EXPECT_EQ(channel_on(c.get(), 1), k.on) << std::hex << "nr10 " << int(k.nr10) << " freq " << k.freq;
        EXPECT_EQ(c->apu->ch1_sweep_shadow, k.freq);
    }
}

TEST(ApuChannels, SweepClocks) {
    struct Case {
        const char* name;
        uint8_t nr10;
        uint16_t freq;
        uint8_t nr10_after;   // written after the trigger
        int sweeps;           // sweep clocks given (steps 2 and 6)
        uint16_t freq_after;  // NR13/NR14 and the shadow
        bool on_after;
        uint8_t nr12_after = 0xF0;  // 0x00 switches the channel off after the trigger
    };
    const Case cases[] = {
        {"period 2 up: one update after two clocks", 0x21, 0x100, 0x21, 2, 0x180, true},
        {"period 2 up: nothing after one clock", 0x21, 0x100, 0x21, 1, 0x100, true},
        {"period 1 down", 0x19, 0x100, 0x19, 3, 0x100 - 0x80 - 0x40 - 0x20, true},
        {"second calculation overflows: stored, then off", 0x11, 0x554, 0x11, 1, 0x7FE, false},
        {"second calculation gives exactly 2048: stored, then off", 0x13, 0x653, 0x13, 1, 0x71D, false},
        {"second calculation gives 2047: plays on", 0x13, 0x652, 0x13, 1, 0x71C, true},
        {"first calculation gives exactly 2047: stored, then off", 0x11, 0x555, 0x11, 1, 0x7FF, false},
        {"first calculation overflows: not stored", 0x19, 0x600, 0x11, 1, 0x600, false},
        {"period 0: never updates", 0x01, 0x100, 0x01, 6, 0x100, true},
        {"period 0: never updates, also when its timer of 8 runs out", 0x01, 0x100, 0x01, 17, 0x100, true},
        {"channel switched off: no sweep", 0x21, 0x100, 0x21, 4, 0x100, false, 0x00},
        {"shift 0: never updates", 0x10, 0x7FF, 0x10, 6, 0x7FF, true},
        // A shift alone arms the sweep at the trigger; its timer starts at 8.
        {"period 0 and a shift at the trigger, period set later", 0x01, 0x100, 0x11, 8, 0x180, true},
        {"period 0 and a shift at the trigger, one clock short", 0x01, 0x100, 0x11, 7, 0x100, true},
        {"period and shift 0 at the trigger: no sweep until the next", 0x00, 0x100, 0x11, 16, 0x100, true},
    };
    for (const Case& k : cases) {
        auto c = machine();
        power_cycle(c.get());
        trigger_ch1(c.get(), k.nr10, k.freq);
        ASSERT_TRUE(channel_on(c.get(), 1)) << k.name;
        wr(c.get(), 0xFF10, k.nr10_after);
        wr(c.get(), 0xFF12, k.nr12_after);
        // Sweeps on steps 2 and 6: the third and seventh clocks after power-on.
        int given = 0;
        while (given < k.sweeps) {
            const uint32_t before = c->apu->frame_seq_step;
            fs_clocks(c.get(), 1);
            if (before == 1 || before == 5) ++given;
        }
        const GBAudio* a = c->apu;
        EXPECT_EQ(channel_on(c.get(), 1), k.on_after) << k.name;
        EXPECT_EQ(a->ch1_sweep_shadow, k.freq_after) << k.name;
        EXPECT_EQ((a->nr14 & 7) << 8 | a->nr13, k.freq_after) << k.name;
        EXPECT_EQ(a->nr14 & 0xF8, 0xB8) << k.name;  // the other NR14 bits stay
    }
}

// From power-on (step 7) each sequencer clock moves to the next step: lengths
// clock on steps 0, 2, 4 and 6, the sweep on 2 and 6, envelopes on 7.
TEST(ApuChannels, EachSequencerStepClocksItsUnits) {
    struct Step {
        bool length, sweep, envelope;
    };
    const Step kSteps[8] = {{true, false, false}, {false, false, false}, {true, true, false},
                            {false, false, false}, {true, false, false}, {false, false, false},
                            {true, true, false},  {false, false, true}};
    auto c = machine();
    power_cycle(c.get());
    wr(c.get(), 0xFF10, 0x11);  // sweep period 1, up, shift 1
    wr(c.get(), 0xFF11, 0x00);  // length 64
    wr(c.get(), 0xFF12, 0xF1);  // volume 15, down every envelope clock
    wr(c.get(), 0xFF13, 0x10);
    wr(c.get(), 0xFF14, 0xC0);
    const GBAudio* a = c->apu;
    for (int clock = 0; clock < 16; ++clock) {
        const int32_t length = a->ch1_length, volume = a->ch1_volume;
        const uint16_t shadow = a->ch1_sweep_shadow;
        fs_clocks(c.get(), 1);
        const Step& want = kSteps[clock & 7];
        EXPECT_EQ(a->ch1_length != length, want.length) << "step " << (clock & 7);
        EXPECT_EQ(a->ch1_sweep_shadow != shadow, want.sweep) << "step " << (clock & 7);
        EXPECT_EQ(a->ch1_volume != volume, want.envelope) << "step " << (clock & 7);
    }
    EXPECT_TRUE(channel_on(c.get(), 1));
}

TEST(ApuChannels, Envelopes) {
    struct Case {
        uint8_t nrx2;
        int clocks;  // envelope clocks (step 7)
        int32_t volume;
        uint8_t later = 0;  // NRx2 written after those clocks, without a trigger
        int later_clocks = 0;
    };
    const Case cases[] = {
        {0xF1, 1, 14}, {0xF1, 15, 0}, {0xF1, 20, 0},   // down every clock, stops at 0
        {0x0B, 2, 0},  {0x0B, 3, 1},  {0x0B, 60, 15},  // up every third clock, stops at 15
        {0xF8, 30, 15}, {0x70, 30, 7},                 // period 0: never changes
        // Period 0 keeps the timer counting from 8, so a period written later
        // acts when that count runs out.
        {0xF0, 8, 14, 0xF1, 8}, {0xF0, 8, 13, 0xF1, 9}, {0xF0, 8, 15, 0xF1, 7}, {0xF0, 12, 14, 0xF1, 4},
    };
    const uint16_t regs[3][2] = {{0xFF12, 0xFF14}, {0xFF17, 0xFF19}, {0xFF21, 0xFF23}};
    for (const Case& k : cases) {
        for (const auto& r : regs) {
            auto c = machine();
            power_cycle(c.get());
            wr(c.get(), r[0], k.nrx2);
            wr(c.get(), r[1], 0x80);
            fs_clocks(c.get(), 8 * k.clocks);  // from step 7 every eighth clock is an envelope clock
            if (k.later) {
                wr(c.get(), r[0], k.later);
                fs_clocks(c.get(), 8 * k.later_clocks);
            }
            const GBAudio* a = c->apu;
            const int32_t vol = r[0] == 0xFF12 ? a->ch1_volume : r[0] == 0xFF17 ? a->ch2_volume : a->ch4_volume;
            EXPECT_EQ(vol, k.volume) << std::hex << r[0] << " <= " << int(k.nrx2) << std::dec << ", " << k.clocks
                                     << " then " << std::hex << int(k.later) << std::dec << ", " << k.later_clocks;
        }
    }
}

TEST(ApuChannels, SquareDutyPatternsThroughPcm12) {
    const uint8_t patterns[4][8] = {
        {0, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 0}};
    for (int duty = 0; duty < 4; ++duty) {
        auto c = machine(GB_MODEL_CGB);
        power_cycle(c.get());
        wr(c.get(), 0xFF11, static_cast<uint8_t>(duty << 6));
        wr(c.get(), 0xFF12, 0xA0);
        wr(c.get(), 0xFF13, 0x00);
        wr(c.get(), 0xFF14, 0x87);  // period (2048 - 0x700) * 4 = 1,024 cycles
        wr(c.get(), 0xFF16, static_cast<uint8_t>((3 - duty) << 6));
        wr(c.get(), 0xFF17, 0x50);
        wr(c.get(), 0xFF18, 0x00);
        wr(c.get(), 0xFF19, 0x87);
        for (int step = 0; step < 16; ++step) {
            const uint8_t pcm = rd(c.get(), 0xFF76);
            EXPECT_EQ(pcm & 0xF, patterns[duty][step & 7] ? 0xA : 0) << "duty " << duty << " step " << step;
            EXPECT_EQ(pcm >> 4, patterns[3 - duty][step & 7] ? 0x5 : 0) << "duty " << 3 - duty << " step " << step;
            run(c.get(), 1024);
        }
    }
}

TEST(ApuChannels, SweepWriteChangesTheSquarePeriodAtOnce) {
    auto c = machine();
    power_cycle(c.get());
    trigger_ch1(c.get(), 0x14, 0x700);  // period 1,024; the first sweep makes 0x770: period 576
    run(c.get(), 1000);
    EXPECT_EQ(c->apu->ch1_duty_pos, 0u);
    EXPECT_EQ(c->apu->ch1_freq_timer, 1000u);
    fs_clocks(c.get(), 3);  // steps 0, 1, 2: one sweep
    ASSERT_EQ(c->apu->ch1_sweep_shadow, 0x770);
    run(c.get(), 100);  // 1,100 cycles in the timer: one period of 576
    EXPECT_EQ(c->apu->ch1_duty_pos, 1u);
    EXPECT_EQ(c->apu->ch1_freq_timer, 524u);
}

TEST(ApuChannels, WaveSampleAndShiftThroughPcm34) {
    struct Case {
        uint8_t nr32;
        uint8_t first, second;  // samples 0 and 1 of byte 0xC8
    };
    const Case cases[] = {{0x00, 0, 0}, {0x20, 12, 8}, {0x40, 6, 4}, {0x60, 3, 2}, {0x9F, 0, 0}, {0xBF, 12, 8}};
    for (const Case& k : cases) {
        auto c = machine(GB_MODEL_CGB);
        wr(c.get(), 0xFF30, 0xC8);
        wr(c.get(), 0xFF1A, 0x80);
        wr(c.get(), 0xFF1C, k.nr32);
        wr(c.get(), 0xFF1D, 0x00);
        wr(c.get(), 0xFF1E, 0x84);  // period (2048 - 0x400) * 2 = 2,048 cycles
        EXPECT_EQ(rd(c.get(), 0xFF77), k.first) << std::hex << int(k.nr32);
        run(c.get(), 2048);
        EXPECT_EQ(rd(c.get(), 0xFF77), k.second) << std::hex << int(k.nr32);
        run(c.get(), 2048 * 31);  // around to sample 0
        EXPECT_EQ(c->apu->ch3_wave_pos, 0u);
        wr(c.get(), 0xFF1A, 0x00);
        EXPECT_EQ(rd(c.get(), 0xFF77), 0);
    }
}

TEST(ApuChannels, NoisePeriods) {
    struct Case {
        uint8_t nr43;
        uint32_t period;
    };
    const Case cases[] = {{0x00, 8}, {0x01, 16}, {0x07, 112}, {0x10, 16}, {0x35, 640}, {0xF7, 112u << 15},
                          {0x08, 8}};
    for (const Case& k : cases) EXPECT_EQ(apu_noise_period(k.nr43), k.period) << std::hex << int(k.nr43);

    // The LFSR steps once per whole period; the remainder stays in the timer.
    auto c = machine();
    wr(c.get(), 0xFF21, 0xF0);
    wr(c.get(), 0xFF22, 0x35);
    wr(c.get(), 0xFF23, 0x80);
    run(c.get(), 639);
    EXPECT_EQ(c->apu->ch4_lfsr, 0x7FFF);
    run(c.get(), 1);
    EXPECT_EQ(c->apu->ch4_lfsr, 0x3FFF);
    run(c.get(), 640 * 2 + 5);
    EXPECT_EQ(c->apu->ch4_lfsr, 0x0FFF);
    EXPECT_EQ(c->apu->ch4_freq_timer, 5u);
}

// A save state may carry any noise timer. A channel never keeps more than the
// longest period (divisor 112 shifted by 15) less one, whatever NR43 held; a
// larger loaded value counts as that, so the first step after the load takes
// at most 458,752 LFSR steps at period 8, not 536 million.
TEST(ApuChannels, NoiseTimerOfALoadedStateIsBoundedAtUse) {
    constexpr uint32_t kLongest = (112u << 15) - 1;
    const struct {
        uint32_t loaded, counts_as;
    } cases[] = {{0xFFFFFF00u, kLongest}, {kLongest + 1, kLongest}, {kLongest, kLongest}, {5, 5}};
    for (const auto& k : cases) {
        auto c = machine();
        wr(c.get(), 0xFF21, 0xF0);
        wr(c.get(), 0xFF22, 0x00);  // period 8, 15-bit LFSR
        wr(c.get(), 0xFF23, 0x80);
        GBAudio record = *c->apu;
        record.ch4_freq_timer = k.loaded;
        ASSERT_TRUE(gb_audio_load_state(c->apu, &record, sizeof record));
        apu_step_channels(c->apu, 20);

        uint16_t lfsr = 0x7FFF;  // the trigger value, stepped as the channel does
        for (uint32_t n = (k.counts_as + 20) / 8; n != 0; --n)
            lfsr = static_cast<uint16_t>((lfsr >> 1) | (((lfsr ^ (lfsr >> 1)) & 1) << 14));
        EXPECT_EQ(c->apu->ch4_lfsr, lfsr) << std::hex << k.loaded;
        EXPECT_EQ(c->apu->ch4_freq_timer, (k.counts_as + 20) % 8) << std::hex << k.loaded;
    }
}

TEST(ApuChannels, LfsrSequences) {
    // 15 bits: the longest sequence, 32,767 steps, back to the trigger value.
    auto c = machine(GB_MODEL_CGB);
    wr(c.get(), 0xFF21, 0xF0);
    wr(c.get(), 0xFF22, 0x00);  // period 8
    wr(c.get(), 0xFF23, 0x80);
    int first_low = -1;
    for (int step = 1; step <= 32767; ++step) {
        run(c.get(), 8);
        const uint16_t lfsr = c->apu->ch4_lfsr;
        ASSERT_LT(lfsr, 0x8000);
        if (step < 32767) {
            ASSERT_NE(lfsr, 0x7FFF) << step;
        }
        // PCM34's high nibble shows the volume while bit 0 is 0.
        if (first_low < 0 && !(lfsr & 1)) first_low = step;
        ASSERT_EQ(rd(c.get(), 0xFF77) >> 4, (lfsr & 1) ? 0 : 0xF) << step;
    }
    EXPECT_EQ(c->apu->ch4_lfsr, 0x7FFF);
    EXPECT_EQ(first_low, 15);

    // 7 bits: bits 0-6 repeat every 127 steps once the short loop is reached.
    wr(c.get(), 0xFF22, 0x08);
    wr(c.get(), 0xFF23, 0x80);
    run(c.get(), 8);
    EXPECT_EQ(c->apu->ch4_lfsr, 0x3FBF);
    run(c.get(), 8 * 200);
    std::vector<uint8_t> loop;
    for (int i = 0; i < 254; ++i) {
        loop.push_back(c->apu->ch4_lfsr & 0x7F);
        run(c.get(), 8);
    }
    for (int i = 0; i < 127; ++i) EXPECT_EQ(loop[i], loop[i + 127]) << i;
    EXPECT_NE(std::vector<uint8_t>(loop.begin(), loop.begin() + 63),
              std::vector<uint8_t>(loop.begin() + 63, loop.begin() + 126));
}

TEST(ApuChannels, TriggerRestartsTheChannelUnits) {
    auto c = machine();
    wr(c.get(), 0xFF12, 0xA3);
    wr(c.get(), 0xFF13, 0x00);
    wr(c.get(), 0xFF14, 0x87);
    wr(c.get(), 0xFF17, 0x32);
    wr(c.get(), 0xFF18, 0x00);
    wr(c.get(), 0xFF19, 0x87);
    wr(c.get(), 0xFF1A, 0x80);
    wr(c.get(), 0xFF1D, 0x00);
    wr(c.get(), 0xFF1E, 0x87);
    wr(c.get(), 0xFF21, 0x50);
    wr(c.get(), 0xFF23, 0x80);
    run(c.get(), 3000);
    fs_clocks(c.get(), 8);
    GBAudio* a = c->apu;
    ASSERT_NE(a->ch1_duty_pos, 0u);
    ASSERT_NE(a->ch2_duty_pos, 0u);
    ASSERT_NE(a->ch3_wave_pos, 0u);
    ASSERT_NE(a->ch4_lfsr, 0x7FFF);
    wr(c.get(), 0xFF12, 0x65);
    wr(c.get(), 0xFF14, 0x87);
    wr(c.get(), 0xFF17, 0x84);
    wr(c.get(), 0xFF19, 0x87);
    wr(c.get(), 0xFF1E, 0x87);
    wr(c.get(), 0xFF21, 0x90);
    wr(c.get(), 0xFF23, 0x80);
    EXPECT_EQ(a->ch1_duty_pos, 0u);
    EXPECT_EQ(a->ch1_freq_timer, 0u);
    EXPECT_EQ(a->ch1_volume, 6);
    EXPECT_EQ(a->ch1_envelope_timer, 5);
    EXPECT_EQ(a->ch1_sweep_timer, 8);  // NR10 period 0 counts as 8
    EXPECT_EQ(a->ch2_duty_pos, 0u);
    EXPECT_EQ(a->ch2_freq_timer, 0u);
    EXPECT_EQ(a->ch2_volume, 8);
    EXPECT_EQ(a->ch2_envelope_timer, 4);
    EXPECT_EQ(a->ch3_wave_pos, 0u);
    EXPECT_EQ(a->ch3_freq_timer, 0u);
    EXPECT_EQ(a->ch4_lfsr, 0x7FFF);
    EXPECT_EQ(a->ch4_freq_timer, 0u);
    EXPECT_EQ(a->ch4_volume, 9);
    EXPECT_EQ(a->ch4_envelope_timer, 8);  // NR42 period 0 counts as 8
}

TEST(ApuChannels, Pcm12And34AreZeroWhilePoweredOff) {
    auto c = machine(GB_MODEL_CGB);
    wr(c.get(), 0xFF11, 0xC0);
    wr(c.get(), 0xFF12, 0xF0);
    wr(c.get(), 0xFF14, 0x87);
    run(c.get(), 5000);  // duty step 4 of 75 %: high
    ASSERT_EQ(rd(c.get(), 0xFF76), 0x0F);
    c->apu->nr52 &= 0x7F;  // power bit alone, channel state kept
    EXPECT_EQ(gb_audio_read_pcm12(c->apu), 0);
    EXPECT_EQ(gb_audio_read_pcm34(c->apu), 0);
}

}  // namespace
