// Where the trace outputs come from: the PPU trace's environment variables
// and its frame range.
#pragma once

#include <cstdint>
#include <string>

// Reads "RIZU_PPU_TRACE" and "RIZU_PPU_TRACE_FRAMES" once per process.
void rizu_read_ppu_trace_environment(void);
// "a-b", "-b" (from 0) or "a" (a alone); each number from its leading digits.
void rizu_parse_ppu_trace_frames(const char* text, uint64_t* start, uint64_t* end);
// Start and end both 0 take every frame; else start <= frame <= end.
bool rizu_ppu_trace_frame_selected(uint64_t frame);

// Set while a second machine of the process is created (the differential
// tester's interpreter side): its trace files take this tag in their names,
// so two machines never write one file.
extern const char* rizu_trace_name_tag;
// `name` with "." and the tag inserted before the extension of its last path
// component, or appended when that has none; `name` itself without a tag.
std::string rizu_tagged_trace_name(const char* name, const char* tag);
