// Frame pacing driven by a hand-made clock.
#include <gtest/gtest.h>

#include <vector>

#include "apu/apu.h"
#include "audio.h"
#include "host.h"

namespace {

struct FakeClock {
    uint64_t now = 0;
    uint64_t freq = 10000000;
    std::vector<uint32_t> delays;
};
FakeClock g_fake;

uint64_t fake_counter() { return g_fake.now++; }  // each read costs one tick, so spins end
uint64_t fake_frequency() { return g_fake.freq; }
void fake_delay(uint32_t ms) {
    g_fake.delays.push_back(ms);
    g_fake.now += static_cast<uint64_t>(ms) * g_fake.freq / 1000;
}

class Pacing : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = FakeClock{};
        g_fake.now = 1000000000;
        g_pacing_clock = {fake_counter, fake_frequency, fake_delay};
        g_pacing_next_frame_time = 0;
        g_pacing_frame_remainder = 0;
        g_pacing_seen_write_pos = 0;
        g_benchmark_mode = false;
        g_app_suspended = false;
        g_speed_percent = 100;
        g_fast_forward_active = false;
        g_max_speed_mode = false;
        g_audio_device = 0;
        g_audio_started = false;
        g_last_timing = GBPlatformTimingInfo{};
    }
    void TearDown() override {
        g_pacing_clock = kSdlPacingClock;
        g_audio_device = 0;
        g_audio_started = false;
        g_audio_write_pos = 0;
        g_audio_read_pos = 0;
        g_audio_low_watermark = 0;
        reset_audio_output_buffer(false);
    }
};

TEST_F(Pacing, WorkedExampleCarriesTheRemainder) {
    uint64_t remainder = 0;
    EXPECT_EQ(pacing_frame_ticks(70224, 10000000, 100ull << 22, &remainder), 167427u);
    EXPECT_EQ(remainder, 26419200u);
    // The carry makes the long-run rate exact: 100 frames take
    // floor(100 x 70224 x 10^9 / (100 x 4194304)) ticks in total.
    remainder = 0;
    uint64_t total = 0;
    for (int i = 0; i < 100; ++i) total += pacing_frame_ticks(70224, 10000000, 100ull << 22, &remainder);
    EXPECT_EQ(total, 16742706u);
}

TEST_F(Pacing, GigahertzCounterDoesNotOverflow) {
    // 100 guest seconds at 100 % on a 1 GHz counter: cycles x freq x 100
    // is past 64 bits.
    uint64_t remainder = 0;
    EXPECT_EQ(pacing_frame_ticks(4194304u * 100, 1000000000, 100ull << 22, &remainder), 100000000000ull);
    EXPECT_EQ(remainder, 0u);
    remainder = 0;
    EXPECT_EQ(pacing_frame_ticks(1, 1, 100ull << 22, &remainder), 1u);  // never less than one tick
    EXPECT_EQ(remainder, 100u);
}

TEST_F(Pacing, SpeedChoosesTheDivisor) {
    const struct {
        int speed;
        bool fast_forward;
        bool max_speed;
        uint64_t percent;
    } cases[] = {
        {100, false, false, 100}, {50, false, false, 50},  {0, false, false, 100},  {-5, false, false, 100},
        {100, true, false, 250},  {300, true, false, 300}, {100, false, true, 500}, {300, true, true, 500},
        {10, false, true, 500},
    };
    for (const auto& c : cases) {
        g_speed_percent = c.speed;
        g_fast_forward_active = c.fast_forward;
        g_max_speed_mode = c.max_speed;
        EXPECT_EQ(pacing_divisor(), c.percent * 4194304u) << c.speed << c.fast_forward << c.max_speed;
        EXPECT_EQ(static_cast<uint64_t>(effective_speed_percent()), c.percent);
    }
}

