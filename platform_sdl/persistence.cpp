// The persistence folder, battery RAM and clock files with their exact-size
// rule and crash-safe replacement, and the ten save-state slots.
#include "persistence.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "audio.h"
#include "os/file_replace.h"
#include "os/regular_file.h"
#include "gb.h"
#include "host.h"
#include "platform.h"

std::string g_persistence_dir;
int g_savestate_slot = 0;
std::string g_savestate_status;

namespace {

constexpr const char* kStageSuffix = ".tmp-v1";
constexpr size_t kRomTitleMinImage = 324;
// The longest file name formed in the folder: a 63-character save id with a
// slot suffix.
constexpr size_t kLongestFileName = 63 + sizeof(".state10") - 1;

// Only the last part of a name names the file: a save id or ROM title with
// folder parts (either separator, as on Windows) never leads elsewhere, and
// a name that is all folder parts falls back to "game".
std::string persistent_stem(const char* name) {
    if (!name || !*name) return "game";
    std::string s(name);
    const size_t end = s.find_last_not_of("/\\");
    if (end == std::string::npos) return "game";
    s.resize(end + 1);
    const size_t start = s.find_last_of("/\\");
    return start == std::string::npos ? s : s.substr(start + 1);
}

void copy_path(char out[GB_PERSISTENT_PATH_SIZE], const std::string& text) {
    // A cut path could name a file outside the folder; give none instead.
    if (text.size() >= GB_PERSISTENT_PATH_SIZE) {
        out[0] = '\0';
        return;
    }
    memcpy(out, text.c_str(), text.size() + 1);
}

bool load_exact(GBContext* ctx, const char* name, uint8_t* buffer, size_t size, const char* suffix,
                const char* kind) {
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_persistent_path(path, name, suffix);
    if (!path[0] || (!buffer && size)) return false;
    FILE* f = nullptr;
    switch (os_open_regular_file(path, &f)) {
        case GB_OPEN_OK: break;
        case GB_OPEN_FAILED: return false;  // a first run
        case GB_OPEN_NOT_REGULAR:
            // A folder or FIFO of that name: not a save, and no save can replace it.
            if (ctx) ctx->persistence_rejected = 1;
            fprintf(stderr, "[RIZU] Rejected %s '%s': not a regular file; automatic persistence overwrite suppressed\n",
                    kind, path);
            return false;
    }
    std::unique_ptr<uint8_t[]> staged(new (std::nothrow) uint8_t[size ? size : 1]);
    if (!staged) {
        fclose(f);
        return false;
    }
    const size_t got = fread(staged.get(), 1, size, f);
    const bool at_end = got == size && fgetc(f) == EOF && feof(f);
    fclose(f);
    if (!at_end) {
        if (ctx) ctx->persistence_rejected = 1;
        fprintf(stderr,
                "[RIZU] Rejected %s '%s': expected exactly %zu bytes; automatic persistence overwrite suppressed\n",
                kind, path, size);
        return false;
    }
    if (size) memcpy(buffer, staged.get(), size);
    return true;
}

bool save_file(const char* name, const uint8_t* data, size_t size, const char* suffix,
               GBPersistenceTestTarget target) {
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_persistent_path(path, name, suffix);
    return write_persistence_transaction(path, data, size, target);
}

// Save id, else the printable start of the header title, else "game".
std::string slot_name(const GBContext* ctx) {
    if (ctx && ctx->save_id[0]) return std::string(ctx->save_id, strnlen(ctx->save_id, sizeof ctx->save_id - 1));
    if (ctx && ctx->rom && ctx->rom_size >= kRomTitleMinImage) {
        std::string title;
        for (int i = 0; i < 16; ++i) {
            const uint8_t ch = ctx->rom[0x134 + i];
            if (ch < 0x20 || ch > 0x7E) break;
            title.push_back(static_cast<char>(ch));
        }
        if (!title.empty()) return title;
    }
    return "game";
}

int clamp_slot(int slot) { return slot < 0 ? 0 : (slot > 9 ? 9 : slot); }

}  // namespace

bool gb_platform_set_persistence_dir(const char* folder) {
    if (!folder || !*folder) {
        g_persistence_dir.clear();
        return true;
    }
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    if (ec) return false;
    const std::filesystem::path normal = absolute.lexically_normal();
    if (!std::filesystem::is_directory(normal, ec) || ec) return false;
    // A folder that leaves no room for the file names would fail every save.
    if (normal.string().size() + 1 + kLongestFileName >= GB_PERSISTENT_PATH_SIZE) return false;
    g_persistence_dir = normal.string();
    return true;
}

std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return std::string();
    return std::filesystem::path(path).lexically_normal().string();
}

