// Joypad scripts: the grammar (valid forms, every refusal with its line, the
// 64-bit and length edges) and the player (which cycle or frame a press and
// its release take effect, overlapping entries, the joypad interrupt).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gb.h"
#include "joypad_script.h"

namespace {

constexpr uint64_t kMax = UINT64_MAX;

struct Parsed {
    GBInputScriptParse result;
    std::vector<GBInputScriptEntry> entries;
    std::string line;
};

Parsed parse(const std::string& text) {
    static GBInputScriptEntry out[GB_INPUT_SCRIPT_MAX_ENTRIES];
    Parsed p;
    p.result = gb_input_script_parse(text, out);
    p.entries.assign(out, out + (p.result.status == GB_INPUT_SCRIPT_OK ? p.result.count : 0));
    p.line = gb_input_script_error_line(text, p.result);
    return p;
}

std::string repeat(const std::string& s, size_t n) {
    std::string r;
    for (size_t i = 0; i < n; ++i) r += s;
    return r;
}

// ---------------------------------------------------------------------------
// Numbers.
// ---------------------------------------------------------------------------

TEST(ScriptNumber, DigitsOnlyWithin64Bits) {
    struct Case {
        std::string text;
        bool ok;
        uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"007", true, 7},
        {"18446744073709551615", true, kMax},
        {repeat("0", 5000) + "42", true, 42},
        {"18446744073709551616", false, 0},
        {"99999999999999999999", false, 0},
        {"", false, 0},
        {"+1", false, 0},
        {"-1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1 0", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
    };
    for (const Case& c : cases) {
        uint64_t v = 12345;
        EXPECT_EQ(parse_script_u64(c.text, &v), c.ok) << "'" << c.text << "'";
        EXPECT_EQ(v, c.ok ? c.value : 12345u) << "'" << c.text << "'";  // written only on success
    }
}

// ---------------------------------------------------------------------------
// Valid scripts.
// ---------------------------------------------------------------------------

GBInputScriptEntry frame(uint64_t start, uint64_t duration, uint8_t dpad, uint8_t buttons) {
    return {GB_SCRIPT_FRAME_ENTRY, start, start, 0, duration, dpad, buttons};
}
GBInputScriptEntry cycle(uint64_t start, uint64_t duration, uint8_t dpad, uint8_t buttons) {
    return {GB_SCRIPT_CYCLE_ENTRY, start, start, 0, duration, dpad, buttons};
}
GBInputScriptEntry periodic(uint64_t first, uint64_t last, uint64_t period, uint64_t duration, uint8_t dpad,
                            uint8_t buttons) {
    return {GB_SCRIPT_CYCLE_ENTRY, first, last, period, duration, dpad, buttons};
}

void expect_entry(const GBInputScriptEntry& got, const GBInputScriptEntry& want, const std::string& text) {
    EXPECT_EQ(got.kind, want.kind) << text;
    EXPECT_EQ(got.start, want.start) << text;
    EXPECT_EQ(got.end, want.end) << text;
    EXPECT_EQ(got.period, want.period) << text;
    EXPECT_EQ(got.duration, want.duration) << text;
    EXPECT_EQ(got.dpad_mask, want.dpad_mask) << text;
    EXPECT_EQ(got.buttons_mask, want.buttons_mask) << text;
}

struct ValidCase {
    std::string text;
    std::vector<GBInputScriptEntry> entries;
};

TEST(ScriptGrammar, ValidFormsParseToTheirEntries) {
    const ValidCase cases[] = {
        {"10:A:5", {frame(10, 5, 0xFF, 0xFE)}},
        {"F10:A:5", {frame(10, 5, 0xFF, 0xFE)}},
        {" f 10 : A : 5 ", {frame(10, 5, 0xFF, 0xFE)}},
        {"\t\n\v\f\r f10\r\n:\tA\v:\f5 \n", {frame(10, 5, 0xFF, 0xFE)}},
        {"C70224:RB:1000", {cycle(70224, 1000, 0xFE, 0xFD)}},
        {"c 0 : U : 1", {cycle(0, 1, 0xFB, 0xFF)}},
        {"P0-1000/100:A:10", {periodic(0, 1000, 100, 10, 0xFF, 0xFE)}},
        {"p 5 - 5 / 2 : D : 1", {periodic(5, 5, 2, 1, 0xF7, 0xFF)}},
        // S is Start, T is Select: START is Start, Select, A, Right, Select.
        {"10:START:1", {frame(10, 1, 0xFE, 0xF2)}},
        {"0:UDLRABST:1", {frame(0, 1, 0xF0, 0xF0)}},
        {"0:L:1", {frame(0, 1, 0xFD, 0xFF)}},
        {"1:" + repeat("A", 15) + ":2", {frame(1, 2, 0xFF, 0xFE)}},
        {"007:B:01", {frame(7, 1, 0xFF, 0xFD)}},
        // The last start whose end still fits, and the longest duration.
        {"18446744073709551614:A:1", {frame(kMax - 1, 1, 0xFF, 0xFE)}},
        {"C0:A:18446744073709551615", {cycle(0, kMax, 0xFF, 0xFE)}},
        {"P0-18446744073709551613/3:A:2", {periodic(0, kMax - 2, 3, 2, 0xFF, 0xFE)}},
        // Entries in script order; overlapping entries stay separate.
        {"1:A:1, C2:B:3 ,P4-8/2:S:1,1:A:1",
         {frame(1, 1, 0xFF, 0xFE), cycle(2, 3, 0xFF, 0xFD), periodic(4, 8, 2, 1, 0xFF, 0xF7),
          frame(1, 1, 0xFF, 0xFE)}},
        // A recording's final line feed.
        {"c100:R:5\n", {cycle(100, 5, 0xFE, 0xFF)}},
    };
    for (const ValidCase& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_EQ(p.result.status, GB_INPUT_SCRIPT_OK) << c.text << " " << p.line;
        ASSERT_EQ(p.entries.size(), c.entries.size()) << c.text;
        for (size_t i = 0; i < c.entries.size(); ++i) expect_entry(p.entries[i], c.entries[i], c.text);
        EXPECT_EQ(p.line, "");
    }
}

TEST(ScriptGrammar, WhiteSpaceOfAnyLengthAroundParts) {
    const std::string pad = repeat(" \t", 100000);
    const Parsed p = parse(pad + "C" + pad + "12" + pad + ":" + pad + "A" + pad + ":" + pad + "3" + pad);
    ASSERT_EQ(p.result.status, GB_INPUT_SCRIPT_OK) << p.line.substr(0, 80);
    expect_entry(p.entries[0], cycle(12, 3, 0xFF, 0xFE), "padded");
}

// ---------------------------------------------------------------------------
// Refusals.
// ---------------------------------------------------------------------------

struct BadTokenCase {
    std::string text;
    std::string token;  // as printed, between its commas
};

TEST(ScriptGrammar, BadEntriesAreRefusedWithTheWholeToken) {
    const BadTokenCase cases[] = {
        {"10:a:1", "10:a:1"},                 // lower-case button
        {"10:A:0", "10:A:0"},                 // zero duration
        {"10:A", "10:A"},                     // no second colon
        {"10", "10"},                         // no colon
        {"10::1", "10::1"},                   // no buttons
        {"10: :1", "10: :1"},                 // blank buttons
        {":A:1", ":A:1"},                     // no WHEN
        {"10:A:", "10:A:"},                   // no DURATION
        {"10:A: \t", "10:A: \t"},             // blank DURATION
        {"10:A:1:2", "10:A:1:2"},             // DURATION "1:2"
        {"+10:A:1", "+10:A:1"},               // sign
        {"-1:A:1", "-1:A:1"},
        {"1 0:A:1", "1 0:A:1"},               // inner space
        {"10:A B:1", "10:A B:1"},
        {"10:X:1", "10:X:1"},                 // no such button
        {"10:START!:1", "10:START!:1"},
        {"1:" + repeat("A", 16) + ":1", "1:" + repeat("A", 16) + ":1"},
        {"x10:A:1", "x10:A:1"},               // unknown prefix is a bad number
        {"F:A:1", "F:A:1"},                   // prefix without a number
        {"C :A:1", "C :A:1"},
        {"P:A:1", "P:A:1"},
        {"P0-1000/10:A:10", "P0-1000/10:A:10"},   // period not above duration
        {"P0-1000/0:A:1", "P0-1000/0:A:1"},
        {"P5-4/10:A:1", "P5-4/10:A:1"},           // first start after the last
        {"P0-10:A:1", "P0-10:A:1"},               // no period
        {"P0/10:A:1", "P0/10:A:1"},               // no dash
        {"P0-1-2/3:A:1", "P0-1-2/3:A:1"},         // two dashes
        {"P0-10/2/3:A:1", "P0-10/2/3:A:1"},       // two slashes
        {"P1/2-3/4:A:1", "P1/2-3/4:A:1"},
        {"P-10/20:A:1", "P-10/20:A:1"},           // empty first number
        {"P0-18446744073709551614/3:A:2", "P0-18446744073709551614/3:A:2"},  // last window overflows
        {"18446744073709551615:A:1", "18446744073709551615:A:1"},  // start + duration overflows
        {"C1:A:18446744073709551615", "C1:A:18446744073709551615"},
        {"18446744073709551616:A:1", "18446744073709551616:A:1"},  // number overflows
        {" ", " "},                                                // blank entry
        // The token is shown exactly as written, white space included.
        {"1:A:1, 2:a:1 ,3:B:1", " 2:a:1 "},
        {"1:A:1,\t", "\t"},
    };
    for (const BadTokenCase& c : cases) {
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.result.status, GB_INPUT_SCRIPT_BAD_TOKEN) << c.text;
        EXPECT_EQ(p.line, "[AUTO] Invalid input token '" + c.token + "'\n") << c.text;
    }
}

