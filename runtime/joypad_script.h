// Joypad scripts: the grammar of scripted presses, and the player that turns
// a parsed script into active-low joypad masks for one machine at one moment.
// Plain functions over caller-owned entries, so any machine can be driven.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct GBContext;

enum { GB_INPUT_SCRIPT_MAX_ENTRIES = 2048 };

enum GBInputScriptKind : uint32_t {
    GB_SCRIPT_FRAME_ENTRY = 0,
    GB_SCRIPT_CYCLE_ENTRY = 1,  // periodic entries too
};

struct GBInputScriptEntry {
    uint32_t kind;         // GBInputScriptKind
    uint64_t start;        // first frame or cycle
    uint64_t end;          // last start of a periodic window; start otherwise
    uint64_t period;       // 0 unless periodic
    uint64_t duration;     // frames or cycles pressed, at least 1
    uint8_t dpad_mask;     // active-low Right, Left, Up, Down in bits 0-3
    uint8_t buttons_mask;  // active-low A, B, Select, Start in bits 0-3
};

enum GBInputScriptStatus : uint32_t {
    GB_INPUT_SCRIPT_OK = 0,
    GB_INPUT_SCRIPT_EMPTY_TOKEN,  // empty text, a comma at either end, or ",,"
    GB_INPUT_SCRIPT_TOO_MANY,     // more than GB_INPUT_SCRIPT_MAX_ENTRIES entries
    GB_INPUT_SCRIPT_BAD_TOKEN,    // one entry breaks the grammar
};

struct GBInputScriptParse {
    GBInputScriptStatus status;
    size_t count;         // entries written to the output
    size_t token_offset;  // a bad entry as written between its commas
    size_t token_length;
};

// One or more decimal digits and nothing else, within 64 bits. `out` is
// written only on success.
bool parse_script_u64(std::string_view text, uint64_t* out);

// Parses a whole script into `out` in script order. On failure the entries
// already written are not a script; callers install only on success.
GBInputScriptParse gb_input_script_parse(std::string_view text,
                                         std::span<GBInputScriptEntry, GB_INPUT_SCRIPT_MAX_ENTRIES> out);

// The one-line explanation of a failed parse of `text`, line feed included.
std::string gb_input_script_error_line(std::string_view text, const GBInputScriptParse& result);

// Whether the entry presses its buttons at total cycle `cycle` and
// presented frame `frame`.
bool gb_input_script_entry_active(const GBInputScriptEntry& entry, uint64_t cycle, uint64_t frame);

// The masks of every active entry ANDed together; 0xFF when none is active.
void gb_input_script_masks(std::span<const GBInputScriptEntry> script, uint64_t cycle, uint64_t frame,
                           uint8_t* dpad, uint8_t* buttons);

// One evaluation on a machine, between two runs of its guest code: the masks
// at the context's total cycles (0 without a context) and `frame` replace
// *dpad and *buttons, and a line newly pressed against their previous
// values requests the joypad interrupt.
void gb_input_script_play(GBContext* ctx, std::span<const GBInputScriptEntry> script, uint64_t frame,
                          uint8_t* dpad, uint8_t* buttons);

// A selected line that went from released (1) to pressed (0) requests the
// joypad interrupt and ends HALT. Nothing happens without a context.
void gb_joypad_press_interrupt(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons, uint8_t new_dpad,
                               uint8_t new_buttons);

// The letters of the pressed lines in the order U D L R A B S T, the
// script's own spelling; gives how many were written (0 to 8) and ends
// `out` with a NUL.
size_t gb_input_script_button_letters(uint8_t dpad, uint8_t buttons, char out[9]);
