// Builds "GBDMOD1" data-mod files in memory for tests, with every header
// field and entry field open to being set wrong.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mods/sha256.h"

namespace testmod {

struct Entry {
    uint32_t offset = 0;
    uint32_t length = 0;  // as written; normally the size of both byte runs
    std::vector<uint8_t> source;
    std::vector<uint8_t> replacement;
};

struct File {
    uint8_t magic[8] = {'G', 'B', 'D', 'M', 'O', 'D', '1', 0};
    uint32_t version = 1;
    uint32_t header_size = 92;
    uint64_t rom_size = 0;
    uint8_t digest[32] = {};
    uint8_t identifier[32] = {};
    std::optional<uint32_t> count;  // default: the number of entries
    std::vector<Entry> entries;
    std::vector<uint8_t> trailing;  // bytes after the last entry
};

// A file made for `rom`, without entries.
inline File for_rom(const std::vector<uint8_t>& rom) {
    File f;
    f.rom_size = rom.size();
    rizu_sha256(rom.data(), rom.size(), f.digest);
    return f;
}

// An entry replacing rom[offset...] with `replacement`, its source taken
// from the image.
inline Entry patch(const std::vector<uint8_t>& rom, uint32_t offset, std::vector<uint8_t> replacement) {
    Entry e;
    e.offset = offset;
    e.length = static_cast<uint32_t>(replacement.size());
    e.source.assign(rom.begin() + offset, rom.begin() + offset + replacement.size());
    e.replacement = std::move(replacement);
    return e;
}

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> bytes(const File& f) {
    std::vector<uint8_t> out(f.magic, f.magic + 8);
    put32(out, f.version);
    put32(out, f.header_size);
    put32(out, static_cast<uint32_t>(f.rom_size));
    put32(out, static_cast<uint32_t>(f.rom_size >> 32));
    out.insert(out.end(), f.digest, f.digest + 32);
    out.insert(out.end(), f.identifier, f.identifier + 32);
    put32(out, f.count ? *f.count : static_cast<uint32_t>(f.entries.size()));
    for (const Entry& e : f.entries) {
        put32(out, e.offset);
        put32(out, e.length);
        out.insert(out.end(), e.source.begin(), e.source.end());
        out.insert(out.end(), e.replacement.begin(), e.replacement.end());
    }
    out.insert(out.end(), f.trailing.begin(), f.trailing.end());
    return out;
}

inline void write(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void write(const std::string& path, const File& f) { write(path, bytes(f)); }

}  // namespace testmod