TEST(ScriptGrammar, EmptyTokensRefuseTheWholeText) {
    for (const std::string text : {"", ",", ",1:A:1", "1:A:1,", "1:A:1,,2:B:1", ",,", "1:A:1, ,"}) {
        const Parsed p = parse(text);
        EXPECT_EQ(p.result.status, GB_INPUT_SCRIPT_EMPTY_TOKEN) << "'" << text << "'";
        EXPECT_EQ(p.line, "[AUTO] Invalid input script: empty token\n") << "'" << text << "'";
    }
    // A blank entry between commas is a token, only a bad one.
    EXPECT_EQ(parse("1:A:1, ,2:B:1").line, "[AUTO] Invalid input token ' '\n");
}

TEST(ScriptGrammar, AtMost2048Entries) {
    auto script = [](size_t n, const std::string& tail) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(i) + ":A:1";
        return s + tail;
    };
    const Parsed full = parse(script(2048, ""));
    ASSERT_EQ(full.result.status, GB_INPUT_SCRIPT_OK);
    ASSERT_EQ(full.entries.size(), 2048u);
    EXPECT_EQ(full.entries[2047].start, 2047u);

    const std::string exceeds = "[AUTO] Invalid input script: exceeds 2048 entries\n";
    EXPECT_EQ(parse(script(2049, "")).line, exceeds);
    // The count is checked before the 2049th entry is read.
    EXPECT_EQ(parse(script(2048, ",bad")).line, exceeds);
    // A bad entry inside the limit is named.
    EXPECT_EQ(parse(script(2047, ",bad")).line, "[AUTO] Invalid input token 'bad'\n");
}

