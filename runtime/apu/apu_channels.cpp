// Audio processing unit: the record, the CPU's view of the sound registers,
// power, triggers and the clocked units of the four channels.
#include <cstdlib>
#include <cstring>

#include "apu/apu_internal.h"
#include "gb.h"

namespace {

// Turns CPU writes to the sound registers into channel state and advances that state as cycles and
// sequencer clocks arrive. Everything lives in one GBAudio record: a write stores the register and
// may trigger a channel, apu_step_channels moves the waveform positions, and the length, sweep and
// envelope clocks change the enable flags, pitch and volume. The PCM reads combine those positions
// and volumes into 4-bit levels. Apart from wave RAM and NR52 itself, writes count only while NR52
// bit 7 is set, so power must come on first.
constexpr uint8_t kDutyCycles[4][8] = {
    {0, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 0, 0, 1},
    {1, 0, 0, 0, 0, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 0},
};

constexpr uint32_t kNoiseDivisors[8] = {8, 16, 32, 48, 64, 80, 96, 112};
// One short of the longest noise period (NR43 0xF7): the most a channel's
// timer can hold, whatever NR43 it was stepped with.
constexpr uint32_t kLongestNoiseTimer = (112u << 15) - 1;

constexpr uint32_t kReserved164 = 95;

// Bytes 0-149: every register below NR52, wave RAM and all channel state.
constexpr size_t kPowerClearBytes = offsetof(GBAudio, nr52);

inline bool powered(const GBAudio* a) { return (a->nr52 & 0x80) != 0; }

// Joins the low byte with the three low bits of the high byte, giving 0-2047. For example lo 0x83
// and hi 0x87 give 7 * 256 + 131 = 1923.
inline uint32_t frequency(uint8_t lo, uint8_t hi) { return static_cast<uint32_t>((hi & 7) << 8 | lo); }

// A period field of 0 counts as 8, so the timer loaded from this is never zero, which
// clock_envelope would take as stopped.
inline int32_t envelope_period(uint8_t nrx2) { return (nrx2 & 7) ? (nrx2 & 7) : 8; }

inline int32_t sweep_period(uint8_t nr10) { return ((nr10 >> 4) & 7) ? ((nr10 >> 4) & 7) : 8; }

// The sweep's next frequency, modulo 65536.
inline uint32_t sweep_next(uint16_t shadow, uint8_t nr10) {
    // The shift never makes delta larger than shadow, so the downward sweep cannot go below zero.
    // A shift of 0 gives delta equal to shadow.
    const uint16_t delta = static_cast<uint16_t>(shadow >> (nr10 & 7));
    return static_cast<uint16_t>((nr10 & 0x08) ? shadow - delta : shadow + delta);
}

void trigger_ch1(GBAudio* a) {
    // A value of 8 or more means some bit of NR12 above the period field is set: a starting
    // volume, or the upward direction. 0x08 therefore enables the channel at volume 0.
    a->ch1_enabled = a->nr12 >= 8;
    // Only an expired length is refilled; a count still running carries on through the trigger.
    if (a->ch1_length == 0) a->ch1_length = 64;
    a->ch1_freq_timer = 0;
    a->ch1_duty_pos = 0;
    a->ch1_volume = a->nr12 >> 4;
    a->ch1_envelope_timer = envelope_period(a->nr12);
    // The sweep works from this copy, so later writes to NR13 or NR14 do not alter its sums until
    // the next trigger.
    a->ch1_sweep_shadow = static_cast<uint16_t>(frequency(a->nr13, a->nr14));
    a->ch1_sweep_timer = sweep_period(a->nr10);
    // Decided here only. If period and shift are both zero now, a later NR10 write does not start
    // the sweep until the channel is triggered again.
    a->ch1_sweep_enabled = ((a->nr10 >> 4) & 7) != 0 || (a->nr10 & 7) != 0;
    // The overflow check runs at once when a shift is set.
    if ((a->nr10 & 7) != 0 && sweep_next(a->ch1_sweep_shadow, a->nr10) > 2047) a->ch1_enabled = 0;
}

void trigger_ch2(GBAudio* a) {
    a->ch2_enabled = a->nr22 >= 8;
    if (a->ch2_length == 0) a->ch2_length = 64;
    a->ch2_freq_timer = 0;
    a->ch2_duty_pos = 0;
    a->ch2_volume = a->nr22 >> 4;
    a->ch2_envelope_timer = envelope_period(a->nr22);
}

void trigger_ch3(GBAudio* a) {
    // This channel has no envelope register, so bit 7 of NR30 alone decides whether a trigger can
    // start it.
    a->ch3_enabled = (a->nr30 & 0x80) != 0;
    if (a->ch3_length == 0) a->ch3_length = 256;
    a->ch3_wave_pos = 0;
    a->ch3_freq_timer = 0;
}

void trigger_ch4(GBAudio* a) {
    a->ch4_enabled = a->nr42 >= 8;
    if (a->ch4_length == 0) a->ch4_length = 64;
    a->ch4_freq_timer = 0;
    a->ch4_volume = a->nr42 >> 4;
    a->ch4_envelope_timer = envelope_period(a->nr42);
    // All ones, because a register of all zeros would feed back only zeros and never change.
    a->ch4_lfsr = 0x7FFF;
}

void write_power(GBContext* ctx, GBAudio* a, uint8_t value) {
    // Taken before NR52 is overwritten, so that writing bit 7 again while already on restarts
    // nothing.
    const bool was_on = powered(a);
    a->nr52 = static_cast<uint8_t>((a->nr52 & 0x0F) | (value & 0x80));
    if (value & 0x80) {
        if (!was_on) {
            a->reserved_152 = 0;
            a->frame_seq_step = 7;
            a->apu_cycles = 0;
            a->sample_phase = 0;
            a->last_left = a->last_right = 0;
        }
        audio_debug_dump_state(ctx, a, "nr52-power-on");
        return;
    }
    // The filter memories survive power off.
    a->reserved_152 = 0;
    // Clears the enable flags along with the registers, so every channel stops at once. NR52 lies
    // just past the cleared range and keeps the value stored above.
    memset(a, 0, kPowerClearBytes);
    a->frame_seq_step = 7;
    a->apu_cycles = 0;
    a->sample_phase = 0;
    a->last_left = a->last_right = 0;
    audio_debug_dump_state(ctx, a, "nr52-power-off");
}

const char* register_name(uint16_t address) {
    static const char* const kNames[0x17] = {"NR10", "NR11", "NR12", "NR13", "NR14", "WAVE", "NR21", "NR22",
                                             "NR23", "NR24", "NR30", "NR31", "NR32", "NR33", "NR34", "WAVE",
                                             "NR41", "NR42", "NR43", "NR44", "NR50", "NR51", "NR52"};
    // Unsigned, so one comparison bounds the index; an address below FF10 would wrap to a huge
    // number and miss the table.
    const unsigned index = address - 0xFF10u;
    return index < 0x17 ? kNames[index] : "WAVE";
}

// Length, envelope: the per-channel halves of the frame-sequencer clocks.
inline void clock_length(int32_t& length, uint8_t enable, uint8_t& enabled) {
    // A count already at zero is left alone, so it cannot switch off a channel again. After NR11 =
    // 0x3E the length is 2, and the second enabled clock silences the channel.
    if (enable == 1 && length > 0) {
        --length;
        if (length == 0) enabled = 0;
    }
}

inline void clock_envelope(int32_t& timer, int32_t& volume, uint8_t nrx2) {
    // Zero means no trigger has loaded the timer since the record was cleared, so the volume stays
    // put.
    if (timer <= 0) return;
    --timer;
    if (timer != 0) return;
    if ((nrx2 & 7) == 0) {
        // With period 0 the timer keeps cycling through 8 but the volume does not move.
        timer = 8;
        return;
    }
    // The period and direction come from the register as it is now, not as it was at the trigger.
    // With NR12 = 0xF3 a trigger loads volume 15 and timer 3, and the third clock lowers the
    // volume to 14.
    timer = nrx2 & 7;
    if (nrx2 & 0x08) {
        if (volume < 15) ++volume;
    } else if (volume > 0) {
        --volume;
    }
}

// Whole periods elapsed advance the position; the remainder stays.
inline void step_position(uint32_t& timer, uint32_t& pos, uint32_t cycles, uint32_t period, uint32_t wrap_mask) {
    // The period must not be zero; the callers' frequencies stop at 2047, so it is at least 2.
    // With timer 490, 40 cycles and period 500 the position moves by one and 30 cycles remain.
    timer += cycles;
    if (timer < period) return;
    // The mask is the waveform length less one, 7 or 31, so the position wraps to its start.
    pos = (pos + timer / period) & wrap_mask;
    timer %= period;
}

inline void lfsr_step(GBAudio* a) {
    const uint16_t lfsr = a->ch4_lfsr;
    // The feedback bit is the exclusive or of the two lowest bits, read before the shift discards
    // bit 0.
    const uint16_t b = (lfsr ^ (lfsr >> 1)) & 1;
    uint16_t next = static_cast<uint16_t>((lfsr >> 1) | (b << 14));
    // Bit 3 of NR43 also copies the feedback into bit 6, which shortens the sequence. From 0x7FFF
    // the feedback is 0, so the next value is 0x3FFF, or 0x3FBF in this mode.
    if (a->nr43 & 0x08) next = static_cast<uint16_t>((next & ~0x40u) | (b << 6));
    a->ch4_lfsr = next;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifecycle
// ---------------------------------------------------------------------------

GBAudio* gb_audio_create(void) {
    // All zero means powered off: until gb_audio_reset or a write of bit 7 to FF26, the other
    // register writes are ignored. The result is null when allocation fails.
    GBAudio* audio = static_cast<GBAudio*>(calloc(1, sizeof(GBAudio)));
    if (audio) audio->reserved_164 = kReserved164;
    return audio;
}

void gb_audio_destroy(GBAudio* audio) {
    if (!audio) return;  // a context without sound leaves the shared debug files alone
    audio_debug_capture_reset();
    free(audio);
}

void gb_audio_reset(GBAudio* a) {
    if (!a) return;
    audio_debug_capture_reset();
    memset(a, 0, sizeof(*a));
    a->frame_seq_step = 7;
    a->reserved_164 = kReserved164;
    // These values are stored directly rather than through gb_audio_write, so no length is loaded
    // and no trigger fires. The unit is powered but every channel is off, and FF26 reads 0xF0
    // although 0xF1 is stored.
    a->nr10 = 0x80, a->nr11 = 0xBF, a->nr12 = 0xF3, a->nr13 = 0x00, a->nr14 = 0xBF;
    a->nr21 = 0x3F, a->nr22 = 0x00, a->nr23 = 0x00, a->nr24 = 0xBF;
    a->nr30 = 0x7F, a->nr31 = 0xFF, a->nr32 = 0x9F, a->nr33 = 0x00, a->nr34 = 0xBF;
    a->nr41 = 0xFF, a->nr42 = 0x00, a->nr43 = 0x00, a->nr44 = 0xBF;
    a->nr50 = 0x77, a->nr51 = 0xF3, a->nr52 = 0xF1;
    audio_debug_dump_state(nullptr, a, "reset");
}

// ---------------------------------------------------------------------------
// CPU access
// ---------------------------------------------------------------------------

uint8_t gb_audio_read(GBContext* ctx, uint16_t address) {
    if (!ctx || !ctx->apu) return 0xFF;
    const GBAudio* a = ctx->apu;
    if (address >= 0xFF30 && address <= 0xFF3F) {
        // While channel 3 plays the CPU sees the byte under the play position.
        const unsigned index = a->ch3_enabled ? ((a->ch3_wave_pos & 31) >> 1) : (address & 0xF);
        return a->wave_ram[index];
    }
    switch (address) {
        // The bits set by these masks always read as 1, whatever was written; registers with no
        // case here read as 0xFF.
        case 0xFF10: return a->nr10 | 0x80;
        case 0xFF11: return a->nr11 | 0x3F;
        case 0xFF12: return a->nr12;
        case 0xFF14: return a->nr14 | 0xBF;
        case 0xFF16: return a->nr21 | 0x3F;
        case 0xFF17: return a->nr22;
        case 0xFF19: return a->nr24 | 0xBF;
        case 0xFF1A: return a->nr30 | 0x7F;
        case 0xFF1C: return a->nr32 | 0x9F;
        case 0xFF1E: return a->nr34 | 0xBF;
        case 0xFF21: return a->nr42;
        case 0xFF22: return a->nr43;
        case 0xFF23: return a->nr44 | 0xBF;
        case 0xFF24: return a->nr50;
        case 0xFF25: return a->nr51;
        case 0xFF26:
            // The low four bits come from the live enable flags, not from the stored byte. With
            // channels 1 and 4 playing, the result is 0xF9.
            return static_cast<uint8_t>((a->nr52 & 0x80) | 0x70 | (a->ch1_enabled ? 1 : 0) |
                                        (a->ch2_enabled ? 2 : 0) | (a->ch3_enabled ? 4 : 0) |
                                        (a->ch4_enabled ? 8 : 0));
        default: return 0xFF;
    }
}

void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx || !ctx->apu || address < 0xFF10 || address > 0xFF3F) return;
    GBAudio* a = ctx->apu;
    if (g_audio_debug_trace_on) [[unlikely]] {
        audio_debug_trace_log("[WRITE] cyc=%u addr=%04X %s <= %02X\n", ctx->cycles, address, register_name(address),
                              value);
    }
    if (address >= 0xFF30) {
        // Wave RAM takes writes while powered off, not while channel 3 plays.
        if (!a->ch3_enabled) a->wave_ram[address & 0xF] = value;
        return;
    }
    // Must come before the power test below, or a unit that is off could never be switched on.
    if (address == 0xFF26) {
        write_power(ctx, a, value);
        return;
    }
    if (!powered(a)) return;
    switch (address) {
        case 0xFF10: a->nr10 = value; break;
        case 0xFF11:
            a->nr11 = value;
            // The register holds the time already used up, so 0 gives the full 64 clocks and 0x3F
            // gives 1.
            a->ch1_length = 64 - (value & 0x3F);
            break;
        case 0xFF12:
            a->nr12 = value;
            // Silences the channel at once, but a larger value does not bring it back; that takes
            // a trigger. The running volume is not reloaded either.
            if (value <= 7) a->ch1_enabled = 0;
            break;
        case 0xFF13: a->nr13 = value; break;
        case 0xFF14:
            // Stored before the trigger, which reads the frequency's high bits from it.
            a->nr14 = value;
            a->ch1_length_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch1(a);
                audio_debug_dump_state(ctx, a, "trigger-ch1");
            }
            break;
        case 0xFF16:
            a->nr21 = value;
            a->ch2_length = 64 - (value & 0x3F);
            break;
        case 0xFF17:
            a->nr22 = value;
            if (value <= 7) a->ch2_enabled = 0;
            break;
        case 0xFF18: a->nr23 = value; break;
        case 0xFF19:
            a->nr24 = value;
            a->ch2_length_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch2(a);
                audio_debug_dump_state(ctx, a, "trigger-ch2");
            }
            break;
        case 0xFF1A:
            a->nr30 = value;
            if (!(value & 0x80)) a->ch3_enabled = 0;
            break;
        case 0xFF1B:
            a->nr31 = value;
            // Uses all eight bits, so the range is 1 to 256.
            a->ch3_length = 256 - value;
            break;
        case 0xFF1C: a->nr32 = value; break;
        case 0xFF1D: a->nr33 = value; break;
        case 0xFF1E:
            a->nr34 = value;
            a->ch3_length_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch3(a);
                audio_debug_dump_state(ctx, a, "trigger-ch3");
            }
            break;
        case 0xFF20:
            a->nr41 = value;
            a->ch4_length = 64 - (value & 0x3F);
            break;
        case 0xFF21:
            a->nr42 = value;
            if (value <= 7) a->ch4_enabled = 0;
            break;
        case 0xFF22: a->nr43 = value; break;
        case 0xFF23:
            a->nr44 = value;
            a->ch4_length_enable = (value >> 6) & 1;
            if (value & 0x80) {
                trigger_ch4(a);
                audio_debug_dump_state(ctx, a, "trigger-ch4");
            }
            break;
        case 0xFF24: a->nr50 = value; break;
        case 0xFF25: a->nr51 = value; break;
        default: break;  // FF15, FF1F, FF27-FF2F
    }
}

