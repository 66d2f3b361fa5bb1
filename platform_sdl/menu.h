// The full-window settings menu: what its controls change, and the window
// itself, drawn inside the presentation's Dear ImGui frame.
#pragma once

struct GBContext;

// Draws the menu over the whole display (inside a Dear ImGui frame).
void render_settings_menu(void);

// Graphics.
void menu_set_fullscreen(bool on);
void menu_set_scaling_mode(int mode);
void menu_set_filter_mode(int mode);
void menu_set_window_size_item(int item);  // item 0..7 of the size names

// Runtime.
void menu_apply_vsync(void);
void menu_speed_changed(void);
void menu_reset_speed(void);
// The note that audio output pauses away from normal speed.
bool menu_audio_pause_note_shown(void);

// Audio.
void menu_audio_output_toggled(void);
void menu_set_muted(bool muted);
void menu_set_volume(int percent);
// A null or empty name chooses the system default device.
void menu_choose_output_device(const char* name);
void menu_set_audio_latency(int ms);
void menu_reset_audio(void);
// A device is requested that the device list does not hold.
bool menu_requested_device_unavailable(void);

// Save-state slots.
void menu_set_active_slot(int shown_slot);  // 1..10 as shown
// Removes the slot's file and reports the outcome in the status line.
void delete_savestate_slot(GBContext* ctx, int slot);
// "Present" when a file is at `path`, else "Empty".
const char* savestate_slot_file_status(const char* path);

// Controls.
void menu_reset_controls(void);

// Footer.
void menu_reset_display(void);
void menu_quit(void);