void sdl_get_persistent_path(char out[GB_PERSISTENT_PATH_SIZE], const char* name, const char* suffix) {
    const std::string file = persistent_stem(name) + ((suffix && *suffix) ? suffix : ".sav");
    std::filesystem::path folder;
    if (!g_persistence_dir.empty()) {
        folder = g_persistence_dir;
    } else if (char* base = SDL_GetBasePath()) {
        folder = base;
        SDL_free(base);
    }
    const std::filesystem::path full = folder.empty() ? std::filesystem::path(file) : folder / file;
    copy_path(out, full.lexically_normal().string());
}

bool sdl_load_battery_ram(GBContext* ctx, const char* name, uint8_t* buffer, size_t size) {
    return load_exact(ctx, name, buffer, size, ".sav", "battery RAM");
}

bool sdl_save_battery_ram(GBContext*, const char* name, const uint8_t* data, size_t size) {
    return save_file(name, data, size, ".sav", GB_PERSISTENCE_BATTERY_RAM);
}

bool sdl_load_rtc_data(GBContext* ctx, const char* name, uint8_t* buffer, size_t size) {
    return load_exact(ctx, name, buffer, size, ".rtc", "RTC data");
}

bool sdl_save_rtc_data(GBContext*, const char* name, const uint8_t* data, size_t size) {
    return save_file(name, data, size, ".rtc", GB_PERSISTENCE_RTC_DATA);
}

bool write_persistence_transaction(const char* path, const void* data, size_t size, GBPersistenceTestTarget target) {
    const char* kind = target == GB_PERSISTENCE_RTC_DATA ? "RTC data" : "battery RAM";
    if (!path || !*path) {
        // No usable path (too long to form): nothing is staged anywhere.
        fprintf(stderr, "[RIZU] %s transaction v1 could not stage '%s': %s; previous file retained\n", kind, "",
                strerror(ENOENT));
        return false;
    }
    const GBReplaceResult r = os_replace_file(path, kStageSuffix, data, size);
    const char* stage = r.stage.c_str();
    switch (r.status) {
        case GB_REPLACE_OK: return true;
        case GB_REPLACE_STAGE_FAILED:
            fprintf(stderr, "[RIZU] %s transaction v1 could not stage '%s': %s; previous file retained\n", kind,
                    stage, strerror(r.error));
            return false;
        case GB_REPLACE_WRITE_FAILED:
            fprintf(stderr,
                    "[RIZU] %s transaction v1 rejected staged write '%s' (expected %zu bytes, wrote %zu); previous "
                    "file retained\n",
                    kind, stage, size, r.written);
            return false;
        case GB_REPLACE_MOVE_FAILED:
            fprintf(stderr, "[RIZU] %s transaction v1 could not atomically replace '%s': %s; previous file retained\n",
                    kind, path, strerror(r.error));
            return false;
    }
    return false;
}

void sdl_get_savestate_path(char out[GB_PERSISTENT_PATH_SIZE], const GBContext* ctx, int slot) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, ".state%d", clamp_slot(slot) + 1);
    sdl_get_persistent_path(out, slot_name(ctx).c_str(), suffix);
}

void set_savestate_status(const char* action, int slot, bool succeeded, const char* detail) {
    g_savestate_status = std::string(action ? action : "") + " slot " + std::to_string(slot + 1) + " " +
                         (succeeded ? "succeeded" : "failed");
    if (detail && *detail) g_savestate_status += std::string(": ") + detail;
    if (g_savestate_status.size() > 511) g_savestate_status.resize(511);
}

// The status names the slot whose file was used, so an out-of-range request
// reports the clamped slot.
void save_savestate_slot(GBContext* ctx, int slot) {
    slot = clamp_slot(slot);
    if (!ctx) {
        set_savestate_status("Save", slot, false, "No active game context");
        return;
    }
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(path, ctx, slot);
    const bool ok = path[0] && gb_context_save_state_file(ctx, path);
    set_savestate_status("Save", slot, ok, path);
}

void load_savestate_slot(GBContext* ctx, int slot) {
    slot = clamp_slot(slot);
    if (!ctx) {
        set_savestate_status("Load", slot, false, "No active game context");
        return;
    }
    char path[GB_PERSISTENT_PATH_SIZE];
    sdl_get_savestate_path(path, ctx, slot);
    const bool ok = path[0] && gb_context_load_state_file(ctx, path);
    if (ok) {
        // Sound and pictures queued before the load belong to the old timeline.
        reset_audio_output_buffer(true);
        g_last_guest_framebuffer_valid = false;
        g_present_count = ctx->completed_frames;
    }
    set_savestate_status("Load", slot, ok, path);
}
