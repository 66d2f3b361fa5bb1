// The statistics overlay's lines, binding labels, and the binding editor
// drawn in real Dear ImGui frames: layout, capture and "Clear".
#include <gtest/gtest.h>

#include <cstring>

#include "apu/apu.h"
#include "audio.h"
#include "gb.h"
#include "host.h"
#include "imgui_frame.h"
#include "input.h"
#include "overlay.h"

namespace {

// Each row sets the global profile before asking for the label, because the profile is not an
// argument of binding_display_label. The button rows show the split: code 0 reads "A (Bottom)"
// under profile 1 but "B (Bottom)" under profile 3, while profiles 4 and -1 give the same text as
// 0.
TEST(BindingLabels, EveryTypeAndProfile) {
    const struct {
        GBInputBinding binding;
        int profile;
        const char* label;
    } cases[] = {
        {{GB_BINDING_KEY, SDL_SCANCODE_A}, 0, "A"},
        {{GB_BINDING_KEY, SDL_SCANCODE_RETURN}, 0, "Return"},
        {{GB_BINDING_KEY, 511}, 0, "Scancode 511"},
        {{GB_BINDING_KEY, 0xFFFF}, 0, "Scancode -1"},  // the code is a signed 16-bit number
        {{GB_BINDING_NONE, 0}, 0, "Unbound"},
        {{GB_BINDING_NONE, 4}, 2, "Unbound"},
        {{static_cast<GBInputBindingType>(9), 1}, 0, "Unbound"},
        {{GB_BINDING_CONTROLLER_BUTTON, 0}, 0, "South / Bottom"},
        {{GB_BINDING_CONTROLLER_BUTTON, 0}, 1, "A (Bottom)"},
        {{GB_BINDING_CONTROLLER_BUTTON, 0}, 2, "Cross (Bottom)"},
        {{GB_BINDING_CONTROLLER_BUTTON, 0}, 3, "B (Bottom)"},
        {{GB_BINDING_CONTROLLER_BUTTON, 0}, 4, "South / Bottom"},  // unknown profiles are generic
        {{GB_BINDING_CONTROLLER_BUTTON, 0}, -1, "South / Bottom"},
        {{GB_BINDING_CONTROLLER_BUTTON, 1}, 3, "A (Right)"},
        {{GB_BINDING_CONTROLLER_BUTTON, 4}, 2, "Create / Share"},
        {{GB_BINDING_CONTROLLER_BUTTON, 4}, 3, "-"},
        {{GB_BINDING_CONTROLLER_BUTTON, 5}, 1, "Xbox / Guide"},
        {{GB_BINDING_CONTROLLER_BUTTON, 6}, 3, "+"},
        {{GB_BINDING_CONTROLLER_BUTTON, 8}, 2, "Right Stick Click"},
        {{GB_BINDING_CONTROLLER_BUTTON, 9}, 1, "LB"},
        {{GB_BINDING_CONTROLLER_BUTTON, 10}, 2, "R1"},
        {{GB_BINDING_CONTROLLER_BUTTON, 14}, 0, "D-Pad Right"},
        {{GB_BINDING_CONTROLLER_BUTTON, 15}, 0, "Controller Button"},
        {{GB_BINDING_CONTROLLER_AXIS_POSITIVE, 0}, 0, "Left Stick Right"},
        {{GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 1}, 0, "Left Stick Up"},
        {{GB_BINDING_CONTROLLER_AXIS_POSITIVE, 3}, 2, "Right Stick Down"},
        {{GB_BINDING_CONTROLLER_AXIS_POSITIVE, 4}, 0, "Left Trigger"},
        {{GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 4}, 0, "Left Trigger"},
        {{GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 5}, 0, "Right Trigger"},
        {{GB_BINDING_CONTROLLER_AXIS_POSITIVE, 7}, 0, "Axis +"},
        {{GB_BINDING_CONTROLLER_AXIS_NEGATIVE, 6}, 0, "Axis -"},
    };
    for (const auto& c : cases) {
        g_controller_label_profile = c.profile;
        // The table mixes valid codes with ones that have no name, so a label is expected for
        // every input: button 15 falls back to "Controller Button" and axis 7 to "Axis +". The
        // sign matters for sticks, but axis 4 reads "Left Trigger" in both directions.
        EXPECT_EQ(binding_display_label(c.binding), c.label)
            << c.binding.type << ":" << c.binding.code << " profile " << c.profile;
    }
    // This test has no fixture to restore the profile, so it must put back 0 itself or later label
    // checks would inherit the last row's value.
    g_controller_label_profile = 0;
}

// Pins both sides of the threshold and the two width formulas. Narrow gives the button what
// "Clear" and one spacing leave: 700 - 75 - 10 = 615. Wide takes off 26 % of the width, two clear
// widths and four spacings, then halves the rest for two slots: 720 - 187.2 - 150 - 40 = 342.8, so
// 171.4 each.
TEST(BindingEditorLayout, NarrowBelow720WideFrom720) {
    // Menu style at UI scale 1: frame padding 14, item spacing 10; "Clear"
    // 35 pixels wide gives a clear width of 75.
    const struct {
        float avail;
        bool wide;
        // Expected width of one binding button. For 150 available the narrow formula would give
        // 65, and for 0 it would give -85, so both rows expect the floor of 120 instead.
        float button;
    } cases[] = {
        {700.0f, false, 700.0f - 75.0f - 10.0f},
        {719.0f, false, 719.0f - 75.0f - 10.0f},
        {720.0f, true, (720.0f - 0.26f * 720.0f - 150.0f - 40.0f) * 0.5f},
        {1244.0f, true, (1244.0f - 0.26f * 1244.0f - 150.0f - 40.0f) * 0.5f},
        {150.0f, false, 120.0f},  // never narrower than 120
        {0.0f, false, 120.0f},
    };
    for (const auto& c : cases) {
        const GBBindingEditorLayout l = binding_editor_layout(c.avail, 14.0f, 10.0f, 35.0f);
        EXPECT_EQ(l.wide, c.wide) << c.avail;
        EXPECT_FLOAT_EQ(l.clear_width, 75.0f) << c.avail;
        EXPECT_FLOAT_EQ(l.button_width, c.button) << c.avail;
    }
}

// Host state for the overlay, put back after each test.
class OverlayText : public ::testing::Test {
protected:
    // Owned by the fixture: created in SetUp and destroyed in TearDown. It is not registered by
    // default, so a test that wants interpreter lines must assign it to g_registered_ctx itself.
    GBContext* ctx = nullptr;
    void SetUp() override {
        ctx = gb_context_create(Quorvath_default_config());
        ASSERT_NE(ctx, nullptr);
        g_registered_ctx = nullptr;
        // A count of 0 stands for "no paced frame yet" and keeps the text at its first four lines;
        // tests raise it to get the timing lines.
        g_timing_frame_count = 0;
        g_timing_render_total = g_timing_vsync_total = 0.0;
        g_last_timing = GBPlatformTimingInfo{};
        g_game_viewport = {0, 0, 800, 720};
        g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
        g_smooth_lcd_transitions = true;
        g_audio_write_pos.store(0);
        g_audio_read_pos.store(0);
        g_audio_underruns.store(0);
    }
    void TearDown() override {
        // The global pointer is cleared before the context is destroyed below, so it never refers
        // to a freed context.
        g_registered_ctx = nullptr;
        g_timing_frame_count = 0;
        g_timing_render_total = g_timing_vsync_total = 0.0;
        g_last_timing = GBPlatformTimingInfo{};
        g_render_scaling_mode = GB_SCALING_PIXEL_PERFECT;
        g_smooth_lcd_transitions = true;
        g_audio_write_pos.store(0);
        g_audio_read_pos.store(0);
        g_audio_underruns.store(0);
        gb_context_destroy(ctx);
    }
    // Builds the text from the current globals and returns a copy of the first `count` lines. The
    // copy matters because the buffer is static and refilled by the next call. The separator index
    // is stored in the fixture as a side result, so read separator_before only after calling this.
    std::vector<std::string> lines(float fps = 59.94f) {
        static GBOverlayText text;
        build_overlay_text(&text, fps);
        separator_before = text.separator_before;
        return std::vector<std::string>(text.lines, text.lines + text.count);
    }
    // Index of the line that has the separator above it, or -1 when there are no interpreter lines
    // to set apart.
    int separator_before = -1;
};

TEST_F(OverlayText, BeforeTheFirstPacedFrameOnlyFourLines) {
    // The negative y offset must not show up in the text: the viewport line carries only the size,
    // 1000 x 900.
    g_game_viewport = {0, -100, 1000, 900};
    g_render_scaling_mode = GB_SCALING_ASPECT_FILL;
    g_registered_ctx = ctx;
    ctx->interpreter_entries = 3;  // interpreter figures need timings too
    const std::vector<std::string> expect = {"FPS: 59.9", "Press ESC for Menu",
                                             "Use F1 or a shortcut binding for Overlay",
                                             "Viewport: 1000 x 900 (Aspect Fill)"};
    EXPECT_EQ(lines(), expect);
    EXPECT_EQ(separator_before, -1);
}

TEST_F(OverlayText, TimingsAudioAndInterpreterLines) {
    g_timing_frame_count = 4;
    g_timing_render_total = 10.0;  // 2.5 ms a frame
    g_timing_vsync_total = 1.8;    // 0.45 ms: 0.4 in single precision, 0.5 in double
    // 0.125 is exact in binary, so two decimals is a true tie, and the expected text takes the
    // even digit: 0.12.
    g_last_timing.upload_ms = 0.125;
    g_last_timing.compose_ms = 1.115;  // 1.12 in single precision, 1.11 in double
    g_last_timing.present_ms = 3.0;
    g_audio_write_pos.store(10);
    // With the write position behind the read position, the fill is 10 + 16384 - 16000 = 394
    // frames.
    g_audio_read_pos.store(16000);  // the writer has wrapped
    // Too large for 32 bits. The line is expected to stop at 4294967295; plain truncation would
    // show 705032704 instead.
    g_audio_underruns.store(5000000000ull);
    g_smooth_lcd_transitions = false;
    g_registered_ctx = ctx;
    ctx->frame_fallbacks = 2;
    ctx->total_fallbacks = 40;
    ctx->interpreter_entries = 41;
    ctx->hotspots[0].used = 1;
    // Bank and address are printed in hexadecimal padded to three and four digits, hence
    // "01F:C0A0", while the hit count stays decimal.
    ctx->hotspots[0].bank = 0x1F;
    ctx->hotspots[0].pc = 0xC0A0;
    ctx->hotspots[0].entries = 17;

    const std::vector<std::string> got = lines(60.0f);
    // Four basic lines, five that need timings and two for the interpreter make 11. A fatal check
    // is needed here because the code below indexes up to got[10].
    ASSERT_EQ(got.size(), 11u);
    EXPECT_EQ(got[0], "FPS: 60.0");
    EXPECT_EQ(got[4], "Render: 2.5ms, VSync: 0.4ms");
    EXPECT_EQ(got[5], "Upload: 0.12 Compose: 1.12 Present: 3.00");
    EXPECT_EQ(got[6], "AudioBuf: 394/16384, Underruns:4294967295");
    EXPECT_EQ(got[7], "Smooth Slow Frames: Off");
    // Compared with a fresh call rather than a literal, since the summary depends on the state of
    // the audio statistics, which this fixture does not reset.
    EXPECT_EQ(got[8], audio_stats_get_summary());
    EXPECT_EQ(separator_before, 9);
    EXPECT_EQ(got[9], "Interp: frame 2 total 40 entries 41");
    EXPECT_EQ(got[10], "Hotspot: 01F:C0A0 (17 hits)");
}

// Nine lines are the base once a frame has been paced. Any one of fallbacks, entries or a coverage
// gap adds the "Interp" line, and a used hotspot with entries adds one more, but only alongside
// that line.
TEST_F(OverlayText, InterpreterLinesFollowActivity) {
    g_timing_frame_count = 1;
    const struct {
        uint64_t fallbacks, entries;
        uint8_t gap, hotspot_used;
        uint64_t hotspot_entries;
        size_t count;  // lines in all
    } cases[] = {
        {0, 0, 0, 1, 5, 9},   // no activity: no interpreter lines, whatever the table holds
        {1, 0, 0, 0, 0, 10},  // fallbacks alone
        {0, 1, 0, 1, 0, 10},  // a hotspot without entries is not shown
        {0, 0, 1, 0, 0, 10},  // a coverage gap alone
        {0, 2, 0, 1, 2, 11},
    };
    g_registered_ctx = ctx;
    for (const auto& c : cases) {
        // Every row writes all five fields, because the same context is reused and a value left
        // from the previous row would change the count.
        ctx->total_fallbacks = c.fallbacks;
        ctx->interpreter_entries = c.entries;
        ctx->coverage_gap_present = c.gap;
        ctx->hotspots[0].used = c.hotspot_used;
        ctx->hotspots[0].entries = c.hotspot_entries;
        EXPECT_EQ(lines().size(), c.count) << c.fallbacks << " " << c.entries << " " << int(c.gap);
        EXPECT_EQ(separator_before, c.count > 9 ? 9 : -1);
    }
    // The context still holds the last row's activity, so falling back to nine lines shows that
    // the interpreter lines depend on registration too.
    g_registered_ctx = nullptr;
    EXPECT_EQ(lines().size(), 9u);
}

// The overlay window and the binding editor in real frames.
class OverlayFrame : public ImGuiFrameFixture {
protected:
    // The default bindings make the button labels predictable, and cancelling any capture keeps a
    // "Press Input..." prompt from an earlier test out of the first frame.
    void SetUp() override {
        ImGuiFrameFixture::SetUp();
        set_default_input_bindings();
        cancel_binding_capture();
        g_timing_frame_count = 0;
        g_controller_label_profile = 0;
    }
    void TearDown() override {
        set_default_input_bindings();
        update_effective_joypad_state();
        cancel_binding_capture();
        ImGuiFrameFixture::TearDown();
    }
    // The editor inside a plain window whose content is `content_width` wide.
    void editor_window(float content_width, GBInputAction first, GBInputAction end) {
        // Draws the editor for actions from `first` up to but not including `end`. Window padding
        // is added on both sides so that the editor gets exactly `content_width`, which matters at
        // the 720 threshold; having no scrollbar keeps that width intact. The cursor's y position
        // after drawing serves as the editor's height.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(content_width + 2 * ImGui::GetStyle().WindowPadding.x, 2000.0f));
        ImGui::Begin("Editor", nullptr, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings);
        render_binding_editor("Keyboard Gameplay", GB_CAPTURE_DEVICE_KEYBOARD, g_keyboard_bindings, first, end);
        editor_height = ImGui::GetCursorPosY();
        ImGui::End();
    }
    // A slot's binding button or its "Clear" in the editor window.
    ImGuiID slot_id(const char* title, int action, int slot, const char* label) {
        // Repeats the chain of ids that leads to a button: window, title, action, slot, label. The
        // window must already have been drawn once, and `label` must be the text the button
        // currently shows, because a rebound slot has a different label and therefore a different
        // id.
        ImGuiID id = id_under(window("Editor")->ID, title);
        id = id_under(id, action);
        id = id_under(id, slot);
        return id_under(id, label);
    }
    float editor_height = 0.0f;
};

TEST_F(OverlayFrame, OverlayWindowSitsTopLeftWithItsLines) {
    g_timing_frame_count = 0;
    frame(render_statistics_overlay);
    const std::string text = frame(render_statistics_overlay);
    ImGuiWindow* w = window("Overlay");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Pos.x, 10.0f);
    EXPECT_EQ(w->Pos.y, 10.0f);
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoNavInputs);
    // Dragged away, it is put back with the next frame.
    ImGui::SetWindowPos("Overlay", ImVec2(200.0f, 150.0f));
    frame(render_statistics_overlay);
    // The window pointer stays usable across frames because Dear ImGui keeps a window's object for
    // as long as its context lives.
    EXPECT_EQ(w->Pos.x, 10.0f);
    EXPECT_EQ(w->Pos.y, 10.0f);
    EXPECT_TRUE(contains(text, "Press ESC for Menu"));
    EXPECT_TRUE(contains(text, "Use F1 or a shortcut binding for Overlay"));
    EXPECT_FALSE(contains(text, "AudioBuf"));
    g_timing_frame_count = 1;
    EXPECT_TRUE(contains(frame(render_statistics_overlay), "AudioBuf: "));
    // TearDown leaves this count alone, so it is reset here for tests outside this fixture.
    g_timing_frame_count = 0;
}

