// The CPU's view of the sound unit: read masks, power off and on, wave RAM
// while channel 3 plays, the record and its save-state copy, no unit at all.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "test_apu_machine.h"

namespace {

using namespace apu_test;

// Bits a read always shows set, whatever was written.
struct ReadMask {
    uint16_t address;
    uint8_t mask;
};

// NR52 and wave RAM are missing from this table because their reads follow the channels' state, so
// they have tests of their own. A mask of 0xFF means nothing written can be read back.
const ReadMask kReadMasks[] = {
    {0xFF10, 0x80}, {0xFF11, 0x3F}, {0xFF12, 0x00}, {0xFF13, 0xFF}, {0xFF14, 0xBF}, {0xFF15, 0xFF},
    {0xFF16, 0x3F}, {0xFF17, 0x00}, {0xFF18, 0xFF}, {0xFF19, 0xBF}, {0xFF1A, 0x7F}, {0xFF1B, 0xFF},
    {0xFF1C, 0x9F}, {0xFF1D, 0xFF}, {0xFF1E, 0xBF}, {0xFF1F, 0xFF}, {0xFF20, 0xFF}, {0xFF21, 0x00},
    {0xFF22, 0x00}, {0xFF23, 0xBF}, {0xFF24, 0x00}, {0xFF25, 0x00}, {0xFF27, 0xFF}, {0xFF28, 0xFF},
    {0xFF29, 0xFF}, {0xFF2A, 0xFF}, {0xFF2B, 0xFF}, {0xFF2C, 0xFF}, {0xFF2D, 0xFF}, {0xFF2E, 0xFF},
    {0xFF2F, 0xFF},
};

// The stored nr52 is 0xF1 while the CPU reads 0xF0: the low four bits of a read come from the
// channels that are playing, not from the stored byte, and none plays here.
TEST(ApuRegisters, PostBootValues) {
    for (uint32_t model : {GB_MODEL_DMG, GB_MODEL_CGB}) {
        auto c = machine(model);
        EXPECT_EQ(rd(c.get(), 0xFF26), 0xF0);
        EXPECT_EQ(rd(c.get(), 0xFF10), 0x80);
        EXPECT_EQ(rd(c.get(), 0xFF11), 0xBF);
        EXPECT_EQ(rd(c.get(), 0xFF12), 0xF3);
        EXPECT_EQ(rd(c.get(), 0xFF1A), 0x7F);
        EXPECT_EQ(rd(c.get(), 0xFF1C), 0x9F);
        EXPECT_EQ(rd(c.get(), 0xFF24), 0x77);
        EXPECT_EQ(rd(c.get(), 0xFF25), 0xF3);
        for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(rd(c.get(), a), 0x00) << std::hex << a;
        const GBAudio* apu = c->apu;
        EXPECT_EQ(apu->nr52, 0xF1);
        EXPECT_EQ(apu->frame_seq_step, 7u);
        // The same value that gb_audio_create puts there, so the reset has to keep or restore it.
        EXPECT_EQ(apu->reserved_164, 95u);
    }
}

TEST(ApuRegisters, ReadsShowTheMaskOverTheStoredValue) {
    auto c = machine();
    // Values that leave every channel's DAC off, so no trigger starts anything.
    for (uint8_t value : {0x00, 0x07, 0x5A, 0x3F}) {
        for (const ReadMask& r : kReadMasks) {
            wr(c.get(), r.address, value);
            // For example, 0x5A written to 0xFF11 reads back as 0x5A | 0x3F = 0x7F.
            EXPECT_EQ(rd(c.get(), r.address), value | r.mask) << std::hex << r.address << " <= " << int(value);
        }
    }
    // The trigger and length-enable bits: only bit 6 reads back.
    wr(c.get(), 0xFF12, 0x00);
    // With NR12 at 0 the trigger starts nothing. Bit 6 is set in 0xC0, so the read is 0x40 | 0xBF
    // = 0xFF; in 0x87 it is clear, which leaves the bare mask 0xBF.
    wr(c.get(), 0xFF14, 0xC0);
    EXPECT_EQ(rd(c.get(), 0xFF14), 0xFF);
    wr(c.get(), 0xFF14, 0x87);
    EXPECT_EQ(rd(c.get(), 0xFF14), 0xBF);
}

TEST(ApuRegisters, Nr52ShowsPowerAndChannelsOnly) {
    auto c = machine();
    wr(c.get(), 0xFF26, 0x8F);  // only the power bit is taken
    EXPECT_EQ(rd(c.get(), 0xFF26), 0xF0);
    // The low four bits stay as they were (1 from the post-boot 0xF1) and only bit 7 comes from
    // the written 0x8F, giving 0x81. The read above still shows no channel, as none is playing.
    EXPECT_EQ(c->apu->nr52, 0x81);
    wr(c.get(), 0xFF12, 0xF0);
    wr(c.get(), 0xFF14, 0x80);
    wr(c.get(), 0xFF21, 0xF0);
    wr(c.get(), 0xFF23, 0x80);
    // 0x80 for power, 0x70 for the bits that read as set, 0x01 for square 1 and 0x08 for noise.
    EXPECT_EQ(rd(c.get(), 0xFF26), 0xF9);
    wr(c.get(), 0xFF26, 0x00);
    EXPECT_EQ(rd(c.get(), 0xFF26), 0x70);
}

TEST(ApuRegisters, PowerOffClearsRegistersAndWaveButNotTheFilter) {
    auto c = machine();
    GBAudio* apu = c->apu;
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) wr(c.get(), a, 0xA5);
    wr(c.get(), 0xFF11, 0x80);
    wr(c.get(), 0xFF12, 0xF0);
    wr(c.get(), 0xFF14, 0x80);
    // The run is longer than two sequencer periods of 8,192 clocks, so the step has left 7. The
    // two asserts below make sure that the power off really has something to reset.
    run(c.get(), 20000);  // samples, sequencer clocks
    ASSERT_NE(apu->sample_phase, 0u);
    ASSERT_NE(apu->frame_seq_step, 7u);
    // Four different values, so that a cleared filter memory or a left/right mix-up would show in
    // the checks after the power off.
    apu->hpf_left_in = 11, apu->hpf_right_in = 22, apu->hpf_left_out = 33, apu->hpf_right_out = 44;
    apu->last_left = apu->last_right = 5;

