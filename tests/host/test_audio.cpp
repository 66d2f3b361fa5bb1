// Audio output: the sample ring, the device callback, the pause rule and the
// SDL device on the dummy driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "apu/apu.h"
#include "audio.h"
#include "gb.h"
#include "host.h"
#include "rom_builder.h"
#include "sdl_calls.h"

namespace {

// Stands in for an open device where only the ring logic matters: SDL
// ignores an id it never handed out, and no audio thread runs.
constexpr SDL_AudioDeviceID kFakeDevice = 1000;

// Both fixtures call this before and after each test, because these settings are globals of the
// host and would carry over. It does not recompute the start threshold: a changed latency counts
// only after update_audio_buffer_targets.
void reset_host_speed_and_audio_settings() {
    g_benchmark_mode = false;
    g_app_suspended = false;
    g_speed_percent = 100;
    g_fast_forward_active = false;
    g_max_speed_mode = false;
    g_audio_output_enabled = true;
    g_audio_muted = false;
    g_audio_volume_percent = 100;
    g_audio_latency_ms = 80;
    g_audio_target_device_name.clear();
}

// Drives the ring from both ends on the test's own thread: push plays the machine, pull plays the
// device. With no audio thread running, positions and counters can be checked exactly after each
// step; only the two-thread test gives the consumer a thread of its own.
class AudioRing : public ::testing::Test {
protected:
    void SetUp() override {
        reset_host_speed_and_audio_settings();
        audio_stats_init();
        // Without a device id the host discards incoming samples. Rate and buffer size must be in
        // place before the targets are computed from them; with 80 ms they give a start threshold
        // of 3528 frames and a low watermark of 1764.
        g_audio_device = kFakeDevice;
        g_audio_device_sample_rate = 44100;
        g_audio_device_buffer_samples = 2048;
        update_audio_buffer_targets();
        reset_audio_output_buffer(false);
    }
    void TearDown() override {
        reset_audio_output_buffer(false);
        // The made-up id goes first, so that closing finds no open device and just puts the rest
        // of the device state back.
        g_audio_device = 0;
        close_audio_output_device();
        reset_host_speed_and_audio_settings();
        audio_stats_init();
    }
    // Frames i = first .. first + n - 1 as (i, -i).
    static void push(uint32_t n, int first = 1) {
        for (uint32_t i = 0; i < n; ++i) {
            const int v = first + static_cast<int>(i);
            // The right channel is the negated left one, so swapped channels or a frame put
            // together from two others would show in the output.
            on_audio_sample(nullptr, static_cast<int16_t>(v), static_cast<int16_t>(-v));
        }
    }
    // One device callback for `frames` frames; the buffer starts as garbage.
    static std::vector<int16_t> pull(uint32_t frames) {
        // Silence has to be written by the callback to be seen, since the buffer does not start at
        // zero. A frame is two 16-bit samples, hence two elements here and four bytes in the
        // length below.
        std::vector<int16_t> out(frames * 2, 0x5555);
        sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(out.data()), static_cast<int>(frames * 4));
        return out;
    }
    // Moves all three positions together, which leaves the ring empty at `pos`. The pending count
    // is not touched, so call this only when nothing is waiting to be published.
    static void place_positions(uint32_t pos) {
        g_audio_write_pos = pos;
        g_audio_read_pos = pos;
        g_audio_producer_write_pos = pos;
    }
};

// The table fits one rule: latency times rate in frames, rounded up, but at least one device
// buffer and at most 8192, half the ring. A buffer size of 0 counts as 512. The watermark is half
// the threshold rounded down, and at least 1. So 20 ms at 44100 Hz is 882 frames, raised to the
// buffer's 2048, while 250 ms is 11025, cut to 8192.
TEST(AudioTargets, FollowTheLatencyRule) {
    const struct {
        int rate, buffer, latency;
        uint32_t threshold, watermark;
    } cases[] = {
        {44100, 2048, 80, 3528, 1764},  {44100, 2048, 20, 2048, 1024}, {44100, 2048, 250, 8192, 4096},
        {44100, 2048, 1000, 8192, 4096}, {0, 0, 1, 512, 256},           {48000, 512, 81, 3888, 1944},
        {44100, 1, 0, 1, 1},             {44100, 512, 3, 512, 256},     {22050, 256, 11, 256, 128},
        // Part of a frame counts as a whole one: 1102.5 and 683.55 frames.
        {44100, 512, 25, 1103, 551},     {22050, 0, 31, 684, 342},
    };
    for (const auto& c : cases) {
        g_audio_device_sample_rate = c.rate;
        g_audio_device_buffer_samples = c.buffer;
        g_audio_latency_ms = c.latency;
        update_audio_buffer_targets();
        EXPECT_EQ(g_audio_start_threshold, c.threshold) << c.rate << " " << c.buffer << " " << c.latency;
        EXPECT_EQ(g_audio_low_watermark, c.watermark) << c.rate << " " << c.buffer << " " << c.latency;
    }
    // This test has no fixture to clean up after it. The buffer size goes to 0, the value a closed
    // device leaves behind.
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    g_audio_latency_ms = 80;
}

