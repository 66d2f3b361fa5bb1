// Mixing: channel values, NR51 routing, NR50 volume, the high-pass filter,
// clamping, the sample handed to the host and the generated-sample count.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "apu/apu_internal.h"
#include "test_apu_machine.h"

namespace {

using namespace apu_test;

// The first sample after power-on comes after 96 cycles; with a fresh filter
// it is the mixer input itself.
Sample first_sample(GBContext* c) {
    samples(c).clear();
    run(c, 96);
    EXPECT_EQ(samples(c).size(), 1u);
    return samples(c).empty() ? Sample{} : samples(c).front();
}

// From step 7, the eighth sequencer clock is an envelope clock; the channel
// must then be playing at volume 1.
void envelope_clock(GBContext* c) {
    for (int i = 0; i < 8; ++i) audio_clock_frame_sequencer(c->apu);
    const GBAudio* a = c->apu;
    EXPECT_EQ(a->ch1_volume + a->ch2_volume + a->ch4_volume, 1);
    EXPECT_EQ(a->ch1_enabled + a->ch2_enabled + a->ch4_enabled, 1);
}

struct Voice {
    const char* name;
    std::function<void(GBContext*)> set_up;
    int value;  // the channel's value at the first sample
};

const Voice kVoices[] = {
    // Frequency 0: the duty step stays 0 for the first sample.
    {"square 1, 25 % (high), volume 15",
     [](GBContext* c) { wr(c, 0xFF11, 0x40), wr(c, 0xFF12, 0xF0), wr(c, 0xFF14, 0x80); }, 15},
    {"square 1, 12.5 % (low), volume 9",
     [](GBContext* c) { wr(c, 0xFF11, 0x00), wr(c, 0xFF12, 0x90), wr(c, 0xFF14, 0x80); }, -9},
    {"square 1, DAC on but initial volume 0: silent",
     [](GBContext* c) { wr(c, 0xFF11, 0x40), wr(c, 0xFF12, 0x08), wr(c, 0xFF14, 0x80); }, 0},
    {"square 2, 50 % (high), volume 4",
     [](GBContext* c) { wr(c, 0xFF16, 0x80), wr(c, 0xFF17, 0x40), wr(c, 0xFF19, 0x80); }, 4},
    {"wave, sample 15 unshifted",
     [](GBContext* c) { wr(c, 0xFF30, 0xF0), wr(c, 0xFF1A, 0x80), wr(c, 0xFF1C, 0x20), wr(c, 0xFF1E, 0x80); }, 7},
    {"wave, sample 15 shifted right by 2",
     [](GBContext* c) { wr(c, 0xFF30, 0xF0), wr(c, 0xFF1A, 0x80), wr(c, 0xFF1C, 0x60), wr(c, 0xFF1E, 0x80); }, -5},
    {"wave, shift code 0",
     [](GBContext* c) { wr(c, 0xFF30, 0xF0), wr(c, 0xFF1A, 0x80), wr(c, 0xFF1C, 0x00), wr(c, 0xFF1E, 0x80); }, 0},
    // Noise: the LFSR keeps bit 0 set for the first 14 steps.
    {"noise, volume 12",
     [](GBContext* c) { wr(c, 0xFF21, 0xC0), wr(c, 0xFF22, 0x00), wr(c, 0xFF23, 0x80); }, -12},
    // NRx2 0x09: the DAC is on and the envelope raises the volume to 1 at the
    // first envelope clock, but the mix plays only initial volumes of 1 and up.
    {"square 1, initial volume 0 raised by the envelope: silent",
     [](GBContext* c) { wr(c, 0xFF11, 0x40), wr(c, 0xFF12, 0x09), wr(c, 0xFF14, 0x80), envelope_clock(c); }, 0},
    {"square 2, initial volume 0 raised by the envelope: silent",
     [](GBContext* c) { wr(c, 0xFF16, 0x80), wr(c, 0xFF17, 0x09), wr(c, 0xFF19, 0x80), envelope_clock(c); }, 0},
    {"noise, initial volume 0 raised by the envelope: silent",
     [](GBContext* c) { wr(c, 0xFF21, 0x09), wr(c, 0xFF22, 0x00), wr(c, 0xFF23, 0x80), envelope_clock(c); }, 0},
};

TEST(ApuMix, ChannelValuesTimesTheVolumeReachTheHost) {
    for (const Voice& v : kVoices) {
        auto c = machine();
        power_cycle(c.get());
        wr(c.get(), 0xFF24, 0x77);
        wr(c.get(), 0xFF25, 0xFF);
        v.set_up(c.get());
        const Sample s = first_sample(c.get());
        EXPECT_EQ(s.first, v.value * 8 * 64) << v.name;
        EXPECT_EQ(s.second, v.value * 8 * 64) << v.name;
        int16_t l = 1, r = 1;
        gb_audio_get_samples(c->apu, &l, &r);
        EXPECT_EQ(l, s.first) << v.name;
        EXPECT_EQ(r, s.second) << v.name;
    }
}

TEST(ApuMix, RoutingAndVolume) {
    struct Case {
        uint8_t nr51, nr50;
        int left, right;  // sums times the side's volume step count
    };
    // Square 1 at +15, square 2 at +4, noise at -12.
    const Case cases[] = {
        {0xFF, 0x77, (15 + 4 - 12) * 8, (15 + 4 - 12) * 8},
        {0x01, 0x77, 0, 15 * 8},
        {0x10, 0x77, 15 * 8, 0},
        {0x82, 0x77, -12 * 8, 4 * 8},
        {0x33, 0x30, (15 + 4) * 4, (15 + 4) * 1},
        {0x99, 0x8F, (15 - 12) * 1, (15 - 12) * 8},  // bit 7 of NR50 is no volume
        {0x00, 0x77, 0, 0},
    };
    for (const Case& k : cases) {
        auto c = machine();
        power_cycle(c.get());
        kVoices[0].set_up(c.get());
        kVoices[3].set_up(c.get());
        kVoices[7].set_up(c.get());
        wr(c.get(), 0xFF24, k.nr50);
        wr(c.get(), 0xFF25, k.nr51);
        const Sample s = first_sample(c.get());
        EXPECT_EQ(s.first, k.left * 64) << std::hex << int(k.nr51) << " " << int(k.nr50);
        EXPECT_EQ(s.second, k.right * 64) << std::hex << int(k.nr51) << " " << int(k.nr50);
    }
}

TEST(ApuMix, HighPassKeeps255of256OfThePreviousOutputRoundedDown) {
    struct Case {
        int32_t prev_in, prev_out;  // filter memories before the sample
        int voice;                  // kVoices entry making the input, -1: silence
        int32_t input;
        int32_t out;
    };
    const Case cases[] = {
        {7680, 7680, 0, 7680, 7650},  // steady input: the output decays
        {-4608, -4608, 1, -4608, -4590},
        {0, 1, -1, 0, 0},
        {0, -1, -1, 0, -1},  // rounded toward minus infinity
        {0, -256, -1, 0, -255},
        {0, 0, 0, 7680, 7680},
        {7680, 7650, -1, 0, -7680 + 7620},  // the input falls away
    };
    for (const Case& k : cases) {
        auto c = machine();
        power_cycle(c.get());
        wr(c.get(), 0xFF24, 0x77);
        wr(c.get(), 0xFF25, 0xFF);
        if (k.voice >= 0) kVoices[k.voice].set_up(c.get());
        GBAudio* a = c->apu;
        a->hpf_left_in = a->hpf_right_in = k.prev_in;
        a->hpf_left_out = a->hpf_right_out = k.prev_out;
        const Sample s = first_sample(c.get());
        EXPECT_EQ(s.first, k.out) << k.prev_in << " " << k.prev_out << " " << k.input;
        EXPECT_EQ(a->hpf_left_out, k.out);
        EXPECT_EQ(a->hpf_right_out, k.out);
        EXPECT_EQ(a->hpf_left_in, k.input);
    }
}

TEST(ApuMix, OutputIsClampedButTheFilterKeepsTheFullValue) {
    for (int sign : {1, -1}) {
        auto c = machine();
        power_cycle(c.get());
        GBAudio* a = c->apu;
        a->hpf_left_out = sign * 100000;
        a->hpf_right_out = sign * 40000;
        const Sample s = first_sample(c.get());
        EXPECT_EQ(s.first, sign > 0 ? 32767 : -32768);
        EXPECT_EQ(s.second, sign > 0 ? 32767 : -32768);
        EXPECT_EQ(a->hpf_left_out, sign > 0 ? 99609 : -99610);
        EXPECT_EQ(a->hpf_right_out, sign > 0 ? 39843 : -39844);
        EXPECT_EQ(a->last_left, s.first);
    }
}

TEST(ApuMix, SilenceAfterSoundDecaysThroughTheFilter) {
    auto c = machine();
    wr(c.get(), 0xFF25, 0xFF);
    kVoices[0].set_up(c.get());
    run(c.get(), 96 * 50);
    wr(c.get(), 0xFF12, 0x00);  // DAC off: the channel stops
    samples(c.get()).clear();
    run(c.get(), 96 * 2000);
    const auto& out = samples(c.get());
    ASSERT_GT(out.size(), 1900u);
    EXPECT_LT(out[0].first, 0);  // the step down overshoots
    for (size_t i = 1; i < out.size(); ++i) {
        ASSERT_LE(std::abs(out[i].first), std::abs(out[i - 1].first)) << i;
        ASSERT_LE(out[i].first, 0) << i;
    }
    EXPECT_LT(out[300].first, -255);  // a while after
    // Rounding down holds a negative output at -255: 255 * 255 / 256 rounds back to 255.
    EXPECT_EQ(out.back().first, -255);
}

TEST(ApuMix, GeneratedSamplesAreCountedWhileStatisticsAreOn) {
    auto c = machine();  // creation initialises the statistics
    ASSERT_EQ(g_audio_stats.enabled, 1);
    const uint64_t total = g_audio_stats.total_generated;
    const uint32_t window = g_audio_stats.window_generated;
    run(c.get(), 96 * 100);
    EXPECT_EQ(g_audio_stats.total_generated, total + 100);
    EXPECT_EQ(g_audio_stats.window_generated, window + 100);
    g_audio_stats.enabled = 0;
    run(c.get(), 96 * 100);
    EXPECT_EQ(g_audio_stats.total_generated, total + 100);
    audio_stats_init();
}

}  // namespace
