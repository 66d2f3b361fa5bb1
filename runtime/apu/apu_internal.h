// Audio processing unit: what the channel and the timing halves share.
#pragma once

#include <cstdint>

#include "apu/apu.h"

// Channel units (apu_channels.cpp).
void apu_step_channels(GBAudio* audio, uint32_t cycles);
void apu_clock_lengths(GBAudio* audio);
void apu_clock_sweep(GBAudio* audio);
void apu_clock_envelopes(GBAudio* audio);
bool apu_square1_high(const GBAudio* audio);
bool apu_square2_high(const GBAudio* audio);
// The wave sample after the NR32 shift (0 for shift code 0).
uint8_t apu_wave_sample(const GBAudio* audio);
uint32_t apu_noise_period(uint8_t nr43);

// Timing and output (apu_mix.cpp).
void audio_advance(GBContext* ctx, GBAudio* audio, uint32_t cycles);
void audio_clock_frame_sequencer(GBAudio* audio);

// Debug capture and trace (apu_mix.cpp).
extern bool g_audio_debug_trace_on;
int32_t audio_debug_capture_limit(void);
void audio_debug_capture_reset(void);
void audio_debug_capture_flush(void);
[[gnu::format(printf, 1, 2)]] void audio_debug_trace_log(const char* format, ...);
void audio_debug_dump_state(const GBContext* ctx, const GBAudio* audio, const char* reason);