// Each row that should not run departs from the normal row in a single condition, so a failure
// names the condition that was missed.
TEST_F(AudioRing, OutputRunsOnlyAtNormalSpeedWithAnOpenDevice) {
    const struct {
        const char* name;
        bool device, enabled, benchmark, suspended;
        int speed;
        bool fast_forward, max_speed, muted;
        bool runs;
    } cases[] = {
        {"normal", true, true, false, false, 100, false, false, false, true},
        {"speed below 1 counts as 100", true, true, false, false, 0, false, false, false, true},
        {"negative speed counts as 100", true, true, false, false, -20, false, false, false, true},
        {"muted still plays", true, true, false, false, 100, false, false, true, true},
        {"no device", false, true, false, false, 100, false, false, false, false},
        {"output disabled", true, false, false, false, 100, false, false, false, false},
        {"headless host", true, true, true, false, 100, false, false, false, false},
        {"in the background", true, true, false, true, 100, false, false, false, false},
        {"speed 200", true, true, false, false, 200, false, false, false, false},
        {"speed 50", true, true, false, false, 50, false, false, false, false},
        {"fast forward", true, true, false, false, 100, true, false, false, false},
        {"max speed", true, true, false, false, 100, false, true, false, false},
    };
    for (const auto& c : cases) {
        g_audio_device = c.device ? kFakeDevice : 0;
        g_audio_output_enabled = c.enabled;
        g_benchmark_mode = c.benchmark;
        g_app_suspended = c.suspended;
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        g_audio_muted = c.muted;
        EXPECT_EQ(audio_output_should_run(), c.runs) << c.name;
        // Samples arriving while output should not run leave no trace.
        reset_audio_output_buffer(false);
        // 64 frames are two full batches of 32, so where output runs they are all published.
        push(64);
        publish_audio_write_batch();
        EXPECT_EQ(audio_ring_fill(), c.runs ? 64u : 0u) << c.name;
        EXPECT_EQ(g_audio_producer_write_pos, c.runs ? 64u : 0u) << c.name;
        EXPECT_EQ(g_audio_samples_written, c.runs ? 64u : 0u) << c.name;
        EXPECT_EQ(g_audio_stats.total_queued, c.runs ? 64u : 0u) << c.name;
        EXPECT_EQ(g_audio_stats.total_dropped, 0u) << c.name;
        // Emptying the ring does not zero the statistics' totals. Without this the next row would
        // start from 64 queued frames instead of none.
        audio_stats_init();
        reset_host_speed_and_audio_settings();
    }
}

// The producer writes at a position of its own and moves the one the device reads up to once per
// 32 frames. Playback starts on a publication that brings the fill to the threshold, so the start
// can come up to 31 frames late.
TEST_F(AudioRing, ProducerPublishesInBatchesAndStartsAtTheThreshold) {
    push(31);
    EXPECT_EQ(g_audio_write_pos.load(), 0u);  // not yet visible to the device
    EXPECT_EQ(g_audio_pending_write_frames, 31u);
    EXPECT_EQ(g_audio_producer_write_pos, 31u);
    EXPECT_EQ(g_audio_write_publications, 0u);
    push(1, 32);
    EXPECT_EQ(g_audio_write_pos.load(), 32u);
    EXPECT_EQ(g_audio_pending_write_frames, 0u);
    EXPECT_EQ(g_audio_write_publications, 1u);
    EXPECT_EQ(g_audio_samples_written, 32u);
    EXPECT_EQ(g_audio_stats.window_queued, 32u);
    EXPECT_EQ(g_audio_stats.total_queued, 32u);
    publish_audio_write_batch();  // nothing pending: no publication
    EXPECT_EQ(g_audio_write_publications, 1u);

    // 3528 frames start playback; publication comes in steps of 32.
    push(3520 - 32, 33);
    // 3520 frames are 110 batches and 8 frames short of the threshold.
    EXPECT_EQ(audio_ring_fill(), 3520u);
    EXPECT_FALSE(g_audio_started);
    // The producer now stands at 3551, past the threshold, but the published fill is still 3520,
    // and that is what decides the start. The next frame completes the batch and publishes 3552.
    push(31, 3521);
    EXPECT_FALSE(g_audio_started);
    push(1, 3552);
    EXPECT_TRUE(g_audio_started);
    EXPECT_EQ(audio_ring_fill(), 3552u);
    // Statistics switched off: the host stops adding to them.
    g_audio_stats.enabled = 0;
    push(32);
    // The samples-written counter is separate from the statistics and goes on counting while they
    // are off.
    EXPECT_EQ(g_audio_stats.total_queued, 3552u);
    EXPECT_EQ(g_audio_samples_written, 3584u);

    // A threshold that a publication meets exactly starts playback then.
    g_audio_latency_ms = 20;
    // The new latency has no effect until the targets are recomputed. 20 ms would be 882 frames,
    // so the device buffer of 2048 sets the threshold, and that is exactly 64 batches.
    update_audio_buffer_targets();
    ASSERT_EQ(g_audio_start_threshold, 2048u);
    // Also clears the started flag left by the first half of the test, without which the next
    // check could not hold.
    reset_audio_output_buffer(true);
    // One short of 64 batches: 2016 frames are published and 31 wait.
    push(2047);
    EXPECT_FALSE(g_audio_started);
    push(1);
    EXPECT_TRUE(g_audio_started);
}

