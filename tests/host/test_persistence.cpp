// Battery RAM and clock files, their crash-safe replacement, the persistence
// folder and the save-state slots, on real files in a folder of the test.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "autosave.h"
#include "gb.h"
#include "host.h"
#include "persistence.h"
#include "rom_builder.h"
#include "rtc.h"

namespace fs = std::filesystem;

// The save-state file and the audio ring belong to other units; the test
// build routes their calls here (see the link options) and passes them on
// unless a test takes over.
namespace fake {
bool active = false;
bool answer = false;
std::vector<std::string> saved, loaded;
std::vector<bool> audio_resets;
void reset() {
    active = answer = false;
    saved.clear();
    loaded.clear();
    audio_resets.clear();
}
}  // namespace fake

extern "C" {
bool __real__Z26gb_context_save_state_fileP9GBContextPKc(GBContext* ctx, const char* path);
bool __real__Z26gb_context_load_state_fileP9GBContextPKc(GBContext* ctx, const char* path);
void __real__Z25reset_audio_output_bufferb(bool keep_counters);

bool __wrap__Z26gb_context_save_state_fileP9GBContextPKc(GBContext* ctx, const char* path) {
    if (!fake::active) return __real__Z26gb_context_save_state_fileP9GBContextPKc(ctx, path);
    fake::saved.push_back(path);
    return fake::answer;
}
bool __wrap__Z26gb_context_load_state_fileP9GBContextPKc(GBContext* ctx, const char* path) {
    if (!fake::active) return __real__Z26gb_context_load_state_fileP9GBContextPKc(ctx, path);
    fake::loaded.push_back(path);
    return fake::answer;
}
void __wrap__Z25reset_audio_output_bufferb(bool keep_counters) {
    if (fake::active) fake::audio_resets.push_back(keep_counters);
    __real__Z25reset_audio_output_bufferb(keep_counters);
}
}

namespace {

std::vector<uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string persistent_path(const char* name, const char* suffix) {
    char out[GB_PERSISTENT_PATH_SIZE];
    sdl_get_persistent_path(out, name, suffix);
    return out;
}

std::string slot_path(const GBContext* ctx, int slot) {
    char out[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(out, ctx, slot);
    return out;
}

// A machine on the host's own callback table, as the launcher makes it.
struct Machine {
    GBContext* ctx = nullptr;
    std::string load_out, load_err;
    Machine(uint8_t cart_type, uint8_t ram_code, uint64_t unix_time = 1000) {
        GBConfig c = *Quorvath_default_config();
        c.model = GB_MODEL_DMG;
        c.audio_enabled = 0;
        c.rtc_unix_time_override = 1;
        c.rtc_unix_time = unix_time;
        ctx = gb_context_create(&c);
        gb_context_set_save_id(ctx, "Quorvath");
        gb_platform_register_context(ctx);
        g_registered_ctx = nullptr;
        testrom::Header h;
        h.cart_type = cart_type;
        h.ram_code = ram_code;
        h.title = "PERSISTGAME";
        const std::vector<uint8_t> rom = testrom::make(2, h);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        gb_context_load_rom(ctx, rom.data(), rom.size());
        load_err = testing::internal::GetCapturedStderr();
        load_out = testing::internal::GetCapturedStdout();
        gb_context_reset(ctx, true);
    }
    // Destroys the machine (the exit save) and gives what it printed.
    std::string destroy() {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        gb_context_destroy(ctx);
        ctx = nullptr;
        const std::string err = testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout() + err;
    }
    ~Machine() {
        if (ctx) gb_context_destroy(ctx);
    }
};

class Persistence : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        static int n = 0;
        dir = fs::temp_directory_path() / ("quorvath_persist_" + std::to_string(getpid()) + "_" + std::to_string(n++));
        fs::remove_all(dir);
        fs::create_directories(dir);
        g_persistence_dir = dir.string();
        fake::reset();
    }
    void TearDown() override {
        g_persistence_dir.clear();
        g_savestate_status.clear();
        fake::reset();
        fs::remove_all(dir);
    }
    std::string in_dir(const std::string& file) const { return (dir / file).string(); }
};

// ---------------------------------------------------------------------------
// File names and folders.
// ---------------------------------------------------------------------------

TEST_F(Persistence, FileNameIsTheLastPartOfTheNamePlusTheKind) {
    const struct {
        const char* name;
        const char* suffix;
        const char* file;
    } cases[] = {
        {"Quorvath", ".sav", "Quorvath.sav"},
        {"Quorvath", ".rtc", "Quorvath.rtc"},
        {"Quorvath", nullptr, "Quorvath.sav"},
        {"Quorvath", "", "Quorvath.sav"},
        {"", ".sav", "game.sav"},
        {nullptr, ".rtc", "game.rtc"},
        {"saves/sub/Quorvath", ".sav", "Quorvath.sav"},
        {"../../etc/passwd", ".sav", "passwd.sav"},
        {"..\\..\\evil", ".rtc", "evil.rtc"},
        {"/abs/elsewhere", ".sav", "elsewhere.sav"},
        // A name ending in a separator keeps its last real part, and one
        // that is only separators gives "game": never a folder of its own.
        {"POKEMON/", ".sav", "POKEMON.sav"},
        {"../", ".sav", "...sav"},
        {"//", ".sav", "game.sav"},
        {"..", ".sav", "...sav"},
        {"A B:C", ".state3", "A B:C.state3"},
    };
    for (const auto& c : cases) {
        const std::string p = persistent_path(c.name, c.suffix);
        EXPECT_EQ(p, in_dir(c.file)) << (c.name ? c.name : "(null)");
        EXPECT_EQ(fs::path(p).parent_path(), dir) << (c.name ? c.name : "(null)");
    }
}