    wr(c.get(), 0xFF26, 0x00);
    // Compares every byte of the record ahead of nr52 in one go. A field placed before nr52 is
    // therefore covered by itself, while one placed after it needs its own check, as below.
    std::vector<uint8_t> zero(offsetof(GBAudio, nr52), 0);
    EXPECT_EQ(memcmp(apu, zero.data(), zero.size()), 0);
    EXPECT_EQ(apu->frame_seq_step, 7u);
    EXPECT_EQ(apu->apu_cycles, 0u);
    EXPECT_EQ(apu->sample_phase, 0u);
    EXPECT_EQ(apu->last_left, 0);
    EXPECT_EQ(apu->last_right, 0);
    EXPECT_EQ(apu->hpf_left_in, 11);
    EXPECT_EQ(apu->hpf_right_in, 22);
    EXPECT_EQ(apu->hpf_left_out, 33);
    EXPECT_EQ(apu->hpf_right_out, 44);

    // Powered off: writes are dropped except NR52 and wave RAM; time stands still.
    for (const ReadMask& r : kReadMasks) wr(c.get(), r.address, 0x12);
    // The registers hold zero, so each read gives exactly its mask. Had the 0x12 been stored,
    // 0xFF12 with its mask of 0 would read 0x12.
    for (const ReadMask& r : kReadMasks) EXPECT_EQ(rd(c.get(), r.address), r.mask) << std::hex << r.address;
    wr(c.get(), 0xFF3F, 0x77);
    EXPECT_EQ(rd(c.get(), 0xFF3F), 0x77);
    // Four sequencer periods, which would move the step if the unit were running.
    run(c.get(), 0x8000);
    EXPECT_EQ(apu->frame_seq_step, 7u);
    EXPECT_EQ(apu->sample_phase, 0u);
    // The largest value means that no sample is coming; a missing unit gives the same answer.
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 0xFFFFFFFFu);

    // Power on restarts the sample clock and the sequencer whatever a loaded
    // record left in them.
    apu->reserved_152 = 5, apu->frame_seq_step = 3, apu->apu_cycles = 77, apu->sample_phase = 12345;
    apu->last_left = apu->last_right = 9;
    wr(c.get(), 0xFF26, 0x80);
    EXPECT_EQ(rd(c.get(), 0xFF30), 0x00);  // cleared by the power off
    EXPECT_EQ(rd(c.get(), 0xFF11), 0x3F);
    EXPECT_EQ(apu->ch1_length, 0);
    EXPECT_EQ(apu->reserved_152, 0u);
    EXPECT_EQ(apu->frame_seq_step, 7u);
    EXPECT_EQ(apu->apu_cycles, 0u);
    EXPECT_EQ(apu->sample_phase, 0u);
    EXPECT_EQ(apu->last_left, 0);
    EXPECT_EQ(apu->last_right, 0);
    EXPECT_EQ(gb_audio_cycles_until_sample(apu), 96u);
}