// The ring has 16384 slots but holds 16383 frames. One slot stays free, so that equal read and
// write positions can only mean empty.
TEST_F(AudioRing, FullRingPublishesThenDropsTheNewestSample) {
    // 16383 is 511 batches, or 16352 frames, and 31 left pending.
    push(16383);
    EXPECT_EQ(g_audio_pending_write_frames, 31u);
    EXPECT_EQ(g_audio_write_pos.load(), 16352u);
    // The device can only make room by reading published frames, so a producer that finds the ring
    // full has to publish what it holds back before it drops the sample.
    on_audio_sample(nullptr, 9999, 9999);
    EXPECT_EQ(g_audio_write_pos.load(), 16383u);  // the pending frames went out first
    EXPECT_EQ(audio_ring_fill(), 16383u);
    EXPECT_EQ(g_audio_pending_write_frames, 0u);
    EXPECT_EQ(g_audio_producer_write_pos, 16383u);
    EXPECT_EQ(g_audio_stats.window_dropped, 1u);
    EXPECT_EQ(g_audio_stats.total_dropped, 1u);
    EXPECT_EQ(g_audio_samples_written, 16383u);
    // Nothing buffered was overwritten: the oldest frame is still first.
    EXPECT_EQ(g_audio_ring[0], 1);
    // Left and right samples are interleaved, so slot n starts at element 2n. The last slot is the
    // free one and still holds the zero from the reset.
    EXPECT_EQ(g_audio_ring[16383 * 2], 0);
    on_audio_sample(nullptr, 9999, 9999);
    EXPECT_EQ(g_audio_stats.total_dropped, 2u);

    // Reading 100 frames frees slots, and the dropped samples left no gap: the frames still count
    // up from 1.
    const std::vector<int16_t> out = pull(100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(out[i * 2], i + 1) << i;
    on_audio_sample(nullptr, 7, -7);  // room again: the free slot is used
    EXPECT_EQ(g_audio_ring[16383 * 2], 7);
    // The frame went into slot 16383, the last one, so the next position wraps to 0.
    EXPECT_EQ(g_audio_producer_write_pos, 0u);
    EXPECT_EQ(g_audio_stats.total_dropped, 2u);
}

// The callback fills the whole device buffer whatever the ring holds. Underruns are counted in
// frames, so 100 frames for a request of 2048 make 1948.
TEST_F(AudioRing, CallbackFillsAnUnderrunWithSilenceAndCountsIt) {
    push(100);
    publish_audio_write_batch();
    const std::vector<int16_t> out = pull(2048);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(out[i * 2], i + 1) << i;
        ASSERT_EQ(out[i * 2 + 1], -(i + 1)) << i;
    }
    // Counts samples, not frames: 100 frames take up the first 200 elements.
    for (size_t i = 200; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(g_audio_underruns.load(), 1948u);
    EXPECT_EQ(g_audio_read_pos.load(), 100u);
    EXPECT_EQ(audio_ring_fill(), 0u);
    // An empty ring gives silence only, and never reads past the
    // published position.
    push(5);  // pending, not published
    const std::vector<int16_t> empty = pull(16);
    for (int16_t s : empty) ASSERT_EQ(s, 0);
    EXPECT_EQ(g_audio_read_pos.load(), 100u);
    // All 16 requested frames count as missing, 1948 + 16, although five are waiting unpublished.
    // The read position stays where it was, because silence uses up no slot.
    EXPECT_EQ(g_audio_underruns.load(), 1964u);
}

TEST_F(AudioRing, BufferedRunAcrossTheLastSlotPlaysInOrder) {
    // 16300 + 200 passes the 16384 slots, so the write position ends at 116. Frame 84 lands in the
    // last slot and frame 85 in slot 0.
    place_positions(16300);
    push(200);
    // 200 frames are six batches and 8 more, which need this call to become visible.
    publish_audio_write_batch();
    EXPECT_EQ(g_audio_write_pos.load(), 116u);
    EXPECT_EQ(audio_ring_fill(), 200u);
    EXPECT_EQ(g_audio_ring[16383 * 2], 84);
    EXPECT_EQ(g_audio_ring[0], 85);
    const std::vector<int16_t> out = pull(200);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(out[i * 2], i + 1) << i;
        ASSERT_EQ(out[i * 2 + 1], -(i + 1)) << i;
    }
    EXPECT_EQ(g_audio_read_pos.load(), 116u);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    // A fill that wraps is still counted right: write below read.
    place_positions(16380);
    push(40);
    publish_audio_write_batch();
    // 16380 + 40 - 16384 = 36. A plain write minus read would be negative here; the fill has to be
    // taken modulo the ring size.
    EXPECT_EQ(g_audio_write_pos.load(), 36u);
    EXPECT_EQ(audio_ring_fill(), 40u);
}