TEST_F(OverlayFrame, AudioFiguresComeFromTheRingAsTheOverlayIsDrawn) {
    audio_stats_init();
    g_timing_frame_count = 1;
    frame(render_statistics_overlay);  // the window's first frame
    // Since the last paced frame the device has played, and run short.
    g_audio_write_pos.store(300);
    g_audio_read_pos.store(100);
    g_audio_underruns.store(12);
    // With nothing reported yet, all 12 underruns are new to the statistics. No paced frame runs
    // in this test, so the figures in the summary can only have been picked up while drawing.
    g_audio_reported_underruns = 0;
    const std::string text = frame(render_statistics_overlay);
    EXPECT_TRUE(contains(text, "AudioBuf: 200/16384, Underruns:12")) << text;
    EXPECT_TRUE(contains(text, "Fill: 200/16384")) << text;
    EXPECT_TRUE(contains(text, "Underruns: 12 ")) << text;
    g_audio_write_pos.store(0);
    g_audio_read_pos.store(0);
    g_audio_underruns.store(0);
    g_audio_reported_underruns = 0;
    g_timing_frame_count = 0;
    audio_stats_init();
}

TEST_F(OverlayFrame, EachActionTakesThreeLinesBelow720AndOneFrom720) {
    float one_line[2], three_lines[2];
    // `n` is the exclusive end, so the passes draw one action and then two. Subtracting the two
    // heights cancels the title and leaves the height of a single row.
    for (int n = 1; n <= 2; ++n) {
        frame([&] { editor_window(700.0f, GB_ACTION_RIGHT, static_cast<GBInputAction>(n)); });
        three_lines[n - 1] = editor_height;
        frame([&] { editor_window(720.0f, GB_ACTION_RIGHT, static_cast<GBInputAction>(n)); });
        one_line[n - 1] = editor_height;
    }
    const float narrow_row = three_lines[1] - three_lines[0];
    const float wide_row = one_line[1] - one_line[0];
    // The bounds leave half a line either way, because spacing keeps three lines from being
    // exactly three times one row.
    EXPECT_GT(narrow_row, 2.5f * wide_row);
    EXPECT_LT(narrow_row, 3.5f * wide_row);
    // Nothing but the title when the range is empty.
    frame([&] { editor_window(720.0f, GB_ACTION_START, GB_ACTION_START); });
    const float title_only = editor_height;
    // Here the end lies before the start, which must also draw no action.
    frame([&] { editor_window(720.0f, GB_ACTION_START, GB_ACTION_RIGHT); });
    EXPECT_EQ(editor_height, title_only);
}

