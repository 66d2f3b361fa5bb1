// The host's input script and recording: installing and refusing scripts
// (also through the option pass), when scripted presses reach the joypad
// bytes at the event poll, how they combine with manual input, the recorded
// text, record-file failures, and a recording replayed as a script.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "host_fixture.h"
#include "input_script.h"
#include "joypad_rom.h"
#include "launcher.h"
#include "options.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

struct Argv {
    std::vector<std::string> words;
    std::vector<char*> argv;
    explicit Argv(std::vector<std::string> w) : words(std::move(w)) {
        argv.push_back(const_cast<char*>("quorvath"));
        for (std::string& s : words) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(argv.size()) - 1; }
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Default key bindings of the eight joypad lines.
constexpr SDL_Scancode kRight = SDL_SCANCODE_RIGHT, kLeft = SDL_SCANCODE_LEFT, kUp = SDL_SCANCODE_UP,
                       kDown = SDL_SCANCODE_DOWN, kA = SDL_SCANCODE_Z, kB = SDL_SCANCODE_X,
                       kSelect = SDL_SCANCODE_BACKSPACE, kStart = SDL_SCANCODE_RETURN;
// Bits 0-3 directions (Right, Left, Up, Down), 4-7 buttons (A, B, Select, Start).
constexpr SDL_Scancode kLineKeys[8] = {kRight, kLeft, kUp, kDown, kA, kB, kSelect, kStart};

class InputScriptHost : public InputFixture {
protected:
    std::string dir;
    void SetUp() override {
        InputFixture::SetUp();
        g_benchmark_mode = true;  // polls skip SDL's queue
        g_frame_count = 0;
        gb_platform_set_input_script(nullptr);
        dir = (fs::temp_directory_path() / ("quorvath_input_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                  .string();
        fs::create_directories(dir);
    }
    void TearDown() override {
        gb_platform_set_input_record_file(nullptr);
        gb_platform_set_input_script(nullptr);
        g_benchmark_mode = false;
        g_frame_count = 0;
        fs::remove_all(dir);
        InputFixture::TearDown();
    }
    void install(const std::string& script) {
        testing::internal::CaptureStdout();
        ASSERT_TRUE(gb_platform_set_input_script(script.c_str())) << script;
        testing::internal::GetCapturedStdout();
    }
    void record_to(const std::string& path) {
        testing::internal::CaptureStderr();
        gb_platform_set_input_record_file(path.c_str());
        testing::internal::GetCapturedStderr();
    }
    // One event poll at total cycle t.
    void poll_at(uint64_t t) {
        ctx->total_cycles = t;
        ASSERT_TRUE(gb_platform_poll_events(ctx));
    }
    // Presses exactly the lines whose bits are set in `lines`.
    void hold(uint8_t lines) {
        for (int i = 0; i < 8; ++i) {
            const bool down = (lines >> i) & 1;
            const bool held = i < 4 ? !(g_manual_joypad_dpad & (1 << i)) : !(g_manual_joypad_buttons & (1 << (i - 4)));
            if (down != held) key(kLineKeys[i], down);
        }
    }
};

// ---------------------------------------------------------------------------
// Installing.
// ---------------------------------------------------------------------------

TEST_F(InputScriptHost, InstallingPrintsTheCountOnStandardOutput) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gb_platform_set_input_script("10:A:5, C0:B:1,P0-10/5:U:1"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[AUTO] Installed 3 input entries\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_script_count, 3);
    EXPECT_EQ(g_input_script[2].period, 5u);
}

TEST_F(InputScriptHost, RefusedScriptPrintsItsLineAndDropsTheOldScriptAtOnce) {
    struct Case {
        std::string script;
        std::string err;
    };
    std::string too_many;
    for (int i = 0; i < 2049; ++i) too_many += (i ? "," : "") + std::to_string(i) + ":A:1";
    const Case cases[] = {
        {"1:A:1,2:a:1", "[AUTO] Invalid input token '2:a:1'\n"},
        {"1:A:1,,2:B:1", "[AUTO] Invalid input script: empty token\n"},
        {"", "[AUTO] Invalid input script: empty token\n"},
        {too_many, "[AUTO] Invalid input script: exceeds 2048 entries\n"},
    };
    for (const Case& c : cases) {
        install("C0:B:100");
        poll_at(10);
        ASSERT_EQ(g_joypad_buttons, 0xFD);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gb_platform_set_input_script(c.script.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // No script is left, and its press is gone before the next poll.
        EXPECT_EQ(g_script_count, 0);
        EXPECT_EQ(g_joypad_buttons, 0xFF);
        poll_at(20);
        EXPECT_EQ(g_joypad_buttons, 0xFF);
    }
}

TEST_F(InputScriptHost, NullTextOnlyDropsTheScript) {
    install("C0:B:100");
    poll_at(10);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(gb_platform_set_input_script(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(g_script_count, 0);
    EXPECT_EQ(g_joypad_buttons, 0xFF);
}

TEST_F(InputScriptHost, OptionPassInstallsAtOnceAndStopsAtARefusal) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::string out;
        std::string err;
        int count;
    };
    const Case cases[] = {
        {{"--input", "10:a:1"}, false, "", "[AUTO] Invalid input token '10:a:1'\nInvalid input script\n", 0},
        // The second script replaces the first.
        {{"--input", "1:A:1", "--input", "C0:B:1,C5:A:1"}, true,
         "[AUTO] Installed 1 input entries\n[AUTO] Installed 2 input entries\n", "", 2},
        // A refused first script ends the pass before the second is read.
        {{"--input", "x", "--input", "1:A:1"}, false, "", "[AUTO] Invalid input token 'x'\nInvalid input script\n",
         0},
    };
    for (const Case& c : cases) {
        Argv a(c.args);
        LauncherOptions o;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(parse_launcher_options(a.argc(), a.argv.data(), &o), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(g_script_count, c.count);
        EXPECT_TRUE(o.has_input_script);
    }
}

TEST_F(InputScriptHost, OptionPassStartsTheRecording) {
    const std::string path = dir + "/rec.txt";
    Argv a({"--record-input", path});
    LauncherOptions o;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(parse_launcher_options(a.argc(), a.argv.data(), &o));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Recording live input to " + path + " (cycle anchored)\n");
    EXPECT_EQ(o.record_input, path);
    EXPECT_NE(g_input_record_file, nullptr);
    EXPECT_TRUE(g_input_record_exit_handler_registered);
}

// ---------------------------------------------------------------------------
// Timing at the poll, and the game's view.
// ---------------------------------------------------------------------------

TEST_F(InputScriptHost, ScriptedPressesChangeAtThePollOnly) {
    install("C1000:R:5000,2:B:1");
    ctx->io[0x00] = 0x20;  // directions selected
    struct Poll {
        uint64_t cycle;
        int frame;
        uint8_t dpad;
        uint8_t buttons;
    };
    const Poll polls[] = {
        {999, 0, 0xFF, 0xFF},  {1000, 0, 0xFE, 0xFF}, {5999, 1, 0xFE, 0xFF},
        {5999, 2, 0xFE, 0xFD}, {6000, 2, 0xFF, 0xFD}, {6000, 3, 0xFF, 0xFF},
    };
    for (const Poll& p : polls) {
        // Between polls the machine moves on, but the bytes stay.
        ctx->total_cycles = p.cycle;
        g_frame_count = p.frame;
        const uint8_t before_dpad = g_joypad_dpad, before_buttons = g_joypad_buttons;
        key(SDL_SCANCODE_F12, true);  // an unrelated event recomputes the bytes
        key(SDL_SCANCODE_F12, false);
        EXPECT_EQ(g_joypad_dpad, before_dpad);
        EXPECT_EQ(g_joypad_buttons, before_buttons);
        poll_at(p.cycle);
        EXPECT_EQ(g_joypad_dpad, p.dpad) << "t=" << p.cycle << " f=" << p.frame;
        EXPECT_EQ(g_joypad_buttons, p.buttons) << "t=" << p.cycle << " f=" << p.frame;
        EXPECT_EQ(gb_read8(ctx, 0xFF00) & 0x0F, p.dpad & 0x0F) << "t=" << p.cycle;
    }
}

TEST_F(InputScriptHost, ScriptedPressRequestsTheJoypadInterrupt) {
    install("C100:A:10");
    select(0x10);  // buttons selected
    poll_at(50);
    EXPECT_FALSE(joypad_interrupt_requested());
    poll_at(100);
    EXPECT_TRUE(joypad_interrupt_requested());
    EXPECT_EQ(ctx->halted, 0);
    select(0x10);
    poll_at(105);  // still held: nothing new
    EXPECT_FALSE(joypad_interrupt_requested());
    EXPECT_EQ(ctx->halted, 1);
    select(0x20);  // only directions selected
    install("C200:A:10");
    poll_at(200);
    EXPECT_FALSE(joypad_interrupt_requested());
}

// ---------------------------------------------------------------------------
// Script and manual input.
// ---------------------------------------------------------------------------

TEST_F(InputScriptHost, ScriptAndManualInputPressTogether) {
    install("C100:A:100,C100:L:100");
    struct Step {
        const char* what;
        uint64_t cycle;
        uint8_t hold;  // manual lines
        uint8_t dpad, buttons, manual_dpad, manual_buttons;
    };
    const Step steps[] = {
        {"manual A alone", 0, 0x10, 0xFF, 0xFE, 0xFF, 0xFE},
        {"script A and L join manual A", 100, 0x10, 0xFD, 0xFE, 0xFF, 0xFE},
        {"manual release leaves the scripted A", 150, 0x00, 0xFD, 0xFE, 0xFF, 0xFF},
        {"manual Right with the script", 160, 0x01, 0xFC, 0xFE, 0xFE, 0xFF},
        {"script expiry leaves manual Right", 200, 0x01, 0xFE, 0xFF, 0xFE, 0xFF},
        {"nothing", 300, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (const Step& s : steps) {
        hold(s.hold);
        poll_at(s.cycle);
        EXPECT_EQ(g_joypad_dpad, s.dpad) << s.what;
        EXPECT_EQ(g_joypad_buttons, s.buttons) << s.what;
        // The manual bytes never hold scripted presses.
        EXPECT_EQ(g_manual_joypad_dpad, s.manual_dpad) << s.what;
        EXPECT_EQ(g_manual_joypad_buttons, s.manual_buttons) << s.what;
    }
}

TEST_F(InputScriptHost, KeyEventsBetweenPollsKeepTheScriptedPresses) {
    install("C0:B:1000");
    poll_at(10);
    key(kA, true);  // a manual press between polls sees the script's bytes
    EXPECT_EQ(g_joypad_buttons, 0xFC);
    key(kA, false);
    EXPECT_EQ(g_joypad_buttons, 0xFD);
}

// ---------------------------------------------------------------------------
// Recording.
// ---------------------------------------------------------------------------

struct RecordPoll {
    uint64_t cycle;
    uint8_t hold;  // manual lines, bits as kLineKeys
};

struct RecordCase {
    const char* what;
    std::vector<RecordPoll> polls;
    std::string text;
};

TEST_F(InputScriptHost, RecordingWritesCycleEntries) {
    const RecordCase cases[] = {
        {"held from 1000 until the poll at 6000 sees it released",
         {{0, 0}, {1000, 0x01}, {3000, 0x01}, {6000, 0x00}, {7000, 0x00}},
         "c1000:R:5000\n"},
        {"a later press follows a comma; letters in U D L R A B S T order",
         {{1000, 0x01}, {6000, 0x00}, {7000, 0xFF}, {7500, 0x00}},
         "c1000:R:5000,c7000:UDLRABST:500\n"},
        {"a change of pressed state closes and opens at the same cycle",
         {{10, 0x10}, {20, 0x30}, {30, 0x20}, {40, 0x00}},
         "c10:A:10,c20:AB:10,c30:B:10\n"},
        {"nothing pressed is no entry", {{0, 0}, {100, 0}, {200, 0}}, "\n"},
        {"no poll at all", {}, "\n"},
        {"a state replaced at the same cycle is not written", {{10, 0x01}, {10, 0x02}, {20, 0x00}}, "c10:L:10\n"},
        // The last state drove the guest code after the last poll, so its
        // entry covers that poll too.
        {"held to the end", {{0, 0x80}, {50, 0x80}, {100, 0x80}}, "c0:S:101\n"},
        {"first seen at the last poll", {{0, 0x00}, {100, 0x40}}, "c100:T:1\n"},
        {"released at the last poll", {{0, 0x04}, {100, 0x00}}, "c0:U:100\n"},
    };
    for (const RecordCase& c : cases) {
        const std::string path = dir + "/rec.txt";
        record_to(path);
        for (const RecordPoll& p : c.polls) {
            hold(p.hold);
            poll_at(p.cycle);
        }
        hold(0);
        gb_platform_set_input_record_file(nullptr);
        EXPECT_EQ(read_text(path), c.text) << c.what;
    }
}

TEST_F(InputScriptHost, RecordingHoldsManualInputOnly) {
    const std::string path = dir + "/rec.txt";
    install("C0:B:1000");
    record_to(path);
    poll_at(0);
    hold(0x10);
    poll_at(100);
    hold(0);
    poll_at(200);
    gb_platform_set_input_record_file(nullptr);
    EXPECT_EQ(read_text(path), "c100:A:100\n");
}

TEST_F(InputScriptHost, RecordFileMessagesAndReplacement) {
    fs::create_directories(dir + "/sub");
    const std::string first = dir + "/first.txt";
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file((dir + "/./sub/../first.txt").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Recording live input to " + first + " (cycle anchored)\n");
    hold(0x01);
    poll_at(5);

    // A new file closes the first one whole, open segment included.
    const std::string second = dir + "/second.txt";
    record_to(second);
    EXPECT_EQ(read_text(first), "c5:R:1\n");
    EXPECT_EQ(g_input_record_has_segment, false);

    // A file that cannot be opened stops the recording and says so.
    const std::string missing = dir + "/no/such/dir/rec.txt";
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(missing.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Failed to open input record file '" + missing + "'\n");
    EXPECT_EQ(g_input_record_file, nullptr);
    EXPECT_EQ(read_text(second), "\n");
    poll_at(10);  // polls go on without a recording
    EXPECT_EQ(g_input_record_has_segment, false);
}

TEST_F(InputScriptHost, FailedRecordWritesAreReportedNotHidden) {
    // A press written at its release.
    record_to("/dev/full");
    hold(0x01);
    poll_at(0);
    hold(0);
    testing::internal::CaptureStderr();
    poll_at(100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Failed to write input record file '/dev/full'\n");
    EXPECT_EQ(g_input_record_file, nullptr);  // the recording is over
    testing::internal::CaptureStderr();
    gb_platform_set_input_record_file(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // reported once

    // Only the final line feed to write, at close.
    record_to("/dev/full");
    testing::internal::CaptureStderr();
    close_input_record_file();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[AUTO] Failed to write input record file '/dev/full'\n");
}

// ---------------------------------------------------------------------------
// A recording replayed as a script gives the joypad bytes and interrupt
// requests of the recorded run at every poll.
// ---------------------------------------------------------------------------

TEST_F(InputScriptHost, RecordingReplaysToTheSameJoypadStates) {
    struct Poll {
        uint64_t cycle;
        uint8_t lines;  // manual lines, bits as kLineKeys
        uint8_t p1;     // group selection at the poll
    };
    struct Seen {
        uint8_t dpad, buttons;
        bool interrupt;
    };
    for (uint32_t seed : {1u, 7u, 12345u}) {
        // Mostly the state stays, sometimes a line or a few change; the run
        // ends with something pressed.
        uint32_t rng = seed;
        auto next = [&rng] {
            rng = rng * 1103515245u + 12345u;
            return rng >> 8;
        };
        static const uint64_t kSteps[] = {1, 4, 456, 70224, 140448};
        std::vector<Poll> plan;
        uint64_t t = 0;
        uint8_t lines = 0;
        for (int i = 0; i < 400; ++i) {
            t += kSteps[next() % 5];
            if (next() % 3 == 0) lines ^= static_cast<uint8_t>(1u << (next() % 8));
            if (next() % 7 == 0) lines ^= static_cast<uint8_t>(next());
            plan.push_back({t, lines, static_cast<uint8_t>((next() % 4) << 4)});
        }
        if (plan.back().lines == 0) plan.back().lines = 0x08;

        const std::string path = dir + "/rec.txt";
        record_to(path);
        std::vector<Seen> seen;
        for (const Poll& p : plan) {
            select(p.p1);
            hold(p.lines);
            poll_at(p.cycle);
            seen.push_back({g_joypad_dpad, g_joypad_buttons, joypad_interrupt_requested()});
        }
        hold(0);
        gb_platform_set_input_record_file(nullptr);

        const std::string text = read_text(path);
        ASSERT_GT(text.size(), 1u);
        install(text);
        for (size_t i = 0; i < plan.size(); ++i) {
            select(plan[i].p1);
            poll_at(plan[i].cycle);
            ASSERT_EQ(g_joypad_dpad, seen[i].dpad) << "seed " << seed << " poll " << i;
            ASSERT_EQ(g_joypad_buttons, seen[i].buttons) << "seed " << seed << " poll " << i;
            ASSERT_EQ(joypad_interrupt_requested(), seen[i].interrupt) << "seed " << seed << " poll " << i;
        }
        gb_platform_set_input_script(nullptr);
    }
}

// The same on a running machine: a session played by hand and recorded,
// then replayed from its recording, makes the game see the same presses at
// the same cycles.
std::string g_serial_seen;
void collect_serial(GBContext*, uint8_t byte) { g_serial_seen.push_back(static_cast<char>(byte)); }

// A machine of its own for each session, as in a new process, reporting
// into g_serial_seen.
void start_reporter(GBContext*& ctx, const std::vector<uint8_t>& rom) {
    gb_context_destroy(ctx);
    ctx = gb_context_create(Quorvath_default_config());
    Quorvath_init(ctx, rom.data(), rom.size());
    ctx->callbacks.serial_byte = collect_serial;
    g_serial_seen.clear();
}

TEST_F(InputScriptHost, RecordedSessionReplaysOnTheMachine) {
    const std::vector<uint8_t> rom = testrom::joypad_reporter();

    // The lines held from the given poll on (bits as kLineKeys).
    const std::vector<std::pair<int, uint8_t>> presses = {{5, 0x10}, {9, 0x00}, {12, 0xA0}, {14, 0x80},
                                                          {15, 0x90}, {20, 0x00}, {27, 0x40}};
    auto session = [&](bool by_hand) {
        start_reporter(ctx, rom);
        g_frame_count = 0;
        int polls = 0;
        for (int frame = 0; frame < 30; ++frame) {
            gb_reset_frame(ctx);
            ctx->stopped = 0;
            do {
                gb_run_cycles(ctx, 70224);
                if (by_hand)
                    for (const auto& [at, lines] : presses)
                        if (at == polls) hold(lines);
                EXPECT_TRUE(gb_platform_poll_events(ctx));
                ++polls;
            } while (!ctx->frame_done);
            ++g_frame_count;
        }
        hold(0);
        return std::make_pair(g_serial_seen, ctx->total_cycles);
    };

    const std::string path = dir + "/rec.txt";
    record_to(path);
    const auto played = session(true);
    gb_platform_set_input_record_file(nullptr);
    EXPECT_EQ(played.first, "ONOEGFOK");  // A; B+Start; Start; A+Start; none; Select

    install(read_text(path));
    const auto replayed = session(false);
    EXPECT_EQ(replayed.first, played.first);
    EXPECT_EQ(replayed.second, played.second);
}

// A run that ends at a quit request, the serial verdict or the instruction
// limit runs guest code after its last recorded poll, with the state seen
// there. Its entry must cover that poll, or the replay differs at the end.
TEST_F(InputScriptHost, LastPolledStateReachesTheGameInTheReplay) {
    const std::vector<uint8_t> rom = testrom::joypad_reporter();
    const struct {
        const char* what;
        int from_poll;  // A held from this poll to the end
    } cases[] = {{"first seen at the last poll", 9}, {"held since an earlier poll", 3}};
    for (const auto& c : cases) {
        auto session = [&](bool by_hand) {
            start_reporter(ctx, rom);
            auto run_frame = [&] {
                gb_reset_frame(ctx);
                ctx->stopped = 0;
                gb_run_cycles(ctx, 70224);
            };
            for (int poll = 0; poll < 10; ++poll) {
                run_frame();
                if (by_hand && poll == c.from_poll) hold(0x10);
                EXPECT_TRUE(gb_platform_poll_events(ctx));
            }
            run_frame();  // the stretch before the poll that ends the run
            hold(0);
            return g_serial_seen;
        };
        const std::string path = dir + "/rec.txt";
        record_to(path);
        const std::string played = session(true);
        gb_platform_set_input_record_file(nullptr);
        EXPECT_EQ(played, "ON") << c.what;  // nothing, then A

        const std::string recording = read_text(path);
        if (recording != "\n") install(recording);  // a bare line feed: nothing to press
        EXPECT_EQ(session(false), played) << c.what << ": " << recording;
        gb_platform_set_input_script(nullptr);
    }
}

}  // namespace
