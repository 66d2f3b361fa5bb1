// The persistence folder, path normalisation and the slot status line.
// Battery files and save-state slot files join here with their units.
#include "persistence.h"

#include <filesystem>
#include <system_error>

#include "platform.h"

std::string g_persistence_dir;
int g_savestate_slot = 0;
std::string g_savestate_status;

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
    g_persistence_dir = normal.string();
    return true;
}

std::string resolve_writable_path(const char* path) {
    if (!path || !*path) return std::string();
    return std::filesystem::path(path).lexically_normal().string();
}

void set_savestate_status(const char* action, int slot, bool succeeded, const char* detail) {
    g_savestate_status = std::string(action ? action : "") + " slot " + std::to_string(slot + 1) + " " +
                         (succeeded ? "succeeded" : "failed");
    if (detail && *detail) g_savestate_status += std::string(": ") + detail;
    if (g_savestate_status.size() > 511) g_savestate_status.resize(511);
}

// Without a context the slot actions only report; the state file itself
// arrives with the save-state unit.
void save_savestate_slot(GBContext* ctx, int slot) {
    if (!ctx) set_savestate_status("Save", slot, false, "No active game context");
}

void load_savestate_slot(GBContext* ctx, int slot) {
    if (!ctx) set_savestate_status("Load", slot, false, "No active game context");
}
