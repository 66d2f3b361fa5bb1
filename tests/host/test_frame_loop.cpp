// The normal frame loop against a host and clock of the test's own: what is
// presented and paced for long and LCD-off frames, the "[FRAME]" and
// "[VSYNC]" lines with their thresholds, frames logged for fallbacks and a
// quit request; and where the benchmark loop stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include "gb.h"
#include "launcher.h"
#include "lcd_roms.h"
#include "modes.h"
#include "platform.h"
#include "serial.h"

namespace {

// One call the loop made: 'R' a new frame rendered, 'P' a repeated
// presentation, 'V' a pacing call with its cycles.
struct Call {
    char what;
    uint32_t cycles = 0;
    bool operator==(const Call&) const = default;
};

void PrintTo(const Call& c, std::ostream* os) { *os << c.what << c.cycles; }

struct FakeHost {
    uint64_t now = 0;
    uint64_t step = 1000;  // counter ticks per reading, at 1 MHz: 1 ms per run
    bool smooth = true;
    double render_ms = 0.25;
    double wait_ms_per_cycle = 0.0;  // the wait a pacing call reports
    double fixed_wait_ms = -1.0;     // when not negative, the wait of every pacing call instead
    int quit_at_poll = 0;            // the poll that asks to quit, counting from 1; 0: none
    int polls = 0;
    GBPlatformTimingInfo timing = {};
    std::vector<Call> calls;
};
FakeHost* g_fake = nullptr;

void presented() {
    g_fake->timing.upload_ms = 0.125;
    g_fake->timing.compose_ms = 0.0625;
    g_fake->timing.present_ms = 0.25;
    g_fake->timing.render_ms = g_fake->render_ms;
}

const GBFrameLoopHost kFakeHost = {
    [] { return g_fake->now += g_fake->step; },
    [] { return uint64_t{1000000}; },
    [] { return g_fake->smooth; },
    [](GBContext*) { return ++g_fake->polls != g_fake->quit_at_poll; },
    [](const uint32_t*) {
        g_fake->calls.push_back({'R'});
        presented();
    },
    [](const uint32_t*) {
        g_fake->calls.push_back({'P'});
        presented();
    },
    [](uint32_t cycles) {
        g_fake->calls.push_back({'V', cycles});
        g_fake->timing.vsync_wait_ms =
            g_fake->fixed_wait_ms >= 0.0 ? g_fake->fixed_wait_ms : cycles * g_fake->wait_ms_per_cycle;
        g_fake->timing.paced_cycles = cycles;
    },
    [](GBPlatformTimingInfo* out) { *out = g_fake->timing; },
};

struct LoopRun {
    std::vector<Call> calls;
    std::string err;
    int status = -1;
};

class FrameLoop : public ::testing::Test {
protected:
    FakeHost fake;
    LauncherOptions options;
    void SetUp() override {
        g_fake = &fake;
        g_frame_loop_host = kFakeHost;
        options.limit_frames = 5;
    }
    void TearDown() override {
        g_frame_loop_host = kPlatformFrameLoopHost;
        g_fake = nullptr;
        rizu_dispatch_fallback_tracking_enabled = 0;
    }
    LoopRun run(const std::vector<uint8_t>& image, bool benchmark = false) {
        GBConfig config = *Quorvath_default_config();
        config.model = GB_MODEL_DMG;
        config.rom_supports_cgb = config.rom_cgb_only = 0;
        config.audio_enabled = 0;
        GBContext* ctx = gb_context_create(&config);
        EXPECT_NE(ctx, nullptr);
        uint8_t* rom = static_cast<uint8_t*>(malloc(image.size()));  // the exit sequence frees it
        memcpy(rom, image.data(), image.size());
        Quorvath_init(ctx, rom, image.size());
        LauncherRun launcher_run = {ctx, &options, rom, false, 0};
        LoopRun r;
        testing::internal::CaptureStderr();
        r.status = benchmark ? run_benchmark_mode(&launcher_run) : run_normal_mode(&launcher_run);
        r.err = testing::internal::GetCapturedStderr();
        r.calls = fake.calls;
        return r;
    }
};

// The frames' calls, split at each new frame's pacing that ends it.
std::vector<std::vector<Call>> by_frame(const std::vector<Call>& calls) {
    std::vector<std::vector<Call>> frames(1);
    bool rendered = false;
    for (const Call& c : calls) {
        frames.back().push_back(c);
        if (c.what == 'R') rendered = true;
        if (c.what == 'V' && rendered) {
            frames.emplace_back();
            rendered = false;
        }
    }
    frames.pop_back();
    return frames;
}

uint32_t paced(const std::vector<Call>& calls) {
    return std::accumulate(calls.begin(), calls.end(), 0u, [](uint32_t sum, const Call& c) { return sum + c.cycles; });
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// Frame 2 of this game is one long frame: the LCD is off for 40,000 cycles
// and starts its picture again from the top.
TEST_F(FrameLoop, LongFrameShowsTheLastPictureOnceAFrameTimeAndIsPacedOnce) {
    const std::vector<uint8_t> rom = testrom::lcd_pause_rom(40000);
    uint32_t long_frame_paced[2] = {};
    for (const bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smooth" : "not smooth");
        fake = FakeHost{};
        fake.smooth = smooth;
        const LoopRun r = run(rom);
        EXPECT_EQ(r.status, 0);
        const auto frames = by_frame(r.calls);
        ASSERT_EQ(frames.size(), 5u);
        for (size_t i : {0, 2, 3, 4}) {
            ASSERT_EQ(frames[i].size(), 2u) << i;
            EXPECT_EQ(frames[i][0], Call{'R'}) << i;
            EXPECT_LE(frames[i][1].cycles, 70224u + 32) << i;
        }
        const std::vector<Call>& f = frames[1];
        EXPECT_GT(paced(f), 100000u);
        long_frame_paced[smooth ? 0 : 1] = paced(f);
        if (smooth) {
            // A picture and its pacing after one frame time, the rest at the end.
            ASSERT_EQ(f.size(), 4u);
            EXPECT_EQ(f[0], Call{'P'});
            EXPECT_EQ(f[1].what, 'V');
            EXPECT_GE(f[1].cycles, 70224u);
            EXPECT_EQ(f[2], Call{'R'});
            EXPECT_EQ(f[3].what, 'V');
        } else {
            ASSERT_EQ(f.size(), 2u);
            EXPECT_EQ(f[0], Call{'R'});
        }
    }
    EXPECT_EQ(long_frame_paced[0], long_frame_paced[1]) << "the same frame, paced exactly once in both";
}

// While the LCD stays off each frame time is a frame of its own, shown and
// paced once, with or without smooth slow frames.
TEST_F(FrameLoop, LcdOffFramesAreRenderedAndPacedLikeAnyOther) {
    for (const bool smooth : {true, false}) {
        SCOPED_TRACE(smooth ? "smooth" : "not smooth");
        fake = FakeHost{};
        fake.smooth = smooth;
        const LoopRun r = run(testrom::lcd_off_rom());
        EXPECT_EQ(r.status, 0);
        const auto frames = by_frame(r.calls);
        ASSERT_EQ(frames.size(), 5u);
        for (const auto& f : frames) {
            ASSERT_EQ(f.size(), 2u);
            EXPECT_EQ(f[0], Call{'R'});
        }
        for (size_t i = 1; i < frames.size(); ++i) {
            EXPECT_GE(frames[i][1].cycles, 70224u) << i;
            EXPECT_LE(frames[i][1].cycles, 70224u + 32) << i;
        }
        EXPECT_EQ(r.err, "[LIMIT] Reached frame limit 5\n");
    }
}

// Each frame runs 1 ms per run and renders in 0.25 ms per picture: frame 2
// runs twice and is shown twice (2.5 ms), the others once (1.25 ms).
TEST_F(FrameLoop, FrameLinesFollowTheirThreshold) {
    const std::vector<uint8_t> rom = testrom::lcd_pause_rom(40000);
    const struct {
        double threshold;
        std::vector<std::string> numbers;
    } cases[] = {{0.0, {}}, {2.6, {}}, {2.5, {"#2 "}}, {1.25, {"#1 ", "#2 ", "#3 ", "#4 ", "#5 "}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        fake = FakeHost{};
        options.log_slow_frames_ms = c.threshold;
        const std::vector<std::string> lines = lines_starting(run(rom).err, "[FRAME] ");
        ASSERT_EQ(lines.size(), c.numbers.size());
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(8, c.numbers[i].size()), c.numbers[i]);
    }
    fake = FakeHost{};
    options.log_slow_frames_ms = 2.5;
    const std::vector<std::string> lines = lines_starting(run(rom).err, "[FRAME] ");
    ASSERT_EQ(lines.size(), 1u);
    // Times are the sums over the frame's runs and pictures.
    EXPECT_EQ(lines[0].rfind("[FRAME] #2 emu=2.000ms render=0.500ms upload=0.250ms compose=0.125ms "
                             "present=0.500ms cycles=",
                             0),
              0u)
        << lines[0];
    // The LCD was off once in that frame, for about 40,000 cycles all inside it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m,
                                  std::regex(" lcd_off_cycles=(\\d+) lcd_transitions=(\\d+) lcd_spans=(\\d+) "
                                             "last_lcd_off_span=(\\d+)$")))
        << lines[0];
    EXPECT_EQ(m[2], "2") << lines[0];
    EXPECT_EQ(m[3], "1") << lines[0];
    EXPECT_EQ(m[1], m[4]) << lines[0];
    EXPECT_NEAR(std::stod(m[4]), 40000, 100) << lines[0];
}

