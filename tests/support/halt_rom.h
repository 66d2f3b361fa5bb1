// A cartridge that idles in HALT with the LCD on and wakes on VBlank and on
// a STAT source that changes every frame (HBlank, VBlank, OAM, LY=LYC in
// turn, LYC moving down 7 lines a frame); the STAT handler moves SCX, so
// mode 3 changes length from line to line.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "rom_builder.h"

namespace testrom {

inline std::vector<uint8_t> halt_waker() {
    std::vector<uint8_t> rom = make(2);
    const uint8_t vectors[] = {0xC3, 0x61, 0x01};  // 0040 jp 0161
    memcpy(&rom[0x40], vectors, sizeof vectors);
    const uint8_t stat_vector[] = {0xC3, 0x7D, 0x01};  // 0048 jp 017D
    memcpy(&rom[0x48], stat_vector, sizeof stat_vector);
    const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
    memcpy(&rom[0x100], entry, sizeof entry);
    const uint8_t code[] = {
        0x3E, 0x08,  // 0150 ld a, 08        (STAT: HBlank source)
        0xE0, 0x41,  // 0152 ldh (STAT), a
        0x3E, 0x03,  // 0154 ld a, 03
        0xE0, 0xFF,  // 0156 ldh (IE), a      (VBlank and STAT)
        0xAF,        // 0158 xor a
        0xE0, 0x0F,  // 0159 ldh (IF), a
        0xFB,        // 015B ei
        0x76,        // 015C halt
        0x00,        // 015D nop
        0x04,        // 015E inc b
        0x18, 0xFB,  // 015F jr 015C
        0xF5,        // 0161 push af          (VBlank: the next STAT source, LYC + 7)
        0xF0, 0x41,  // 0162 ldh a, (STAT)
        0xE6, 0x78,  // 0164 and 78
        0x07,        // 0166 rlca
        0xCB, 0x7F,  // 0167 bit 7, a
        0x28, 0x02,  // 0169 jr z, 016D
        0x3E, 0x08,  // 016B ld a, 08
        0xE0, 0x41,  // 016D ldh (STAT), a
        0xF0, 0x45,  // 016F ldh a, (LYC)
        0xC6, 0x07,  // 0171 add a, 07
        0xFE, 0x9A,  // 0173 cp 154
        0x38, 0x02,  // 0175 jr c, 0179
        0xD6, 0x9A,  // 0177 sub 154
        0xE0, 0x45,  // 0179 ldh (LYC), a
        0xF1,        // 017B pop af
        0xD9,        // 017C reti
        0xF5,        // 017D push af          (STAT: SCX + 1)
        0xF0, 0x43,  // 017E ldh a, (SCX)
        0x3C,        // 0180 inc a
        0xE0, 0x43,  // 0181 ldh (SCX), a
        0xF1,        // 0183 pop af
        0xD9,        // 0184 reti
    };
    memcpy(&rom[0x150], code, sizeof code);
    return rom;
}

}  // namespace testrom
