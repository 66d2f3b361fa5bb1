// Data mods: loading and verifying "GBDMOD1" files, and the ROM byte that a
// data read sees. Everything in the file is checked before any of it takes
// effect; a refused file leaves the context without a mod.
#include "mods/data_mod.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gb.h"
#include "mods/sha256.h"

namespace {

// Replaces ranges of ROM bytes for data reads while leaving the ROM itself unchanged.
// rizu_data_mod_load_file drops the current mod, checks the header against this ROM, then lets
// read_entries build a sorted table of replacements, and attaches the result to the context as the
// last step. From then on rizu_data_mod_read_rom searches that table before falling back to the
// ROM. The context owns the attached state until it is unloaded or another load begins.
const uint8_t kMagic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', 0};

// Each byte is widened before its shift, as a promoted int could overflow at 24 bits. Bytes 01 02
// 00 00 give 513.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t le64(const uint8_t* p) { return static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4)) << 32; }

bool read_exact(FILE* f, void* out, size_t n) { return fread(out, 1, n, f) == n; }

// The state being built and the open file; whatever is still here when a
// check fails is released with it.
struct Loader {
    FILE* file = nullptr;
    GBDataModState* state = nullptr;
    // Both buffers are held here only while their entry is being read; a kept replacement moves
    // into the state's table.
    uint8_t* source = nullptr;
    uint8_t* replacement = nullptr;

    // Needs an open file, since fclose does not accept null; the pointers may still be null. The
    // loader must not be used afterwards.
    GBDataModStatus fail(GBDataModStatus status) {
        free(source);
        free(replacement);
        destroy_state(state);
        fclose(file);
        return status;
    }
};

// Frees nothing on failure: the caller passes the status to Loader::fail, which releases the
// buffers of the unfinished entry with the rest.
GBDataModStatus read_entries(Loader& l, const GBContext* ctx) {
    GBDataModState* s = l.state;
    uint64_t previous_end = 0, total = 0;
    for (uint64_t i = 0; i < s->entry_count; ++i) {
        uint8_t head[8];
        if (!read_exact(l.file, head, sizeof head)) return GB_DATA_MOD_INVALID_ARTIFACT;
        const uint64_t offset = le32(head), length = le32(head + 4);
        if (length == 0) return GB_DATA_MOD_INVALID_ARTIFACT;
        // The first test keeps the subtraction from wrapping. In a ROM of 0x8000 bytes, offset
        // 0x7FF0 allows a length of 0x10 but not 0x11.
        if (offset > ctx->rom_size || length > ctx->rom_size - offset) return GB_DATA_MOD_INVALID_ARTIFACT;
        // Entries must be sorted and disjoint, which the early stop in rizu_data_mod_read_rom
        // relies on. After offset 0x100 with length 4, the next may start at 0x104.
        if (i > 0 && offset < previous_end) return GB_DATA_MOD_INVALID_ARTIFACT;
        // Checked before allocating, so the file cannot ask for more replacement memory than the
        // limit.
        if (total + length > GB_DATA_MOD_MAX_TOTAL_LENGTH) return GB_DATA_MOD_INVALID_ARTIFACT;
        l.source = static_cast<uint8_t*>(malloc(length));
        l.replacement = static_cast<uint8_t*>(malloc(length));
        if (!l.source || !l.replacement) return GB_DATA_MOD_OUT_OF_MEMORY;
        if (!read_exact(l.file, l.source, length) || !read_exact(l.file, l.replacement, length))
            return GB_DATA_MOD_INVALID_ARTIFACT;
        if (memcmp(l.source, ctx->rom + offset, length) != 0) return GB_DATA_MOD_SOURCE_MISMATCH;
        free(l.source);
        // Cleared so that a later failure does not free the buffer a second time.
        l.source = nullptr;
        s->entries[i] = {offset, length, l.replacement};
        // The table owns the buffer now; leaving it here as well would have fail free it twice.
        l.replacement = nullptr;
        previous_end = offset + length;
        total += length;
    }
    return GB_DATA_MOD_OK;
}

}  // namespace

