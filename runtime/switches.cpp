// Process-wide switches and the host's joypad bytes. The launcher sets them
// before any guest code runs; the machine reads them without locks.
#include "gb.h"

uint64_t rizu_instruction_limit = 0;
uint64_t rizu_instruction_count = 0;
void (*rizu_instruction_limit_callback)(void) = nullptr;
int rizu_trace_enabled = 0;
int rizu_benchmark_fast_tick_enabled = 0;
int rizu_force_eager_audio = 0;
int rizu_force_scalar_timer = 0;
int rizu_dispatch_fallback_tracking_enabled = 0;
int rizu_test_breakpoint_enabled = 0;
int rizu_rgb_framebuffer_enabled = 0;
const char* rizu_trace_filename = nullptr;
const char* rizu_ppu_trace_filename = nullptr;
uint64_t rizu_ppu_trace_start_frame = 0;
uint64_t rizu_ppu_trace_end_frame = 0;
volatile sig_atomic_t rizu_stop_signal = 0;

uint8_t g_joypad_dpad = 0xFF;
uint8_t g_joypad_buttons = 0xFF;
