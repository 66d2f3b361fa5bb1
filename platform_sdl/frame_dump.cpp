// Frame dumps and frame hashes. Pictures are taken as handed in, before the
// display palette, so the headless and the windowed host print the same.
#include "frame_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host.h"
#include "persistence.h"

// Turns comma-separated frame lists into number arrays and, when a presented picture's frame
// number is listed, prints a hash of its pixels and writes it as a binary PPM. The setters fill
// the two lists and the file-name prefix. At each presentation dump_presented_picture looks the
// current frame counter up in both lists and hands a match to save_ppm, with a path built from the
// prefix. No picture is kept here, so a list has to be set before the frames it names are
// presented.
int32_t g_dump_frames[GB_DUMP_LIST_CAPACITY];
int g_dump_count = 0;
int32_t g_dump_present_frames[GB_DUMP_LIST_CAPACITY];
int g_dump_present_count = 0;
std::string g_screenshot_prefix = "screenshot";

namespace {

// strtoul stops at the first non-digit (no number gives 0); values past
// 32 bits saturate so every platform reads the same list.
int32_t read_list_number(const std::string& piece) {
    const unsigned long long v = strtoull(piece.c_str(), nullptr, 10);
    // The clamp is made in 64 bits, before narrowing: 4294967296 becomes 0xFFFFFFFF, which is
    // stored as -1 and so matches no frame counted up from 0.
    return static_cast<int32_t>(v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v));
}

}  // namespace

// The text must not be null; both setters check that first. "12,,30" gives 12 and 30 with a count
// of 2.
int parse_dump_list(const char* text, int32_t out[GB_DUMP_LIST_CAPACITY]) {
    int count = 0;
    const char* p = text;
    while (*p && count < GB_DUMP_LIST_CAPACITY) {
        const char* comma = strchr(p, ',');
        const size_t len = comma ? static_cast<size_t>(comma - p) : strlen(p);
        if (len > 0) out[count++] = read_list_number(std::string(p, len));
        if (!comma) break;
        // After a trailing comma this lands on the terminator, which ends the loop without another
        // entry.
        p = comma + 1;
    }
    return count;
}

void gb_platform_set_dump_frames(const char* list) {
    // Null keeps the list set before, while a text without any number piece sets the count to 0
    // and so clears it.
    if (!list) return;
    g_dump_count = parse_dump_list(list, g_dump_frames);
}

void gb_platform_set_dump_present_frames(const char* list) {
    if (!list) return;
    g_dump_present_count = parse_dump_list(list, g_dump_present_frames);
}

void gb_platform_set_screenshot_prefix(const char* prefix) {
    if (prefix) g_screenshot_prefix = prefix;
}

bool dump_list_contains(const int32_t* list, int count, int frame) {
    for (int i = 0; i < count; ++i)
        if (list[i] == frame) return true;
    return false;
}

// Order matters and the product wraps at 32 bits: pixels 1, 2 give 1, then 33 ^ 2 = 35. The whole
// word counts, top byte included, though the PPM drops that byte.
uint32_t frame_hash(const uint32_t* pixels, int count) {
    uint32_t h = 0;
    for (int i = 0; i < count; ++i) h = (h * 33u) ^ pixels[i];
    return h;
}

// Five digits is a minimum width: frame 42 ends in "_00042.ppm", and a longer number is written in
// full and still fits the buffer.
std::string dump_frame_path(int frame) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, "_%05d.ppm", frame);
    return g_screenshot_prefix + suffix;
}

// One guest frame can be presented several times; the present number keeps those files from
// overwriting each other.
std::string dump_present_path(int frame, uint64_t present) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, "_guest_%05d_present_%06llu.ppm", frame,
             static_cast<unsigned long long>(present));
    return g_screenshot_prefix + suffix;
}

void save_ppm(const char* path, const uint32_t* pixels, int frame, int width, int height) {
    const std::string normal = resolve_writable_path(path);
    // Printed before the file is opened, so the hash appears even when the picture can't be
    // written.
    printf("[AUTO] Frame %d hash: %08X\n", frame, frame_hash(pixels, width * height));
    FILE* f = fopen(normal.c_str(), "wb");
    if (!f) {
        fprintf(stderr, "[AUTO] Failed to save screenshot %s: %s\n", normal.c_str(), strerror(errno));
        return;
    }
    bool ok = fprintf(f, "P6\n%d %d\n255\n", width, height) > 0;
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    for (int y = 0; ok && y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red is taken from bits 16 to 23, green from 8 to 15, blue from 0 to 7: 0xFF102030 is
            // written as the bytes 10 20 30.
            const uint32_t p = pixels[y * width + x];
            row[x * 3 + 0] = static_cast<uint8_t>(p >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(p);
        }
        ok = fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // The buffered tail reaches the file only now: a full disk shows here.
    int error = ok ? 0 : errno;
    // fclose runs whether or not the writes succeeded, so the file is released either way; an
    // earlier write error is the one reported.
    if (fclose(f) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        fprintf(stderr, "[AUTO] Failed to save screenshot %s: %s\n", normal.c_str(), strerror(error));
        return;
    }
    printf("[AUTO] Saved screenshot: %s\n", normal.c_str());
}

void dump_presented_picture(const uint32_t* frame, bool is_guest_frame) {
    // A repeated presentation of an old frame is skipped here and can only match the present list
    // below. A frame named in both lists is saved twice, under two names.
    if (is_guest_frame && dump_list_contains(g_dump_frames, g_dump_count, g_frame_count))
        save_ppm(dump_frame_path(g_frame_count).c_str(), frame, g_frame_count, 160, 144);
    if (dump_list_contains(g_dump_present_frames, g_dump_present_count, g_frame_count))
        save_ppm(dump_present_path(g_frame_count, g_present_count).c_str(), frame, g_frame_count, 160, 144);
}