TEST(ApuRegisters, PowerOnWhileOnChangesNothing) {
    auto c = machine();
    // Three sequencer clocks move the step off 7, so a restart by the second power on would show
    // up in the compared records.
    run(c.get(), 0x2000 * 3 + 500);
    std::vector<uint8_t> before(192), after(192);
    gb_audio_save_state(c->apu, before.data(), before.size());
    wr(c.get(), 0xFF26, 0x80);
    gb_audio_save_state(c->apu, after.data(), after.size());
    before[offsetof(GBAudio, nr52)] = 0x81;  // the write keeps bits 0-3 and takes bit 7
    EXPECT_EQ(before, after);
}

TEST(ApuRegisters, WaveRamWhileChannel3Plays) {
    auto c = machine();
    // Byte i holds i in both nibbles, so any value read back tells which byte it came from.
    for (int i = 0; i < 16; ++i) wr(c.get(), static_cast<uint16_t>(0xFF30 + i), static_cast<uint8_t>(i * 0x11));
    wr(c.get(), 0xFF1A, 0x80);
    wr(c.get(), 0xFF1D, 0x00);  // period (2048 - 0x400) * 2 = 2,048 cycles
    wr(c.get(), 0xFF1E, 0x84);
    ASSERT_TRUE(channel_on(c.get(), 3));
    // Five whole periods and 10 cycles to spare. Each byte holds two samples, so position 5 lies
    // in byte 5 / 2 = 2, and a read at any wave address returns that byte, 0x22.
    run(c.get(), 2048 * 5 + 10);  // position 5: byte 2
    EXPECT_EQ(c->apu->ch3_wave_pos, 5u);
    for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) EXPECT_EQ(rd(c.get(), a), 0x22) << std::hex << a;
    wr(c.get(), 0xFF30, 0xEE);  // dropped while playing
    wr(c.get(), 0xFF1A, 0x00);  // DAC off stops the channel
    ASSERT_FALSE(channel_on(c.get(), 3));
    // Still the first pattern byte, which proves that the 0xEE was dropped; the same write
    // succeeds below once the channel has stopped.
    EXPECT_EQ(rd(c.get(), 0xFF30), 0x00);
    EXPECT_EQ(rd(c.get(), 0xFF3F), 0xFF);
    wr(c.get(), 0xFF30, 0xEE);
    EXPECT_EQ(rd(c.get(), 0xFF30), 0xEE);
}

TEST(ApuRegisters, NoSoundUnit) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.audio_enabled = 0;
    ContextPtr c(gb_context_create(&cfg));
    ASSERT_EQ(c->apu, nullptr);
    // Calls the unit's functions directly, with a context that has no unit and with no context at
    // all. Those without an expectation pass by returning without a crash.
    EXPECT_EQ(gb_audio_read(c.get(), 0xFF26), 0xFF);
    EXPECT_EQ(gb_audio_read(nullptr, 0xFF26), 0xFF);
    gb_audio_write(c.get(), 0xFF26, 0x80);
    gb_audio_write(nullptr, 0xFF26, 0x80);
    EXPECT_EQ(gb_audio_read_pcm12(nullptr), 0);
    EXPECT_EQ(gb_audio_read_pcm34(nullptr), 0);
    // Starting at 1 shows that the call really writes zeros.
    int16_t l = 1, r = 1;
    gb_audio_get_samples(nullptr, &l, &r);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(r, 0);
    gb_audio_get_samples(nullptr, nullptr, nullptr);
    gb_audio_step_timed(c.get(), 0, 100000, 0, 0);
    gb_audio_step_timed(nullptr, 0, 100000, 0, 0);
    gb_audio_div_reset(nullptr, 0xFFFF, 0);
    gb_audio_reset(nullptr);
    EXPECT_EQ(gb_audio_cycles_until_sample(nullptr), 0xFFFFFFFFu);
}

TEST(ApuRegisters, CreateGivesAZeroRecordWithTheReservedWord) {
    GBAudio* a = gb_audio_create();
    ASSERT_NE(a, nullptr);
    GBAudio expect;
    // memset also clears any padding, which the memcmp below compares along with the fields.
    memset(&expect, 0, sizeof expect);
    expect.reserved_164 = 95;
    EXPECT_EQ(memcmp(a, &expect, sizeof expect), 0);
    gb_audio_destroy(a);
    gb_audio_destroy(nullptr);
}

