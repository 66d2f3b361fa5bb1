/*
 * Loads a test ROM into a fresh context, runs it one cycle budget at a time and looks for a
 * verdict after each, until one is found or the frame or wall-clock limit is reached. The output
 * text is copied into the result before the context is destroyed. Serial bytes arrive through a
 * callback that finds its buffer in a thread-local pointer, set only while run() is active, so
 * runs must not be nested on one thread. expect_verdict() turns the outcome into GoogleTest
 * checks.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "gb.h"

namespace romharness {
namespace {

constexpr uint32_t kFrameCycles = 70224;

// The serial sink has only the context to go by; one run at a time per thread.
thread_local std::string* g_serial = nullptr;

void on_serial_byte(GBContext*, uint8_t byte) {
    if (g_serial) g_serial->push_back(static_cast<char>(byte));
}

// An empty file counts as unreadable, so run() reports a load error for it.
bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !out.empty();
}

// The launcher's choice for a forced model: CGB hardware runs a ROM without
// CGB support in compatibility mode.
GBConfig config_for(Model model, const std::vector<uint8_t>& rom, bool audio) {
    GBConfig cfg = *Quorvath_default_config();
    // A ROM too short to hold offset 0x143 counts as having no CGB support. 0x80 sets only the
    // support flag and 0xC0 the CGB-only flag too; 0x00 on the CGB model turns compatibility mode
    // on.
    uint8_t flag = rom.size() > 0x143 ? rom[0x143] : 0;
    cfg.rom_supports_cgb = (flag == 0x80 || flag == 0xC0) ? 1 : 0;
    cfg.rom_cgb_only = flag == 0xC0 ? 1 : 0;
    cfg.model = model == Model::CGB ? GB_MODEL_CGB : GB_MODEL_DMG;
    cfg.cgb_compatibility_mode = (model == Model::CGB && !cfg.rom_supports_cgb) ? 1 : 0;
    cfg.audio_enabled = audio ? 1 : 0;
    cfg.serial_enabled = 1;
    return cfg;
}

}  // namespace

const char* verdict_name(Verdict v) {
    switch (v) {
        case Verdict::Passed: return "passed";
        case Verdict::Failed: return "failed";
        case Verdict::Timeout: return "timeout";
        default: return "load error";
    }
}

int cart_ram_status(const GBContext* ctx) {
    if (!ctx->eram || ctx->eram_size < 0x100) return -1;
    const uint8_t* ram = ctx->eram;
    if (ram[1] != 0xDE || ram[2] != 0xB0 || ram[3] != 0x61) return -1;
    if (ram[0] == 0x80) return -1;
    return ram[0];
}

std::string cart_ram_text(const GBContext* ctx) {
    std::string out;
    if (!ctx->eram) return out;
    // The text ends at the first zero byte, at the end of the RAM or at offset 0x2000, whichever
    // comes first.
    for (uint64_t i = 4; i < ctx->eram_size && i < 0x2000 && ctx->eram[i]; ++i)
        out.push_back(static_cast<char>(ctx->eram[i]));
    return out;
}

std::string screen_text(const GBContext* ctx) {
    std::string out;
    if (!ctx->vram) return out;
    for (int row = 0; row < 32; ++row) {
        std::string line;
        for (int col = 0; col < 32; ++col) {
            // Offset 0x1800 into VRAM is address 0x9800; row 2, column 1 reads 0x1800 + 65.
            uint8_t tile = ctx->vram[0x1800 + row * 32 + col];
            line.push_back(tile >= 0x20 && tile < 0x7F ? static_cast<char>(tile) : ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // Blank rows still add a newline, so a word's row can be told from the text.
        out += line + "\n";
    }
    return out;
}

Result run(const Options& o) {
    Result r;
    std::vector<uint8_t> rom;
    // A fresh Result already says LoadError, so the early returns need no verdict of their own.
    if (!read_file(o.path, rom)) return r;
    GBConfig cfg = config_for(o.model, rom, o.audio);
    GBContext* ctx = gb_context_create(&cfg);
    if (!ctx) return r;
    GBPlatformCallbacks callbacks{};
    callbacks.serial_byte = on_serial_byte;
    gb_set_platform_callbacks(ctx, &callbacks);
    if (!gb_context_load_rom(ctx, rom.data(), rom.size())) {
        gb_context_destroy(ctx);
        return r;
    }
    gb_context_reset(ctx, true);

    std::string serial;
    g_serial = &serial;
    auto start = std::chrono::steady_clock::now();
    // Timeout also serves as "not decided yet" inside the loop and remains if a limit ends it.
    r.verdict = Verdict::Timeout;
    while (r.frames < o.frame_limit) {
        gb_reset_frame(ctx);
        ctx->stopped = 0;
        gb_run_cycles(ctx, kFrameCycles);
        ++r.frames;

        if (o.source == Source::Serial) {
            // The whole text so far is searched, so a word split across two budgets is still
            // found; "Passed" wins if both words occur.
            if (serial.find("Passed") != std::string::npos) r.verdict = Verdict::Passed;
            else if (serial.find("Failed") != std::string::npos) r.verdict = Verdict::Failed;
        } else if (o.source == Source::CartRam) {
            int code = cart_ram_status(ctx);
            if (code >= 0) {
                r.code = code;
                r.verdict = code == 0 ? Verdict::Passed : Verdict::Failed;
            }
        } else {
            std::string screen = screen_text(ctx);
            if (screen.find("Passed") != std::string::npos) r.verdict = Verdict::Passed;
            else if (screen.find("Failed") != std::string::npos) r.verdict = Verdict::Failed;
        }
        if (r.verdict != Verdict::Timeout) break;
        std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
        // Tested only between budgets, so a run can overshoot the limit by one budget's time.
        if (spent.count() > o.wall_seconds) break;
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    switch (o.source) {
        case Source::Serial: r.text = serial; break;
        case Source::CartRam: r.text = cart_ram_text(ctx); break;
        case Source::Screen: r.text = screen_text(ctx); break;
    }
    // Cleared before the local string goes out of scope, or a later byte would be written through
    // a dangling pointer.
    g_serial = nullptr;
    gb_context_destroy(ctx);
    return r;
}

}  // namespace romharness

namespace romharness {

std::string case_name(const char* path, Model model) {
    std::string out;
    for (const char* c = path; *c; ++c) {
        // "03-op sp,hl.gb" becomes 03_op_sp_hl_gb, with DMG or CGB put directly after it. The cast
        // is needed because isalnum is undefined for negative char values.
        if (std::isalnum(static_cast<unsigned char>(*c))) out += *c;
        else if (!out.empty() && out.back() != '_') out += '_';
    }
    return out + (model == Model::DMG ? "DMG" : "CGB");
}

void expect_verdict(const Options& o, Verdict expect, const char* reason) {
    Result r = run(o);
    ASSERT_NE(r.verdict, Verdict::LoadError) << o.path;
    ::testing::Test::RecordProperty("frames", static_cast<int>(r.frames));
    if (getenv("GB_ROM_TESTS_VERBOSE"))
        printf("%s: %s (code %d) after %llu frames\n%s\n", o.path.c_str(), verdict_name(r.verdict), r.code,
               static_cast<unsigned long long>(r.frames), r.text.c_str());
    EXPECT_EQ(std::string(verdict_name(r.verdict)), verdict_name(expect))
        << o.path << (o.model == Model::DMG ? " on DMG" : " on CGB") << " after " << r.frames << " frames, "
        << r.seconds << " s, code " << r.code << "; expected because: "
        << (reason && *reason ? reason : "the reference machine passes") << "\n--- output ---\n"
        << r.text;
}

}  // namespace romharness
