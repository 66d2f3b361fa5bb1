// Small cartridges that switch the LCD off, for the frame loops' tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "rom_builder.h"

namespace testrom {

// `rom` with `code` at 0150 and a jump to it at the entry point.
inline std::vector<uint8_t> with_code(std::vector<uint8_t> rom, const std::vector<uint8_t>& code) {
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    memcpy(&rom[0x150], code.data(), code.size());
    return rom;
}

// Switches the LCD off for good.
inline std::vector<uint8_t> lcd_off_rom() {
    return with_code(make(2), {
                                  0xAF,        // xor a
                                  0xE0, 0x40,  // ldh (LCDC), a
                                  0x18, 0xFE,  // jr -2
                              });
}

// Switches the LCD off at the first VBlank for about `off_cycles`, then on
// again, and from then on changes the background palette every frame so
// that each picture hashes differently from the one before.
inline std::vector<uint8_t> lcd_pause_rom(uint32_t off_cycles) {
    const uint16_t loops = static_cast<uint16_t>(off_cycles / 28);  // 28 cycles a turn
    return with_code(make(2), {
                                  0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // 0150 wait for LY 144
                                  0xAF, 0xE0, 0x40,                    // 0156 LCD off
                                  0x01, static_cast<uint8_t>(loops), static_cast<uint8_t>(loops >> 8),
                                  0x0B, 0x78, 0xB1, 0x20, 0xFB,        // 015C dec bc until 0
                                  0x3E, 0x91, 0xE0, 0x40,              // 0161 LCD on
                                  0xF0, 0x44, 0xFE, 0x90, 0x20, 0xFA,  // 0165 wait for LY 144
                                  0xF0, 0x47, 0x3C, 0xE0, 0x47,        // 016B BGP + 1
                                  0xF0, 0x44, 0xFE, 0x90, 0x28, 0xFA,  // 0170 wait for LY not 144
                                  0x18, 0xED,                          // 0176 jr 0165
                              });
}

}  // namespace testrom
