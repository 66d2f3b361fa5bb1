// The process-wide debug aids: the raw capture "debug_audio.raw" and the text
// trace "debug_audio_trace.log", both written into the working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apu/apu_internal.h"
#include "test_apu_machine.h"

namespace {

using namespace apu_test;
namespace fs = std::filesystem;

// Checks the raw capture and the text trace by driving a test machine with register writes and
// cycle runs, then reading the files back. Samples are compared with those the machine emitted,
// trace lines with literal text. Settings and working directory belong to the process, so each
// test gets a fresh temporary directory and the teardown puts both back. Data of less than one
// block reaches the raw file only when it is closed: by switching off, a reset, destroying the
// context or reaching the limit.
class ApuDebug : public ::testing::Test {
protected:
    void SetUp() override {
        old_dir_ = fs::current_path();
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array. If
        // it fails, the test body is skipped but TearDown still runs, which is why old_dir_ is
        // saved first.
        char name[] = "/tmp/apu_debug_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Both debug files are opened by relative name, so this change of directory alone decides
        // where they land. Tests of this fixture therefore can't run in parallel threads of one
        // process.
        fs::current_path(dir_);
    }
    void TearDown() override {
        // Switch off while the temporary directory still exists and is current, so that open files
        // are closed before their directory goes. Left on, the settings would carry over into the
        // next test; 0 seconds brings back the default limit.
        gb_audio_set_debug(false);
        gb_audio_set_debug_trace(false);
        gb_audio_set_debug_capture_seconds(0);
        // Leave the directory before deleting it, or the process would be left with a working
        // directory that no longer exists.
        fs::current_path(old_dir_);
        fs::remove_all(dir_);
    }

    // Decodes four bytes per sample as two signed 16-bit values, low byte first, whatever the
    // host's byte order: bytes 00 1E 00 00 give 7680 and 0. A missing file gives an empty vector,
    // just like an empty one, so a size of 0 doesn't tell the two apart.
    static std::vector<Sample> raw_file() {
        std::ifstream in("debug_audio.raw", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<Sample> out;
        for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            // Plain char may be signed; without the cast a low byte of 0x80 would extend to
            // 0xFFFFFF80 and overwrite the high byte in the OR.
            const auto u = [&](size_t k) { return static_cast<uint8_t>(bytes[i + k]); };
            out.emplace_back(static_cast<int16_t>(u(0) | u(1) << 8), static_cast<int16_t>(u(2) | u(3) << 8));
        }
        // The loop drops an incomplete last sample, so a truncated file is reported here. It must
        // be an EXPECT: a fatal ASSERT only compiles in functions returning void.
        EXPECT_EQ(bytes.size() % 4, 0u);
        return out;
    }