TEST_F(Persistence, WithoutAFolderFilesLiveBesideTheProgram) {
    g_persistence_dir.clear();
    char* base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    const std::string expected = (fs::path(base) / "Quorvath.rtc").lexically_normal().string();
    SDL_free(base);
    EXPECT_EQ(persistent_path("Quorvath", ".rtc"), expected);
}

TEST_F(Persistence, PathsThatDoNotFitGiveNoFileAtAll) {
    // "/" + folder + "/" + "Quorvath.sav" at exactly 511 characters fits;
    // one more would have to be cut, which could name a file elsewhere.
    const std::string file = "/Quorvath.sav";
    const std::string fits = "/" + std::string(511 - file.size() - 1, 'd');
    g_persistence_dir = fits;
    EXPECT_EQ(persistent_path("Quorvath", ".sav"), fits + file);
    g_persistence_dir = fits + "d";
    EXPECT_EQ(persistent_path("Quorvath", ".sav"), "");

    GBContext* ctx = gb_context_create(Quorvath_default_config());
    uint8_t buffer[4] = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(sdl_load_battery_ram(ctx, "Quorvath", buffer, sizeof buffer));
    EXPECT_FALSE(sdl_save_battery_ram(ctx, "Quorvath", buffer, sizeof buffer));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ctx->persistence_rejected, 0);
    EXPECT_EQ(err, "[RIZU] battery RAM transaction v1 could not stage '': No such file or directory; previous file "
                   "retained\n");
    EXPECT_FALSE(fs::exists(".tmp-v1"));  // nothing staged in the working directory
    gb_context_destroy(ctx);
}

TEST_F(Persistence, FolderMustBeAnExistingDirectory) {
    fs::create_directories(dir / "saves");
    write_bytes(dir / "plain", {1});
    fs::create_directory_symlink(dir / "saves", dir / "link");
    const struct {
        const char* folder;  // relative to the test folder; null and "" as they are
        bool ok;
        const char* result;  // the folder afterwards, relative; "=" keeps the old one
    } cases[] = {
        {"saves", true, "saves"},
        {"saves/./x/..", true, "saves/"},
        {"link", true, "link"},  // links are followed for the test, the text stays
        {"plain", false, "="},
        {"missing", false, "="},
        {"", true, ""},
        {nullptr, true, ""},
    };
    for (const auto& c : cases) {
        g_persistence_dir = "/old/folder";
        const char* label = c.folder ? c.folder : "(null)";
        const std::string arg = c.folder && *c.folder ? (dir / c.folder).string() : "";
        EXPECT_EQ(gb_platform_set_persistence_dir(c.folder ? arg.c_str() : nullptr), c.ok) << label;
        std::string expected;
        if (std::string(c.result) == "=")
            expected = "/old/folder";
        else if (*c.result)
            expected = (dir / c.result).string();
        EXPECT_EQ(g_persistence_dir, expected) << label;
    }
    // Every file name the host forms must still fit behind the folder: a
    // 63-character save id with ".state10", in 511 characters.
    for (const size_t length : {439u, 440u}) {
        fs::path deep = dir;
        while (deep.string().size() + 1 < length) {
            const size_t room = length - deep.string().size() - 1;
            deep /= std::string(room > 201 ? 100 : room, 'd');
        }
        ASSERT_EQ(deep.string().size(), length);
        fs::create_directories(deep);
        g_persistence_dir = "/old/folder";
        EXPECT_EQ(gb_platform_set_persistence_dir(deep.c_str()), length == 439) << length;
        EXPECT_EQ(g_persistence_dir, length == 439 ? deep.string() : "/old/folder");
    }
    // A relative folder is taken from the working directory.
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    EXPECT_TRUE(gb_platform_set_persistence_dir("saves/"));
    fs::current_path(here);
    EXPECT_EQ(fs::path(g_persistence_dir).lexically_normal(), (dir / "saves/").lexically_normal());
}

TEST_F(Persistence, SlotFilesAreNumberedOneToTen) {
    auto ctx = std::make_unique<GBContext>();
    strcpy(ctx->save_id, "Quorvath");
    const struct {
        int slot;
        const char* file;
    } cases[] = {{0, "Quorvath.state1"},  {4, "Quorvath.state5"},       {9, "Quorvath.state10"},
                 {12, "Quorvath.state10"}, {-1, "Quorvath.state1"},     {INT_MAX, "Quorvath.state10"},
                 {INT_MIN, "Quorvath.state1"}};
    for (const auto& c : cases) EXPECT_EQ(slot_path(ctx.get(), c.slot), in_dir(c.file)) << c.slot;
}

