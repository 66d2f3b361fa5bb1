// Frame dumps: the two frame lists, the file-name prefix, PPM files and
// frame hashes.
#pragma once

#include <cstdint>
#include <string>

enum { GB_DUMP_LIST_CAPACITY = 100 };

extern int32_t g_dump_frames[GB_DUMP_LIST_CAPACITY];
extern int g_dump_count;
extern int32_t g_dump_present_frames[GB_DUMP_LIST_CAPACITY];
extern int g_dump_present_count;
extern std::string g_screenshot_prefix;

// Splits at commas (empty pieces skipped), reads each piece as an unsigned
// decimal saturated to 32 bits, keeps at most 100. Returns the count.
int parse_dump_list(const char* text, int32_t out[GB_DUMP_LIST_CAPACITY]);
bool dump_list_contains(const int32_t* list, int count, int frame);
uint32_t frame_hash(const uint32_t* pixels, int count);
std::string dump_frame_path(int frame);
std::string dump_present_path(int frame, uint64_t present);
void save_ppm(const char* path, const uint32_t* pixels, int frame, int width, int height);
// The dumps of one presentation: frame list (new guest frames), then the
// present list.
void dump_presented_picture(const uint32_t* frame, bool is_guest_frame);