TEST_F(Pacing, SleepsCoarselyThenSpins) {
    const struct {
        uint32_t us;
        uint32_t ms;
    } cases[] = {{16742, 14}, {5000, 3}, {4001, 2}, {4000, 1}, {3000, 1}, {1501, 1}, {1500, 0}, {1000, 0}, {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(pacing_sleep_ms(c.us), c.ms) << c.us;
}

TEST_F(Pacing, OneFrameWaitsUntilItsDeadline) {
    const uint32_t frames_before = g_timing_frame_count;
    const double vsync_total_before = g_timing_vsync_total;
    const uint64_t start = g_fake.now;
    gb_platform_vsync(70224);
    EXPECT_EQ(g_fake.delays, (std::vector<uint32_t>{14, 1, 1}));
    EXPECT_EQ(g_pacing_next_frame_time, start + 167427);
    EXPECT_GE(g_fake.now, g_pacing_next_frame_time);
    EXPECT_EQ(g_last_timing.paced_cycles, 70224u);
    EXPECT_NEAR(g_last_timing.vsync_wait_ms, 16.74, 0.05);
    // Speed 50 doubles the period.
    g_speed_percent = 50;
    const uint64_t deadline = g_pacing_next_frame_time;
    const double first_wait = g_last_timing.vsync_wait_ms;
    gb_platform_vsync(70224);
    EXPECT_EQ(g_pacing_next_frame_time, deadline + 334854);
    // The overlay's averages: every paced call counts, its wait adds up.
    EXPECT_EQ(g_timing_frame_count, frames_before + 2);
    EXPECT_DOUBLE_EQ(g_timing_vsync_total, vsync_total_before + first_wait + g_last_timing.vsync_wait_ms);
}

TEST_F(Pacing, ZeroCyclesPaceOneFrame) {
    gb_platform_vsync(0);
    EXPECT_EQ(g_last_timing.paced_cycles, 70224u);
}

TEST_F(Pacing, HeadlessAndBackgroundWaitForNothing) {
    for (int which = 0; which < 2; ++which) {
        g_benchmark_mode = which == 0;
        g_app_suspended = which == 1;
        const uint64_t before = g_fake.now;
        gb_platform_vsync(1234);
        EXPECT_EQ(g_fake.now, before);
        EXPECT_EQ(g_pacing_next_frame_time, 0u);
        EXPECT_EQ(g_last_timing.paced_cycles, 1234u);
        EXPECT_EQ(g_last_timing.vsync_wait_ms, 0.0);
    }
}

TEST_F(Pacing, LowAudioRingSkipsTheWaitButTheDeadlineAdvances) {
    g_audio_device = 1;
    g_audio_started = true;
    g_audio_low_watermark = 1764;
    g_audio_read_pos = 16000;
    g_audio_write_pos = 100;  // wrapped: 484 frames buffered
    const uint64_t start = g_fake.now;
    gb_platform_vsync(70224);
    EXPECT_TRUE(g_fake.delays.empty());
    EXPECT_EQ(g_pacing_next_frame_time, start + 167427);
    // Enough in the ring: the wait is back.
    g_audio_write_pos = 16000 + 1800 - 16384;
    gb_platform_vsync(70224);
    EXPECT_FALSE(g_fake.delays.empty());
}

// The same yield with the ring filled and drained by its real producer and
// consumer: only a started, running output that has fallen below the low
// watermark stops the wait.
TEST_F(Pacing, WaitYieldsOnlyToARunningLowRing) {
    const struct {
        const char* name;
        uint32_t produce, consume;
        int speed;
        bool waits;
    } cases[] = {
        {"not started yet", 1000, 0, 100, true},
        {"started, below the watermark", 3552, 2600, 100, false},
        {"started, one frame below the watermark", 3552, 1789, 100, false},
        {"started, at the watermark", 3552, 1788, 100, true},
        {"started, well filled", 3552, 0, 100, true},
        {"output paused by speed 200", 3552, 2600, 200, true},
    };
    for (const auto& c : cases) {
        g_audio_device = 1000;  // never handed out by SDL: no audio thread
        g_audio_device_sample_rate = 44100;
        g_audio_device_buffer_samples = 2048;
        update_audio_buffer_targets();
        reset_audio_output_buffer(false);
        g_pacing_seen_write_pos = 0;
        for (uint32_t i = 0; i < c.produce; ++i) on_audio_sample(nullptr, 1, 1);
        std::vector<int16_t> sink(c.consume * 2 + 2);
        if (c.consume) sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(sink.data()), int(c.consume * 4));
        ASSERT_EQ(g_audio_low_watermark, 1764u);
        g_speed_percent = c.speed;
        g_fake.delays.clear();
        g_pacing_next_frame_time = 0;
        g_pacing_frame_remainder = 0;
        const uint64_t start = g_fake.now;
        gb_platform_vsync(70224);
        EXPECT_EQ(!g_fake.delays.empty(), c.waits) << c.name << " fill " << audio_ring_fill();
        EXPECT_EQ(g_pacing_next_frame_time, start + (c.speed == 100 ? 167427u : 83713u)) << c.name;
        g_speed_percent = 100;
    }
    reset_audio_output_buffer(false);
}

// A game that switches its sound unit off leaves the ring empty for good:
// the clock paces it again from the first frame that brought no samples.
TEST_F(Pacing, RingThatIsNoLongerFedDoesNotStopTheWait) {
    g_audio_device = 1000;
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 2048;
    update_audio_buffer_targets();
    reset_audio_output_buffer(false);
    for (int i = 0; i < 3552; ++i) on_audio_sample(nullptr, 1, 1);
    ASSERT_TRUE(g_audio_started);
    std::vector<int16_t> sink(3552 * 2);
    sdl_audio_callback(nullptr, reinterpret_cast<Uint8*>(sink.data()), 3552 * 4);
    ASSERT_EQ(audio_ring_fill(), 0u);
    const struct {
        uint32_t produce;
        bool waits;
    } frames[] = {{0, false}, {0, true}, {0, true}, {64, false}, {0, true}, {738, false}};
    for (size_t i = 0; i < sizeof frames / sizeof frames[0]; ++i) {
        for (uint32_t k = 0; k < frames[i].produce; ++k) on_audio_sample(nullptr, 1, 1);
        g_fake.delays.clear();
        gb_platform_vsync(70224);
        EXPECT_EQ(!g_fake.delays.empty(), frames[i].waits) << "frame " << i;
    }
    reset_audio_output_buffer(false);
}

TEST_F(Pacing, PacedFrameFeedsTheAudioStatistics) {
    audio_stats_init();
    SDL_GetTicks64();
    SDL_Delay(2);  // the millisecond clock is past 0, so the window opens
    g_audio_underruns = 12;
    g_audio_reported_underruns = 0;
    g_audio_write_pos = 300;
    g_audio_read_pos = 100;
    gb_platform_vsync(70224);
    EXPECT_EQ(g_audio_stats.window_underruns, 12u);
    EXPECT_EQ(g_audio_stats.buffer_fill, 200u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 16384u);
    EXPECT_NE(g_audio_stats.window_start_ms, 0u);
    EXPECT_LE(g_audio_stats.window_start_ms, SDL_GetTicks64());
    // Nothing of this happens for the headless host.
    audio_stats_init();
    g_benchmark_mode = true;
    g_audio_underruns = 20;
    gb_platform_vsync(70224);
    EXPECT_EQ(g_audio_stats.window_underruns, 0u);
    EXPECT_EQ(g_audio_stats.window_start_ms, 0u);
    g_audio_underruns = 0;
    g_audio_reported_underruns = 0;
    audio_stats_init();
}

TEST_F(Pacing, StallOfMoreThanThreePeriodsResynchronises) {
    // How far behind its new deadline the next call finds itself: just past
    // three periods is dropped, just short of them is caught up.
    for (const bool beyond_three : {true, false}) {
        SCOPED_TRACE(beyond_three ? "beyond three periods" : "short of three periods");
        g_fake.delays.clear();
        g_pacing_next_frame_time = 0;
        gb_platform_vsync(70224);
        g_pacing_frame_remainder = 12345;
        const uint64_t deadline = g_pacing_next_frame_time;
        const uint64_t stalled = beyond_three ? deadline + 4 * 167427 + 10 : deadline + 4 * 167427 - 10;
        g_fake.now = stalled;  // the guest frame took about four periods
        gb_platform_vsync(70224);
        EXPECT_TRUE(g_fake.delays.size() == 3);  // only the first call slept
        if (beyond_three) {
            EXPECT_EQ(g_pacing_frame_remainder, 0u);
            EXPECT_GE(g_pacing_next_frame_time, stalled);
            EXPECT_LE(g_pacing_next_frame_time, g_fake.now);
        } else {
            EXPECT_EQ(g_pacing_frame_remainder, 12345u + 26419200u);
            EXPECT_EQ(g_pacing_next_frame_time, deadline + 167427);
        }
    }
}

TEST_F(Pacing, StallOfTwoPeriodsIsCaughtUp) {
    gb_platform_vsync(70224);
    const size_t sleeps = g_fake.delays.size();
    const uint64_t deadline = g_pacing_next_frame_time;
    g_fake.now = deadline + 2 * 167427;
    gb_platform_vsync(70224);  // lags one period behind: no wait
    EXPECT_EQ(g_fake.delays.size(), sleeps);
    EXPECT_EQ(g_pacing_next_frame_time, deadline + 167427);
    gb_platform_vsync(70224);  // deadline reached again, still no wait
    EXPECT_EQ(g_fake.delays.size(), sleeps);
    gb_platform_vsync(70224);  // ahead once more: waits
    EXPECT_GT(g_fake.delays.size(), sleeps);
}

TEST_F(Pacing, TimingInfoCopiesTheLastRecord) {
    g_last_timing = {1.0, 2.0, 3.0, 4.0, 5.0, 6};
    GBPlatformTimingInfo info = {};
    gb_platform_get_timing_info(&info);
    EXPECT_EQ(info.render_ms, 4.0);
    EXPECT_EQ(info.paced_cycles, 6u);
    gb_platform_get_timing_info(nullptr);
}

}  // namespace
