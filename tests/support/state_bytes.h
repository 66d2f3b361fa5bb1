// Everything a save state holds, as one byte string, so two machines can be
// compared whole.
#pragma once

#include <cstdint>
#include <vector>

#include "apu/apu.h"
#include "gb.h"
#include "ppu/ppu.h"
#include "state/save_state.h"

inline std::vector<uint8_t> state_of(const GBContext* c) {
    GBCoreStateRecord core;
    rizu_capture_core_state(c, &core);
    std::vector<uint8_t> s(core.bytes, core.bytes + sizeof core.bytes);
    auto add = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        s.insert(s.end(), b, b + n);
    };
    if (c->eram) add(c->eram, c->eram_size);
    add(c->wram, GB_WRAM_SIZE);
    add(c->vram, GB_VRAM_SIZE);
    add(c->oam, GB_OAM_SIZE);
    add(c->hram, GB_HRAM_SIZE);
    add(c->io, GB_IO_SIZE);
    if (c->ppu) add(c->ppu, sizeof(GBPPU));
    if (c->apu) add(c->apu, sizeof(GBAudio));
    return s;
}