GBDataModStatus rizu_data_mod_load_file(GBContext* ctx, const char* path) {
    if (!ctx) return GB_DATA_MOD_INVALID_ARGUMENT;
    if (!path || !*path || !ctx->rom || ctx->rom_size == 0) {
        rizu_data_mod_unload(ctx);
        return GB_DATA_MOD_INVALID_ARGUMENT;
    }
    // The old mod goes before the file is even opened, so a failed load does not bring it back.
    rizu_data_mod_unload(ctx);

    Loader l;
    l.file = fopen(path, "rb");
    // Returns directly, because there is no file yet for fail to close.
    if (!l.file) return GB_DATA_MOD_IO_ERROR;

    uint8_t h[GB_DATA_MOD_HEADER_SIZE];
    if (!read_exact(l.file, h, sizeof h) || memcmp(h, kMagic, sizeof kMagic) != 0)
        return l.fail(GB_DATA_MOD_INVALID_ARTIFACT);
    // Tested before the header size, so another format version is reported as an ABI mismatch and
    // not as a damaged file.
    if (le32(h + 8) != GB_DATA_MOD_VERSION) return l.fail(GB_DATA_MOD_ABI_MISMATCH);
    if (le32(h + 12) != GB_DATA_MOD_HEADER_SIZE) return l.fail(GB_DATA_MOD_INVALID_ARTIFACT);
    // The size comparison is cheap and spares hashing the whole ROM when it already differs.
    if (le64(h + 16) != ctx->rom_size) return l.fail(GB_DATA_MOD_ROM_MISMATCH);
    uint8_t digest[32];
    rizu_sha256(ctx->rom, static_cast<size_t>(ctx->rom_size), digest);
    if (memcmp(digest, h + 24, sizeof digest) != 0) return l.fail(GB_DATA_MOD_ROM_MISMATCH);
    const uint32_t count = le32(h + 88);
    // Bounds the count before it sizes the table.
    if (count < 1 || count > GB_DATA_MOD_MAX_ENTRIES) return l.fail(GB_DATA_MOD_INVALID_ARTIFACT);

    // Zeroed memory leaves the entries pointer null, so fail can release the state before its
    // table exists.
    l.state = static_cast<GBDataModState*>(calloc(1, sizeof(GBDataModState)));
    if (!l.state) return l.fail(GB_DATA_MOD_OUT_OF_MEMORY);
    memcpy(l.state->identifier, h + 56, sizeof l.state->identifier);
    l.state->entries = static_cast<GBDataModEntry*>(calloc(count, sizeof(GBDataModEntry)));
    if (!l.state->entries) return l.fail(GB_DATA_MOD_OUT_OF_MEMORY);
    // The table holds `count` slots; until an entry is kept its slot is
    // zero, which destroy_state frees as nothing.
    l.state->entry_count = count;

    const GBDataModStatus entries = read_entries(l, ctx);
    if (entries != GB_DATA_MOD_OK) return l.fail(entries);
    // Nothing may follow the last entry.
    if (fgetc(l.file) != EOF || ferror(l.file)) return l.fail(GB_DATA_MOD_INVALID_ARTIFACT);

    fclose(l.file);
    // Ownership passes to the context here, after the last check that can fail.
    ctx->data_mod = l.state;
    return GB_DATA_MOD_OK;
}

uint8_t rizu_data_mod_read_rom(const GBContext* ctx, uint64_t offset, bool raw) {
    if (!ctx || !ctx->rom || offset >= ctx->rom_size) return 0xFF;
    const GBDataModState* mod = ctx->data_mod;
    if (mod && !raw) {
        // Sorted: a read below the next patch stops the walk.
        for (uint64_t i = 0; i < mod->entry_count; ++i) {
            const GBDataModEntry& e = mod->entries[i];
            // Besides ending the walk, this keeps the subtraction below from wrapping. With an
            // entry at 0x100 of length 4, offset 0x102 reads replacement[2] and 0x104 moves on.
            if (e.offset > offset) break;
            if (offset - e.offset < e.length) return e.replacement[offset - e.offset];
        }
    }
    return ctx->rom[offset];
}

size_t rizu_data_mod_entry_count(const GBContext* ctx) {
    return (ctx && ctx->data_mod) ? static_cast<size_t>(ctx->data_mod->entry_count) : 0;
}

void rizu_data_mod_unload(GBContext* ctx) {
    if (!ctx) return;
    destroy_state(ctx->data_mod);
    // Cleared so that a second unload frees nothing and reads see the plain ROM.
    ctx->data_mod = nullptr;
}

void destroy_state(GBDataModState* state) {
    if (!state) return;
    // A load that failed early can leave the state without a table.
    if (state->entries)
        for (uint64_t i = 0; i < state->entry_count; ++i) free(state->entries[i].replacement);
    free(state->entries);
    free(state);
}

// Takes an int, so a value outside the enumeration still gets a text.
const char* rizu_data_mod_status_string(int code) {
    switch (code) {
        case GB_DATA_MOD_OK: return "ok";
        case GB_DATA_MOD_INVALID_ARGUMENT: return "invalid argument";
        case GB_DATA_MOD_IO_ERROR: return "I/O error";
        case GB_DATA_MOD_INVALID_ARTIFACT: return "invalid artifact";
        case GB_DATA_MOD_ABI_MISMATCH: return "ABI mismatch";
        case GB_DATA_MOD_ROM_MISMATCH: return "ROM mismatch";
        case GB_DATA_MOD_SOURCE_MISMATCH: return "source byte mismatch";
        case GB_DATA_MOD_OUT_OF_MEMORY: return "out of memory";
        default: return "unknown";
    }
}