uint8_t gb_audio_read_pcm12(const GBAudio* a) {
    if (!a || !powered(a)) return 0;
    // Channel 1 fills the low nibble and channel 2 the high one. A channel shows its volume during
    // the high part of its duty pattern and 0 otherwise.
    const uint8_t lo = (a->ch1_enabled && apu_square1_high(a)) ? (a->ch1_volume & 0xF) : 0;
    const uint8_t hi = (a->ch2_enabled && apu_square2_high(a)) ? (a->ch2_volume & 0xF) : 0;
    return static_cast<uint8_t>(hi << 4 | lo);
}

uint8_t gb_audio_read_pcm34(const GBAudio* a) {
    if (!a || !powered(a)) return 0;
    const uint8_t lo = a->ch3_enabled ? apu_wave_sample(a) : 0;
    // The noise output is high while bit 0 of the LFSR is clear.
    const uint8_t hi = (a->ch4_enabled && !(a->ch4_lfsr & 1)) ? (a->ch4_volume & 0xF) : 0;
    return static_cast<uint8_t>(hi << 4 | lo);
}

void gb_audio_get_samples(const GBAudio* a, int16_t* left, int16_t* right) {
    if (left) *left = a ? a->last_left : 0;
    if (right) *right = a ? a->last_right : 0;
}

