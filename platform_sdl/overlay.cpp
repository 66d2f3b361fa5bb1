// The statistics overlay (frame rate, timings, audio ring, interpreter
// activity) and the binding editor with the labels it gives bindings.
#include "overlay.h"

#include <cstdarg>
#include <cstdio>

#include "apu/apu.h"
#include "audio.h"
#include "gb.h"
#include "host.h"
#include "imgui_compat.h"

namespace {

// Turns host and interpreter state into text, and draws it as a small overlay window or as rows of
// binding buttons. For the overlay, a builder fills a fixed array of lines that the renderer
// prints in order, so the content can be produced without drawing. The editor reads a const
// binding table, labels each slot, and requests changes through the shared capture variables or
// assign_binding_slot. Both drawing functions need an open Dear ImGui frame.
constexpr int kButtonLabelCount = 15;

// By button code, then label profile: generic, Xbox, PlayStation, Nintendo.
const char* const kButtonLabels[kButtonLabelCount][4] = {
    {"South / Bottom", "A (Bottom)", "Cross (Bottom)", "B (Bottom)"},
    {"East / Right", "B (Right)", "Circle (Right)", "A (Right)"},
    {"West Face", "West Face", "West Face", "West Face"},
    {"North Face", "North Face", "North Face", "North Face"},
    {"Back / Select", "View / Back", "Create / Share", "-"},
    {"Guide / Home", "Xbox / Guide", "PS", "Home"},
    {"Start", "Menu / Start", "Options", "+"},
    {"Left Stick Click", "Left Stick Click", "Left Stick Click", "Left Stick Click"},
    {"Right Stick Click", "Right Stick Click", "Right Stick Click", "Right Stick Click"},
    {"Left Shoulder", "LB", "L1", "L"},
    {"Right Shoulder", "RB", "R1", "R"},
    {"D-Pad Up", "D-Pad Up", "D-Pad Up", "D-Pad Up"},
    {"D-Pad Down", "D-Pad Down", "D-Pad Down", "D-Pad Down"},
    {"D-Pad Left", "D-Pad Left", "D-Pad Left", "D-Pad Left"},
    {"D-Pad Right", "D-Pad Right", "D-Pad Right", "D-Pad Right"},
};

// By axis code: positive direction, negative direction.
const char* const kAxisLabels[GB_CONTROLLER_AXES][2] = {
    {"Left Stick Right", "Left Stick Left"}, {"Left Stick Down", "Left Stick Up"},
    {"Right Stick Right", "Right Stick Left"}, {"Right Stick Down", "Right Stick Up"},
    {"Left Trigger", "Left Trigger"},         {"Right Trigger", "Right Trigger"},
};

// Lines past the array's capacity are dropped, and vsnprintf cuts longer text to 511 characters
// plus the terminator.
void add_line(GBOverlayText* out, const char* format, ...) {
    if (out->count >= GB_OVERLAY_MAX_LINES) return;
    va_list args;
    va_start(args, format);
    vsnprintf(out->lines[out->count], GB_OVERLAY_LINE_SIZE, format, args);
    va_end(args);
    ++out->count;
}

const char* scaling_mode_name(int mode) {
    // Unknown modes are drawn stretched.
    return g_render_scaling_mode_names[mode >= 0 && mode < 4 ? mode : GB_SCALING_STRETCH];
}

}  // namespace

// A null context counts as no activity, which lets callers pass the registered context unchecked.
bool has_interpreter_activity(const GBContext* ctx) {
    return ctx && (ctx->total_fallbacks != 0 || ctx->interpreter_entries != 0 || ctx->coverage_gap_present);
}

