// The host's input script and its recording of live input: the installed
// script, the record file with its open segment, and the two steps each
// event poll runs after its events.
#pragma once

#include <cstdint>
#include <cstdio>

#include "joypad_script.h"

struct GBContext;

extern GBInputScriptEntry g_input_script[GB_INPUT_SCRIPT_MAX_ENTRIES];
extern int g_script_count;  // 0: no script

extern FILE* g_input_record_file;
extern bool g_input_record_has_segment;
extern uint64_t g_input_record_start_cycle;  // first poll of the open segment
extern uint64_t g_input_record_end_cycle;    // last poll of the open segment
extern uint8_t g_input_record_dpad;
extern uint8_t g_input_record_buttons;
extern bool g_input_record_wrote_entry;
extern bool g_input_record_exit_handler_registered;

// Script masks at the context's total cycles and the presented-frame count,
// the joypad interrupt for new scripted presses, then the joypad bytes.
void run_input_script_step(GBContext* ctx);
// Extends or closes the open segment with the manual joypad state.
void run_input_record_step(GBContext* ctx);

// Writes the open segment when it holds a press and lasted, then closes it.
void flush_input_record_segment(void);
// Writes the last segment and the line feed and closes the file; also the
// process exit handler.
void close_input_record_file(void);