    // Also used while the trace is still open, so the tests count on each line being in the file
    // as soon as it is logged.
    static std::vector<std::string> trace_lines() {
        std::ifstream in("debug_audio_trace.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path old_dir_, dir_;
};

// A tone on channel 1 that keeps changing sign.
void play_tone(GBContext* c) {
    // Duty 2 at volume 15 with frequency 0x600: a duty step lasts (2048 - 1536) * 4 = 2,048
    // cycles, a full wave 16,384. The trigger comes last because it needs the DAC that NR12
    // switches on, and it leaves the length bit clear so the tone never runs out.
    wr(c, 0xFF25, 0xFF);
    wr(c, 0xFF11, 0x80);
    wr(c, 0xFF12, 0xF0);
    wr(c, 0xFF13, 0x00);
    wr(c, 0xFF14, 0x86);
}

TEST_F(ApuDebug, CaptureLimits) {
    struct Case {
        uint32_t seconds;
        int32_t limit;
    };
    // 0 selects the default of 10 seconds. 48,695 * 44,100 = 2,147,449,500 still fits an int32_t;
    // one second more would be 2,147,493,600, so the limit stays at 2,147,483,647. The largest
    // input would wrap in a 32-bit product.
    const Case cases[] = {{0, 441000},          {1, 44100},           {10, 441000},
                          {48695, 2147449500},  {48696, 2147483647},  {0xFFFFFFFF, 2147483647}};
    for (const Case& k : cases) {
        gb_audio_set_debug_capture_seconds(k.seconds);
        EXPECT_EQ(audio_debug_capture_limit(), k.limit) << k.seconds;
    }
}

TEST_F(ApuDebug, CaptureWritesTheSamplesUpToTheLimitThenCloses) {
    auto c = machine();
    play_tone(c.get());
    gb_audio_set_debug_capture_seconds(1);
    testing::internal::CaptureStdout();
    // Stdout capture has to be running already, since the enable message is printed during this
    // call.
    gb_audio_set_debug(true);
    // Written out in blocks of 2,048 samples.
    const auto run_to_sample = [&](size_t n) {
        while (samples(c.get()).size() < n) run(c.get(), gb_audio_cycles_until_sample(c->apu));
    };
    // Each pass of the helper runs just up to the next sample, so it stops exactly on the count.
    // One sample short of a block, the file must still be empty or absent.
    run_to_sample(2047);
    const size_t before_block = raw_file().size();
    run_to_sample(2048);
    const size_t after_block = raw_file().size();
    // One emulated second plus about 2,100 samples, enough to pass the limit. 44,100 is 21 blocks
    // and 1,092 samples, so closing at the limit also has to write a partial block.
    run(c.get(), 4194304 + 200000);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before_block, 0u);
    EXPECT_EQ(after_block, 2048u);
    EXPECT_EQ(out,
              "[AUDIO] Debug audio capture enabled\n"
              "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n");
    const auto& emitted = samples(c.get());
    // More must have been emitted than captured, or the limit would not be tested. This also keeps
    // std::equal below from reading past the end of the emitted samples.
    ASSERT_GT(emitted.size(), 44100u);
    const auto file = raw_file();
    ASSERT_EQ(file.size(), 44100u);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), emitted.begin()));
    // Nothing more is captured until the next debug reset.
    run(c.get(), 100000);
    EXPECT_EQ(raw_file().size(), 44100u);
}

TEST_F(ApuDebug, ResetStartsANewCaptureFile) {
    auto c = machine();
    gb_audio_set_debug(true);
    play_tone(c.get());
    run(c.get(), 96 * 3000);  // not a whole block of 2,048: the reset writes the rest
    // A copy, because the machine's list is cleared before the second capture and this one is
    // needed until the end.
    const std::vector<Sample> first = samples(c.get());
    gb_context_reset(c.get(), true);
    // Tracks about 3,028 samples: one block written during the run and some 980 by the reset. They
    // are still readable after it, so the reset must not empty the file before new samples arrive.
    EXPECT_EQ(raw_file(), first);

    play_tone(c.get());
    samples(c.get()).clear();
    // About 504 samples, less than a block and fewer than the first capture. Anything left over
    // from the old file would make the comparison below fail.
    run(c.get(), 96 * 500);
    gb_context_reset(c.get(), true);
    EXPECT_EQ(raw_file(), samples(c.get()));
    EXPECT_LT(samples(c.get()).size(), first.size());
}