TEST_F(OverlayFrame, SlotButtonStartsACaptureAndClearKeepsIt) {
    auto draw = [&] { editor_window(900.0f, GB_ACTION_RIGHT, GB_ACTION_FAST_FORWARD); };
    std::string text = frame(draw);
    EXPECT_TRUE(contains(text, "Keyboard Gameplay"));
    EXPECT_TRUE(contains(text, "Game Boy A"));
    EXPECT_TRUE(contains(text, "Clear"));
    EXPECT_FALSE(contains(text, "Press Input..."));

    // The B action's second key, X.
    const std::string label = binding_display_label(g_keyboard_bindings[GB_ACTION_B][1]);
    text = press(slot_id("Keyboard Gameplay", GB_ACTION_B, 1, label.c_str()), draw);
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_device, GB_CAPTURE_DEVICE_KEYBOARD);
    EXPECT_EQ(g_binding_capture_action, GB_ACTION_B);
    EXPECT_EQ(g_binding_capture_slot, 1);
    // The prompt is looked for in a fresh frame, drawn entirely after the click has started the
    // capture.
    text = frame(draw);
    EXPECT_TRUE(contains(text, "Press Input..."));

    // Clearing the slot under capture stores nothing there and leaves the
    // capture waiting; the next key lands in that slot.
    press(slot_id("Keyboard Gameplay", GB_ACTION_B, 1, "Clear"), draw);
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_B][1].type, GB_BINDING_NONE);
    EXPECT_TRUE(g_binding_capture_active);
    // Stands in for the key press: it writes to the action and slot recorded by the capture and
    // then ends it.
    commit_binding_capture({GB_BINDING_KEY, SDL_SCANCODE_Q});
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_B][1].code, SDL_SCANCODE_Q);
    EXPECT_FALSE(g_binding_capture_active);
    EXPECT_FALSE(contains(frame(draw), "Press Input..."));
}

