// Video unit: the event-skipping and span paths against the one-dot path,
// over random scenes and register-write schedules, and records loaded with
// arbitrary bytes.
#include <random>

#include "test_ppu_scene.h"

using namespace ppu_test;

namespace {

constexpr uint32_t kFrame = 70224;

enum class Kind { Register, Vram, Oam, ClearFrame };

struct Event {
    uint32_t dot;
    Kind kind;
    uint16_t address;
    uint8_t value;
};

struct SceneCase {
    const char* name;
    Regime regime;
    uint32_t seed;
    int sprites;      // OAM entries placed on screen
    bool tall;        // 8x16 sprites
    bool window;
    bool lcd_toggles; // switch the LCD off and on during the run
    bool crowded = false;     // sprites on a few columns and rows: ties, more than ten per line, edges
    bool x_priority = false;  // CGB colour mode drawing sprites by X, as OPRI 1 asks
    bool stat_sources = true; // false: every STAT interrupt source stays disabled
};

void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }

void build_scene(const Machine& m, std::mt19937& rng, const SceneCase& c) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (uint32_t i = 0; i < GB_VRAM_SIZE; ++i) m.vram()[i] = static_cast<uint8_t>(byte(rng));
    m.hide_all_sprites();
    for (int i = 0; i < c.sprites; ++i)
        m.sprite(static_cast<uint32_t>(i), static_cast<uint8_t>(byte(rng) % 170), static_cast<uint8_t>(byte(rng) % 176),
                 static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)));
    for (int i = 0; i < 64; ++i) {
        m.write(0xFF68, static_cast<uint8_t>(i));
        m.write(0xFF69, static_cast<uint8_t>(byte(rng)));
        m.write(0xFF6A, static_cast<uint8_t>(i));
        m.write(0xFF6B, static_cast<uint8_t>(byte(rng)));
    }
    m.write(0xFF42, static_cast<uint8_t>(byte(rng)));
    m.write(0xFF43, static_cast<uint8_t>(byte(rng)));
    m.write(0xFF47, static_cast<uint8_t>(byte(rng)));
    m.write(0xFF48, static_cast<uint8_t>(byte(rng)));
    m.write(0xFF49, static_cast<uint8_t>(byte(rng)));
    m.write(0xFF4A, static_cast<uint8_t>(byte(rng) % 100));
    m.write(0xFF4B, static_cast<uint8_t>(byte(rng) % 168));
    m.write(0xFF45, static_cast<uint8_t>(byte(rng) % 154));
    const uint8_t enables = static_cast<uint8_t>(byte(rng) & 0x78);
    m.write(0xFF41, c.stat_sources ? enables : 0);
    uint8_t lcdc = static_cast<uint8_t>(0x80 | (byte(rng) & 0x5B) | 0x03);
    if (c.tall) lcdc |= 0x04;
    if (c.window) lcdc |= 0x20;
    m.write(0xFF40, lcdc);
    if (c.crowded) {
        const uint8_t xs[] = {0, 1, 8, 8, 9, 12, 13, 80, 80, 159, 160, 166, 167, 168, 200};
        const uint8_t ys[] = {16, 16, 20, 24, 100, 159, 160};
        for (uint32_t i = 0; i < 40; ++i)
            m.sprite(i, ys[byte(rng) % sizeof ys], xs[byte(rng) % sizeof xs], static_cast<uint8_t>(byte(rng)),
                     static_cast<uint8_t>(byte(rng)));
    }
    if (c.x_priority) m.ppu()->opri = 1;
}