size_t gb_audio_state_size(void) { return sizeof(GBAudio); }

bool gb_audio_save_state(const GBAudio* audio, void* destination, size_t size) {
    if (!audio || !destination || size != sizeof(GBAudio)) return false;
    memcpy(destination, audio, size);
    return true;
}

bool gb_audio_load_state(GBAudio* audio, const void* source, size_t size) {
    // A wrong size is refused before any byte changes. The contents are not checked, which is why
    // the channel code masks its positions.
    if (!audio || !source || size != sizeof(GBAudio)) return false;
    memcpy(audio, source, size);
    return true;
}

// ---------------------------------------------------------------------------
// Channel units. A loaded record may hold any bytes, so positions are masked
// where they index a table.
// ---------------------------------------------------------------------------

bool apu_square1_high(const GBAudio* a) { return kDutyCycles[a->nr11 >> 6][a->ch1_duty_pos & 7] != 0; }

bool apu_square2_high(const GBAudio* a) { return kDutyCycles[a->nr21 >> 6][a->ch2_duty_pos & 7] != 0; }

uint8_t apu_wave_sample(const GBAudio* a) {
    const uint32_t pos = a->ch3_wave_pos & 31;
    const uint8_t byte = a->wave_ram[pos >> 1];
    const uint8_t nibble = (pos & 1) ? (byte & 0xF) : (byte >> 4);
    // The two level bits choose mute, full, half or quarter. A byte 0xB4 at an even position gives
    // nibble 11, and level 2 turns it into 5.
    switch ((a->nr32 >> 5) & 3) {
        case 0: return 0;
        case 1: return nibble;
        case 2: return nibble >> 1;
        default: return nibble >> 2;
    }
}

