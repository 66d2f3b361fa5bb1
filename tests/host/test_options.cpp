// The option pass, the number readers, ROM file reading and the serial
// verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "gb.h"
#include "launcher.h"
#include "options.h"
#include "rom_file.h"
#include "serial.h"

namespace {

// Owns the argument strings and keeps an argv of pointers into them, so the object must outlive
// the parse call. The strings must not be resized or replaced after construction, and a copied
// Args would still point at the strings of its source.
struct Args {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Args(std::vector<std::string> w) : words(std::move(w)) {
        // Stands in for the program name at index 0. It is a string literal behind a const_cast,
        // so the code that receives argv must not write to it.
        argv.push_back(const_cast<char*>("quorvath"));
        for (std::string& s : words) argv.push_back(s.data());
        // The null terminator that main's argv ends with. argc() subtracts it again: {"--rom",
        // "a"} gives four entries here and an argc of 3.
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

// One row of the option table. The name also becomes the suffix of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct OptionCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(const LauncherOptions&)> check;
};

// GoogleTest finds this overload by argument lookup and prints the case's name on failure instead
// of a dump of the struct's bytes.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionTable : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionTable, ParsesAsSpecified) {
    Args a(GetParam().args);
    LauncherOptions o;
    // Parsing can print limits to stdout and notices to stderr. Both are captured and dropped to
    // keep the test log quiet; the exact text is compared in the OptionPass tests below.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(parse_launcher_options(a.argc(), a.argv.data(), &o));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    // The row's own check looks at the fields it cares about, on options that started from their
    // defaults.
    GetParam().check(o);
}

const OptionCase kOptionCases[] = {
    {"ValueIsAlwaysNextArgument", {"--rom", "--headless"},
     [](const LauncherOptions& o) {
         EXPECT_TRUE(o.has_rom);
         EXPECT_EQ(o.rom_path, "--headless");
         // The word was used up as the value of --rom, so it must not also act as a switch.
         EXPECT_FALSE(o.headless);
     }},
    {"TrailingOptionWithoutValueIsDropped", {"--headless", "--rom"},
     [](const LauncherOptions& o) {
         EXPECT_FALSE(o.has_rom);
         EXPECT_TRUE(o.headless);
     }},
    {"LastValueWins", {"--model", "dmg", "--model", "cgb", "--rom", "a", "--rom", "b"},
     [](const LauncherOptions& o) {
         EXPECT_EQ(o.model, "cgb");
         EXPECT_EQ(o.rom_path, "b");
     }},
    {"UnknownArgumentsAreIgnored", {"stray", "--Rom", "x", "--benchmark"},
     [](const LauncherOptions& o) {
         // Option names are matched with case: --Rom is unknown, and the x behind it is then a
         // stray word, not a path.
         EXPECT_FALSE(o.has_rom);
         EXPECT_TRUE(o.benchmark);
     }},
    {"Defaults", {},
     [](const LauncherOptions& o) {
         EXPECT_EQ(o.model, "auto");
         EXPECT_EQ(o.interpreter_hotspot_limit, 8u);
         EXPECT_EQ(o.debug_audio_seconds, 10u);
         EXPECT_EQ(o.smooth_lcd, GB_SMOOTH_UNSET);
         EXPECT_EQ(o.differential_steps, 10000u);
         // Tells an untouched default of 10000 apart from a step count given on the command line.
         EXPECT_FALSE(o.differential_steps_explicit);
         EXPECT_EQ(o.differential_log, 1000u);
         EXPECT_TRUE(o.differential_compare_memory);
         EXPECT_EQ(o.limit_frames, 0u);
     }},
    {"SmoothLcdLastOneWins", {"--smooth-lcd-transitions", "--no-smooth-lcd-transitions"},
     [](const LauncherOptions& o) { EXPECT_EQ(o.smooth_lcd, GB_SMOOTH_OFF); }},
    {"DifferentialTakesNumericStepCount", {"--differential", "500"},
     [](const LauncherOptions& o) {
         EXPECT_TRUE(o.differential);
         EXPECT_EQ(o.differential_steps, 500u);
         EXPECT_TRUE(o.differential_steps_explicit);
     }},
    {"DifferentialLeavesDashArgument", {"--differential", "--rom", "game.gb"},
     [](const LauncherOptions& o) {
         // A following word that starts with a dash is not taken as the step count. The default
         // stays, and --rom still gets its own value.
         EXPECT_EQ(o.differential_steps, 10000u);
         EXPECT_FALSE(o.differential_steps_explicit);
         EXPECT_EQ(o.rom_path, "game.gb");
     }},
    {"DifferentialConsumesWordAsZero", {"--differential", "abc"},
     [](const LauncherOptions& o) {
         // A following word without a dash is taken even when it is no number. It reads as 0 and
         // still counts as an explicit choice.
         EXPECT_EQ(o.differential_steps, 0u);
         EXPECT_TRUE(o.differential_steps_explicit);
     }},
    {"U32OptionsSaturate", {"--interpreter-hotspot-limit", "4294967296", "--debug-audio-seconds", "99999999999"},
     [](const LauncherOptions& o) {
         // 4294967296 is one more than 32 bits hold. Plain truncation would turn it into 0, so the
         // reader has to clamp to the largest value instead.
         EXPECT_EQ(o.interpreter_hotspot_limit, 0xFFFFFFFFu);
         EXPECT_EQ(o.debug_audio_seconds, 0xFFFFFFFFu);
     }},
    {"NumbersReadAsFarAsNumeric", {"--limit-frames", "12abc", "--debug-audio-seconds", "x", "--log-slow-frames", "0.5"},
     [](const LauncherOptions& o) {
         EXPECT_EQ(o.limit_frames, 12u);
         // Text with no leading digits reads as 0 and replaces the default of 10, so a bad value
         // is not the same as an absent option.
         EXPECT_EQ(o.debug_audio_seconds, 0u);
         EXPECT_DOUBLE_EQ(o.log_slow_frames_ms, 0.5);
     }},
    {"RtcOverride", {"--rtc-unix-time", "0", "--ignore-rtc-persistence"},
     [](const LauncherOptions& o) {
         // Zero is a valid time, so a separate flag has to record that an override was given.
         EXPECT_TRUE(o.rtc_override);
         EXPECT_EQ(o.rtc_unix_time, 0u);
         EXPECT_TRUE(o.ignore_rtc_persistence);
     }},
    {"NativePresentation", {"--native-presentation", "native", "--estimate-visibility-regions"},
     [](const LauncherOptions& o) {
         EXPECT_EQ(o.native_presentation, 1);
         EXPECT_TRUE(o.estimate_visibility_regions);
     }},
    {"LogFileSkippedWithItsValue", {"--log-file", "--headless"},
     [](const LauncherOptions& o) { EXPECT_FALSE(o.headless); }},
    {"InputScriptKeepsLastText", {"--input", "10:A:5", "--input", "20:B:1"},
     [](const LauncherOptions& o) {
         EXPECT_TRUE(o.has_input_script);
         // A second script replaces the first; the two are not joined.
         EXPECT_EQ(o.input_script, "20:B:1");
     }},
};

// Names the instances after their rows, for example
// Options/OptionTable.ParsesAsSpecified/Defaults, so a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Options, OptionTable, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments with the exact stderr text they must produce, shared by the two tests below. An empty
// message means that nothing may be printed.
struct FailureCase {
    std::vector<std::string> args;
    const char* message;
};

TEST(OptionPass, BadValuesEndStartUpWithTheirLine) {
    // The RTC time is read strictly: 12x ends start-up here, while --limit takes the same text as
    // 12 and goes on. An empty argument still counts as a given value and is refused.
    const FailureCase cases[] = {
        {{"--rtc-unix-time", "12x"}, "Invalid RTC Unix time: 12x\n"},
        {{"--rtc-unix-time", ""}, "Invalid RTC Unix time: \n"},
        {{"--native-presentation", "modern"}, "Unknown native presentation 'modern' (expected native or original)\n"},
    };
    for (const FailureCase& c : cases) {
        Args a(c.args);
        LauncherOptions o;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(parse_launcher_options(a.argc(), a.argv.data(), &o));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// Ignored arguments and values that are not wholly numbers keep their
// effect (nothing, or the number read so far) but are named, in order.
TEST(OptionPass, IgnoredArgumentsAndLooseNumbersAreNamed) {
    // A misspelt option does not take the next word, so --limit-frame and its 3 are both named.
    // Two different inputs end at the 64-bit maximum: -1 wraps round to it, and
    // 18446744073709551616, one past the range, is clamped to it. A leading space is skipped when
    // reading but still makes the value not wholly a number.
    const FailureCase cases[] = {
        {{"--limit-frame", "3"}, "Ignoring unknown argument: --limit-frame\nIgnoring unknown argument: 3\n"},
        {{"--limit-frames", "abc"}, "Value for --limit-frames is not a number: abc (taken as 0)\n"},
        {{"--limit", "12x", "stray"},
         "Value for --limit is not a number: 12x (taken as 12)\nIgnoring unknown argument: stray\n"},
        {{"--differential-frames", "-1"},
         "Value for --differential-frames is not a number: -1 (taken as 18446744073709551615)\n"},
        {{"--differential-inject-mismatch", "18446744073709551616"},
         "Value for --differential-inject-mismatch is not a number: 18446744073709551616 "
         "(taken as 18446744073709551615)\n"},
        {{"--differential-log", ""}, "Value for --differential-log is not a number:  (taken as 0)\n"},
        {{"--debug-audio-seconds", " 7"}, "Value for --debug-audio-seconds is not a number:  7 (taken as 7)\n"},
        {{"--interpreter-hotspot-limit", "99999999999999999999"},
         "Value for --interpreter-hotspot-limit is not a number: 99999999999999999999 (taken as 4294967295)\n"},
        {{"--log-slow-frames", "0.5ms"}, "Value for --log-slow-frames is not a number: 0.5ms (taken as 0.5)\n"},
        {{"--log-slow-frames", " 0.5"}, "Value for --log-slow-frames is not a number:  0.5 (taken as 0.5)\n"},
        {{"--log-slow-vsync", "inf"}, "Value for --log-slow-vsync is not a number: inf (taken as inf)\n"},
        {{"--differential", "abc"}, "Value for --differential is not a number: abc (taken as 0)\n"},
        // Well-formed values, values that are no numbers by design, and a
        // trailing option without its value say nothing.
        {{"--limit-frames", "3", "--limit", "0", "--log-slow-frames", "0.25", "--log-slow-vsync", "1e-3",
          "--differential", "500", "--rom", "--trace", "--model", "12x", "--debug-audio-seconds"},
         ""},
    };
    for (const FailureCase& c : cases) {
        Args a(c.args);
        LauncherOptions o;
        // Options such as --limit also print a line to stdout. Capturing it separately leaves just
        // the notices in the stderr text compared below.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_TRUE(parse_launcher_options(a.argc(), a.argv.data(), &o));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.args[0];
    }
    // --limit writes this global and not the options struct, so a fresh LauncherOptions does not
    // undo it. The reset keeps later tests free of a limit whatever the order of the rows.
    rizu_instruction_limit = 0;
}

TEST(OptionPass, AtOnceOptionsActInArgumentOrder) {
    Args a({"--limit", "1234", "--limit-frames", "3", "--trace", "--stop-on-test-breakpoint"});
    LauncherOptions o;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(parse_launcher_options(a.argc(), a.argv.data(), &o));
    // The lines must come in the order of the arguments. --stop-on-test-breakpoint takes effect
    // without printing a line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Instruction limit: 1234\nFrame limit: 3\nTrace enabled\n");
    EXPECT_EQ(rizu_instruction_limit, 1234u);
    EXPECT_EQ(rizu_trace_enabled, 1);
    EXPECT_EQ(rizu_test_breakpoint_enabled, 1);
    // These three globals outlive the test, so they are put back for the tests that run after it
    // in the same process.
    rizu_instruction_limit = 0;
    rizu_trace_enabled = 0;
    rizu_test_breakpoint_enabled = 0;
}

TEST(OptionPass, RtcUnixTimeAcceptsDigitsWithin64BitsOnly) {
    // Signs, spaces on either side, a hex prefix and empty text are refused. 18446744073709551615
    // is the largest value accepted; one more is an error here and is not clamped as in the other
    // number options.
    const struct {
        const char* text;
        bool ok;
        uint64_t value;
    } cases[] = {
        {"0", true, 0},
        {"1700000000", true, 1700000000},
        {"18446744073709551615", true, UINT64_MAX},
        {"18446744073709551616", false, 0},
        {"-1", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"", false, 0},
        {"0x10", false, 0},
    };
    for (const auto& c : cases) {
        // 77 is a marker that no row expects as a result. It must survive a refused text, which
        // shows that a failed parse leaves the output untouched.
        uint64_t v = 77;
        EXPECT_EQ(parse_rtc_unix_time(c.text, &v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 77u) << c.text;
    }
}

TEST(LogFileOption, LastOneWithAValueNamesTheLog) {
    // The word after --log-file is its value whatever it looks like, so in the third row the path
    // is "--log-file" and x plays no part. A trailing --log-file without a value leaves the
    // earlier path in place.
    const struct {
        std::vector<std::string> args;
        bool found;
        const char* path;
    } cases[] = {
        {{"--log-file", "a", "--log-file", "b"}, true, "b"},
        {{"--log-file", "a", "--log-file"}, true, "a"},
        {{"--log-file", "--log-file", "x"}, true, "--log-file"},
        {{"--log-file", ""}, true, ""},
        {{"--rom", "x"}, false, ""},
    };
    for (const auto& c : cases) {
        Args a(c.args);
        std::string path;
        // The return value is needed beside the path: an empty value and an absent option both
        // give an empty path, but just the first counts as found.
        EXPECT_EQ(find_log_file_option(a.argc(), a.argv.data(), &path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

// Gives each test a scratch directory for its files. The process id in the name keeps test
// processes running at the same time apart.
class RomFile : public ::testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() / ("quorvath_rom_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Creates a file of the given length and returns its path. ftruncate sets the length without
    // writing data, so even the file of over 4 GiB is quick to make; its content reads as zeros.
    std::string make_file(const char* name, uint64_t size) {
        const std::string p = (dir / name).string();
        FILE* f = fopen(p.c_str(), "wb");
        // Opening with "wb" already leaves an empty file, so size 0 needs no further step.
        if (size) {
            EXPECT_EQ(ftruncate(fileno(f), static_cast<off_t>(size)), 0);
        }
        fclose(f);
        return p;
    }
};

TEST_F(RomFile, ReadsWholeFilesUpToTheBound) {
    // The sizes sit on both sides of the bound. The last one is 2^32 + 16: cut to 32 bits it would
    // look like 16 bytes and pass, so the check has to be made on the full 64-bit size.
    const struct {
        const char* name;
        uint64_t size;
        GBRomReadResult result;
    } cases[] = {
        {"small.gb", 32768, GB_ROM_READ_OK},
        {"max.gb", GB_MAX_ROM_FILE_SIZE, GB_ROM_READ_OK},
        {"empty.gb", 0, GB_ROM_EMPTY},
        {"huge.gb", GB_MAX_ROM_FILE_SIZE + 1, GB_ROM_TOO_LARGE},
        {"4g.gb", (1ull << 32) + 16, GB_ROM_TOO_LARGE},
    };
    for (const auto& c : cases) {
        const std::string p = make_file(c.name, c.size);
        uint8_t* data = nullptr;
        uint64_t size = 0;
        EXPECT_EQ(read_rom_file(p.c_str(), &data, &size), c.result) << c.name;
        // A failed read must hand back neither a size nor a buffer.
        EXPECT_EQ(size, c.result == GB_ROM_READ_OK ? c.size : 0u) << c.name;
        EXPECT_EQ(data != nullptr, c.result == GB_ROM_READ_OK) << c.name;
        // On success the buffer belongs to the caller and is released with free. After a failure
        // the pointer is null, for which free does nothing.
        free(data);
    }
}

TEST_F(RomFile, MissingFileAndDirectoryAreStartUpErrors) {
    uint8_t* data = nullptr;
    uint64_t size = 0;
    EXPECT_EQ(read_rom_file((dir / "missing.gb").c_str(), &data, &size), GB_ROM_OPEN_FAILED);
    // A directory counts as a read failure, not an open failure, so the two get different
    // messages.
    EXPECT_EQ(read_rom_file(dir.c_str(), &data, &size), GB_ROM_READ_FAILED);
    // A FIFO is refused before anything waits for a writer.
    ASSERT_EQ(mkfifo((dir / "fifo.gb").c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until something opens it for writing, so a
    // regression here would show as a hanging test.
    EXPECT_EQ(read_rom_file((dir / "fifo.gb").c_str(), &data, &size), GB_ROM_READ_FAILED);
    EXPECT_EQ(data, nullptr);
    testing::internal::CaptureStderr();
    report_rom_read_failure(GB_ROM_OPEN_FAILED, "x.gb");
    report_rom_read_failure(GB_ROM_EMPTY, "x.gb");
    report_rom_read_failure(GB_ROM_READ_FAILED, "x.gb");
    // The read failure message carries no path, unlike the other two.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to open ROM file: x.gb\nROM file is empty: x.gb\nFailed to read ROM file\n");
}

// The switches that start-up sets from the command line once the ROM is
// read, seen after a start-up that ends just behind them (at the model).
TEST_F(RomFile, TimerAndAudioSwitchesFollowTheirOptions) {
    const std::string rom = make_file("rom.gb", 32768);
    const struct {
        std::vector<std::string> args;
        int eager_audio;
        int scalar_timer;
    } cases[] = {
        {{"--eager-audio"}, 1, 0},
        {{"--scalar-timer"}, 0, 1},
        {{"--scalar-timer", "--eager-audio"}, 1, 1},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        // The unknown model is what stops start-up: it returns 1 after the switches are set and
        // before a game could run. The ROM must be a readable file, or start-up would end too
        // early.
        std::vector<std::string> words = {"--rom", rom, "--model", "none"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Args a(words);
        // 7 is a value start-up does not set. Finding 0 afterwards proves that an absent option is
        // written as off and not merely left alone.
        rizu_force_eager_audio = rizu_force_scalar_timer = 7;
        testing::internal::CaptureStderr();
        EXPECT_EQ(Quorvath_main(a.argc(), a.argv.data()), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown model 'none' (expected auto, dmg, or cgb)\n");
        EXPECT_EQ(rizu_force_eager_audio, c.eager_audio) << words.back();
        EXPECT_EQ(rizu_force_scalar_timer, c.scalar_timer) << words.back();
    }
    // Both switches are globals, so they are cleared for the tests that follow.
    rizu_force_eager_audio = rizu_force_scalar_timer = 0;
}

// Each ROM file keeps its saves under its own name unless a translation for
// one game is linked.
TEST(RomSaveId, TranslationFreeProgramNamesSavesAfterTheRomFile) {
    EXPECT_TRUE(Quorvath_generated_translation_free);  // the set these tests link
    // The folder part and the last extension are dropped, so game.v1.2.gbc keeps its inner dots.
    // Letters, digits, spaces, dots, dashes and underscores stay; other bytes become an underscore
    // one by one, which is why the two-byte UTF-8 letter in the fifth row gives two of them.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/roms/Tetris.gb", "Tetris"},
        {"game.v1.2.gbc", "game.v1.2"},
        {"roms/no extension", "no extension"},
        {"my-game_2 final.gb", "my-game_2 final"},
        {"/r/Pok\xc3\xa9mon Red (U) [!].gb", "Pok__mon Red _U_ ___"},
        {"C:\\roms\\zelda.gb", "C__roms_zelda"},  // no folder parts on this system
        {"/r/a*b?c:d|e\"f<g>h.gb", "a_b_c_d_e_f_g_h"},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_save_id(c.path, true), c.name) << c.path;

    const std::string long_stem(80, 'x');
    // Names are cut to 63 characters: a stem of 80 keeps its first 63.
    EXPECT_EQ(launcher_save_id("/roms/" + long_stem + ".gb", true), std::string(63, 'x'));
    // With false, the path plays no part and the fixed program name is returned.
    EXPECT_EQ(launcher_save_id("/roms/Tetris.gb", false), "Quorvath");
}

// The verdict is kept in globals that last from one test to the next. Clearing the window as well
// as the flags stops the end of one test's text from completing a word in another.
class SerialVerdict : public ::testing::Test {
protected:
    void SetUp() override {
        memset(rizu_serial_verdict_window, 0, sizeof rizu_serial_verdict_window);
        rizu_serial_verdict_seen = false;
        rizu_serial_verdict_failed = false;
    }
    // Feeds the text one byte at a time, as the serial callback takes it, and returns what the
    // callback echoed to stdout.
    std::string send(const std::string& text) {
        testing::internal::CaptureStdout();
        for (char c : text) rizu_serial_stdout(nullptr, static_cast<uint8_t>(c));
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(SerialVerdict, PassedAfterOtherTextInSeparateTransfers) {
    EXPECT_EQ(send("06-ld r,r\n\nPass"), "06-ld r,r\n\nPass");
    // Half a word decides nothing. The next transfer brings the last two letters, so the match has
    // to carry over between calls.
    EXPECT_FALSE(rizu_serial_verdict_seen);
    send("ed");
    EXPECT_TRUE(rizu_serial_verdict_seen);
    EXPECT_FALSE(rizu_serial_verdict_failed);
    send("\nFailed");  // the first verdict stands
    EXPECT_FALSE(rizu_serial_verdict_failed);
}

TEST_F(SerialVerdict, FailedIsRememberedAndCaseMatters) {
    // Neither all-lowercase nor all-uppercase words count as a verdict.
    send("passed failed PASSED");
    EXPECT_FALSE(rizu_serial_verdict_seen);
    // The word is recognised in the middle of other text; the number and newline after it do not
    // matter.
    send("\nFailed #3\n");
    EXPECT_TRUE(rizu_serial_verdict_seen);
    EXPECT_TRUE(rizu_serial_verdict_failed);
    send("Passed");  // the first verdict stands
    EXPECT_TRUE(rizu_serial_verdict_failed);
}

}  // namespace
