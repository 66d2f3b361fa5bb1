// The audio statistics: one-second windows of host time, the buffer report,
// the console lines and the overlay's summary text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "apu/apu.h"
#include "gb.h"

namespace {

// Exercises the audio statistics through the shared record g_audio_stats: the tests plant counters
// in it, call the tick, buffer report or summary, then check its fields, the captured stdout or
// the returned text. Time is a millisecond argument, so windows open and close without waiting. A
// first tick opens a window, the counters are filled, and a tick at least 1000 ms later closes it,
// moving the counts to the last_ fields and clearing the window_ ones. Because the record is
// global, the fixture re-initialises it around each test.
class AudioStats : public ::testing::Test {
protected:
    void SetUp() override { audio_stats_init(); }
    // Initialising again afterwards keeps planted counters, the console switch and a cleared
    // enabled flag from reaching whatever runs next in the same process.
    void TearDown() override { audio_stats_init(); }
};

TEST_F(AudioStats, InitZeroesAndEnables) {
    g_audio_stats.total_dropped = 9;
    g_audio_stats.buffer_peak = 9;
    g_audio_stats.log_to_console = 1;
    audio_stats_init();
    GBAudioStats expect;
    // Clearing with memset also zeroes any padding, which the bytewise comparison below includes.
    // A new field that init leaves non-zero fails here until it is added to expect.
    memset(&expect, 0, sizeof expect);
    expect.enabled = 1;
    EXPECT_EQ(memcmp(&g_audio_stats, &expect, sizeof expect), 0);
    audio_stats_set_log_to_console(true);
    EXPECT_EQ(g_audio_stats.log_to_console, 1);
    audio_stats_set_log_to_console(false);
    EXPECT_EQ(g_audio_stats.log_to_console, 0);
}

TEST_F(AudioStats, WindowClosesAtTheFirstTickASecondAfterItOpened) {
    audio_stats_tick(5000);  // the first tick only opens a window
    EXPECT_EQ(g_audio_stats.window_start_ms, 5000u);
    uint64_t now = 5000;
    // 62 ticks of 16 ms reach 992 ms, so the window must still be open after each one, however
    // much has been generated by then.
    for (int i = 1; i <= 62; ++i) {
        now += 16;
        g_audio_stats.window_generated += 700;
        audio_stats_tick(now);
        ASSERT_EQ(g_audio_stats.window_start_ms, 5000u) << i;
    }
    // Replaces the 62 * 700 = 43400 gathered in the loop, so the rate below comes out as a whole
    // number.
    g_audio_stats.window_generated = 44100;
    g_audio_stats.window_queued = 44000;
    g_audio_stats.window_dropped = 100;
    g_audio_stats.window_underruns = 3;
    now += 16;  // 63 ticks: 1,008 ms
    audio_stats_tick(now);
    // The next window starts at the tick that closed the last one, 5000 + 1008, and not at the
    // nominal 6000.
    EXPECT_EQ(g_audio_stats.window_start_ms, 6008u);
    // The rate uses the real length of the window: 44100 * 1000 / 1008 = 43750. Dividing by a
    // nominal second would give 44100.
    EXPECT_FLOAT_EQ(g_audio_stats.measured_rate, 43750.0f);
    EXPECT_EQ(g_audio_stats.last_generated, 44100u);
    EXPECT_EQ(g_audio_stats.last_queued, 44000u);
    EXPECT_EQ(g_audio_stats.last_dropped, 100u);
    EXPECT_EQ(g_audio_stats.window_generated, 0u);
    EXPECT_EQ(g_audio_stats.window_queued, 0u);
    EXPECT_EQ(g_audio_stats.window_dropped, 0u);
    EXPECT_EQ(g_audio_stats.window_underruns, 0u);
    // Exactly 1000 ms is enough, 999 is not.
    audio_stats_tick(6008 + 999);
    EXPECT_EQ(g_audio_stats.window_start_ms, 6008u);
    audio_stats_tick(6008 + 1000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 7008u);
}

TEST_F(AudioStats, ConsoleLinesWhenAsked) {
    struct Case {
        const char* name;
        uint32_t generated, queued, dropped, underruns, fill;
        const char* text;
    };
    // The printed figures are rounded but the warnings use the unrounded value: 440 samples at
    // 44100 Hz are 9.98 ms, shown as 10.0 and still warned about, while 441 are exactly 10 ms and
    // pass. With nothing generated the drop percentage divides by 1, so 5 drops print as 500.0%.
    const Case cases[] = {
        {"healthy", 44100, 44100, 0, 0, 2048,
         "[AUDIO] Rate: 43750 Hz (expected: 44100) | Generated: 44100 | Queued: 44100 | Dropped: 0 | Buffer: "
         "2048/16384 samples (46.4 ms) | Underruns: 0\n"},
        {"drops and underruns", 44100, 44000, 100, 3, 2048,
         "[AUDIO] Rate: 43750 Hz (expected: 44100) | Generated: 44100 | Queued: 44000 | Dropped: 100 | Buffer: "
         "2048/16384 samples (46.4 ms) | Underruns: 3\n"
         "[AUDIO] WARNING: 0.2% samples dropped!\n"},
        {"nothing generated, drops, low buffer", 0, 0, 5, 0, 300,
         "[AUDIO] Rate: 0 Hz (expected: 44100) | Generated: 0 | Queued: 0 | Dropped: 5 | Buffer: 300/16384 samples "
         "(6.8 ms) | Underruns: 0\n"
         "[AUDIO] WARNING: 500.0% samples dropped!\n"
         "[AUDIO] WARNING: Low buffer (6.8 ms) - risk of underrun!\n"},
        // The console warns below 10 ms, the summary below 15 ms.
        {"12 ms buffered", 44100, 44100, 0, 0, 529,
         "[AUDIO] Rate: 43750 Hz (expected: 44100) | Generated: 44100 | Queued: 44100 | Dropped: 0 | Buffer: "
         "529/16384 samples (12.0 ms) | Underruns: 0\n"},
        {"10 ms buffered", 44100, 44100, 0, 0, 441,
         "[AUDIO] Rate: 43750 Hz (expected: 44100) | Generated: 44100 | Queued: 44100 | Dropped: 0 | Buffer: "
         "441/16384 samples (10.0 ms) | Underruns: 0\n"},
        {"just under 10 ms buffered", 44100, 44100, 0, 0, 440,
         "[AUDIO] Rate: 43750 Hz (expected: 44100) | Generated: 44100 | Queued: 44100 | Dropped: 0 | Buffer: "
         "440/16384 samples (10.0 ms) | Underruns: 0\n"
         "[AUDIO] WARNING: Low buffer (10.0 ms) - risk of underrun!\n"},
    };
    for (const Case& k : cases) {
        // Init also clears the console switch and the open window, so both have to be set up again
        // for each case.
        audio_stats_init();
        audio_stats_set_log_to_console(true);
        audio_stats_tick(1);
        g_audio_stats.window_generated = k.generated;
        g_audio_stats.window_queued = k.queued;
        g_audio_stats.window_dropped = k.dropped;
        g_audio_stats.window_underruns = k.underruns;
        // The closing tick prints the fill and milliseconds of the latest buffer report, so the
        // report has to come before it.
        audio_stats_update_buffer(k.fill, 16384, 44100);
        testing::internal::CaptureStdout();
        // 1 to 1009 is again a window of 1008 ms, which turns 44100 generated samples into the
        // 43750 Hz of the expected lines.
        audio_stats_tick(1009);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), k.text) << k.name;
    }
    // Without the switch the window closes silently.
    audio_stats_init();
    audio_stats_tick(1);
    testing::internal::CaptureStdout();
    audio_stats_tick(2001);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The moved start shows that the window did close, so the empty output isn't just a tick that
    // did nothing.
    EXPECT_EQ(g_audio_stats.window_start_ms, 2001u);
}