// A sample is multiplied by the volume, divided by 100 with the fraction cut towards zero, and
// limited to 16 bits. At 50 percent -3 becomes -1, not -2; at 150 percent 101 becomes 151; at 200
// percent 20000 would be 40000 and stops at 32767. Mute wins over any volume.
TEST_F(AudioRing, VolumeAndMuteShapeWhatTheDeviceGets) {
    const struct {
        int volume;
        bool muted;
        int16_t in, out;
    } cases[] = {
        {200, false, 20000, 32767}, {200, false, -20000, -32768}, {50, false, -3, -1},   {50, false, 3, 1},
        {100, false, -32768, -32768}, {100, false, 32767, 32767}, {150, false, 101, 151}, {1, false, -199, -1},
        {0, false, 1234, 0},        {100, true, 1234, 0},         {200, true, -20000, 0},
    };
    for (const auto& c : cases) {
        reset_audio_output_buffer(false);
        g_audio_volume_percent = c.volume;
        g_audio_muted = c.muted;
        for (int i = 0; i < 3; ++i) on_audio_sample(nullptr, c.in, c.in);
        // Three frames are less than a batch and would otherwise stay out of the callback's sight.
        publish_audio_write_batch();
        const std::vector<int16_t> out = pull(3);
        for (int16_t s : out) ASSERT_EQ(s, c.out) << c.volume << " " << c.muted << " " << c.in;
        // Silent or not, the frames are consumed as if played.
        EXPECT_EQ(audio_ring_fill(), 0u);
        EXPECT_EQ(g_audio_read_pos.load(), 3u);
        EXPECT_EQ(g_audio_underruns.load(), 0u);
    }
}

// The set-up gives each counter a value of its own: 64 frames make two publications, the pull of
// 100 misses 36, and ten more frames make a third publication and 74 written.
TEST_F(AudioRing, EmptyingKeepsOrClearsTheCounters) {
    push(64);
    pull(100);  // 36 underrun frames
    push(10);
    publish_audio_write_batch();
    ASSERT_EQ(g_audio_underruns.load(), 36u);
    ASSERT_EQ(g_audio_samples_written, 74u);
    ASSERT_EQ(g_audio_write_publications, 3u);
    // Set by hand, since 74 frames are far below the start threshold.
    g_audio_started = true;
    // Keeping comes first, so the counters still have values when the second pass clears them. The
    // statistics stay at 36 through both passes, because the underruns were already reported and
    // the difference is zero.
    for (bool keep : {true, false}) {
        reset_audio_output_buffer(keep);
        EXPECT_EQ(g_audio_write_pos.load(), 0u);
        EXPECT_EQ(g_audio_read_pos.load(), 0u);
        EXPECT_EQ(g_audio_producer_write_pos, 0u);
        EXPECT_EQ(g_audio_pending_write_frames, 0u);
        EXPECT_FALSE(g_audio_started);
        for (int16_t s : g_audio_ring) ASSERT_EQ(s, 0);
        // The underruns seen so far reached the statistics before any clearing.
        EXPECT_EQ(g_audio_stats.window_underruns, 36u);
        EXPECT_EQ(g_audio_stats.total_underruns, 36u);
        EXPECT_EQ(g_audio_stats.buffer_fill, 0u);
        EXPECT_EQ(g_audio_underruns.load(), keep ? 36u : 0u);
        // This must be cleared together with the underrun counter. If it stayed at 36 while the
        // counter restarted, the next difference, 4 - 36 in unsigned arithmetic, would be
        // enormous.
        EXPECT_EQ(g_audio_reported_underruns, keep ? 36u : 0u);
        EXPECT_EQ(g_audio_samples_written, keep ? 74u : 0u);
        EXPECT_EQ(g_audio_write_publications, keep ? 3u : 0u);
    }
    // Cleared counters start over without a bogus difference.
    pull(4);
    update_audio_stats_from_ring();
    // 36 from before the clearing and 4 from the last pull.
    EXPECT_EQ(g_audio_stats.total_underruns, 40u);
}