// The wait reported for a frame is the one of its final pacing; a long
// frame's first pacing does not count.
TEST_F(FrameLoop, VsyncLinesFollowTheFinalWaitAndItsThreshold) {
    const std::vector<uint8_t> rom = testrom::lcd_pause_rom(40000);
    const struct {
        double threshold;
        double fixed_wait;  // negative: 0.00001 ms per cycle paced, 70,224 cycles giving 0.70 ms
    } cases[] = {{0.0, -1.0}, {0.5, -1.0}, {0.8, -1.0}, {0.5, 0.5}};
    for (const auto& [threshold, fixed_wait] : cases) {
        SCOPED_TRACE(testing::Message() << threshold << " " << fixed_wait);
        fake = FakeHost{};
        fake.wait_ms_per_cycle = 0.00001;
        fake.fixed_wait_ms = fixed_wait;
        options.log_slow_vsync_ms = threshold;
        const LoopRun r = run(rom);
        const std::vector<std::string> lines = lines_starting(r.err, "[VSYNC] ");
        const auto frames = by_frame(r.calls);
        ASSERT_EQ(frames.size(), 5u);
        std::vector<std::string> expected;
        for (size_t i = 0; i < frames.size(); ++i) {
            const uint32_t last = frames[i].back().cycles;
            const double wait = fixed_wait >= 0.0 ? fixed_wait : last * fake.wait_ms_per_cycle;
            if (threshold > 0.0 && wait >= threshold) {
                char line[80];
                snprintf(line, sizeof line, "[VSYNC] #%zu wait=%.3fms cycles=%u", i + 1, wait, last);
                expected.push_back(line);
            }
        }
        EXPECT_EQ(lines, expected);
        if (threshold == 0.5) {
            // A wait just at the threshold counts; the long frame's line then
            // names the cycles paced at its end.
            EXPECT_EQ(lines.size(), fixed_wait < 0.0 ? 4u : 5u) << "all but the long frame, whose rest is short";
        }
    }
}