// Each change of either setting writes out and closes what was open and
// starts the counts afresh.
TEST_F(ApuDebug, SwitchingOffAndOnStartsAfresh) {
    auto c = machine();
    play_tone(c.get());
    gb_audio_set_debug_capture_seconds(1);
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    // About 30,281 samples, short of the 44,100 limit, so no completion message may appear. Were
    // the count kept across the switch, the next capture would end after some 13,800 samples.
    run(c.get(), 96 * 30000);  // not a whole block of 2,048
    gb_audio_set_debug(false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio capture enabled\n");
    EXPECT_EQ(raw_file(), samples(c.get())) << "switching off writes the rest and closes";

    samples(c.get()).clear();
    testing::internal::CaptureStdout();
    gb_audio_set_debug(true);
    run(c.get(), 4194304 + 100000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[AUDIO] Debug audio capture enabled\n"
              "[AUDIO] Debug capture complete. Wrote 44100 samples to debug_audio.raw\n");
    const auto file = raw_file();
    ASSERT_EQ(file.size(), 44100u) << "a new file and a full second after switching on again";
    EXPECT_TRUE(std::equal(file.begin(), file.end(), samples(c.get()).begin()));

    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    wr(c.get(), 0xFF24, 0x11);
    gb_audio_set_debug_trace(false);
    // Read before the trace is switched on again, because reopening replaces the file: the final
    // check finds the second write alone.
    const size_t lines_when_off = trace_lines().size();
    gb_audio_set_debug_trace(true);
    wr(c.get(), 0xFF24, 0x22);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lines_when_off, 1u) << "switching off closes the trace";
    EXPECT_EQ(trace_lines(), std::vector<std::string>{"[WRITE] cyc=0 addr=FF24 NR50 <= 22"});
}

TEST_F(ApuDebug, AFileThatCannotBeOpenedIsTriedAgainLater) {
    auto c = machine();
    play_tone(c.get());
    wr(c.get(), 0xFF25, 0x00);  // silent until the files can be made
    fs::create_directory("debug_audio.raw");  // fopen fails on a directory
    fs::create_directory("debug_audio_trace.log");
    gb_audio_set_debug(true);
    gb_audio_set_debug_trace(true);
    run(c.get(), 96 * 100);
    wr(c.get(), 0xFF24, 0x77);  // a trace line, lost
    fs::remove("debug_audio.raw");
    fs::remove("debug_audio_trace.log");
    samples(c.get()).clear();
    // The cyc= field comes from this counter. The run helper leaves it alone, so the tests set it
    // by hand to get fixed text.
    c->cycles = 5;
    wr(c.get(), 0xFF25, 0xFF);
    run(c.get(), 96 * 100);
    wr(c.get(), 0xFF24, 0x66);
    const std::vector<Sample> after = samples(c.get());
    // release() gives up ownership so that the smart pointer doesn't destroy the context again.
    // The 101 samples are less than a block, so only this close puts them in the file.
    gb_context_destroy(c.release());  // the destroy writes and closes both
    EXPECT_EQ(raw_file(), after);
    // 9,600 cycles give 100 samples and 19,200 give 201, leaving 101 for the second run. The trace
    // reports the first of them as sample 101, so counting went on while the files could not be
    // opened.
    EXPECT_EQ(after.size(), 101u);
    const auto lines = trace_lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "[WRITE] cyc=5 addr=FF25 NR51 <= FF");
    // rfind with position 0 tests only the start of the line, leaving the remaining fields open.
    EXPECT_EQ(lines[1].rfind("[FIRST-NONZERO] sample=101 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("[STATE] cyc=5 reason=first-nonzero ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], "[WRITE] cyc=5 addr=FF24 NR50 <= 66");
}

TEST_F(ApuDebug, OffByDefaultNothingIsWritten) {
    auto c = machine();
    play_tone(c.get());
    // About 5,046 samples, more than two blocks, so a capture wrongly left on would have created a
    // file even before the reset.
    run(c.get(), 96 * 5000);
    gb_context_reset(c.get(), true);
    EXPECT_TRUE(fs::is_empty(fs::current_path()));
}