TEST_F(AudioRing, RingFiguresReachTheStatistics) {
    push(96);
    // More than 32 bits can hold: cut down to the low half, this count would be reported as 5.
    g_audio_underruns = 0x100000005ull;
    update_audio_stats_from_ring();
    EXPECT_EQ(g_audio_stats.window_underruns, 0xFFFFFFFFu);  // at most this much per report
    EXPECT_EQ(g_audio_stats.total_underruns, 0xFFFFFFFFu);
    // The full count is taken as reported, so the part above the limit is not passed on again by
    // the next update.
    EXPECT_EQ(g_audio_reported_underruns, 0x100000005ull);
    EXPECT_EQ(g_audio_stats.buffer_fill, 96u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 16384u);
    EXPECT_EQ(g_audio_stats.device_rate, 44100u);
    update_audio_stats_from_ring();  // nothing new
    EXPECT_EQ(g_audio_stats.total_underruns, 0xFFFFFFFFu);
    // With statistics off the new count is still taken, not passed on.
    g_audio_stats.enabled = 0;
    g_audio_underruns += 10;
    update_audio_stats_from_ring();
    // 0x100000005 + 10. Underruns that happen while statistics are off are thereby skipped, not
    // saved up for when they come back on.
    EXPECT_EQ(g_audio_reported_underruns, 0x10000000Full);
    EXPECT_EQ(g_audio_stats.total_underruns, 0xFFFFFFFFu);
}

// The audio thread's side on a thread of its own: every frame arrives
// whole and in order, whatever the interleaving.
TEST_F(AudioRing, ProducerAndConsumerThreadsAgreeOnEveryFrame) {
    // Enough to go round the ring about 18 times and past the range of 16 bits, which is why the
    // consumer compares truncated values.
    constexpr uint32_t kFrames = 300000;
    std::atomic<bool> failed{false};
    std::thread consumer([&] {
        uint32_t expected = 0;
        int16_t buffer[256 * 2];
        // A lost frame would leave the consumer waiting for good; the deadline turns that into a
        // failed test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (expected < kFrames && std::chrono::steady_clock::now() < deadline) {
            sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(buffer), sizeof buffer);
            for (int i = 0; i < 256; ++i) {
                const int16_t l = buffer[i * 2], r = buffer[i * 2 + 1];
                // A produced frame cannot look like this: its right sample is the bitwise inverse
                // of the left, so a left of 0 comes with a right of -1.
                if (l == 0 && r == 0) continue;  // underrun silence
                // The first half catches a frame whose two samples do not belong together, the
                // second a frame lost, repeated or out of order.
                if (r != static_cast<int16_t>(~l) || l != static_cast<int16_t>(expected)) {
                    failed = true;
                    return;
                }
                ++expected;
            }
            if (audio_ring_fill() == 0) std::this_thread::yield();
        }
        if (expected != kFrames) failed = true;
    });
    // Waiting while more than 12000 frames are buffered keeps the producer clear of a full ring,
    // where samples would be dropped. The failed flag ends the wait as well, since a consumer that
    // gave up frees no more room.
    for (uint32_t i = 0; i < kFrames; ++i) {
        while (audio_ring_fill() > 12000 && !failed) std::this_thread::yield();
        const int16_t l = static_cast<int16_t>(i);
        on_audio_sample(nullptr, l, static_cast<int16_t>(~l));
    }
    // 300000 is exactly 9375 batches, so nothing is left over here. With a count that is no
    // multiple of 32, the consumer would miss the last frames without this call.
    publish_audio_write_batch();
    consumer.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    EXPECT_EQ(g_audio_samples_written, kFrames);
}

