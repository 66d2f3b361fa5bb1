// Joypad scripts: grammar and player.
//
// A script is comma-separated entries WHEN:BUTTONS:DURATION. WHEN is a frame
// ("F10" or plain "10"), a total cycle count ("C70224") or a periodic cycle
// window ("P0-1000/100": windows starting at 0, 100, ... up to 1000). White
// space around every part is ignored. The text comes from outside, so it is
// read in place by offsets with every number bounded; nothing is copied.
#include "joypad_script.h"

#include "gb.h"

namespace {

// Parsing and playing are separate stages: gb_input_script_parse cuts the text at its commas and
// parse_entry turns each piece into a fixed-size entry, which the playing side tests against the
// current cycle or frame. The masks are active low, so a pressed line is a 0 bit and masks combine
// by AND. The kLetters table serves both directions, from letters to mask bits and back. No state
// is kept between calls: gb_input_script_play learns what was pressed before from the caller's two
// mask bytes, which must therefore survive from one call to the next.
constexpr size_t kMaxButtonLetters = 15;

struct Letter {
    char name;
    // Selects the mask; the same bit number names a different line in each, as bit 0 is R in one
    // and A in the other.
    bool dpad;
    uint8_t bit;
};

// Also the order in which recordings spell their presses.
constexpr Letter kLetters[8] = {
    {'U', true, 2}, {'D', true, 3}, {'L', true, 1}, {'R', true, 0},
    {'A', false, 0}, {'B', false, 1}, {'S', false, 3}, {'T', false, 2},
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Text that is all white space ends as an empty view, which the number and button parsers refuse.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool parse_number(std::string_view part, uint64_t* out) { return parse_script_u64(trim(part), out); }

// Tests that start + duration stays within 64 bits without computing the sum, which could wrap.
bool fits_after(uint64_t start, uint64_t duration) { return duration <= UINT64_MAX - start; }

bool parse_buttons(std::string_view text, uint8_t* dpad, uint8_t* buttons) {
    // The limit is above the eight distinct letters because repeats are allowed: "UAA" gives dpad
    // 0xFB and buttons 0xFE, the same as "UA".
    if (text.empty() || text.size() > kMaxButtonLetters) return false;
    uint8_t d = 0xFF, b = 0xFF;
    for (const char c : text) {
        const Letter* hit = nullptr;
        for (const Letter& l : kLetters)
            if (l.name == c) hit = &l;
        // Letters are upper case only, and white space between them is refused too.
        if (!hit) return false;
        uint8_t& mask = hit->dpad ? d : b;
        mask = static_cast<uint8_t>(mask & ~(1u << hit->bit));
    }
    *dpad = d;
    *buttons = b;
    return true;
}

// "A-B/T" after the prefix letter: exactly one '-', then exactly one '/'.
bool parse_window(std::string_view rest, uint64_t* first, uint64_t* last, uint64_t* period) {
    const size_t dash = rest.find('-');
    // A missing or second dash fails here; a slash before the dash is caught later, as a non-digit
    // in the first number.
    if (dash == std::string_view::npos || rest.find('-', dash + 1) != std::string_view::npos) return false;
    const std::string_view after = rest.substr(dash + 1);
    const size_t slash = after.find('/');
    if (slash == std::string_view::npos || after.find('/', slash + 1) != std::string_view::npos) return false;
    return parse_number(rest.substr(0, dash), first) && parse_number(after.substr(0, slash), last) &&
           parse_number(after.substr(slash + 1), period);
}

bool parse_entry(std::string_view token, GBInputScriptEntry* out) {
    const std::string_view entry = trim(token);
    if (entry.empty()) return false;
    const size_t first_colon = entry.find(':');
    if (first_colon == std::string_view::npos) return false;
    // A third colon is not looked for: it lands in the duration text and fails there as a
    // non-digit.
    const size_t second_colon = entry.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos) return false;
    const std::string_view when = trim(entry.substr(0, first_colon));
    const std::string_view letters = trim(entry.substr(first_colon + 1, second_colon - first_colon - 1));
    const std::string_view length = trim(entry.substr(second_colon + 1));
    if (when.empty() || length.empty()) return false;

    GBInputScriptEntry e = {};
    if (!parse_script_u64(length, &e.duration) || e.duration == 0) return false;
    if (!parse_buttons(letters, &e.dpad_mask, &e.buttons_mask)) return false;

    // The emptiness test above makes front() and substr(1) valid; a lone prefix letter leaves an
    // empty rest, which fails as a number.
    const std::string_view rest = trim(when.substr(1));
    switch (when.front()) {
        case 'F': case 'f':
            e.kind = GB_SCRIPT_FRAME_ENTRY;
            if (!parse_script_u64(rest, &e.start)) return false;
            break;
        case 'C': case 'c':
            e.kind = GB_SCRIPT_CYCLE_ENTRY;
            if (!parse_script_u64(rest, &e.start)) return false;
            break;
        case 'P': case 'p':
            e.kind = GB_SCRIPT_CYCLE_ENTRY;
            if (!parse_window(rest, &e.start, &e.end, &e.period)) return false;
            // A window as long as its period would never release.
            if (e.start > e.end || e.period <= e.duration) return false;
            // The last window starts at e.end at the latest, so the bound is taken from there and
            // not from e.start.
            if (!fits_after(e.end, e.duration)) return false;
            *out = e;
            return true;
        default:
            // No prefix letter, so the whole of WHEN is the number and not just what follows its
            // first character.
            e.kind = GB_SCRIPT_FRAME_ENTRY;
            if (!parse_script_u64(when, &e.start)) return false;
            break;
    }
    if (!fits_after(e.start, e.duration)) return false;
    e.end = e.start;
    e.period = 0;
    *out = e;
    return true;
}

}  // namespace

