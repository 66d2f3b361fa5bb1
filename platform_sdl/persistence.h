// Where the host keeps its files, and the save-state slot selection.
#pragma once

#include <string>

struct GBContext;

extern std::string g_persistence_dir;
extern int g_savestate_slot;  // 0..9
extern std::string g_savestate_status;

// The path made lexically normal; empty for a null or empty path.
std::string resolve_writable_path(const char* path);
void save_savestate_slot(GBContext* ctx, int slot);
void load_savestate_slot(GBContext* ctx, int slot);
void set_savestate_status(const char* action, int slot, bool succeeded, const char* detail);