uint32_t apu_noise_period(uint8_t nr43) {
    // The shift reaches 15 at most, and 112 << 15 still fits in 32 bits. NR43 = 0x23 gives 48 << 2
    // = 192 cycles.
    const uint32_t period = kNoiseDivisors[nr43 & 7] << (nr43 >> 4);
    return period < 8 ? 8 : period;
}

void apu_step_channels(GBAudio* a, uint32_t cycles) {
    // A disabled channel keeps its timer and position frozen. The period is worked out afresh on
    // each call, so register writes and sweep updates act from the next step.
    if (a->ch1_enabled) {
        const uint32_t period = (2048 - frequency(a->nr13, a->nr14)) * 4;
        step_position(a->ch1_freq_timer, a->ch1_duty_pos, cycles, period, 7);
    }
    if (a->ch2_enabled) {
        const uint32_t period = (2048 - frequency(a->nr23, a->nr24)) * 4;
        step_position(a->ch2_freq_timer, a->ch2_duty_pos, cycles, period, 7);
    }
    if (a->ch3_enabled) {
        const uint32_t period = (2048 - frequency(a->nr33, a->nr34)) * 2;
        step_position(a->ch3_freq_timer, a->ch3_wave_pos, cycles, period, 31);
    }
    if (a->ch4_enabled) {
        const uint32_t period = apu_noise_period(a->nr43);
        // The timer stays below the period it was last stepped with; only a
        // loaded record holds more, and would step the LFSR for a second.
        const uint32_t timer = a->ch4_freq_timer < kLongestNoiseTimer ? a->ch4_freq_timer : kLongestNoiseTimer;
        const uint32_t total = timer + cycles;
        a->ch4_freq_timer = total % period;
        // The LFSR has to be stepped once per period, since its state cannot be skipped ahead like
        // a position. With timer 5, 20 cycles and period 8 the total is 25: three steps, and 1
        // cycle carried over.
        for (uint32_t steps = total / period; steps != 0; --steps) lfsr_step(a);
    }
}

