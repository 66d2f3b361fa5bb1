// Host audio output, first form: the ring positions and the pause rule that
// pacing reads. No device is opened yet, so samples are discarded and pacing
// follows the clock alone.
#include "audio.h"

#include "host.h"

std::atomic<uint32_t> g_audio_write_pos{0};
std::atomic<uint32_t> g_audio_read_pos{0};
bool g_audio_started = false;
uint32_t g_audio_low_watermark = 0;
SDL_AudioDeviceID g_audio_device = 0;
bool g_audio_output_enabled = true;
std::atomic<bool> g_audio_muted{false};

void on_audio_sample(GBContext*, int16_t, int16_t) {}

bool audio_output_should_run(void) {
    if (g_audio_device == 0 || !g_audio_output_enabled || g_benchmark_mode || g_app_suspended) return false;
    const int speed = g_speed_percent < 1 ? 100 : g_speed_percent;
    return speed == 100 && !g_fast_forward_active && !g_max_speed_mode;
}

uint32_t audio_ring_fill(void) {
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    const uint32_t read = g_audio_read_pos.load(std::memory_order_acquire);
    return write >= read ? write - read : write + GB_AUDIO_RING_FRAMES - read;
}

void refresh_audio_output_devices(void) {}
void reopen_audio_output_device(bool) {}
void close_audio_output_device(void) {
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_low_watermark = 0;
}
void clear_audio_output_devices(void) {}
void refresh_audio_device_pause_state(void) {}
void reset_audio_output_buffer(bool) {}
void update_audio_stats_from_ring(void) {}