// Produces four lines before any frame has been timed, nine afterwards, and up to eleven with
// interpreter activity, which fits the limit of twelve. A new line has to keep within that limit
// or the last ones vanish.
void build_overlay_text(GBOverlayText* out, float framerate) {
    out->count = 0;
    out->separator_before = -1;
    add_line(out, "FPS: %.1f", static_cast<double>(framerate));
    add_line(out, "Press ESC for Menu");
    add_line(out, "Use F1 or a shortcut binding for Overlay");
    add_line(out, "Viewport: %d x %d (%s)", g_game_viewport.w, g_game_viewport.h,
             scaling_mode_name(g_render_scaling_mode));
    // Guards the divisions below. The return also leaves out the interpreter lines until a frame
    // has been timed.
    if (g_timing_frame_count == 0) return;

    const double frames = static_cast<double>(g_timing_frame_count);
    // These two are averages over the counted frames, whereas the next line shows the last
    // recorded timing.
    add_line(out, "Render: %.1fms, VSync: %.1fms", static_cast<double>(static_cast<float>(g_timing_render_total / frames)),
             static_cast<double>(static_cast<float>(g_timing_vsync_total / frames)));
    add_line(out, "Upload: %.2f Compose: %.2f Present: %.2f", static_cast<double>(static_cast<float>(g_last_timing.upload_ms)),
             static_cast<double>(static_cast<float>(g_last_timing.compose_ms)),
             static_cast<double>(static_cast<float>(g_last_timing.present_ms)));
    const uint64_t underruns = g_audio_underruns.load(std::memory_order_acquire);
    // The 64-bit counter is capped before narrowing, so a huge count shows as 4294967295 instead
    // of wrapping to a small number.
    add_line(out, "AudioBuf: %u/%u, Underruns:%u", audio_ring_fill(), static_cast<unsigned>(GB_AUDIO_RING_FRAMES),
             static_cast<unsigned>(underruns > 0xFFFFFFFFu ? 0xFFFFFFFFu : underruns));
    add_line(out, "Smooth Slow Frames: %s", g_smooth_lcd_transitions ? "On" : "Off");
    add_line(out, "%s", audio_stats_get_summary());

    const GBContext* ctx = g_registered_ctx;
    if (!has_interpreter_activity(ctx)) return;
    // The count is also the index of the next line, so the separator lands directly above the
    // "Interp" line.
    out->separator_before = out->count;
    add_line(out, "Interp: frame %u total %llu entries %llu", ctx->frame_fallbacks,
             static_cast<unsigned long long>(ctx->total_fallbacks),
             static_cast<unsigned long long>(ctx->interpreter_entries));
    const GBInterpreterHotspot& top = ctx->hotspots[0];
    if (top.used && top.entries != 0)
        add_line(out, "Hotspot: %03X:%04X (%llu hits)", top.bank, top.pc, static_cast<unsigned long long>(top.entries));
}

void render_statistics_overlay(void) {
    ImGui::SetNextWindowPos(ImVec2(10.0f, 10.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.35f);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNavInputs |
                                   ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("Overlay", nullptr, flags)) {
        update_audio_stats_from_ring();
        // The buffer is reused between frames, which works because the builder resets the count
        // and separator each time.
        static GBOverlayText text;  // 6 KiB: kept off the stack
        build_overlay_text(&text, ImGui::GetIO().Framerate);
        for (int i = 0; i < text.count; ++i) {
            if (i == text.separator_before) ImGui::Separator();
            ImGui::TextUnformatted(text.lines[i]);
        }
    }
    // Dear ImGui requires End after Begin even when Begin returned false, so this stays outside
    // the condition.
    ImGui::End();
}

std::string binding_display_label(const GBInputBinding& binding) {
    switch (binding.type) {
        case GB_BINDING_KEY: {
            // The low 16 bits are read as a signed number, so a code of 0xFFFF becomes scancode
            // -1.
            const int scancode = static_cast<int16_t>(binding.code);
            const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(scancode));
            // SDL returns an empty string for a scancode without a name, and the number is shown
            // in that case.
            if (name && *name) return name;
            return "Scancode " + std::to_string(scancode);
        }
        case GB_BINDING_CONTROLLER_BUTTON: {
            // Codes past the table get a generic label instead of reading out of bounds.
            if (binding.code >= kButtonLabelCount) return "Controller Button";
            // An unknown profile falls back to the generic column. Button code 0 reads "Cross
            // (Bottom)" under profile 2 and "South / Bottom" under profile 7.
            const int profile = g_controller_label_profile >= 0 && g_controller_label_profile <= 3
                                    ? g_controller_label_profile
                                    : 0;
            return kButtonLabels[binding.code][profile];
        }
        case GB_BINDING_CONTROLLER_AXIS_POSITIVE:
        case GB_BINDING_CONTROLLER_AXIS_NEGATIVE: {
            const bool positive = binding.type == GB_BINDING_CONTROLLER_AXIS_POSITIVE;
            if (binding.code >= GB_CONTROLLER_AXES) return positive ? "Axis +" : "Axis -";
            return kAxisLabels[binding.code][positive ? 0 : 1];
        }
        default: return "Unbound";
    }
}