TEST_F(Persistence, SlotNameIsSaveIdElseHeaderTitleElseGame) {
    // A save id filling its whole field, without a terminator: 63 characters count.
    const std::string full_id(sizeof(GBContext::save_id), 'S');
    const std::string first_63 = std::string(63, 'S') + ".state1";
    const struct {
        const char* label;
        const char* save_id;
        std::vector<uint8_t> title;  // bytes at 0x134
        size_t rom_size;
        const char* file;
    } cases[] = {
        {"save id", "Quorvath", {'Z', 'E', 'L', 'D', 'A'}, 0x8000, "Quorvath.state1"},
        {"title", "", {'Z', 'E', 'L', 'D', 'A'}, 0x8000, "ZELDA.state1"},
        {"title stops at a byte outside 20-7E", "", {'A', 'B', 0x80, 'C', 'D'}, 0x8000, "AB.state1"},
        {"title stops at 7F", "", {'A', 0x7E, 'B', 0x7F, 'C'}, 0x8000, "A~B.state1"},
        {"title stops at 1F", "", {'A', 0x20, 'B', 0x1F, 'C'}, 0x8000, "A B.state1"},
        {"save id of the whole field", full_id.c_str(), {'Z'}, 0x8000, first_63.c_str()},
        {"title of all 16 bytes", "", std::vector<uint8_t>(16, 'Q'), 0x8000, "QQQQQQQQQQQQQQQQ.state1"},
        {"title starting with 0", "", {0x00, 'A'}, 0x8000, "game.state1"},
        {"image too short for a title", "", {'Z', 'E', 'L'}, 323, "game.state1"},
        {"image just long enough", "", {'Z', 'E', 'L'}, 324, "ZEL.state1"},
        {"title with folder parts", "", {'.', '.', '/', 'U', 'P'}, 0x8000, "UP.state1"},
        {"save id with folder parts", "../x/Quorvath", {'Z'}, 0x8000, "Quorvath.state1"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> rom(0x8000, 0x00);
        std::copy(c.title.begin(), c.title.end(), rom.begin() + 0x134);
        auto ctx = std::make_unique<GBContext>();
        strncpy(ctx->save_id, c.save_id, sizeof ctx->save_id);
        ctx->rom = rom.data();
        ctx->rom_size = c.rom_size;
        EXPECT_EQ(slot_path(ctx.get(), 0), in_dir(c.file)) << c.label;
        ctx->rom = nullptr;
    }
    EXPECT_EQ(slot_path(nullptr, 3), in_dir("game.state4"));
}

// ---------------------------------------------------------------------------
// Loading: exactly the cartridge's size, or a rejection.
// ---------------------------------------------------------------------------

TEST_F(Persistence, LoadAcceptsOnlyAFileOfExactlyTheSize) {
    using Loader = bool (*)(GBContext*, const char*, uint8_t*, size_t);
    const struct {
        const char* label;
        Loader load;
        const char* file;
        const char* kind;
        size_t size;
        int file_size;  // -1: no file
        bool accepted;
    } cases[] = {
        {"battery exact", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 8, 8, true},
        {"battery one short", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 8, 7, false},
        {"battery one long", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 8, 9, false},
        {"battery empty file", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 8, 0, false},
        {"battery far too long", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 8, 70000, false},
        {"no RAM, empty file", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 0, 0, true},
        {"no RAM, one byte", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 0, 1, false},
        {"clock exact", sdl_load_rtc_data, "Quorvath.rtc", "RTC data", 40, 40, true},
        {"clock short", sdl_load_rtc_data, "Quorvath.rtc", "RTC data", 40, 39, false},
        {"clock long", sdl_load_rtc_data, "Quorvath.rtc", "RTC data", 40, 41, false},
        {"battery missing", sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 8, -1, false},
        {"clock missing", sdl_load_rtc_data, "Quorvath.rtc", "RTC data", 40, -1, false},
    };
    for (const auto& c : cases) {
        fs::remove(dir / c.file);
        std::vector<uint8_t> stored;
        for (int i = 0; i < c.file_size; ++i) stored.push_back(static_cast<uint8_t>(i * 7 + 1));
        if (c.file_size >= 0) write_bytes(dir / c.file, stored);

        auto ctx = std::make_unique<GBContext>();
        std::vector<uint8_t> buffer(c.size + 1, 0xAA);  // one guard byte past the end
        testing::internal::CaptureStderr();
        const bool ok = c.load(ctx.get(), "Quorvath", buffer.data(), c.size);
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(ok, c.accepted) << c.label;
        EXPECT_EQ(buffer[c.size], 0xAA) << c.label;
        if (c.accepted) {
            EXPECT_TRUE(std::equal(stored.begin(), stored.end(), buffer.begin())) << c.label;
            EXPECT_EQ(ctx->persistence_rejected, 0) << c.label;
            EXPECT_EQ(err, "") << c.label;
        } else if (c.file_size < 0) {  // a first run: no message, no rejection
            EXPECT_EQ(ctx->persistence_rejected, 0) << c.label;
            EXPECT_EQ(err, "") << c.label;
        } else {
            EXPECT_EQ(buffer, std::vector<uint8_t>(c.size + 1, 0xAA)) << c.label;
            EXPECT_EQ(ctx->persistence_rejected, 1) << c.label;
            EXPECT_EQ(err, std::string("[RIZU] Rejected ") + c.kind + " '" + in_dir(c.file) + "': expected exactly " +
                               std::to_string(c.size) + " bytes; automatic persistence overwrite suppressed\n")
                << c.label;
        }
    }
}

// A folder or FIFO under the file's name is no save: it is rejected as what
// it is, without waiting on it, and protected like any rejected file.
TEST_F(Persistence, LoadRejectsWhatIsNoRegularFile) {
    fs::create_directory(dir / "Quorvath.sav");
    ASSERT_EQ(mkfifo(in_dir("Quorvath.rtc").c_str(), 0600), 0);
    const struct {
        bool (*load)(GBContext*, const char*, uint8_t*, size_t);
        const char* file;
        const char* kind;
        size_t size;
    } cases[] = {{sdl_load_battery_ram, "Quorvath.sav", "battery RAM", 8},
                 {sdl_load_rtc_data, "Quorvath.rtc", "RTC data", 40}};
    for (const auto& c : cases) {
        auto ctx = std::make_unique<GBContext>();
        std::vector<uint8_t> buffer(c.size, 0xAA);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.load(ctx.get(), "Quorvath", buffer.data(), c.size)) << c.file;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  std::string("[RIZU] Rejected ") + c.kind + " '" + in_dir(c.file) +
                      "': not a regular file; automatic persistence overwrite suppressed\n");
        EXPECT_EQ(ctx->persistence_rejected, 1) << c.file;
        EXPECT_EQ(buffer, std::vector<uint8_t>(c.size, 0xAA)) << c.file;
    }
}

