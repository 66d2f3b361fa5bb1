// Where the host keeps its files: battery RAM and clock files behind the
// core's callbacks, their crash-safe replacement, and the save-state slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct GBContext;

enum : size_t { GB_PERSISTENT_PATH_SIZE = 512 };  // a path has at most 511 characters

// Which file a staged write is for; it only names the kind in the messages.
enum GBPersistenceTestTarget { GB_PERSISTENCE_BATTERY_RAM = 0, GB_PERSISTENCE_RTC_DATA = 1 };

extern std::string g_persistence_dir;  // empty: the program's folder
extern int g_savestate_slot;           // 0..9
extern std::string g_savestate_status;

// The path made lexically normal; empty for a null or empty path.
std::string resolve_writable_path(const char* path);

// Folder + last part of `name` ("game" when empty) + `suffix` (".sav" when
// empty), normalised. Empty when the result would not fit in 511 characters.
void sdl_get_persistent_path(char out[GB_PERSISTENT_PATH_SIZE], const char* name, const char* suffix);

// The core's callback slots. A load accepts only a file of exactly `size`
// bytes; any other size sets the context's persistence_rejected.
bool sdl_load_battery_ram(GBContext* ctx, const char* name, uint8_t* buffer, size_t size);
bool sdl_save_battery_ram(GBContext* ctx, const char* name, const uint8_t* data, size_t size);
bool sdl_load_rtc_data(GBContext* ctx, const char* name, uint8_t* buffer, size_t size);
bool sdl_save_rtc_data(GBContext* ctx, const char* name, const uint8_t* data, size_t size);

// Writes path + ".tmp-v1", forces it to the device and renames it over
// `path`. Every failure prints one line and leaves the old file as it was.
bool write_persistence_transaction(const char* path, const void* data, size_t size, GBPersistenceTestTarget target);

// Slot files: save id, else the ROM title, else "game", plus ".state1" to
// ".state10" for slots 0 to 9 (other numbers are clamped).
void sdl_get_savestate_path(char out[GB_PERSISTENT_PATH_SIZE], const GBContext* ctx, int slot);
void save_savestate_slot(GBContext* ctx, int slot);
void load_savestate_slot(GBContext* ctx, int slot);
void set_savestate_status(const char* action, int slot, bool succeeded, const char* detail);