// The machine's samples come in through the host's callback table.
TEST_F(AudioRing, MachineSamplesArriveThroughTheCallbackTable) {
    GBContext* ctx = gb_context_create(Quorvath_default_config());
    ASSERT_NE(ctx, nullptr);
    testrom::Header h;
    h.cgb_flag = 0x80;
    std::vector<uint8_t> rom = testrom::make(2, h);
    // The jump goes back over its own two bytes (0xFE is -2), so the program stays at 0x100 for
    // the whole run and needs nothing else in the ROM.
    rom[0x100] = 0x18;  // jr -2
    rom[0x101] = 0xFE;
    gb_context_load_rom(ctx, rom.data(), rom.size());
    gb_context_reset(ctx, true);
    audio_stats_init();
    gb_platform_register_context(ctx);
    for (int frame = 0; frame < 4; ++frame) {
        gb_reset_frame(ctx);
        // 70224 cycles are one Game Boy frame. At 44100 Hz four of them make about 2950 samples,
        // well above the 2000 asked for below.
        gb_run_cycles(ctx, 70224);
    }
    rizu_audio_sync(ctx);
    const uint64_t generated = g_audio_stats.total_generated;
    EXPECT_GT(generated, 2000u);
    // The written counter goes up only on publication, so the frames still pending have to be
    // added to match what the machine generated.
    EXPECT_EQ(g_audio_samples_written + g_audio_pending_write_frames, generated);
    EXPECT_EQ(g_audio_stats.total_dropped, 0u);
    // The host must not keep a pointer to the context destroyed next.
    g_registered_ctx = nullptr;
    gb_context_destroy(ctx);
}