bool parse_script_u64(std::string_view text, uint64_t* out) {
    if (text.empty()) return false;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Checks before multiplying, so the value never wraps: 18446744073709551615 is accepted,
        // and the same number ending in 6 is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

GBInputScriptParse gb_input_script_parse(std::string_view text,
                                         std::span<GBInputScriptEntry, GB_INPUT_SCRIPT_MAX_ENTRIES> out) {
    GBInputScriptParse r = {GB_INPUT_SCRIPT_OK, 0, 0, 0};
    if (text.empty() || text.front() == ',' || text.back() == ',' || text.find(",,") != std::string_view::npos) {
        r.status = GB_INPUT_SCRIPT_EMPTY_TOKEN;
        return r;
    }
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        const size_t length = (comma == std::string_view::npos ? text.size() : comma) - pos;
        // Tested before the slot is used, so a script of exactly 2048 entries passes and the
        // 2049th stops the parse.
        if (r.count == out.size()) {
            r.status = GB_INPUT_SCRIPT_TOO_MANY;
            return r;
        }
        if (!parse_entry(text.substr(pos, length), &out[r.count])) {
            r.status = GB_INPUT_SCRIPT_BAD_TOKEN;
            // The position and length cover the untrimmed piece, so the error line can quote it as
            // it was written.
            r.token_offset = pos;
            r.token_length = length;
            return r;
        }
        ++r.count;
        if (comma == std::string_view::npos) return r;
        pos = comma + 1;
    }
}

