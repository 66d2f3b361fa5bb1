// The SDL2 host as the launcher sees it: start-up, events, presentation,
// pacing, frame dumps and the settings the command line hands over.
#pragma once

#include <cstdint>

struct GBContext;

struct GBPlatformTimingInfo {
    double upload_ms;
    double compose_ms;
    double present_ms;
    double render_ms;
    double vsync_wait_ms;
    uint32_t paced_cycles;
};

// Life cycle and events (host.cpp).
void gb_platform_set_benchmark_mode(bool on);
bool gb_platform_init(int scale);
void gb_platform_register_context(GBContext* ctx);
bool gb_platform_poll_events(GBContext* ctx);
int gb_platform_get_exit_action(void);
void gb_platform_shutdown(void);

// Presentation (presentation.cpp).
void gb_platform_render_frame(const uint32_t* frame);
void gb_platform_present_framebuffer(const uint32_t* frame);
void gb_platform_render_lcd_off_frame(void);
bool gb_platform_get_smooth_lcd_transitions(void);
void gb_platform_set_smooth_lcd_transitions(bool on);

// Pacing (pacing.cpp).
void gb_platform_vsync(uint32_t cycles);
void gb_platform_get_timing_info(GBPlatformTimingInfo* out);

// Frame dumps (frame_dump.cpp).
void gb_platform_set_dump_frames(const char* list);
void gb_platform_set_dump_present_frames(const char* list);
void gb_platform_set_screenshot_prefix(const char* prefix);

// Input script and recording (input_script.cpp). A rejected script has its
// line printed and leaves no script installed; a null text only drops it.
bool gb_platform_set_input_script(const char* text);
void gb_platform_set_input_record_file(const char* path);

// Files (persistence.cpp).
bool gb_platform_set_persistence_dir(const char* folder);