std::vector<Event> make_schedule(std::mt19937& rng, const SceneCase& c, uint32_t total) {
    std::vector<Event> events;
    std::uniform_int_distribution<uint32_t> at(0, total - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    const uint16_t regs[] = {0xFF42, 0xFF43, 0xFF4A, 0xFF4B, 0xFF47, 0xFF48, 0xFF49,
                             0xFF41, 0xFF45, 0xFF68, 0xFF69, 0xFF6A, 0xFF6B, 0xFF44};
    for (int i = 0; i < 400; ++i) {
        Event e{at(rng), Kind::Register, 0, static_cast<uint8_t>(byte(rng))};
        const int pick = byte(rng) % 20;
        if (pick < 12) {
            e.address = regs[byte(rng) % (sizeof regs / sizeof regs[0])];
            if (e.address == 0xFF41 && !c.stat_sources) e.value = static_cast<uint8_t>(e.value & 0x87);
            if (e.address == 0xFF4B) e.value = static_cast<uint8_t>(e.value % 172);
            if (e.address == 0xFF4A) e.value = static_cast<uint8_t>(e.value % 150);
        } else if (pick < 15) {
            // LCDC: flip the non-power bits
            e.address = 0xFF40;
            e.value = static_cast<uint8_t>(0x80 | (e.value & 0x7F));
        } else if (pick < 17) {
            e.kind = Kind::Vram;
            e.address = static_cast<uint16_t>((byte(rng) << 8 | byte(rng)) & 0x3FFF);
        } else if (pick < 19) {
            e.kind = Kind::Oam;
            e.address = static_cast<uint16_t>(byte(rng) % 160);
        } else {
            e.kind = Kind::ClearFrame;
        }
        events.push_back(e);
    }
    if (c.lcd_toggles) {
        for (int i = 0; i < 4; ++i) {
            const uint32_t off = at(rng);
            events.push_back({off, Kind::Register, 0xFF40, 0x13});
            events.push_back({std::min(total - 1, off + 1 + at(rng) % 5000), Kind::Register, 0xFF40, 0x93});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.dot < b.dot; });
    return events;
}

void apply(const Machine& m, const Event& e) {
    switch (e.kind) {
        case Kind::Register:
            if (e.address == 0xFF40 && (e.value & 0x80)) {
                // keep the power bit of the LCD as it is unless the schedule switches it
                const uint8_t power = e.value == 0x93 ? 0x80 : (m.ppu()->lcdc & 0x80);
                m.write(0xFF40, static_cast<uint8_t>((e.value & 0x7F) | power));
            } else {
                m.write(e.address, e.value);
            }
            break;
        case Kind::Vram: m.vram()[e.address] = e.value; break;
        case Kind::Oam: m.oam()[e.address] = e.value; break;
        case Kind::ClearFrame:
            ppu_clear_frame_ready(m.ppu());
            m.ctx()->frame_done = 0;
            m.ctx()->io[0x0F] = 0;
            break;
    }
}

::testing::AssertionResult same_machine(const Machine& a, const Machine& b) {
    if (memcmp(a.ppu(), b.ppu(), sizeof(GBPPU)) != 0) {
        const uint8_t* x = reinterpret_cast<const uint8_t*>(a.ppu());
        const uint8_t* y = reinterpret_cast<const uint8_t*>(b.ppu());
        size_t i = 0;
        while (x[i] == y[i]) ++i;
        return ::testing::AssertionFailure() << "records differ first at byte " << i << " (" << int(x[i]) << " vs "
                                             << int(y[i]) << ")";
    }
    if (memcmp(a.ctx()->io, b.ctx()->io, GB_IO_SIZE) != 0) return ::testing::AssertionFailure() << "IO bytes differ";
    if (a.ctx()->frame_done != b.ctx()->frame_done) return ::testing::AssertionFailure() << "frame_done differs";
    return ::testing::AssertionSuccess();
}

// Everything but the framebuffers, cheap enough to compare at every dot.
::testing::AssertionResult same_state(const Machine& a, const Machine& b) {
    if (memcmp(a.ppu(), b.ppu(), offsetof(GBPPU, framebuffer)) != 0 ||
        memcmp(a.ctx()->io, b.ctx()->io, GB_IO_SIZE) != 0 || a.ctx()->frame_done != b.ctx()->frame_done)
        return same_machine(a, b);
    return ::testing::AssertionSuccess();
}

class Chunking : public ::testing::TestWithParam<SceneCase> {};

// One machine steps with the one-dot path, one calls ppu_tick a dot at a
// time, one calls it with random chunks; all three must agree at every write.
TEST_P(Chunking, AnySplitOfTheDotsGivesTheSameMachine) {
    const SceneCase& c = GetParam();
    RgbSwitch rgb;
    const uint32_t total = 2 * kFrame + 12345;
    Machine exact(c.regime), single(c.regime), chunked(c.regime);
    {
        std::mt19937 r1(c.seed), r2(c.seed), r3(c.seed);
        build_scene(exact, r1, c);
        build_scene(single, r2, c);
        build_scene(chunked, r3, c);
    }
    std::mt19937 rng(c.seed * 7919u + 1);
    const std::vector<Event> events = make_schedule(rng, c, total);
    std::uniform_int_distribution<uint32_t> small(1, 12), large(1, 6000), coin(0, 3);

    uint32_t now = 0;
    size_t next = 0;
    uint32_t chunk_end = 0;  // the chunked machine runs ahead to here
    while (now < total) {
        const uint32_t until = next < events.size() ? events[next].dot : total;
        while (now < until) {
            if (chunk_end == now) {
                uint32_t n = coin(rng) == 0 ? large(rng) : small(rng);
                n = std::min(n, until - now);
                chunked.tick(n);
                chunk_end = now + n;
            }
            exact.tick_exact(1);
            single.tick(1);
            ++now;
            ASSERT_TRUE(same_state(exact, single)) << "single-dot calls, dot " << now;
            if (now == chunk_end) {
                ASSERT_TRUE(same_state(exact, chunked)) << "chunked calls, dot " << now;
            }
        }
        ASSERT_TRUE(same_machine(exact, single)) << "single-dot calls, dot " << now;
        ASSERT_TRUE(same_machine(exact, chunked)) << "chunked calls, dot " << now;
        for (; next < events.size() && events[next].dot == now; ++next) {
            apply(exact, events[next]);
            apply(single, events[next]);
            apply(chunked, events[next]);
        }
    }
    // Whole frames in one call also match.
    exact.tick_exact(kFrame);
    chunked.tick(kFrame);
    EXPECT_TRUE(same_machine(exact, chunked)) << "one-frame call";
}

std::vector<SceneCase> scenes() {
    std::vector<SceneCase> v;
    const Regime regimes[] = {Regime::Dmg, Regime::Cgb, Regime::Compat};
    const char* names[] = {"busy", "no_sprites", "tall_window", "lcd_toggles", "window_only", "few_sprites"};
    for (int r = 0; r < 3; ++r) {
        for (uint32_t s = 0; s < 2; ++s) {
            const uint32_t seed = 100 + r * 10 + s;
            v.push_back({names[0], regimes[r], seed, 40, false, true, false});
            v.push_back({names[1], regimes[r], seed, 0, false, false, false});
            v.push_back({names[2], regimes[r], seed, 24, true, true, false});
            v.push_back({names[3], regimes[r], seed, 12, false, true, true});
            v.push_back({names[4], regimes[r], seed, 0, false, true, false});
            v.push_back({names[5], regimes[r], seed, 4, false, false, true});
            v.push_back({"crowded", regimes[r], seed, 0, s == 1, true, false, true});
            v.push_back({"stat_off", regimes[r], seed, s == 1 ? 10 : 0, false, s == 1, false, false, false, false});
        }
    }
    v.push_back({"crowded_x_priority", Regime::Cgb, 140, 0, false, true, false, true, true});
    v.push_back({"busy_x_priority", Regime::Cgb, 141, 40, true, true, false, false, true});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Scenes, Chunking, ::testing::ValuesIn(scenes()), [](const auto& info) {
    return std::string(info.param.name) + "_" + regime_name(info.param.regime) + "_" +
           std::to_string(info.param.seed);
});

// ---------------------------------------------------------------------------
// Records loaded with arbitrary bytes (as a save state may hold)
// ---------------------------------------------------------------------------

// Every index kept in the record is bounded at use: whatever the bytes, the
// paths agree and nothing outside the arrays is touched (the sanitizer build
// checks the memories outside the record).
TEST(LoadedRecord, ArbitraryBytesStayInBoundsAndPathsAgree) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> byte(0, 255);
        Machine exact(seed % 2 ? Regime::Cgb : Regime::Dmg), fast(seed % 2 ? Regime::Cgb : Regime::Dmg);
        uint8_t* raw = reinterpret_cast<uint8_t*>(exact.ppu());
        for (size_t i = 0; i < offsetof(GBPPU, framebuffer); ++i) raw[i] = static_cast<uint8_t>(byte(rng));
        exact.ppu()->lcdc |= 0x80;
        if (seed % 5) exact.ppu()->mode = static_cast<uint32_t>(byte(rng) % 4);  // else an impossible mode
        if (seed % 3 == 0) exact.ppu()->mode_cycles = static_cast<uint32_t>(byte(rng));
        for (uint32_t i = 0; i < GB_VRAM_SIZE; ++i) exact.vram()[i] = static_cast<uint8_t>(byte(rng));
        for (uint32_t i = 0; i < GB_OAM_SIZE; ++i) exact.oam()[i] = static_cast<uint8_t>(byte(rng));
        memcpy(fast.ppu(), exact.ppu(), sizeof(GBPPU));
        memcpy(fast.vram(), exact.vram(), GB_VRAM_SIZE);
        memcpy(fast.oam(), exact.oam(), GB_OAM_SIZE);
        exact.tick_exact(kFrame + 999);
        fast.tick(kFrame + 999);
        ASSERT_TRUE(same_machine(exact, fast)) << "seed " << seed;
    }
}