// Wide rows reserve 26% for the action name, two Clear buttons and four gaps, then halve the rest.
// With avail 1000, padding 4, spacing 8 and text width 32, clear_width is 8 + 32 + 12 = 52 and
// each binding button gets (1000 - 260 - 104 - 32) / 2 = 302. At avail 400 the row is narrow and
// the button gets 400 - 52 - 8 = 340.
GBBindingEditorLayout binding_editor_layout(float avail, float frame_padding_x, float item_spacing_x,
                                            float clear_text_width) {
    GBBindingEditorLayout layout;
    layout.clear_width = 2.0f * frame_padding_x + clear_text_width + 12.0f;
    layout.wide = avail >= 720.0f;
    const float w = layout.wide
                        ? (avail - 0.26f * avail - 2.0f * layout.clear_width - 4.0f * item_spacing_x) * 0.5f
                        : avail - layout.clear_width - item_spacing_x;
    // The 120 minimum takes precedence over fitting: a narrow row with 150 available would compute
    // 90 and still get 120.
    layout.button_width = w > 120.0f ? w : 120.0f;
    return layout;
}

void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           const GBInputBinding (*bindings)[GB_BINDING_SLOTS], GBInputAction first, GBInputAction end) {
    ImGui::TextDisabled("%s", title);
    const float avail = ImGui::GetContentRegionAvail().x;
    const ImGuiStyle& style = ImGui::GetStyle();
    for (int a = first; a < end; ++a) {
        if (a < 0 || a >= GB_INPUT_ACTION_COUNT) continue;
        // Dear ImGui derives a button's identity from its label and the ID stack. Title, action
        // and slot together keep the repeated "Clear" buttons and equal binding labels apart, also
        // between two editors in one window.
        ImGui::PushID(title);
        ImGui::PushID(a);
        ImGui::TextUnformatted(g_input_action_names[a]);
        const GBBindingEditorLayout layout =
            binding_editor_layout(avail, style.FramePadding.x, style.ItemSpacing.x, ImGui::CalcTextSize("Clear").x);
        // The offset matches the 26% share that the layout function reserves for the name.
        if (layout.wide) ImGui::SameLine(0.26f * avail);
        for (int s = 0; s < GB_BINDING_SLOTS; ++s) {
            // All four values must match, so at most one slot shows the prompt.
            const bool capturing = g_binding_capture_active && g_binding_capture_device == device &&
                                   g_binding_capture_action == a && g_binding_capture_slot == s;
            const std::string label = capturing ? "Press Input..." : binding_display_label(bindings[a][s]);
            // In a narrow layout this is skipped, which puts each slot on its own line below the
            // action name.
            if (s == 1 && layout.wide) ImGui::SameLine();
            ImGui::PushID(s);
            if (ImGui::Button(label.c_str(), ImVec2(layout.button_width, 0.0f))) {
                // Clicking only records which slot is waiting; the binding itself isn't changed
                // here. Clicking another slot during a capture redirects it to that slot.
                g_binding_capture_action = static_cast<GBInputAction>(a);
                g_binding_capture_slot = s;
                g_binding_capture_device = device;
                g_binding_capture_active = true;
            }
            ImGui::SameLine();
            if (ImGui::Button("Clear", ImVec2(layout.clear_width, 0.0f)))
                assign_binding_slot(device, static_cast<GBInputAction>(a), s, GBInputBinding{GB_BINDING_NONE, 0});
            ImGui::PopID();
        }
        // Two pops balance the action and title IDs pushed for this row. The range check above
        // skips a row before either push, so the stack stays even.
        ImGui::PopID();
        ImGui::PopID();
    }
}