// A real device on SDL's dummy driver, which has one output device and
// calls back on its own thread once playing.
class AudioDevice : public ::testing::Test {
protected:
    void SetUp() override {
        // SDL reads the driver name when the audio subsystem starts, so this has to come before
        // SDL_InitSubSystem.
        SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        reset_host_speed_and_audio_settings();
        audio_stats_init();
        g_audio_device = 0;
        close_audio_output_device();
    }
    void TearDown() override {
        // Set only by the test that occupies the output. Both devices are closed before the
        // subsystem they belong to is shut down.
        if (blocker_ != 0) SDL_CloseAudioDevice(blocker_);
        close_audio_output_device();
        clear_audio_output_devices();
        reset_audio_output_buffer(false);
        reset_host_speed_and_audio_settings();
        g_renderer_reset_pending = false;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Gives back what the host logged while opening, the one place that tells a fallback from a
    // direct success.
    static std::string reopen(bool keep_counters) {
        testing::internal::CaptureStderr();
        reopen_audio_output_device(keep_counters);
        return testing::internal::GetCapturedStderr();
    }
    static SDL_AudioStatus status() { return SDL_GetAudioDeviceStatus(g_audio_device); }
    // Waits up to two seconds for the device thread to take frames.
    static bool device_consumes() {
        // The read position moves only when the callback takes real frames, not for silence, so
        // the ring must hold published frames before this is called.
        const uint32_t before = g_audio_read_pos.load();
        for (int i = 0; i < 200; ++i) {
            if (g_audio_read_pos.load() != before) return true;
            SDL_Delay(10);
        }
        return false;
    }
    static void fill_to_start() {
        // The bound of 8192 is the highest threshold there is. Where output should not run, the
        // started flag stays false and the loop simply ends, so callers check the flag themselves.
        for (int i = 0; !g_audio_started && i < 8192; ++i) on_audio_sample(nullptr, 100, -100);
    }
    SDL_AudioDeviceID blocker_ = 0;
};

TEST_F(AudioDevice, OpensTheDefaultDevicePaused) {
    // A leftover value, so that the zero checked below proves the clearing.
    g_audio_underruns = 9;
    const std::string log = reopen(false);
    ASSERT_NE(g_audio_device, 0u) << log;
    EXPECT_EQ(log,
              "[SDL] Audio initialized: 44100 Hz, 2 channels, device 'System Default', buffer 2048 samples, "
              "target latency 80 ms\n");
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    EXPECT_EQ(g_audio_device_sample_rate, 44100);
    EXPECT_EQ(g_audio_device_buffer_samples, 2048);
    EXPECT_EQ(g_audio_start_threshold, 3528u);
    EXPECT_EQ(g_audio_low_watermark, 1764u);
    EXPECT_EQ(g_audio_underruns.load(), 0u);  // the start-up open clears the counters
    EXPECT_FALSE(g_audio_started);
    // Output may run, yet the device waits: it also needs playback to have started, and the ring
    // is still empty.
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    EXPECT_TRUE(audio_output_should_run());

    close_audio_output_device();
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_EQ(g_audio_start_threshold, 0u);
    EXPECT_EQ(g_audio_low_watermark, 0u);
    EXPECT_EQ(g_audio_device_sample_rate, 44100);
    EXPECT_EQ(g_audio_device_buffer_samples, 0);
    EXPECT_TRUE(g_audio_active_device_name.empty());
    EXPECT_FALSE(audio_output_should_run());
}

TEST_F(AudioDevice, RequestedDeviceOrTheDefaultAsFallback) {
    // A playback device arriving lists the devices again; a capture device
    // does not.
    g_audio_output_devices.clear();
    SDL_Event added = {};
    added.type = SDL_AUDIODEVICEADDED;
    added.adevice.iscapture = 1;
    handle_runtime_event(&added, nullptr);
    EXPECT_TRUE(g_audio_output_devices.empty());
    added.adevice.iscapture = 0;
    handle_runtime_event(&added, nullptr);
    ASSERT_FALSE(g_audio_output_devices.empty());
    for (const std::string& name : g_audio_output_devices) EXPECT_FALSE(name.empty());

    // Names SDL cannot give, or gives empty, are left out of the list.
    const std::vector<const char*> named = {"Speakers", "", nullptr, "USB Headset"};
    // The wrapper keeps a pointer to this local list, so it has to be taken back before the test
    // ends.
    sdl_calls::playback_names = &named;
    refresh_audio_output_devices();
    sdl_calls::playback_names = nullptr;
    EXPECT_EQ(g_audio_output_devices, (std::vector<std::string>{"Speakers", "USB Headset"}));
    // Brings back the names SDL itself gives; opening one of the made-up ones would fail.
    refresh_audio_output_devices();

    g_audio_target_device_name = g_audio_output_devices[0];
    std::string log = reopen(true);
    ASSERT_NE(g_audio_device, 0u) << log;
    EXPECT_EQ(g_audio_active_device_name, g_audio_output_devices[0]);
    // A fallback would also leave an open device, so the log has to show that the first attempt
    // worked.
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;

    g_audio_target_device_name = "No Such Device";
    log = reopen(true);
    ASSERT_NE(g_audio_device, 0u) << log;
    EXPECT_EQ(g_audio_active_device_name, "System Default");
    // rfind with position 0 matches only at the very start of the log.
    EXPECT_EQ(log.rfind("[SDL] Failed to open requested audio device 'No Such Device': ", 0), 0u) << log;
    EXPECT_NE(log.find(". Falling back to default output.\n[SDL] Audio initialized: "), std::string::npos) << log;
    EXPECT_EQ(g_audio_target_device_name, "No Such Device");  // the request stays
}

TEST_F(AudioDevice, WithoutAnyDeviceTheHostRunsSilently) {
    // The dummy driver's only output is taken, so every open fails.
    SDL_AudioSpec want = {}, have = {};
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 512;
    want.callback = [](void*, Uint8* s, int n) { memset(s, 0, static_cast<size_t>(n)); };
    // Must come before the host's own attempt, which is then left with no output to open.
    blocker_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    ASSERT_NE(blocker_, 0u) << SDL_GetError();

    g_audio_target_device_name = "No Such Device";
    // Two attempts fail in turn, the named device and then the default, and each leaves its line
    // in the log.
    const std::string log = reopen(true);
    EXPECT_NE(log.find("Falling back to default output.\n[SDL] Failed to open audio: "), std::string::npos) << log;
    EXPECT_EQ(g_audio_device, 0u);
    EXPECT_TRUE(g_audio_active_device_name.empty());
    EXPECT_FALSE(audio_output_should_run());
    // More than three batches, so some would be published if the host still accepted samples.
    for (int i = 0; i < 100; ++i) on_audio_sample(nullptr, 1, 1);
    publish_audio_write_batch();
    EXPECT_EQ(g_audio_samples_written, 0u);
    EXPECT_EQ(audio_ring_fill(), 0u);
    reset_audio_output_buffer(true);  // without a device: no lock, no pause
    refresh_audio_device_pause_state();
}

TEST_F(AudioDevice, ReopeningKeepsTheCountersUnlessAskedNotTo) {
    ASSERT_EQ(reopen(false).find("Failed"), std::string::npos);
    // Both underrun figures are equal, so there is nothing new to report when the ring is emptied
    // on reopening.
    g_audio_underruns = 5;
    g_audio_reported_underruns = 5;
    g_audio_samples_written = 7;
    g_audio_write_publications = 2;
    reopen(true);
    ASSERT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_underruns.load(), 5u);
    EXPECT_EQ(g_audio_samples_written, 7u);
    EXPECT_EQ(g_audio_write_publications, 2u);
    reopen(false);
    EXPECT_EQ(g_audio_underruns.load(), 0u);
    EXPECT_EQ(g_audio_reported_underruns, 0u);
    EXPECT_EQ(g_audio_samples_written, 0u);
    EXPECT_EQ(g_audio_write_publications, 0u);

