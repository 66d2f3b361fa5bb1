// The machine every harness and the seed maker share: one cartridge built
// in code, so the states in a corpus always belong to the harness's ROM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "gb.h"
#include "rom_builder.h"
#include "run_frames.h"

namespace fuzzmachine {

// An MBC3 cartridge with clock, battery RAM and CGB support whose code keeps
// the timer, the serial port, the cartridge RAM and the interrupts busy.
inline const std::vector<uint8_t>& rom() {
    static const std::vector<uint8_t> image = [] {
        testrom::Header h;
        h.cart_type = 0x10;
        h.ram_code = 0x02;
        h.cgb_flag = 0x80;
        h.title = "FUZZ";
        std::vector<uint8_t> r = testrom::make(4, h);
        for (uint16_t vector : {0x40, 0x48, 0x50, 0x58, 0x60}) r[vector] = 0xD9;  // reti
        const uint8_t entry[] = {0x00, 0xC3, 0x50, 0x01};  // nop; jp 0150
        memcpy(&r[0x100], entry, sizeof entry);
        const uint8_t code[] = {
            0x3E, 0x0A, 0xEA, 0x00, 0x00,  // ld a,0A; ld (0000),a: RAM and clock on
            0x3E, 0x05, 0xE0, 0x07,        // ld a,05; ldh (TAC),a
            0x3E, 0x1F, 0xE0, 0xFF,        // ld a,1F; ldh (IE),a
            0xFB,                          // ei
            0x21, 0x00, 0xC0,              // ld hl,C000
            0x34,                          // loop: inc (hl)
            0xF0, 0x44,                    // ldh a,(LY)
            0xEA, 0x00, 0xA0,              // ld (A000),a
            0x3E, 0x81, 0xE0, 0x02,        // ld a,81; ldh (SC),a
            0x18, 0xF4,                    // jr loop
        };
        memcpy(&r[0x150], code, sizeof code);
        return r;
    }();
    return image;
}

// A machine after the post-boot reset, with no host callbacks: nothing it
// does reaches a file of the user.
inline GBContext* create() {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = GB_MODEL_CGB;
    cfg.audio_enabled = 1;
    cfg.serial_enabled = 1;
    GBContext* ctx = gb_context_create(&cfg);
    const std::vector<uint8_t>& image = rom();
    gb_context_load_rom(ctx, image.data(), image.size());
    gb_context_reset(ctx, true);
    gb_context_set_save_id(ctx, "fuzz");
    return ctx;
}

// A file of this process's own for an input that the code under test reads
// by path.
inline std::string scratch_path(const char* suffix) {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvath_fuzz_" + std::to_string(getpid()) + suffix;
}

inline bool write_file(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

}  // namespace fuzzmachine