TEST_F(OverlayFrame, AnotherSlotReplacesTheRunningCapture) {
    auto draw = [&] { editor_window(600.0f, GB_ACTION_RIGHT, GB_ACTION_FAST_FORWARD); };
    frame(draw);
    // Both labels are read before any press. Capturing for Right changes only that slot's text, so
    // the id built from start1 still matches on the second press.
    const std::string right0 = binding_display_label(g_keyboard_bindings[GB_ACTION_RIGHT][0]);
    const std::string start1 = binding_display_label(g_keyboard_bindings[GB_ACTION_START][1]);
    EXPECT_EQ(start1, "Unbound");
    press(slot_id("Keyboard Gameplay", GB_ACTION_RIGHT, 0, right0.c_str()), draw);
    ASSERT_TRUE(g_binding_capture_active);
    press(slot_id("Keyboard Gameplay", GB_ACTION_START, 1, start1.c_str()), draw);
    EXPECT_TRUE(g_binding_capture_active);
    EXPECT_EQ(g_binding_capture_action, GB_ACTION_START);
    EXPECT_EQ(g_binding_capture_slot, 1);
    // The same key may drive several actions: no duplicate check.
    commit_binding_capture({GB_BINDING_KEY, SDL_SCANCODE_RIGHT});
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_START][1].code, SDL_SCANCODE_RIGHT);
    // Right keeps its default key, which shows that the replaced capture wrote nothing to its
    // slot.
    EXPECT_EQ(g_keyboard_bindings[GB_ACTION_RIGHT][0].code, SDL_SCANCODE_RIGHT);
}

}  // namespace