TEST_F(ApuDebug, TraceLines) {
    auto c = machine(GB_MODEL_CGB);
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUDIO] Debug audio trace enabled\n");
    gb_context_reset(c.get(), true);  // a new trace file with the reset line
    c->cycles = 1234;
    wr(c.get(), 0xFF15, 0x01);
    wr(c.get(), 0xFF1F, 0x06);
    wr(c.get(), 0xFF20, 0x02);
    wr(c.get(), 0xFF2F, 0x03);
    wr(c.get(), 0xFF3A, 0x04);
    wr(c.get(), 0xFF26, 0x00);
    wr(c.get(), 0xFF12, 0x55);  // dropped while off, logged all the same
    wr(c.get(), 0xFF26, 0x80);
    wr(c.get(), 0xFF25, 0xFF);
    wr(c.get(), 0xFF12, 0xF0);
    wr(c.get(), 0xFF14, 0x86);
    wr(c.get(), 0xFF1A, 0x80);
    wr(c.get(), 0xFF1E, 0x80);
    wr(c.get(), 0xFF19, 0x80);
    wr(c.get(), 0xFF23, 0x80);
    const auto lines = trace_lines();
    // A write is logged before the state line it causes. Addresses without a register name, such
    // as FF15, are labelled WAVE like wave RAM. Channels 2 and 4 are triggered with their DACs
    // off: en stays 0, yet the length still becomes 64 and the LFSR 7FFF.
    const std::vector<std::string> expect = {
        "[STATE] cyc=0 reason=reset nr50=77 nr51=F3 nr52=F1 | ch1 en=0 len=0 vol=0 duty=2 freq=1792 pos=0 | ch2 en=0 "
        "len=0 vol=0 duty=0 freq=1792 pos=0 | ch3 en=0 len=0 level=0 freq=1792 pos=0 | ch4 en=0 len=0 vol=0 poly=00 "
        "lfsr=0000",
        "[WRITE] cyc=1234 addr=FF15 WAVE <= 01",
        "[WRITE] cyc=1234 addr=FF1F WAVE <= 06",
        "[WRITE] cyc=1234 addr=FF20 NR41 <= 02",
        "[WRITE] cyc=1234 addr=FF2F WAVE <= 03",
        "[WRITE] cyc=1234 addr=FF3A WAVE <= 04",
        "[WRITE] cyc=1234 addr=FF26 NR52 <= 00",
        "[STATE] cyc=1234 reason=nr52-power-off nr50=00 nr51=00 nr52=01 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | "
        "ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF12 NR12 <= 55",
        "[WRITE] cyc=1234 addr=FF26 NR52 <= 80",
        "[STATE] cyc=1234 reason=nr52-power-on nr50=00 nr51=00 nr52=81 | ch1 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | "
        "ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF25 NR51 <= FF",
        "[WRITE] cyc=1234 addr=FF12 NR12 <= F0",
        "[WRITE] cyc=1234 addr=FF14 NR14 <= 86",
        "[STATE] cyc=1234 reason=trigger-ch1 nr50=00 nr51=FF nr52=81 | ch1 en=1 len=64 vol=15 duty=0 freq=1536 pos=0 "
        "| ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=0 len=0 level=0 freq=0 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF1A NR30 <= 80",
        "[WRITE] cyc=1234 addr=FF1E NR34 <= 80",
        "[STATE] cyc=1234 reason=trigger-ch3 nr50=00 nr51=FF nr52=81 | ch1 en=1 len=64 vol=15 duty=0 freq=1536 pos=0 "
        "| ch2 en=0 len=0 vol=0 duty=0 freq=0 pos=0 | ch3 en=1 len=256 level=0 freq=0 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF19 NR24 <= 80",
        "[STATE] cyc=1234 reason=trigger-ch2 nr50=00 nr51=FF nr52=81 | ch1 en=1 len=64 vol=15 duty=0 freq=1536 pos=0 "
        "| ch2 en=0 len=64 vol=0 duty=0 freq=0 pos=0 | ch3 en=1 len=256 level=0 freq=0 pos=0 | ch4 en=0 len=0 vol=0 "
        "poly=00 lfsr=0000",
        "[WRITE] cyc=1234 addr=FF23 NR44 <= 80",
        "[STATE] cyc=1234 reason=trigger-ch4 nr50=00 nr51=FF nr52=81 | ch1 en=1 len=64 vol=15 duty=0 freq=1536 pos=0 "
        "| ch2 en=0 len=64 vol=0 duty=0 freq=0 pos=0 | ch3 en=1 len=256 level=0 freq=0 pos=0 | ch4 en=0 len=64 vol=0 "
        "poly=00 lfsr=7FFF",
    };
    EXPECT_EQ(lines, expect);
    // A null context prints cyc=0 and a null reason prints "-"; the remaining fields still come
    // from the audio state.
    audio_debug_dump_state(nullptr, c->apu, nullptr);
    EXPECT_EQ(trace_lines().back().rfind("[STATE] cyc=0 reason=- nr50=00 nr51=FF nr52=81 | ", 0), 0u);
}

