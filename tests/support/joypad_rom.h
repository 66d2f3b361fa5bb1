// A cartridge that reports what the game sees of its button lines: it
// selects the buttons, then sends '@' + the low nibble of P1 out of the
// serial port each time that nibble changes ('O' nothing pressed, 'N' A,
// 'M' B, 'L' A+B, 'K' Select, 'G' Start), waiting for each transfer.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "rom_builder.h"

namespace testrom {

inline std::vector<uint8_t> joypad_reporter() {
    std::vector<uint8_t> rom = make(2);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    const uint8_t code[] = {
        0x3E, 0x10,  // 0150 ld a, 10      (buttons selected)
        0xE0, 0x00,  // 0152 ldh (P1), a
        0x06, 0xFF,  // 0154 ld b, FF
        0xF0, 0x00,  // 0156 ldh a, (P1)
        0xE6, 0x0F,  // 0158 and 0F
        0xB8,        // 015A cp b
        0x28, 0xF9,  // 015B jr z, 0156
        0x47,        // 015D ld b, a
        0xF6, 0x40,  // 015E or 40
        0xE0, 0x01,  // 0160 ldh (SB), a
        0x3E, 0x81,  // 0162 ld a, 81
        0xE0, 0x02,  // 0164 ldh (SC), a
        0xF0, 0x02,  // 0166 ldh a, (SC)
        0xCB, 0x7F,  // 0168 bit 7, a
        0x20, 0xFA,  // 016A jr nz, 0166
        0x18, 0xE8,  // 016C jr 0156
    };
    memcpy(&rom[0x150], code, sizeof code);
    return rom;
}

}  // namespace testrom