void fill_canary(GBPPU* p) {
    memset(p->framebuffer, 0xAA, sizeof p->framebuffer);
    for (auto& c : p->color_framebuffer) c = 0x1234;
}

size_t touched_pixels(const GBPPU* p) {
    size_t n = 0;
    for (uint32_t i = 0; i < GB_LCD_PIXELS; ++i) n += p->framebuffer[i] != 0xAA || p->color_framebuffer[i] != 0x1234;
    return n;
}

struct PositionCase {
    const char* name;
    uint8_t ly;
    uint16_t pixel_x;
    uint8_t sprites;
    size_t touched;  // pixels drawn before mode 3 ends
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << c.name; }

class LoadedPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(LoadedPosition, DrawsOnlyInsideThePicture) {
    const PositionCase& c = GetParam();
    for (bool exact : {false, true}) {
        Machine m(Regime::Cgb);
        GBPPU* p = m.ppu();
        fill_canary(p);
        for (uint32_t i = 0; i < 10; ++i) {
            p->sprite_oam_index[i] = static_cast<uint8_t>(200 + i);  // not an OAM entry
            p->sprite_x[i] = static_cast<uint8_t>(8 + i);
            p->sprite_y[i] = static_cast<uint8_t>(c.ly + 16);
        }
        p->lcdc = 0x93;  // sprites on
        p->mode = 3;
        p->visible_mode = 3;
        p->ly = p->line = c.ly;
        p->pixel_x = c.pixel_x;
        p->start_delay = p->stall_dots = 0;
        p->sprites = c.sprites;
        p->sprite_height = 8;
        exact ? m.tick_exact(400) : m.tick(400);
        EXPECT_EQ(touched_pixels(p), c.touched) << (exact ? "exact" : "fast");
        EXPECT_NE(p->mode, 3u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadedPosition,
    ::testing::Values(PositionCase{"line_below_picture", 200, 0, 0, 0},
                      PositionCase{"line_below_picture_sprites", 255, 0, 10, 0},
                      PositionCase{"column_past_edge", 10, 170, 0, 0},
                      PositionCase{"column_far_past_edge", 143, 0xFFF0, 0, 0},
                      PositionCase{"inside_with_too_many_sprites", 20, 100, 255, 60}),
    [](const auto& info) { return info.param.name; });

// Counters a loaded record may hold past the end of line 143: a mode 3 that
// ran longer than the line leaves no HBlank, and an HBlank already past its
// length ends at the next dot. Either way the VBlank entry follows at once,
// and the quiet dots claimed before it end there.
TEST(LoadedRecord, CountersPastTheLineEndEndItAtOnce) {
    struct Case {
        const char* name;
        uint32_t mode, mode_cycles;
        uint16_t pixel_x;
        uint32_t dots_to_vblank;
    };
    const Case cases[] = {
        {"mode3_longer_than_the_line", 3, 390, 159, 2},  // the last pixel, then an empty HBlank
        {"hblank_past_its_length", 0, 300, 160, 1},
    };
    for (const Case& c : cases) {
        for (bool exact : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (exact ? " exact" : " fast"));
            Machine m(Regime::Dmg);
            m.run_to_frame_start();
            m.tick_exact(143 * 456);
            m.ctx()->frame_done = 0;
            ppu_clear_frame_ready(m.ppu());
            GBPPU* p = m.ppu();
            p->mode = c.mode;
            p->visible_mode = static_cast<uint8_t>(c.mode);
            p->irq_mode = static_cast<uint8_t>(c.mode);
            p->mode_cycles = c.mode_cycles;
            p->pixel_x = c.pixel_x;
            p->start_delay = p->stall_dots = 0;
            p->sprites = 0;
            p->mode3_dots = 172;
            p->hblank_dots = 204;
            EXPECT_LT(ppu_quiet_dots(p, m.ctx()), c.dots_to_vblank) << "the quiet dots pass the VBlank entry";
            for (uint32_t d = 1; d < c.dots_to_vblank; ++d) exact ? m.tick_exact(1) : m.tick(1);
            EXPECT_EQ(p->line, 143);
            if (c.mode == 3) {
                EXPECT_EQ(p->hblank_dots, 0);
            }
            exact ? m.tick_exact(1) : m.tick(1);
            EXPECT_EQ(p->line, 144);
            EXPECT_EQ(m.ctx()->frame_done, 1);
        }
    }
}

// A loaded record at the first pixel of line `ly`'s mode 3, with no wait
// and no sprite fetched yet.
void start_drawing(GBPPU* p, uint8_t ly) {
    p->mode = 3;
    p->visible_mode = 3;
    p->ly = p->line = ly;
    p->pixel_x = 0;
    p->start_delay = p->stall_dots = 0;
    p->sprite_fetched = 0;
    p->penalty_columns = 0;
}

// A loaded record may list a sprite whose rows do not hold LY: it draws
// nothing, though the tile data next to its rows is opaque.
TEST(LoadedRecord, SelectedSpriteOffItsRowsDrawsNothing) {
    struct Case {
        int row;  // LY + 16 - Y
        uint8_t height;
    };
    for (const Case& c : {Case{-1, 8}, Case{8, 8}, Case{16, 16}, Case{-1, 16}}) {
        for (bool exact : {false, true}) {
            Machine m(Regime::Dmg);
            for (uint32_t t = 0; t < 4; ++t) m.solid_tile(0, t, 3);
            m.solid_tile(0, 8, 0);
            m.fill_map(false, 8);
            m.sprite(0, 0, 0, 1);  // the tile and attribute bytes are read from OAM
            m.write(0xFF47, 0xE4);
            m.write(0xFF48, 0xE4);
            m.write(0xFF40, static_cast<uint8_t>(c.height == 16 ? 0x97 : 0x93));
            GBPPU* p = m.ppu();
            start_drawing(p, 20);
            p->sprites = 1;
            p->sprite_oam_index[0] = 0;
            p->sprite_x[0] = 8 + 40;
            p->sprite_y[0] = static_cast<uint8_t>(20 + 16 - c.row);
            p->sprite_height = c.height;
            exact ? m.tick_exact(400) : m.tick(400);
            EXPECT_NE(p->mode, 3u);
            uint32_t shown = 0;
            for (uint32_t x = 0; x < GB_LCD_WIDTH; ++x) shown += m.shade_at(x, 20) != 0;
            EXPECT_EQ(shown, 0u) << "row " << c.row << " height " << int(c.height) << (exact ? " exact" : " fast");
        }
    }
}

// Too many sprites in the record act as ten: the bytes after the ten slots
// would otherwise read as an eleventh sprite at X 100 on this line.
TEST(LoadedRecord, SpriteCountAboveTenActsAsTen) {
    std::vector<uint8_t> drawn[2];
    uint16_t dots[2];
    for (int run = 0; run < 2; ++run) {
        Machine m(Regime::Dmg);
        m.solid_tile(0, 2, 3);
        m.sprite(0, 0, 0, 2);  // OAM entry 0: the eleventh slot's entry number reads as sprite_x[0]
        m.write(0xFF48, 0xE4);
        m.write(0xFF40, 0x97);
        GBPPU* p = m.ppu();
        start_drawing(p, 5);
        p->sprite_height = 16;  // read as the eleventh Y: row 5 of a tall sprite
        for (uint32_t i = 0; i < 10; ++i) {
            p->sprite_oam_index[i] = static_cast<uint8_t>(i);
            p->sprite_x[i] = 0;       // slot 10's OAM entry 0
            p->sprite_y[i] = 100;     // off this line; read as slot 10-19's X
        }
        p->sprites = run == 0 ? 10 : 200;
        p->mode_cycles = 0;
        for (int d = 0; d < 400 && p->mode == 3; ++d) m.tick(1);
        EXPECT_EQ(p->mode, 0u);
        dots[run] = p->mode3_dots;
        drawn[run].assign(p->framebuffer + 5 * 160, p->framebuffer + 6 * 160);
    }
    EXPECT_EQ(dots[0], dots[1]);
    EXPECT_EQ(drawn[0], drawn[1]);
    EXPECT_EQ(drawn[1][95], 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Background span length
// ---------------------------------------------------------------------------

struct SpanCase {
    const char* name;
    uint8_t lcdc, scx, wx;
    uint32_t left;
    uint32_t length;
    uint32_t pixel = 80;  // pixel_x when asked
};

void PrintTo(const SpanCase& c, std::ostream* os) { *os << c.name; }

class SpanLength : public ::testing::TestWithParam<SpanCase> {};

TEST_P(SpanLength, StopsAtTileWindowAndCallEnd) {
    const SpanCase& c = GetParam();
    Machine m(Regime::Dmg);
    m.write(0xFF43, c.scx);
    m.write(0xFF4A, 0);
    m.write(0xFF4B, 167);
    m.write(0xFF40, 0x91);
    m.run_to_frame_start();
    m.tick_exact(10 * 456 + 80 + 12 + (c.scx & 7) + c.pixel);  // line 10
    ASSERT_EQ(m.ppu()->pixel_x, c.pixel);
    ASSERT_EQ(m.ppu()->mode, 3u);
    m.write(0xFF4B, c.wx);
    m.write(0xFF40, c.lcdc);  // the window may be switched on after its column passed
    EXPECT_EQ(ppu_background_span_length(m.ppu(), m.ctx(), c.left), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpanLength,
    ::testing::Values(SpanCase{"whole_tile", 0x91, 0, 7, 100, 8}, SpanCase{"rest_of_tile", 0x91, 3, 7, 100, 5},
                      SpanCase{"call_end", 0x91, 0, 7, 3, 3}, SpanCase{"one_dot_left", 0x91, 0, 7, 1, 0},
                      SpanCase{"window_column_passed", 0xB1, 0, 7, 100, 8},
                      SpanCase{"window_ahead", 0xB1, 0, 7 + 84, 100, 4},
                      SpanCase{"window_next_pixel", 0xB1, 0, 7 + 81, 100, 0},
                      SpanCase{"window_here", 0xB1, 0, 7 + 80, 100, 0},
                      // Column 159 is left to the one-dot path, which ends mode 3.
                      SpanCase{"stops_before_column_159", 0x91, 0, 7, 100, 7, 152},
                      SpanCase{"at_column_158", 0x91, 0, 7, 100, 0, 158}),
    [](const auto& info) { return info.param.name; });

}  // namespace