TEST(ScriptGrammar, LongBadTokenIsPrintedWhole) {
    const std::string token = "1:" + repeat("A", 300000) + ":1";
    const Parsed p = parse("0:B:1," + token);
    EXPECT_EQ(p.result.status, GB_INPUT_SCRIPT_BAD_TOKEN);
    EXPECT_EQ(p.line, "[AUTO] Invalid input token '" + token + "'\n");
}

// ---------------------------------------------------------------------------
// The player.
// ---------------------------------------------------------------------------

struct Moment {
    uint64_t cycle;
    uint64_t frame;
    uint8_t dpad;
    uint8_t buttons;
};

struct TimingCase {
    std::string script;
    std::vector<Moment> moments;
};

TEST(ScriptPlayer, PressAndReleaseTakeEffectAtTheirEdges) {
    const TimingCase cases[] = {
        // Frames count presented frames: pressed while 10 <= f < 15.
        {"10:A:5", {{0, 9, 0xFF, 0xFF}, {0, 10, 0xFF, 0xFE}, {0, 14, 0xFF, 0xFE}, {0, 15, 0xFF, 0xFF},
                    {1000000, 12, 0xFF, 0xFE}}},  // cycles do not matter to a frame entry
        {"C70224:RB:1000", {{70223, 0, 0xFF, 0xFF}, {70224, 0, 0xFE, 0xFD}, {71223, 0, 0xFE, 0xFD},
                            {71224, 0, 0xFF, 0xFF}, {70500, 999, 0xFE, 0xFD}}},
        // Windows start at 0, 100, ..., 1000; each lasts 10 cycles.
        {"P0-1000/100:A:10", {{0, 0, 0xFF, 0xFE}, {9, 0, 0xFF, 0xFE}, {10, 0, 0xFF, 0xFF}, {99, 0, 0xFF, 0xFF},
                              {100, 0, 0xFF, 0xFE}, {109, 0, 0xFF, 0xFE}, {110, 0, 0xFF, 0xFF},
                              {1000, 0, 0xFF, 0xFE}, {1009, 0, 0xFF, 0xFE}, {1010, 0, 0xFF, 0xFF},
                              {1100, 0, 0xFF, 0xFF}}},
        {"P50-250/100:U:10", {{49, 0, 0xFF, 0xFF}, {50, 0, 0xFB, 0xFF}, {150, 0, 0xFB, 0xFF}, {250, 0, 0xFB, 0xFF},
                              {259, 0, 0xFB, 0xFF}, {260, 0, 0xFF, 0xFF}, {350, 0, 0xFF, 0xFF}}},
        // A last window that is not a multiple of the period away.
        {"P0-150/100:U:10", {{100, 0, 0xFB, 0xFF}, {150, 0, 0xFF, 0xFF}, {200, 0, 0xFF, 0xFF}}},
        // Presses end 10 cycles after the last start 1095: the one of 1100 is cut short.
        {"P0-1095/100:A:10", {{1100, 0, 0xFF, 0xFE}, {1104, 0, 0xFF, 0xFE}, {1105, 0, 0xFF, 0xFF},
                              {1109, 0, 0xFF, 0xFF}}},
        // Overlapping entries combine.
        {"C0:A:100,C50:B:100,C75:A:10", {{49, 0, 0xFF, 0xFE}, {75, 0, 0xFF, 0xFC}, {120, 0, 0xFF, 0xFD},
                                         {150, 0, 0xFF, 0xFF}}},
        // The last cycle a start can have.
        {"C18446744073709551614:L:1", {{kMax - 2, 0, 0xFF, 0xFF}, {kMax - 1, 0, 0xFD, 0xFF}, {kMax, 0, 0xFF, 0xFF}}},
    };
    for (const TimingCase& c : cases) {
        const Parsed p = parse(c.script);
        ASSERT_EQ(p.result.status, GB_INPUT_SCRIPT_OK) << c.script;
        for (const Moment& m : c.moments) {
            uint8_t dpad = 0, buttons = 0;
            gb_input_script_masks(p.entries, m.cycle, m.frame, &dpad, &buttons);
            EXPECT_EQ(dpad, m.dpad) << c.script << " t=" << m.cycle << " f=" << m.frame;
            EXPECT_EQ(buttons, m.buttons) << c.script << " t=" << m.cycle << " f=" << m.frame;
        }
    }
}

