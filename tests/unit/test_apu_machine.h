// A machine with the sound unit for the APU tests: every sample it emits is
// logged, and the unit can be clocked on its own through a divider kept in
// the context.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "apu/apu.h"
#include "gb.h"
#include "rom_builder.h"

namespace apu_test {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

using Sample = std::pair<int16_t, int16_t>;

inline std::map<const GBContext*, std::vector<Sample>>& sample_logs() {
    static std::map<const GBContext*, std::vector<Sample>> logs;
    return logs;
}

inline void log_sample(GBContext* ctx, int16_t left, int16_t right) { sample_logs()[ctx].emplace_back(left, right); }

inline std::vector<Sample>& samples(const GBContext* ctx) { return sample_logs()[ctx]; }

inline ContextPtr machine(uint32_t model = GB_MODEL_DMG) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.cgb_compatibility_mode = 0;
    cfg.audio_enabled = 1;
    ContextPtr c(gb_context_create(&cfg));
    const auto rom = testrom::make(2);
    gb_context_load_rom(c.get(), rom.data(), rom.size());
    gb_context_reset(c.get(), true);
    GBPlatformCallbacks callbacks{};
    callbacks.audio_sample = log_sample;
    gb_set_platform_callbacks(c.get(), &callbacks);
    sample_logs()[c.get()].clear();
    c->div_counter = 0;
    return c;
}

// Clocks the sound unit alone by CPU clocks, as gb_tick would hand them over,
// with the context's divider and half-cycle parity moving along.
inline void run(GBContext* c, uint32_t clocks) {
    gb_audio_step_timed(c, c->div_counter, clocks, c->cgb_double_speed, c->cgb_system_cycle_remainder);
    c->div_counter = static_cast<uint16_t>(c->div_counter + clocks);
    if (c->cgb_double_speed)
        c->cgb_system_cycle_remainder = static_cast<uint8_t>((c->cgb_system_cycle_remainder + clocks) & 1);
}

inline uint8_t rd(GBContext* c, uint16_t address) { return gb_read8(c, address); }
inline void wr(GBContext* c, uint16_t address, uint8_t value) { gb_write8(c, address, value); }

// Power off and on again: every register cleared, the sequencer at step 7.
inline void power_cycle(GBContext* c) {
    wr(c, 0xFF26, 0x00);
    wr(c, 0xFF26, 0x80);
}

inline bool channel_on(GBContext* c, int channel) { return (rd(c, 0xFF26) >> (channel - 1)) & 1; }

}  // namespace apu_test
