// Runs a test ROM in-process, frame budget by frame budget, and reads its
// verdict from the serial port, from the result block in cartridge RAM
// (A000 protocol) or from the text in the background tile map.
#pragma once

#include <cstdint>
#include <string>

struct GBContext;

namespace romharness {

enum class Model { DMG, CGB };
enum class Source { Serial, CartRam, Screen };
enum class Verdict { Passed, Failed, Timeout, LoadError };

struct Options {
    std::string path;
    Model model = Model::DMG;
    Source source = Source::Serial;
    uint32_t frame_limit = 4000;
    double wall_seconds = 120.0;
    bool audio = true;
};

struct Result {
    Verdict verdict = Verdict::LoadError;
    uint64_t frames = 0;   // budgets run
    std::string text;      // serial output, the A004 text or the screen text
    int code = -1;         // A000 result code when the source is CartRam
    double seconds = 0.0;
};

const char* verdict_name(Verdict v);

Result run(const Options& options);

// Readers, usable on any context.
// The A000 protocol: -1 while no valid result is there (no RAM, signature
// DE B0 61 at A001-A003 missing, or A000 still 0x80), else the result code.
int cart_ram_status(const GBContext* ctx);
std::string cart_ram_text(const GBContext* ctx);
// The 32x32 background map at 9800 as text, one line per row, tile numbers
// taken as characters (non-printable ones as spaces).
std::string screen_text(const GBContext* ctx);

}  // namespace romharness

namespace romharness {

// A test name from a ROM path and model: letters and digits, '_' between.
std::string case_name(const char* path, Model model);

// Runs the ROM and expects the given verdict; a mismatch shows the reason the
// verdict was expected and the ROM's own output.
void expect_verdict(const Options& options, Verdict expect, const char* reason);

}  // namespace romharness