TEST(ScriptPlayer, HandBuiltEntriesNeverWrap) {
    // Entries the grammar refuses (their end does not fit in 64 bits) still
    // evaluate as their windows say: start + duration would wrap below t.
    const GBInputScriptEntry near_end[] = {cycle(kMax - 1, kMax, 0xFE, 0xFF)};
    uint8_t dpad = 0, buttons = 0;
    gb_input_script_masks(near_end, kMax, 0, &dpad, &buttons);
    EXPECT_EQ(dpad, 0xFE);
    gb_input_script_masks(near_end, 5, 0, &dpad, &buttons);
    EXPECT_EQ(dpad, 0xFF);
    // Last window from kMax - 1 for 2 cycles; (kMax - 10) mod 4 is 1.
    const GBInputScriptEntry wide_window[] = {periodic(10, kMax - 1, 4, 2, 0xFF, 0xFE)};
    gb_input_script_masks(wide_window, kMax, 0, &dpad, &buttons);
    EXPECT_EQ(buttons, 0xFE);
    gb_input_script_masks(wide_window, kMax - 2, 0, &dpad, &buttons);  // mod 4 is 3
    EXPECT_EQ(buttons, 0xFF);
}

class ScriptOnMachine : public ::testing::Test {
protected:
    GBContext* ctx = nullptr;
    void SetUp() override {
        ctx = gb_context_create(Quorvath_default_config());
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { gb_context_destroy(ctx); }
    // P1 bit 4 low selects the directions, bit 5 low the buttons.
    void select(uint8_t p1) {
        ctx->io[0x00] = p1;
        ctx->io[0x0F] = 0xE0;
        ctx->halted = 1;
    }
    bool requested() const { return (ctx->io[0x0F] & 0x10) != 0; }
};

TEST_F(ScriptOnMachine, NewPressOnASelectedLineRequestsTheInterrupt) {
    const Parsed p = parse("C100:R:50,C100:A:50,C300:A:50");
    ASSERT_EQ(p.result.status, GB_INPUT_SCRIPT_OK);
    struct Step {
        uint8_t p1;
        uint64_t cycle;
        bool interrupt;
    };
    // Each case starts from nothing pressed.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"direction press, directions selected", {{0x20, 100, true}}},
        {"direction and button press, buttons selected", {{0x10, 100, true}}},
        {"press with no group selected", {{0x30, 100, false}}},
        {"held presses are not new", {{0x00, 100, true}, {0x00, 120, false}}},
        {"release is no press", {{0x30, 100, false}, {0x00, 200, false}}},
        {"released, then pressed again", {{0x00, 100, true}, {0x00, 200, false}, {0x10, 300, true}}},
        {"an unselected press is not kept for later", {{0x30, 100, false}, {0x20, 200, false}, {0x10, 300, true}}},
    };
    for (const auto& c : cases) {
        uint8_t dpad = 0xFF, buttons = 0xFF;
        for (const Step& s : c.steps) {
            select(s.p1);
            ctx->total_cycles = s.cycle;
            gb_input_script_play(ctx, p.entries, 0, &dpad, &buttons);
            EXPECT_EQ(requested(), s.interrupt) << c.what << " t=" << s.cycle;
            EXPECT_EQ(ctx->halted, s.interrupt ? 0 : 1) << c.what << " t=" << s.cycle;
        }
    }
}

