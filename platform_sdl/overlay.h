// The statistics overlay and the binding editor of the settings menu.
#pragma once

#include <string>

#include "input.h"

struct GBContext;

// Guest code ran in the interpreter, fell back to it, or met an opcode the
// translation does not cover. Decides whether the overlay and the menu show
// the interpreter figures.
bool has_interpreter_activity(const GBContext* ctx);

enum { GB_OVERLAY_MAX_LINES = 12, GB_OVERLAY_LINE_SIZE = 512 };

// The overlay's text, one entry per drawn text item; a separator goes in
// front of line `separator_before` (-1: none).
struct GBOverlayText {
    char lines[GB_OVERLAY_MAX_LINES][GB_OVERLAY_LINE_SIZE];
    int count;
    int separator_before;
};

// Fills `out` from the host's state and the registered context, with
// `framerate` as the frame-rate estimate.
void build_overlay_text(GBOverlayText* out, float framerate);
// Draws the overlay window (inside a Dear ImGui frame).
void render_statistics_overlay(void);

// What a binding is called for the user.
std::string binding_display_label(const GBInputBinding& binding);

// Row layout of the binding editor for a content width `avail`.
struct GBBindingEditorLayout {
    bool wide;            // both slots on the action name's line
    float button_width;   // each binding button
    float clear_width;    // each "Clear" button
};
GBBindingEditorLayout binding_editor_layout(float avail, float frame_padding_x, float item_spacing_x,
                                            float clear_text_width);

// The title and one row per action of [first, end) of one device's table.
void render_binding_editor(const char* title, GBBindingCaptureDevice device,
                           const GBInputBinding (*bindings)[GB_BINDING_SLOTS], GBInputAction first, GBInputAction end);