// With fallback logging every frame that ran code outside generated code
// is logged, whatever the thresholds; a frame spent in HALT is not.
TEST_F(FrameLoop, FramesWithFallbacksAreLogged) {
    const std::vector<uint8_t> halts = testrom::with_code(testrom::make(2), {0xF3, 0x76, 0x18, 0xFE});  // di; halt
    options.log_frame_fallbacks = true;
    rizu_dispatch_fallback_tracking_enabled = 1;
    const std::vector<std::string> lines = lines_starting(run(halts).err, "[FRAME] ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(0, 11), "[FRAME] #1 ");
    EXPECT_NE(lines[0].find(" fallbacks="), std::string::npos);
    EXPECT_EQ(lines[0].find(" fallbacks=0 "), std::string::npos) << lines[0];

    fake = FakeHost{};
    options.log_frame_fallbacks = false;
    EXPECT_TRUE(lines_starting(run(halts).err, "[FRAME] ").empty());
}

// The benchmark loop ends at the VBlank of the frame that reaches the limit,
// with the frames before it completed, and runs none when the verdict it is
// to stop at was seen before it began.
TEST_F(FrameLoop, BenchmarkLoopStopsAtTheLimitOrAVerdictSeenBefore) {
    const std::string state = testing::TempDir() + "frame_loop_benchmark.json";
    const struct {
        uint64_t limit;
        bool verdict_seen;
        int status;
        const char* err;
        const char* json;  // what the state at exit holds
    } cases[] = {
        {3, false, 0, "[LIMIT] Reached frame limit 3\n", "\"completed_frames\": 2,\n  \"ly\": 144,"},
        {1, false, 0, "[LIMIT] Reached frame limit 1\n", "\"completed_frames\": 0,\n  \"ly\": 144,"},
        {1, true, 1, "", "\"total_cycles\": 0,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.limit << (c.verdict_seen ? " verdict seen" : ""));
        options.limit_frames = c.limit;
        options.stop_on_serial_verdict = true;
        options.dump_state = state;
        rizu_serial_verdict_seen = rizu_serial_verdict_failed = c.verdict_seen;
        const LoopRun r = run(testrom::with_code(testrom::make(2), {0x18, 0xFE}), true);  // jr -2
        rizu_serial_verdict_seen = rizu_serial_verdict_failed = false;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        std::ifstream in(state);
        const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(json.find(c.json), std::string::npos) << json.substr(0, 300);
        std::remove(state.c_str());
    }
}

// A quit request at a poll ends the loop there: the frame it came in is not
// finished, and the run ends without a limit line and with status 0.
TEST_F(FrameLoop, QuitAtAPollEndsTheLoopAtOnce) {
    for (const int quit_at : {1, 3}) {
        SCOPED_TRACE(quit_at);
        fake = FakeHost{};
        fake.quit_at_poll = quit_at;
        const LoopRun r = run(testrom::lcd_off_rom());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), Call{'R'}), quit_at - 1);
        EXPECT_EQ(fake.polls, quit_at);
    }
}

}  // namespace
