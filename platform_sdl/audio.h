// Host audio output: the sample ring between the main thread and SDL's
// audio thread, the device and its pause rule.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>

struct GBContext;

enum : uint32_t { GB_AUDIO_RING_FRAMES = 16384 };

extern std::atomic<uint32_t> g_audio_write_pos;
extern std::atomic<uint32_t> g_audio_read_pos;
extern bool g_audio_started;
extern uint32_t g_audio_low_watermark;
extern SDL_AudioDeviceID g_audio_device;
extern bool g_audio_output_enabled;
extern std::atomic<bool> g_audio_muted;

void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
bool audio_output_should_run(void);
uint32_t audio_ring_fill(void);
void refresh_audio_output_devices(void);
void reopen_audio_output_device(bool keep_counters);
void close_audio_output_device(void);
void clear_audio_output_devices(void);
void refresh_audio_device_pause_state(void);
void reset_audio_output_buffer(bool keep_counters);
void update_audio_stats_from_ring(void);