TEST(ApuState, CopiesExactlyTheWholeRecord) {
    auto c = machine();
    wr(c.get(), 0xFF12, 0xF0);
    wr(c.get(), 0xFF14, 0x80);
    run(c.get(), 12345);
    EXPECT_EQ(gb_audio_state_size(), 192u);
    // Two bytes longer than the record, so the refused size of 193 still fits the buffer and the
    // 0xCC at index 192 reveals a write past the end.
    std::vector<uint8_t> buf(194, 0xCC);
    EXPECT_FALSE(gb_audio_save_state(c->apu, buf.data(), 191));
    EXPECT_FALSE(gb_audio_save_state(c->apu, buf.data(), 193));
    EXPECT_FALSE(gb_audio_save_state(nullptr, buf.data(), 192));
    EXPECT_FALSE(gb_audio_save_state(c->apu, nullptr, 192));
    EXPECT_EQ(buf[0], 0xCC);
    ASSERT_TRUE(gb_audio_save_state(c->apu, buf.data(), 192));
    EXPECT_EQ(memcmp(buf.data(), c->apu, 192), 0);
    EXPECT_EQ(buf[192], 0xCC);

    // Only the record is carried over to this machine. The divider lives in the context, outside
    // the 192 bytes, and has to be copied separately before both can run in step.
    auto d = machine();
    EXPECT_FALSE(gb_audio_load_state(d->apu, buf.data(), 191));
    EXPECT_FALSE(gb_audio_load_state(d->apu, buf.data(), 193));
    EXPECT_FALSE(gb_audio_load_state(d->apu, nullptr, 192));
    EXPECT_FALSE(gb_audio_load_state(nullptr, buf.data(), 192));
    // Channel 1 is on in the saved record, so a refused load that copied anyway would show here.
    EXPECT_EQ(d->apu->ch1_enabled, 0);
    ASSERT_TRUE(gb_audio_load_state(d->apu, buf.data(), 192));
    EXPECT_EQ(memcmp(d->apu, c->apu, 192), 0);
    // The restored unit goes on exactly as the saved one.
    d->div_counter = c->div_counter;
    // Drops the samples logged before the save, so both logs cover the same 50,000 clocks.
    samples(c.get()).clear();
    run(c.get(), 50000);
    run(d.get(), 50000);
    EXPECT_EQ(memcmp(d->apu, c->apu, 192), 0);
    EXPECT_EQ(samples(c.get()), samples(d.get()));
}

// A state file may hold any bytes: every position, step and volume must be
// used within its range (the sanitizer build checks the accesses).
TEST(ApuState, AnyLoadedBytesAreSafeToRun) {
    // The fixed seed gives the same six random records on every run. The two uniform ones add
    // extremes: signed fields become negative and unsigned ones very large.
    std::mt19937 rng(7);
    std::vector<std::vector<uint8_t>> records;
    records.emplace_back(192, 0xFF);
    records.emplace_back(192, 0x80);
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> r(192);
        for (uint8_t& b : r) b = static_cast<uint8_t>(rng());
        records.push_back(r);
    }
    for (auto& r : records) {
        // Timers short enough that running does not take all day; the rest random.
        for (size_t off : {offsetof(GBAudio, ch1_freq_timer), offsetof(GBAudio, ch2_freq_timer),
                           offsetof(GBAudio, ch3_freq_timer), offsetof(GBAudio, ch4_freq_timer)})
            memset(&r[off], 0, 4);
        // Without the power bit time stands still, and the check for logged samples at the end
        // would fail.
        r[offsetof(GBAudio, nr52)] |= 0x80;
        for (uint32_t model : {GB_MODEL_DMG, GB_MODEL_CGB}) {
            auto c = machine(model);
            ASSERT_TRUE(gb_audio_load_state(c->apu, r.data(), r.size()));
            for (uint16_t a = 0xFF10; a <= 0xFF3F; ++a) (void)rd(c.get(), a);
            (void)gb_audio_read_pcm12(c->apu);
            (void)gb_audio_read_pcm34(c->apu);
            (void)gb_audio_cycles_until_sample(c->apu);
            // The clocks of one video frame.
            run(c.get(), 70224);
            // All bits of the old divider are set, so whichever one drives the sequencer falls on
            // this reset.
            gb_audio_div_reset(c->apu, 0xFFFF, 0);
            // From here run() passes double speed and moves the half-cycle remainder along, so the
            // second frame takes the other timing with whatever state the first one left.
            c->cgb_double_speed = 1;
            run(c.get(), 70224);
            for (uint16_t a = 0xFF30; a <= 0xFF3F; ++a) (void)rd(c.get(), a);
            EXPECT_FALSE(samples(c.get()).empty());
        }
    }
}

}  // namespace
