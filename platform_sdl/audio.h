// Host audio output: the sample ring between the main thread and SDL's
// audio thread, the device and its pause rule.
//
// One producer (the main thread: samples, publication, emptying, every
// setting) and one consumer (SDL's audio thread). Only the ring, the two
// published positions, mute, volume and the underrun counter are shared.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct GBContext;

enum : uint32_t {
    GB_AUDIO_RING_FRAMES = 16384,
    GB_AUDIO_RING_MASK = GB_AUDIO_RING_FRAMES - 1,
    GB_AUDIO_PUBLISH_FRAMES = 32,  // the producer publishes this many at a time
};

// Interleaved left, right: the layout of the device's buffer.
extern int16_t g_audio_ring[GB_AUDIO_RING_FRAMES * 2];
extern std::atomic<uint32_t> g_audio_write_pos;
extern std::atomic<uint32_t> g_audio_read_pos;
extern uint32_t g_audio_producer_write_pos;
extern uint32_t g_audio_pending_write_frames;
extern bool g_audio_started;
extern uint32_t g_audio_start_threshold;
extern uint32_t g_audio_low_watermark;

extern SDL_AudioDeviceID g_audio_device;
extern int g_audio_device_sample_rate;     // 44100 while closed
extern int g_audio_device_buffer_samples;  // 0 while closed
extern std::string g_audio_active_device_name;
extern std::string g_audio_target_device_name;  // empty = default device
extern std::vector<std::string> g_audio_output_devices;

// Settings (kept in the preferences file by its own unit).
extern bool g_audio_output_enabled;
extern std::atomic<bool> g_audio_muted;
extern std::atomic<int> g_audio_volume_percent;  // 0..200
extern int g_audio_latency_ms;

extern std::atomic<uint64_t> g_audio_underruns;
extern uint64_t g_audio_reported_underruns;
extern uint64_t g_audio_samples_written;
extern uint64_t g_audio_write_publications;

// Producer, main thread.
void on_audio_sample(GBContext* ctx, int16_t left, int16_t right);
void publish_audio_write_batch(void);
// Consumer, SDL's audio thread.
void sdl_audio_callback(void* userdata, Uint8* stream, int length);

bool open_audio_output_device(const char* name, bool keep_counters);
void close_audio_output_device(void);
void reopen_audio_output_device(bool keep_counters);
void refresh_audio_output_devices(void);
void clear_audio_output_devices(void);

bool audio_output_should_run(void);
void refresh_audio_device_pause_state(void);
// Start threshold and low watermark from the device's rate and buffer and
// the latency setting; used by the device open and the latency control.
void update_audio_buffer_targets(void);
// Frames published and not yet played.
uint32_t audio_ring_fill(void);
void reset_audio_output_buffer(bool keep_counters);
void update_audio_stats_from_ring(void);