// ---------------------------------------------------------------------------
// Round trips through the core and the host's callback table.
// ---------------------------------------------------------------------------

TEST_F(Persistence, BatteryRamSurvivesARestart) {
    std::vector<uint8_t> pattern(8192);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 31 + (i >> 8));
    {
        Machine m(0x1B, 0x02);  // MBC5 + RAM + battery, 8 KiB
        ASSERT_EQ(m.ctx->eram_size, 8192u);
        EXPECT_EQ(m.load_err, "");  // nothing stored yet: no message
        memcpy(m.ctx->eram, pattern.data(), pattern.size());
        EXPECT_NE(m.destroy().find("[RIZU] Saved battery RAM for 'Quorvath'\n"), std::string::npos);
    }
    EXPECT_EQ(read_bytes(dir / "Quorvath.sav"), pattern);
    EXPECT_FALSE(fs::exists(dir / "Quorvath.sav.tmp-v1"));
    EXPECT_FALSE(fs::exists(dir / "Quorvath.rtc"));  // no clock on this cartridge

    Machine again(0x1B, 0x02);
    EXPECT_NE(again.load_out.find("[RIZU] Loaded battery RAM for 'Quorvath'\n"), std::string::npos);
    EXPECT_EQ(std::vector<uint8_t>(again.ctx->eram, again.ctx->eram + 8192), pattern);
}

TEST_F(Persistence, ClockRecordSurvivesARestartAndAdvancesByTheWallTime) {
    {
        Machine m(0x10, 0x02, 5000);  // MBC3 + timer + RAM + battery
        GBRtcState& r = m.ctx->rtc;
        r.s = 10;
        r.m = 20;
        r.h = 3;
        r.dl = 0x34;
        r.dh = 0x01;
        r.latched_s = 9;
        r.latch_state = 1;
        r.last_time = 0x1234;
        m.ctx->eram[0] = 0x99;
        const std::string out = m.destroy();
        EXPECT_NE(out.find("[RIZU] Saved RTC data for 'Quorvath' (serialization v2)\n"), std::string::npos);
    }
    const std::vector<uint8_t> rec = read_bytes(dir / "Quorvath.rtc");
    ASSERT_EQ(rec.size(), GB_RTC_RECORD_SIZE);
    EXPECT_EQ(std::string(rec.begin(), rec.begin() + 4), "CTRG");
    EXPECT_EQ(rec[8] | rec[9] << 8, 5000);  // save time
    EXPECT_EQ(read_bytes(dir / "Quorvath.sav").at(0), 0x99);

    Machine again(0x10, 0x02, 5000 + 3661);
    EXPECT_NE(again.load_out.find("[RIZU] Loaded RTC data for 'Quorvath' (serialization v2)\n"), std::string::npos);
    const GBRtcState& r = again.ctx->rtc;
    EXPECT_EQ(r.s, 11);
    EXPECT_EQ(r.m, 21);
    EXPECT_EQ(r.h, 4);
    EXPECT_EQ(r.dl, 0x34);
    EXPECT_EQ(r.dh, 0x01);
    EXPECT_EQ(r.last_time, 0x1234u);
    EXPECT_EQ(again.ctx->eram[0], 0x99);
}

// ---------------------------------------------------------------------------
// Saves while playing, on the host's clock (one step per 16 ms frame).
// ---------------------------------------------------------------------------

struct GameWrites {
    uint64_t from_ms, to_ms, every_ms;  // the game writes at from, from + every, ... below to
};