TEST_F(ApuDebug, TraceCountsSamplesFirstNonzeroAndSeconds) {
    auto c = machine();
    gb_audio_set_debug_trace(true);
    gb_context_reset(c.get(), true);
    wr(c.get(), 0xFF25, 0x00);  // silence first: all outputs 0
    run(c.get(), 96 * 10);
    c->cycles = 777;
    play_tone(c.get());
    wr(c.get(), 0xFF25, 0x10);  // channel 1 on the left only: a sample is non-zero when either side is
    // With the 10 silent samples, the two runs reach about 88,210, just past the second summary at
    // 88,200. The first summary counts 44,100 - 10 = 44,090 non-zero samples.
    run(c.get(), 4194304);
    run(c.get(), 4194304);
    std::vector<std::string> lines = trace_lines();
    std::vector<std::string> counted;
    for (const auto& l : lines)
        if (l.rfind("[FIRST", 0) == 0 || l.rfind("[SECOND", 0) == 0) counted.push_back(l);
    ASSERT_EQ(counted.size(), 3u);
    // Sample 11 is the first after the tone starts: 11 * 1000 / 44100 ms. The
    // peak is the overshoot of the first rising edge after a short high step.
    EXPECT_EQ(counted[0], "[FIRST-NONZERO] sample=11 time_ms=0.25 cyc=777 left=7680 right=0 ch=[15,0,0,0]");
    EXPECT_EQ(counted[1], "[SECOND 1] cyc=777 nonzero=44090/44100 peak=9399 ch1=44090 ch2=0 ch3=0 ch4=0");
    // The next second counts from 0 again: the tone plays through all of it.
    EXPECT_EQ(counted[2].rfind("[SECOND 2] cyc=777 nonzero=44100/44100 peak=", 0), 0u) << counted[2];
    EXPECT_NE(counted[2].find(" ch1=44100 ch2=0 ch3=0 ch4=0"), std::string::npos) << counted[2];
    size_t first_state = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == counted[0]) first_state = i + 1;
    }
    ASSERT_LT(first_state, lines.size());
    EXPECT_EQ(lines[first_state].rfind("[STATE] cyc=777 reason=first-nonzero ", 0), 0u);
    EXPECT_EQ(lines.back().rfind("[STATE] cyc=777 reason=second-summary ", 0), 0u);
}

// The first non-zero sample's time is its number over 44,100 per second.
TEST_F(ApuDebug, FirstNonzeroTimeCountsSamplesAt44100PerSecond) {
    auto c = machine();
    testing::internal::CaptureStdout();
    gb_audio_set_debug_trace(true);
    testing::internal::GetCapturedStdout();
    gb_context_reset(c.get(), true);
    play_tone(c.get());
    // Has to follow play_tone, which itself sets NR51 to FF. The channel plays on unheard, so
    // restoring NR51 makes the very next sample non-zero.
    wr(c.get(), 0xFF25, 0x00);  // silent for 440 samples
    while (samples(c.get()).size() < 440) run(c.get(), gb_audio_cycles_until_sample(c->apu));
    wr(c.get(), 0xFF25, 0x11);
    run(c.get(), gb_audio_cycles_until_sample(c->apu));
    std::string first;
    for (const auto& l : trace_lines())
        if (l.rfind("[FIRST-NONZERO]", 0) == 0) first = l;
    // 441 * 1000 / 44100 is exactly 10.00 ms. Counting 96 cycles per sample would give 10.09, a
    // difference that rounding hides at sample 11.
    EXPECT_EQ(first.rfind("[FIRST-NONZERO] sample=441 time_ms=10.00 ", 0), 0u) << first;
}

}  // namespace