    // Removal of another device leaves the output alone; removal of the
    // open one reopens one, keeping the counters.
    // A capture device's removal is not ours, though its number may be
    // the output's: nothing is listed or opened again.
    g_audio_samples_written = 11;
    // A marker no real listing would give: if it is still there, the devices were not listed
    // again.
    g_audio_output_devices = {"Listed Before"};
    SDL_Event e = {};
    e.type = SDL_AUDIODEVICEREMOVED;
    e.adevice.which = g_audio_device;
    e.adevice.iscapture = 1;
    testing::internal::CaptureStderr();
    handle_runtime_event(&e, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_audio_output_devices, std::vector<std::string>{"Listed Before"});
    // An id other than the open one: the list is refreshed, but the empty log shows that nothing
    // was reopened.
    e.adevice.which = g_audio_device + 1;
    e.adevice.iscapture = 0;
    testing::internal::CaptureStderr();
    handle_runtime_event(&e, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(g_audio_output_devices, std::vector<std::string>{"Listed Before"});  // listed anew
    e.adevice.which = g_audio_device;
    testing::internal::CaptureStderr();
    handle_runtime_event(&e, nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[SDL] Audio initialized: "), std::string::npos) << log;
    EXPECT_NE(g_audio_device, 0u);
    EXPECT_EQ(g_audio_samples_written, 11u);
}

TEST_F(AudioDevice, PlaysOnlyWhileOutputShouldRunAndHasStarted) {
    ASSERT_EQ(reopen(false).find("Failed"), std::string::npos);
    ASSERT_EQ(status(), SDL_AUDIO_PAUSED);
    // A freshly opened device stays paused until enough frames are buffered; filling up to the
    // threshold is what sets it playing.
    fill_to_start();
    ASSERT_TRUE(g_audio_started);
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
    EXPECT_TRUE(device_consumes());

    const struct {
        const char* name;
        void (*set)(bool on);
    } conditions[] = {
        {"speed 200", [](bool on) { g_speed_percent = on ? 200 : 100; }},
        {"fast forward", [](bool on) { g_fast_forward_active = on; }},
        {"max speed", [](bool on) { g_max_speed_mode = on; }},
        {"output disabled", [](bool on) { g_audio_output_enabled = !on; }},
        {"background", [](bool on) { set_app_suspended(on); }},
    };
    // Each condition is switched on and off by itself. Playback resumes without a refill, because
    // pausing leaves the started flag set.
    for (const auto& c : conditions) {
        c.set(true);
        // Most of these setters only change a variable; the device follows when the pause state is
        // refreshed.
        refresh_audio_device_pause_state();
        EXPECT_EQ(status(), SDL_AUDIO_PAUSED) << c.name;
        c.set(false);
        refresh_audio_device_pause_state();
        EXPECT_EQ(status(), SDL_AUDIO_PLAYING) << c.name;
    }
    // The application's own background events pause and resume it.
    SDL_Event app = {};
    app.type = SDL_APP_WILLENTERBACKGROUND;
    // Here the event handler applies the pause itself, with no separate refresh.
    handle_runtime_event(&app, nullptr);
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    app.type = SDL_APP_DIDENTERFOREGROUND;
    handle_runtime_event(&app, nullptr);
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
    // Muting plays silence: the device keeps running.
    g_audio_muted = true;
    refresh_audio_device_pause_state();
    EXPECT_EQ(status(), SDL_AUDIO_PLAYING);
    // The device may have emptied the ring by now, and silence does not move the read position, so
    // it needs new frames for the next check.
    for (int i = 0; i < 4096; ++i) on_audio_sample(nullptr, 100, -100);
    EXPECT_TRUE(device_consumes());
    g_audio_muted = false;

    // Emptying the ring pauses until the threshold is reached again.
    reset_audio_output_buffer(true);
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
    EXPECT_EQ(audio_ring_fill(), 0u);
    // Speed 200: paused, and the samples never reach the ring.
    g_speed_percent = 200;
    reset_audio_output_buffer(true);
    // More than twice the threshold of 3528, so playback would start if these frames were
    // accepted.
    for (int i = 0; i < 8192; ++i) on_audio_sample(nullptr, 1, 1);
    EXPECT_EQ(audio_ring_fill(), 0u);
    EXPECT_FALSE(g_audio_started);
    EXPECT_EQ(status(), SDL_AUDIO_PAUSED);
}

}  // namespace