struct AutosaveCase {
    const char* what;
    uint8_t cart_type;
    std::vector<GameWrites> writes;
    uint64_t end_ms;
    int saves;  // files written by then
    bool rejected = false;
    bool instruction_limit = false;
};

uint64_t g_step_ms = 0;
std::vector<uint64_t> g_save_times;
bool timed_save(GBContext* ctx, const char* name, const uint8_t* data, size_t size) {
    g_save_times.push_back(g_step_ms);
    return sdl_save_battery_ram(ctx, name, data, size);
}

TEST_F(Persistence, SavesWhilePlayingOnceTheGameLeavesItsRamAlone) {
    const AutosaveCase cases[] = {
        {"one write is saved about a second later, once", 0x1B, {{100, 101, 1}}, 1200, 0},
        {"one write is saved about a second later, once", 0x1B, {{100, 101, 1}}, 1400, 1},
        {"one write is saved about a second later, once", 0x1B, {{100, 101, 1}}, 20000, 1},
        {"writes made before the first look count too", 0x1B, {{0, 1, 1}}, 20000, 1},
        {"a game writing every frame is saved only once it stops", 0x1B, {{0, 20000, 16}}, 20000, 0},
        {"a game writing every frame is saved only once it stops", 0x1B, {{0, 20000, 16}}, 22000, 1},
        {"a game saving every 1.5 s is written at most once in five seconds", 0x1B, {{100, 16000, 1500}}, 20000, 4},
        {"setting the clock is a change too", 0x10, {{100, 101, 1}}, 20000, 1},
        {"never after a rejected load", 0x1B, {{100, 101, 1}}, 20000, 0, true},
        {"never in a run with an instruction limit", 0x1B, {{100, 101, 1}}, 20000, 0, false, true},
    };
    for (const AutosaveCase& c : cases) {
        fs::remove(dir / "Quorvath.sav");
        fs::remove(dir / "Quorvath.rtc");
        Machine m(c.cart_type, 0x02);
        m.ctx->callbacks.save_battery_ram = timed_save;
        m.ctx->persistence_rejected = c.rejected ? 1 : 0;
        rizu_instruction_limit = c.instruction_limit ? 100000000 : 0;
        g_save_times.clear();
        gb_write8(m.ctx, 0x0000, 0x0A);                               // RAM and clock on
        gb_write8(m.ctx, 0x4000, c.cart_type == 0x10 ? 0x08 : 0x00);  // the clock's seconds, or RAM bank 0
        uint8_t value = 0, saved_value = 0;
        testing::internal::CaptureStdout();
        for (g_step_ms = 0; g_step_ms <= c.end_ms; g_step_ms += 16) {
            for (const GameWrites& w : c.writes)
                for (uint64_t at = w.from_ms; at < w.to_ms; at += w.every_ms)
                    if (at >= g_step_ms && at < g_step_ms + 16) gb_write8(m.ctx, 0xA000, ++value);
            const size_t before = g_save_times.size();
            autosave_step(m.ctx, g_step_ms);
            if (g_save_times.size() != before) saved_value = value;
        }
        testing::internal::GetCapturedStdout();
        rizu_instruction_limit = 0;
        EXPECT_EQ(static_cast<int>(g_save_times.size()), c.saves) << c.what << " by " << c.end_ms << " ms";
        for (size_t i = 1; i < g_save_times.size(); ++i)
            EXPECT_GE(g_save_times[i] - g_save_times[i - 1], GB_AUTOSAVE_MIN_GAP_MS) << c.what;
        EXPECT_EQ(fs::exists(dir / "Quorvath.sav"), c.saves > 0) << c.what;
        if (c.saves > 0) {
            // The file holds the RAM as it was at the last save (the clock
            // cartridge's writes went to the clock).
            EXPECT_EQ(read_bytes(dir / "Quorvath.sav").at(0), c.cart_type == 0x10 ? 0 : saved_value) << c.what;
            EXPECT_EQ(fs::exists(dir / "Quorvath.rtc"), c.cart_type == 0x10) << c.what;
            EXPECT_FALSE(fs::exists(dir / "Quorvath.sav.tmp-v1")) << c.what;
        }
        m.ctx->persistence_rejected = 1;  // the exit save is another test's
    }
}

// Looks at chosen moments: a look is due exactly a check interval after the
// last, the RAM is quiet once a full second has passed, and the next write
// may come exactly five seconds after the last.
TEST_F(Persistence, AutosaveTimesHoldAtTheirBoundaries) {
    const struct {
        uint64_t ms;
        bool game_writes;  // just before this look
        bool saved;        // at this look
    } looks[] = {
        {0, true, false},      // the change is seen
        {750, false, false},   // quiet for 750 ms; the next look is due at 1000
        {1000, false, true},   // due and quiet for exactly a second
        {1100, true, false},   // not due: the write is not seen yet
        {1250, false, false},  // seen now
        {2250, false, false},  // quiet for a second, but the last save was 1250 ms ago
        {5750, false, false},  // 4750 ms since the last save; the next look is due at 6000
        {6000, false, true},   // 5000 ms
    };
    Machine m(0x1B, 0x02);
    m.ctx->callbacks.save_battery_ram = timed_save;
    g_save_times.clear();
    gb_write8(m.ctx, 0x0000, 0x0A);
    uint8_t value = 0;
    for (const auto& l : looks) {
        if (l.game_writes) gb_write8(m.ctx, 0xA000, ++value);
        g_step_ms = l.ms;
        const size_t before = g_save_times.size();
        autosave_step(m.ctx, l.ms);
        EXPECT_EQ(g_save_times.size() != before, l.saved) << "at " << l.ms << " ms";
    }
    m.ctx->persistence_rejected = 1;  // the exit save is another test's
}