TEST_F(ScriptOnMachine, PlaysAtTheContextsTotalCycles) {
    const Parsed p = parse("C1000:D:10,3:B:1");
    ASSERT_EQ(p.result.status, GB_INPUT_SCRIPT_OK);
    uint8_t dpad = 0xFF, buttons = 0xFF;
    ctx->total_cycles = 1005;
    gb_input_script_play(ctx, p.entries, 3, &dpad, &buttons);
    EXPECT_EQ(dpad, 0xF7);
    EXPECT_EQ(buttons, 0xFD);
    // Without a context the time is cycle 0 and nothing is requested.
    gb_input_script_play(nullptr, p.entries, 4, &dpad, &buttons);
    EXPECT_EQ(dpad, 0xFF);
    EXPECT_EQ(buttons, 0xFF);
}

// ---------------------------------------------------------------------------
// Letters of a recording.
// ---------------------------------------------------------------------------

TEST(ScriptLetters, EveryStateSpellsAndParsesBack) {
    char letters[9];
    EXPECT_EQ(gb_input_script_button_letters(0xF0, 0xF0, letters), 8u);
    EXPECT_STREQ(letters, "UDLRABST");
    EXPECT_EQ(gb_input_script_button_letters(0xFE, 0xF7, letters), 2u);
    EXPECT_STREQ(letters, "RS");
    EXPECT_EQ(gb_input_script_button_letters(0xFF, 0xFF, letters), 0u);
    EXPECT_STREQ(letters, "");
    for (unsigned state = 1; state < 256; ++state) {
        const uint8_t dpad = static_cast<uint8_t>(0xF0 | (~state & 0x0F));
        const uint8_t buttons = static_cast<uint8_t>(0xF0 | (~(state >> 4) & 0x0F));
        gb_input_script_button_letters(dpad, buttons, letters);
        const Parsed p = parse(std::string("c0:") + letters + ":1");
        ASSERT_EQ(p.result.status, GB_INPUT_SCRIPT_OK) << letters;
        EXPECT_EQ(p.entries[0].dpad_mask, dpad) << letters;
        EXPECT_EQ(p.entries[0].buttons_mask, buttons) << letters;
    }
}

}  // namespace