std::string gb_input_script_error_line(std::string_view text, const GBInputScriptParse& r) {
    switch (r.status) {
        case GB_INPUT_SCRIPT_OK: return std::string();
        case GB_INPUT_SCRIPT_EMPTY_TOKEN: return "[AUTO] Invalid input script: empty token\n";
        case GB_INPUT_SCRIPT_TOO_MANY:
            return "[AUTO] Invalid input script: exceeds " + std::to_string(GB_INPUT_SCRIPT_MAX_ENTRIES) +
                   " entries\n";
        case GB_INPUT_SCRIPT_BAD_TOKEN: break;
    }
    // substr throws for an offset beyond the text, so a result that does not belong to this text
    // quotes nothing instead.
    const std::string_view token = r.token_offset <= text.size() ? text.substr(r.token_offset, r.token_length)
                                                                 : std::string_view();
    std::string line = "[AUTO] Invalid input token '";
    line.append(token);
    line += "'\n";
    return line;
}

bool gb_input_script_entry_active(const GBInputScriptEntry& e, uint64_t cycle, uint64_t frame) {
    const uint64_t now = e.kind == GB_SCRIPT_FRAME_ENTRY ? frame : cycle;
    if (now < e.start) return false;
    // Differences, not sums: no entry can overflow, whoever built it.
    if (e.kind == GB_SCRIPT_FRAME_ENTRY || e.period == 0) return now - e.start < e.duration;
    // A window that began at the last start still runs its full duration: for P0-1000/100 with
    // duration 10, cycle 1005 is pressed and 1010 is not.
    if (now > e.end && now - e.end >= e.duration) return false;
    return (now - e.start) % e.period < e.duration;
}

void gb_input_script_masks(std::span<const GBInputScriptEntry> script, uint64_t cycle, uint64_t frame,
                           uint8_t* dpad, uint8_t* buttons) {
    uint8_t d = 0xFF, b = 0xFF;
    for (const GBInputScriptEntry& e : script) {
        if (!gb_input_script_entry_active(e, cycle, frame)) continue;
        // A line pressed by any active entry stays pressed: 0xFE and 0xFD combine to 0xFC.
        d &= e.dpad_mask;
        b &= e.buttons_mask;
    }
    *dpad = d;
    *buttons = b;
}

void gb_input_script_play(GBContext* ctx, std::span<const GBInputScriptEntry> script, uint64_t frame,
                          uint8_t* dpad, uint8_t* buttons) {
    // Saved first, because the next call overwrites both masks and the edge test needs the earlier
    // values.
    const uint8_t old_dpad = *dpad, old_buttons = *buttons;
    gb_input_script_masks(script, ctx ? ctx->total_cycles : 0, frame, dpad, buttons);
    gb_joypad_press_interrupt(ctx, old_dpad, old_buttons, *dpad, *buttons);
}

void gb_joypad_press_interrupt(GBContext* ctx, uint8_t old_dpad, uint8_t old_buttons, uint8_t new_dpad,
                               uint8_t new_buttons) {
    if (!ctx || !ctx->io) return;
    const uint8_t p1 = ctx->io[0x00];
    // Keeps the bits that went from 1 to 0: 0xFF followed by 0xFB gives 0x04, while a line held
    // through both gives nothing.
    const uint8_t dpad_edges = static_cast<uint8_t>(old_dpad & ~new_dpad & 0x0F);
    const uint8_t button_edges = static_cast<uint8_t>(old_buttons & ~new_buttons & 0x0F);
    // P1 bit 4 low selects the directions, bit 5 low the buttons.
    if ((dpad_edges && !(p1 & 0x10)) || (button_edges && !(p1 & 0x20))) {
        // Sets bit 4 of the interrupt flag register, the joypad request; HALT ends whether or not
        // interrupts are enabled.
        ctx->io[0x0F] |= 0x10;
        ctx->halted = 0;
    }
}

size_t gb_input_script_button_letters(uint8_t dpad, uint8_t buttons, char out[9]) {
    size_t n = 0;
    // Follows the table order, so dpad 0xFB with buttons 0xFE gives "UA"; eight letters and the
    // NUL fill all nine bytes.
    for (const Letter& l : kLetters)
        if (!((l.dpad ? dpad : buttons) & (1u << l.bit))) out[n++] = l.name;
    out[n] = '\0';
    return n;
}