// Another context starts its own count: the first one's looks neither hide
// the second's write nor make it look quiet sooner.
TEST_F(Persistence, AutosaveStartsAfreshForAnotherContext) {
    static std::vector<const GBContext*> saved;
    saved.clear();
    Machine a(0x1B, 0x02), b(0x1B, 0x02);
    for (GBContext* ctx : {a.ctx, b.ctx}) {
        ctx->callbacks.save_battery_ram = [](GBContext* c, const char*, const uint8_t*, size_t) {
            saved.push_back(c);
            return true;
        };
        gb_write8(ctx, 0x0000, 0x0A);
        gb_write8(ctx, 0xA000, 0x11);  // one write each
    }
    autosave_step(a.ctx, 0);
    autosave_step(b.ctx, 100);   // b's write is seen now
    autosave_step(b.ctx, 1050);  // 950 ms quiet
    EXPECT_TRUE(saved.empty());
    autosave_step(b.ctx, 1300);
    EXPECT_EQ(saved, std::vector<const GBContext*>{b.ctx});
    a.ctx->persistence_rejected = b.ctx->persistence_rejected = 1;  // the exit saves are another test's
}

// The event poll, which the frame loop calls after every run, is what takes
// the looks: a game quiet for a second since its last write is saved there.
TEST_F(Persistence, EventPollSavesAGameThatHasGoneQuiet) {
    Machine m(0x1B, 0x02);
    m.ctx->callbacks.save_battery_ram = timed_save;
    g_save_times.clear();
    gb_write8(m.ctx, 0x0000, 0x0A);
    gb_write8(m.ctx, 0xA000, 0x5A);
    while (SDL_GetTicks64() < GB_AUTOSAVE_QUIET_MS) SDL_Delay(10);
    // The write was seen a second ago.
    autosave_step(m.ctx, SDL_GetTicks64() - GB_AUTOSAVE_QUIET_MS);
    ASSERT_TRUE(g_save_times.empty());
    g_benchmark_mode = true;  // no events to pump
    testing::internal::CaptureStdout();
    EXPECT_TRUE(gb_platform_poll_events(m.ctx));
    testing::internal::GetCapturedStdout();
    g_benchmark_mode = false;
    EXPECT_EQ(g_save_times.size(), 1u);
    EXPECT_EQ(read_bytes(dir / "Quorvath.sav").at(0), 0x5A);
    m.ctx->persistence_rejected = 1;  // the exit save is another test's
}

// A stored file the machine would not accept is never overwritten at exit,
// whatever the game did meanwhile.
TEST_F(Persistence, RejectedFilesSurviveTheExit) {
    GBContext probe{};
    uint8_t good_rec[GB_RTC_RECORD_SIZE];
    gb_rtc_build_record(&probe, 100, good_rec);
    std::vector<uint8_t> bad_magic(good_rec, good_rec + GB_RTC_RECORD_SIZE);
    bad_magic[0] = 'X';
    const std::vector<uint8_t> good(good_rec, good_rec + GB_RTC_RECORD_SIZE);

    const struct {
        const char* label;
        std::vector<uint8_t> sav;
        std::vector<uint8_t> rtc;
        const char* rejection;
    } cases[] = {
        {"battery file one long", std::vector<uint8_t>(8193, 0x5A), good, "[RIZU] Rejected battery RAM '"},
        {"battery file one short", std::vector<uint8_t>(8191, 0x5A), good, "[RIZU] Rejected battery RAM '"},
        {"clock file short", std::vector<uint8_t>(8192, 0x5A), std::vector<uint8_t>(39, 1), "[RIZU] Rejected RTC data '"},
        {"clock file with a foreign magic", std::vector<uint8_t>(8192, 0x5A), bad_magic,
         "[RIZU] Rejected RTC data for 'Quorvath': unsupported magic or version"},
    };
    for (const auto& c : cases) {
        write_bytes(dir / "Quorvath.sav", c.sav);
        write_bytes(dir / "Quorvath.rtc", c.rtc);
        Machine m(0x10, 0x02);
        EXPECT_EQ(m.ctx->persistence_rejected, 1) << c.label;
        EXPECT_NE(m.load_err.find(c.rejection), std::string::npos) << c.label << "\n" << m.load_err;
        m.ctx->eram[0] ^= 0xFF;
        m.ctx->rtc.s = 33;
        const std::string out = m.destroy();
        EXPECT_NE(out.find("[RIZU] Automatic persistence save suppressed because persisted data was rejected during "
                           "load\n"),
                  std::string::npos)
            << c.label;
        EXPECT_EQ(read_bytes(dir / "Quorvath.sav"), c.sav) << c.label;
        EXPECT_EQ(read_bytes(dir / "Quorvath.rtc"), c.rtc) << c.label;
    }
}