TEST_F(AudioStats, BufferReport) {
    // 4410 samples at 44100 Hz are a tenth of a second, hence 100 ms.
    audio_stats_update_buffer(4410, 16384, 44100);
    EXPECT_FLOAT_EQ(g_audio_stats.buffered_ms, 100.0f);
    EXPECT_EQ(g_audio_stats.buffer_peak, 4410u);
    audio_stats_update_buffer(100, 8192, 0);  // no rate: the milliseconds stay
    EXPECT_FLOAT_EQ(g_audio_stats.buffered_ms, 100.0f);
    EXPECT_EQ(g_audio_stats.buffer_fill, 100u);
    EXPECT_EQ(g_audio_stats.buffer_capacity, 8192u);
    EXPECT_EQ(g_audio_stats.device_rate, 0u);
    EXPECT_EQ(g_audio_stats.buffer_peak, 4410u);  // only grows
    g_audio_stats.enabled = 0;  // reported whether or not statistics are on
    audio_stats_update_buffer(5000, 16384, 48000);
    EXPECT_EQ(g_audio_stats.buffer_peak, 5000u);
    EXPECT_EQ(g_audio_stats.device_rate, 48000u);
}

TEST_F(AudioStats, SummaryVerdicts) {
    struct Case {
        uint32_t last_dropped, window_underruns, fill;
        const char* verdict;
        uint32_t rate = 44100;
    };
    // The verdicts have a fixed priority: drops, then underruns, then a buffer below 15 ms, then
    // OK. The row {1, 4, 100} meets the first three conditions and still reads DROPS!.
    const Case cases[] = {
        {0, 0, 221, "LOW BUF"},  // 5 ms
        {0, 0, 529, "LOW BUF"},  // 12 ms
        {0, 0, 661, "LOW BUF"},  // just under 15 ms
        {0, 0, 662, "OK"},       // 15 ms
        {0, 0, 719, "LOW BUF", 48000},  // 14.98 ms
        {0, 0, 720, "OK", 48000},       // exactly 15 ms
        {0, 4, 529, "XRUN"},     // 12 ms
        {0, 4, 4410, "XRUN"},
        {1, 4, 100, "DROPS!"},
        {7, 0, 4410, "DROPS!"},
    };
    for (const Case& k : cases) {
        audio_stats_init();
        g_audio_stats.last_dropped = k.last_dropped;
        // Underruns are judged on the window still open, drops on the last one closed.
        g_audio_stats.window_underruns = k.window_underruns;
        audio_stats_update_buffer(k.fill, 16384, k.rate);
        const std::string text = audio_stats_get_summary();
        const std::string first_line = text.substr(0, text.find('\n'));
        // The verdict follows the last separator of the first line. The second line has separators
        // too, so it is cut off before the search.
        EXPECT_EQ(first_line.substr(first_line.rfind("| ") + 2), k.verdict) << text;
    }
}

