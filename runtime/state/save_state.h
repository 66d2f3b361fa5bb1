// Save-state file layout: the header and the core record of a state, and
// the two calls that move the core record in and out of a context.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

enum : uint32_t {
    GB_SAVE_STATE_MAGIC = 0x56534247,  // "GBSV" read as a little-endian word
    GB_SAVE_STATE_VERSION = 9,
};

enum : size_t {
    GB_SAVE_STATE_HEADER_SIZE = 56,
    GB_CORE_STATE_RECORD_SIZE = 1256,
};

// The core record as it stands in the file: little-endian fields at fixed
// offsets, every byte not written by the capture left 0.
struct GBCoreStateRecord {
    uint8_t bytes[GB_CORE_STATE_RECORD_SIZE];
};

void rizu_capture_core_state(const GBContext* ctx, GBCoreStateRecord* record);
// Writes every field of the record back; reserved bytes are ignored.
void rizu_restore_core_state(GBContext* ctx, const GBCoreStateRecord* record);

// The hash that ties a state to one ROM image.
uint64_t rizu_rom_identity_hash(const uint8_t* rom, uint64_t size);