// ---------------------------------------------------------------------------
// Crash-safe replacement.
// ---------------------------------------------------------------------------

TEST_F(Persistence, TransactionReplacesTheTargetWhole) {
    const std::string target = in_dir("Quorvath.sav");
    const std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> second = {9, 8, 7};
    testing::internal::CaptureStderr();
    EXPECT_TRUE(write_persistence_transaction(target.c_str(), first.data(), first.size(), GB_PERSISTENCE_BATTERY_RAM));
    EXPECT_EQ(read_bytes(target), first);
    // A stage left behind by an interrupted run is simply written over.
    write_bytes(target + ".tmp-v1", std::vector<uint8_t>(100, 0xEE));
    EXPECT_TRUE(write_persistence_transaction(target.c_str(), second.data(), second.size(), GB_PERSISTENCE_RTC_DATA));
    EXPECT_TRUE(write_persistence_transaction(in_dir("empty.sav").c_str(), nullptr, 0, GB_PERSISTENCE_BATTERY_RAM));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_bytes(target), second);
    EXPECT_FALSE(fs::exists(target + ".tmp-v1"));
    EXPECT_TRUE(fs::is_regular_file(in_dir("empty.sav")));
    EXPECT_EQ(fs::file_size(in_dir("empty.sav")), 0u);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Quorvath.sav", "empty.sav"}));
}

// Each way a write can fail, forced in ways that hold for root too; the old
// file (or folder) must be exactly as before and no stage may remain.
TEST_F(Persistence, FailedTransactionsKeepThePreviousFile) {
    const std::vector<uint8_t> old_bytes = {0x11, 0x22, 0x33};
    const std::vector<uint8_t> new_bytes = {0xA1, 0xA2, 0xA3, 0xA4};
    enum Setup { STAGE_IS_FOLDER, FOLDER_MISSING, STAGE_FULL_DEVICE, TARGET_IS_FOLDER };
    const struct {
        const char* label;
        Setup setup;
        GBPersistenceTestTarget target;
        const char* message;  // {T} target, {S} stage
    } cases[] = {
        {"stage cannot be created", STAGE_IS_FOLDER, GB_PERSISTENCE_BATTERY_RAM,
         "[RIZU] battery RAM transaction v1 could not stage '{S}': Is a directory; previous file retained\n"},
        {"folder missing", FOLDER_MISSING, GB_PERSISTENCE_RTC_DATA,
         "[RIZU] RTC data transaction v1 could not stage '{S}': No such file or directory; previous file retained\n"},
        {"device full", STAGE_FULL_DEVICE, GB_PERSISTENCE_BATTERY_RAM,
         "[RIZU] battery RAM transaction v1 rejected staged write '{S}' (expected 4 bytes, wrote 0); previous file "
         "retained\n"},
        {"target may not be replaced", TARGET_IS_FOLDER, GB_PERSISTENCE_RTC_DATA,
         "[RIZU] RTC data transaction v1 could not atomically replace '{T}': Is a directory; previous file "
         "retained\n"},
    };
    ASSERT_TRUE(fs::exists("/dev/full"));
    for (const auto& c : cases) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string target = in_dir("Quorvath.sav");
        switch (c.setup) {
            case STAGE_IS_FOLDER:
                write_bytes(target, old_bytes);
                fs::create_directory(target + ".tmp-v1");
                break;
            case FOLDER_MISSING: target = in_dir("missing/Quorvath.rtc"); break;
            case STAGE_FULL_DEVICE:
                write_bytes(target, old_bytes);
                fs::create_symlink("/dev/full", target + ".tmp-v1");
                break;
            case TARGET_IS_FOLDER:
                fs::create_directory(target);
                write_bytes(fs::path(target) / "inside", old_bytes);
                break;
        }
        const std::string stage = target + ".tmp-v1";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(write_persistence_transaction(target.c_str(), new_bytes.data(), new_bytes.size(), c.target))
            << c.label;
        std::string expected = c.message;
        for (size_t at; (at = expected.find("{S}")) != std::string::npos;) expected.replace(at, 3, stage);
        for (size_t at; (at = expected.find("{T}")) != std::string::npos;) expected.replace(at, 3, target);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.label;

        switch (c.setup) {
            case STAGE_IS_FOLDER:
                EXPECT_EQ(read_bytes(target), old_bytes) << c.label;
                EXPECT_TRUE(fs::is_directory(stage)) << c.label;  // not ours to remove
                break;
            case FOLDER_MISSING: EXPECT_FALSE(fs::exists(in_dir("missing"))) << c.label; break;
            case STAGE_FULL_DEVICE:
                EXPECT_EQ(read_bytes(target), old_bytes) << c.label;
                EXPECT_FALSE(fs::exists(fs::symlink_status(stage))) << c.label;
                break;
            case TARGET_IS_FOLDER:
                EXPECT_TRUE(fs::is_directory(target)) << c.label;
                EXPECT_EQ(read_bytes(fs::path(target) / "inside"), old_bytes) << c.label;
                EXPECT_FALSE(fs::exists(stage)) << c.label;
                break;
        }
    }
}