TEST_F(AudioStats, SummaryText) {
    g_audio_stats.measured_rate = 43750.0f;
    g_audio_stats.last_generated = 44100;
    g_audio_stats.last_dropped = 100;
    // Larger than 32 bits can hold, so a total narrowed while formatting would show up in the
    // text.
    g_audio_stats.total_dropped = 1234567890123ull;
    g_audio_stats.total_underruns = 42;
    audio_stats_update_buffer(2048, 16384, 44100);
    EXPECT_STREQ(audio_stats_get_summary(),
                 "Audio: 43750 Hz | Buf: 46 ms | Fill: 2048/16384 | DROPS!\n"
                 "Dropped: 1234567890123 | Underruns: 42 | Drop Rate: 0.23%");

    // The rate is the last window's drops over what it generated.
    const struct {
        uint32_t generated, dropped;
        const char* rate;
    } rates[] = {{100, 1, "Drop Rate: 1.00%"}, {200, 50, "Drop Rate: 25.00%"}, {0, 5, "Drop Rate: 0.00%"}};
    // With nothing generated the summary gives 0.00%, unlike the console warning, which reports
    // 500.0% for the same 5 drops.
    for (const auto& r : rates) {
        g_audio_stats.last_generated = r.generated;
        g_audio_stats.last_dropped = r.dropped;
        const std::string text = audio_stats_get_summary();
        EXPECT_EQ(text.substr(text.rfind("Drop Rate: ")), r.rate) << r.generated << " " << r.dropped;
    }
}

TEST_F(AudioStats, WithoutAudioNothingIsMeasured) {
    // SetUp has already enabled the statistics, so the record is cleared by hand. Otherwise the
    // check after gb_context_create could not tell whether creation had switched them on.
    memset(&g_audio_stats, 0, sizeof g_audio_stats);
    GBConfig cfg = *Quorvath_default_config();
    cfg.audio_enabled = 0;
    GBContext* c = gb_context_create(&cfg);
    EXPECT_EQ(g_audio_stats.enabled, 0);  // not initialised without a sound unit
    audio_stats_tick(1000);
    // With statistics enabled these two ticks, 2000 ms apart, would open and close a window.
    // Disabled, they must leave the start time and the rate at zero.
    audio_stats_tick(3000);
    EXPECT_EQ(g_audio_stats.window_start_ms, 0u);
    EXPECT_FLOAT_EQ(g_audio_stats.measured_rate, 0.0f);
    EXPECT_STREQ(audio_stats_get_summary(),
                 "Audio: 0 Hz | Buf: 0 ms | Fill: 0/0 | LOW BUF\nDropped: 0 | Underruns: 0 | Drop Rate: 0.00%");
    gb_context_destroy(c);
}

}  // namespace