void apu_clock_lengths(GBAudio* a) {
    // The count runs whether or not the channel is playing; only its length-enable flag matters.
    clock_length(a->ch1_length, a->ch1_length_enable, a->ch1_enabled);
    clock_length(a->ch2_length, a->ch2_length_enable, a->ch2_enabled);
    clock_length(a->ch3_length, a->ch3_length_enable, a->ch3_enabled);
    clock_length(a->ch4_length, a->ch4_length_enable, a->ch4_enabled);
}

void apu_clock_sweep(GBAudio* a) {
    if (!a->ch1_sweep_enabled || !a->ch1_enabled) return;
    // Written as a comparison first so that no stored value can overflow.
    if (a->ch1_sweep_timer > 1) {
        --a->ch1_sweep_timer;
        return;
    }
    a->ch1_sweep_timer = sweep_period(a->nr10);
    // The timer has been reloaded by now, so a zero period or shift skips the change in pitch but
    // keeps the sweep's timing going.
    if (((a->nr10 >> 4) & 7) == 0 || (a->nr10 & 7) == 0) return;
    const uint32_t next = sweep_next(a->ch1_sweep_shadow, a->nr10);
    if (next > 2047) {
        a->ch1_enabled = 0;
        return;
    }
    // The new frequency goes to the shadow and to NR13/NR14, because apu_step_channels reads only
    // the registers. At 1000 with an upward shift of 1, 1500 is stored; the check that follows
    // finds 2250 and stops the channel straight away.
    a->ch1_sweep_shadow = static_cast<uint16_t>(next);
    a->nr13 = static_cast<uint8_t>(next & 0xFF);
    // At most 2047 gets this far, so the high part fits in three bits and the upper five bits of
    // NR14 survive.
    a->nr14 = static_cast<uint8_t>((a->nr14 & 0xF8) | (next >> 8));
    // A second calculation checks the next step; its result is not kept.
    if (sweep_next(static_cast<uint16_t>(next), a->nr10) >= 2048) a->ch1_enabled = 0;
}

void apu_clock_envelopes(GBAudio* a) {
    // A channel that is off keeps its envelope timer and volume as they were. Channel 3 is absent
    // because its level comes from NR32.
    if (a->ch1_enabled) clock_envelope(a->ch1_envelope_timer, a->ch1_volume, a->nr12);
    if (a->ch2_enabled) clock_envelope(a->ch2_envelope_timer, a->ch2_volume, a->nr22);
    if (a->ch4_enabled) clock_envelope(a->ch4_envelope_timer, a->ch4_volume, a->nr42);
}
