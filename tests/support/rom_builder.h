// Builds small cartridge images in memory for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testrom {

inline const uint8_t kLogo[48] = {
    0xCE, 0xED, 0x66, 0x66, 0xCC, 0x0D, 0x00, 0x0B, 0x03, 0x73, 0x00, 0x83, 0x00, 0x0C, 0x00, 0x0D,
    0x00, 0x08, 0x11, 0x1F, 0x88, 0x89, 0x00, 0x0E, 0xDC, 0xCC, 0x6E, 0xE6, 0xDD, 0xDD, 0xD9, 0x99,
    0xBB, 0xBB, 0x67, 0x63, 0x6E, 0x0E, 0xEC, 0xCC, 0xDD, 0xDC, 0x99, 0x9F, 0xBB, 0xB9, 0x33, 0x3E,
};

struct Header {
    uint8_t cart_type = 0x00;
    uint8_t ram_code = 0x00;
    uint8_t cgb_flag = 0x00;
    uint8_t old_licensee = 0x00;
    char new_licensee[2] = {0, 0};
    std::string title = "TEST";
};

// An image of `banks` 16 KiB banks; bytes 0x2000/0x2001 of every bank hold
// its number (low, high) so bank mapping can be read back through the bus.
inline std::vector<uint8_t> make(size_t banks, const Header& h = {}) {
    std::vector<uint8_t> rom(banks * 0x4000, 0x00);
    for (size_t b = 0; b < banks; ++b) {
        rom[b * 0x4000 + 0x2000] = static_cast<uint8_t>(b);
        rom[b * 0x4000 + 0x2001] = static_cast<uint8_t>(b >> 8);
    }
    memcpy(&rom[0x104], kLogo, sizeof kLogo);
    for (size_t i = 0; i < 16 && i < h.title.size(); ++i) rom[0x134 + i] = static_cast<uint8_t>(h.title[i]);
    rom[0x143] = h.cgb_flag;
    rom[0x144] = static_cast<uint8_t>(h.new_licensee[0]);
    rom[0x145] = static_cast<uint8_t>(h.new_licensee[1]);
    rom[0x147] = h.cart_type;
    rom[0x149] = h.ram_code;
    rom[0x14B] = h.old_licensee;
    return rom;
}

}  // namespace testrom