TEST_F(Persistence, FailedExitSaveReportsAndKeepsTheOldFile) {
    const std::vector<uint8_t> old_bytes(8192, 0x3C);
    write_bytes(dir / "Quorvath.sav", old_bytes);
    Machine m(0x1B, 0x02);
    ASSERT_EQ(m.ctx->eram[0], 0x3C);
    m.ctx->eram[0] = 0x00;
    fs::create_directory(dir / "Quorvath.sav.tmp-v1");  // the stage cannot be made
    const std::string out = m.destroy();
    EXPECT_NE(out.find("[RIZU] Failed to save battery RAM for 'Quorvath'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("could not stage"), std::string::npos) << out;
    EXPECT_EQ(read_bytes(dir / "Quorvath.sav"), old_bytes);
}

// ---------------------------------------------------------------------------
// Save-state slots.
// ---------------------------------------------------------------------------

TEST(SavestateStatus, TextsOfTheStatusLine) {
    const std::string long_detail(600, 'p');
    const struct {
        const char* action;
        int slot;
        bool ok;
        const char* detail;
        std::string text;
    } cases[] = {
        {"Save", 0, true, "/saves/Quorvath.state1", "Save slot 1 succeeded: /saves/Quorvath.state1"},
        {"Load", 9, false, "/saves/Quorvath.state10", "Load slot 10 failed: /saves/Quorvath.state10"},
        {"Delete", 4, false, "Slot file does not exist", "Delete slot 5 failed: Slot file does not exist"},
        {"Load", 2, true, "", "Load slot 3 succeeded"},
        {"Save", 2, false, nullptr, "Save slot 3 failed"},
        {"Save", 0, true, long_detail.c_str(), ("Save slot 1 succeeded: " + long_detail).substr(0, 511)},
    };
    for (const auto& c : cases) {
        set_savestate_status(c.action, c.slot, c.ok, c.detail);
        EXPECT_EQ(g_savestate_status, c.text);
    }
    g_savestate_status.clear();
}

TEST_F(Persistence, SlotActionsUseTheSlotFileAndReport) {
    Machine m(0x00, 0x00);
    const std::string file4 = in_dir("Quorvath.state4");

    // A slot never saved has no file to load; then the real state file
    // round-trips through the slot.
    load_savestate_slot(m.ctx, 3);
    EXPECT_EQ(g_savestate_status, "Load slot 4 failed: " + file4);
    save_savestate_slot(m.ctx, 3);
    EXPECT_EQ(g_savestate_status, "Save slot 4 succeeded: " + file4);
    load_savestate_slot(m.ctx, 3);
    EXPECT_EQ(g_savestate_status, "Load slot 4 succeeded: " + file4);

    fake::active = true;
    fake::answer = true;
    save_savestate_slot(m.ctx, 3);
    EXPECT_EQ(g_savestate_status, "Save slot 4 succeeded: " + file4);
    save_savestate_slot(m.ctx, 12);  // past the last slot: the last slot's file and number
    EXPECT_EQ(g_savestate_status, "Save slot 10 succeeded: " + in_dir("Quorvath.state10"));
    EXPECT_EQ(fake::saved, (std::vector<std::string>{file4, in_dir("Quorvath.state10")}));

    // A failed load leaves the picture and sound state alone.
    g_present_count = 7;
    g_last_guest_framebuffer_valid = true;
    m.ctx->completed_frames = 1234;
    fake::answer = false;
    load_savestate_slot(m.ctx, 3);
    EXPECT_EQ(g_savestate_status, "Load slot 4 failed: " + file4);
    EXPECT_EQ(g_present_count, 7u);
    EXPECT_TRUE(g_last_guest_framebuffer_valid);
    EXPECT_TRUE(fake::audio_resets.empty());

    // A good one starts the picture count over from the loaded machine and
    // drops queued sound, keeping its counters.
    fake::answer = true;
    load_savestate_slot(m.ctx, 3);
    EXPECT_EQ(g_savestate_status, "Load slot 4 succeeded: " + file4);
    EXPECT_EQ(g_present_count, 1234u);
    EXPECT_FALSE(g_last_guest_framebuffer_valid);
    EXPECT_EQ(fake::audio_resets, std::vector<bool>{true});
    EXPECT_EQ(fake::loaded, (std::vector<std::string>{file4, file4}));

    // A slot path that does not fit names no file: nothing is called.
    const std::string folder = g_persistence_dir;
    g_persistence_dir = "/" + std::string(GB_PERSISTENT_PATH_SIZE, 'd');
    save_savestate_slot(m.ctx, 0);
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed");
    load_savestate_slot(m.ctx, 0);
    EXPECT_EQ(g_savestate_status, "Load slot 1 failed");
    g_persistence_dir = folder;

    // Without a machine nothing is called.
    save_savestate_slot(nullptr, 0);
    EXPECT_EQ(g_savestate_status, "Save slot 1 failed: No active game context");
    load_savestate_slot(nullptr, 9);
    EXPECT_EQ(g_savestate_status, "Load slot 10 failed: No active game context");
    EXPECT_EQ(fake::saved.size(), 2u);
    EXPECT_EQ(fake::loaded.size(), 2u);
    g_present_count = 0;
}

}  // namespace
