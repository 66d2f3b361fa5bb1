// Host audio output. The APU hands samples over on the main thread; they go
// into a single-producer, single-consumer ring that SDL's audio thread
// empties into the device. The producer publishes its position in batches,
// and the device stays paused until the ring holds the start threshold.
#include "audio.h"

#include <cstdio>
#include <cstring>

#include "apu/apu.h"
#include "host.h"

// Carries stereo samples from the emulated sound unit to an SDL device through a ring indexed in
// frames of two samples. Each sample is stored at a private write position, published in batches,
// then copied out by the callback, which advances the read position. Opening a device sets the
// buffer targets, then empties the ring. Playback begins once enough frames are published, and a
// reset makes it wait for that again. Apart from the atomics and the ring, the state here belongs
// to the main thread.
int16_t g_audio_ring[GB_AUDIO_RING_FRAMES * 2] = {};
std::atomic<uint32_t> g_audio_write_pos{0};
std::atomic<uint32_t> g_audio_read_pos{0};
// Runs ahead of g_audio_write_pos by the pending frames, which the callback cannot see yet.
uint32_t g_audio_producer_write_pos = 0;
uint32_t g_audio_pending_write_frames = 0;
bool g_audio_started = false;
uint32_t g_audio_start_threshold = 0;
uint32_t g_audio_low_watermark = 0;

SDL_AudioDeviceID g_audio_device = 0;
int g_audio_device_sample_rate = 44100;
int g_audio_device_buffer_samples = 0;
std::string g_audio_active_device_name;
std::string g_audio_target_device_name;
std::vector<std::string> g_audio_output_devices;

bool g_audio_output_enabled = true;
std::atomic<bool> g_audio_muted{false};
std::atomic<int> g_audio_volume_percent{100};
int g_audio_latency_ms = 80;

// Counts missing frames, not the callbacks that ran short.
std::atomic<uint64_t> g_audio_underruns{0};
// The part of the underrun total already passed to the statistics, so each update adds only the
// difference.
uint64_t g_audio_reported_underruns = 0;
uint64_t g_audio_samples_written = 0;
uint64_t g_audio_write_publications = 0;

namespace {

constexpr uint32_t kMaxStartThreshold = 8192;

// Unsigned subtraction followed by the mask stays right after the write position wraps: write at 3
// and read 5 frames before the end gives 8.
uint32_t ring_fill(uint32_t write, uint32_t read) { return (write - read) & GB_AUDIO_RING_MASK; }

// One contiguous piece of the ring into the device buffer.
void copy_frames(int16_t* out, const int16_t* in, uint32_t frames, bool silent, int volume) {
    const size_t samples = static_cast<size_t>(frames) * 2;
    if (silent) {
        memset(out, 0, samples * sizeof(int16_t));
    } else if (volume == 100) {
        memcpy(out, in, samples * sizeof(int16_t));
    } else {
        for (size_t i = 0; i < samples; ++i) {
            // Widened to 32 bits so that gain above 100 can be clamped instead of wrapping: 30000
            // at 150 gives 45000, stored as 32767.
            int32_t v = static_cast<int32_t>(in[i]) * volume / 100;
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            out[i] = static_cast<int16_t>(v);
        }
    }
}

}  // namespace

// Sound is produced only at normal speed; a speed below 1 counts as 100. The producer and the
// pause state both ask this function, so samples stop being queued under the same conditions that
// pause the device.
bool audio_output_should_run(void) {
    if (g_audio_device == 0 || !g_audio_output_enabled || g_benchmark_mode || g_app_suspended) return false;
    const int speed = g_speed_percent < 1 ? 100 : g_speed_percent;
    return speed == 100 && !g_fast_forward_active && !g_max_speed_mode;
}

// Sees published frames only, so it can be short by the frames still pending in the producer.
uint32_t audio_ring_fill(void) {
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    const uint32_t read = g_audio_read_pos.load(std::memory_order_acquire);
    return ring_fill(write, read);
}

void on_audio_sample(GBContext*, int16_t left, int16_t right) {
    if (!audio_output_should_run()) return;
    const uint32_t pos = g_audio_producer_write_pos;
    const uint32_t next = (pos + 1) & GB_AUDIO_RING_MASK;
    // One slot always stays free, so a full ring is never mistaken for an
    // empty one; the newest sample is the one lost.
    if (next == g_audio_read_pos.load(std::memory_order_acquire)) {
        // Publishes the partial batch so the callback can drain every frame already stored.
        publish_audio_write_batch();
        if (g_audio_stats.enabled) {
            ++g_audio_stats.window_dropped;
            ++g_audio_stats.total_dropped;
        }
        return;
    }
    g_audio_ring[pos * 2] = left;
    g_audio_ring[pos * 2 + 1] = right;
    g_audio_producer_write_pos = next;
    if (++g_audio_pending_write_frames >= GB_AUDIO_PUBLISH_FRAMES) publish_audio_write_batch();
}

void publish_audio_write_batch(void) {
    const uint32_t pending = g_audio_pending_write_frames;
    if (pending == 0) return;
    // The release store pairs with the callback's acquire load: whoever sees the new position also
    // sees the samples written before it.
    g_audio_write_pos.store(g_audio_producer_write_pos, std::memory_order_release);
    ++g_audio_write_publications;
    g_audio_samples_written += pending;
    if (g_audio_stats.enabled) {
        g_audio_stats.window_queued += pending;
        g_audio_stats.total_queued += pending;
    }
    g_audio_pending_write_frames = 0;
    // Tested after the store because the fill is computed from the published position. The device
    // is thus started by a publication, not by a single sample.
    if (!g_audio_started && audio_ring_fill() >= g_audio_start_threshold) {
        g_audio_started = true;
        refresh_audio_device_pause_state();
    }
}

// Runs on SDL's audio thread, so it shares only atomics and the ring with the producer, and leaves
// the statistics to the main thread.
void sdl_audio_callback(void*, Uint8* stream, int length) {
    if (length <= 0) return;
    // A frame is two 16-bit samples, 4 bytes.
    const uint32_t wanted = static_cast<uint32_t>(length) / 4;
    const int volume = g_audio_volume_percent.load(std::memory_order_acquire);
    // Muted sound still consumes frames, so the ring drains at the same pace and unmuting does not
    // play old samples.
    const bool silent = g_audio_muted.load(std::memory_order_acquire) || volume == 0;
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    const uint32_t read = g_audio_read_pos.load(std::memory_order_acquire);
    const uint32_t fill = ring_fill(write, read);
    const uint32_t n = fill < wanted ? fill : wanted;

    int16_t* out = reinterpret_cast<int16_t*>(stream);
    // The data may run past the end of the ring. With 10 frames left before the end and 25 to
    // copy, 10 come from here and 15 from the start.
    const uint32_t first = n < GB_AUDIO_RING_FRAMES - read ? n : GB_AUDIO_RING_FRAMES - read;
    copy_frames(out, &g_audio_ring[read * 2], first, silent, volume);
    if (n > first) copy_frames(out + first * 2, g_audio_ring, n - first, silent, volume);
    // The rest of the device buffer must be filled, or stale data would be heard: 2048 wanted with
    // 2000 in the ring gives 48 silent frames, and 48 underruns.
    if (wanted > n) {
        memset(out + static_cast<size_t>(n) * 2, 0, static_cast<size_t>(wanted - n) * 4);
        g_audio_underruns.fetch_add(wanted - n, std::memory_order_relaxed);
    }
    // Stored only after copying; an earlier store would let the producer overwrite frames still
    // being read.
    g_audio_read_pos.store((read + n) & GB_AUDIO_RING_MASK, std::memory_order_release);
}

void refresh_audio_device_pause_state(void) {
    if (g_audio_device == 0) return;
    SDL_PauseAudioDevice(g_audio_device, (audio_output_should_run() && g_audio_started) ? 0 : 1);
}

void update_audio_buffer_targets(void) {
    const uint64_t rate = g_audio_device_sample_rate > 0 ? static_cast<uint64_t>(g_audio_device_sample_rate) : 44100;
    const uint64_t buffer =
        g_audio_device_buffer_samples > 0 ? static_cast<uint64_t>(g_audio_device_buffer_samples) : 512;
    const uint64_t latency = g_audio_latency_ms > 0 ? static_cast<uint64_t>(g_audio_latency_ms) : 0;
    // Rounds up to whole frames: 44100 Hz at 80 ms gives 3528.
    const uint64_t frames = (rate * latency + 999) / 1000;
    // At least one device buffer, so the first callback is not short: at 44100 Hz with a
    // 2048-frame buffer, 10 ms asks for 441 and gets 2048. At 200 ms, 8820 is capped to 8192.
    uint64_t threshold = frames > buffer ? frames : buffer;
    if (threshold > kMaxStartThreshold) threshold = kMaxStartThreshold;
    g_audio_start_threshold = static_cast<uint32_t>(threshold);
    g_audio_low_watermark = g_audio_start_threshold / 2 > 1 ? g_audio_start_threshold / 2 : 1;
}

void update_audio_stats_from_ring(void) {
    const uint64_t underruns = g_audio_underruns.load(std::memory_order_acquire);
    if (underruns != g_audio_reported_underruns) {
        uint64_t delta = underruns - g_audio_reported_underruns;
        // The window counter is added to in 32 bits, so a larger difference is clamped instead of
        // wrapping.
        if (delta > 0xFFFFFFFFu) delta = 0xFFFFFFFFu;
        if (g_audio_stats.enabled) {
            g_audio_stats.window_underruns += static_cast<uint32_t>(delta);
            g_audio_stats.total_underruns += delta;
        }
        // Moves on even with statistics disabled, so enabling them later does not report old
        // underruns.
        g_audio_reported_underruns = underruns;
    }
    audio_stats_update_buffer(audio_ring_fill(), GB_AUDIO_RING_FRAMES,
                              static_cast<uint32_t>(g_audio_device_sample_rate));
}

void reset_audio_output_buffer(bool keep_counters) {
    // The device lock keeps the callback from seeing half-reset positions.
    const SDL_AudioDeviceID device = g_audio_device;
    if (device != 0) SDL_LockAudioDevice(device);
    g_audio_write_pos.store(0, std::memory_order_release);
    g_audio_read_pos.store(0, std::memory_order_release);
    g_audio_producer_write_pos = 0;
    g_audio_pending_write_frames = 0;
    memset(g_audio_ring, 0, sizeof g_audio_ring);
    g_audio_started = false;
    // Must come before the counters are cleared, or underruns not yet reported would be lost.
    update_audio_stats_from_ring();
    // With the started flag now false this pauses the device until the threshold is reached again.
    if (device != 0) refresh_audio_device_pause_state();
    if (!keep_counters) {
        // Cleared together with the reported total; clearing only one would make the next
        // difference wrong.
        g_audio_underruns.store(0, std::memory_order_release);
        g_audio_reported_underruns = 0;
        g_audio_samples_written = 0;
        g_audio_write_publications = 0;
    }
    if (device != 0) SDL_UnlockAudioDevice(device);
}

// Changes the device state only on success and does not close a device already open, so callers
// close the old one first.
bool open_audio_output_device(const char* name, bool keep_counters) {
    const bool default_device = name == nullptr || name[0] == '\0';
    SDL_AudioSpec desired = {};
    desired.freq = 44100;
    desired.format = AUDIO_S16LSB;
    desired.channels = 2;
    desired.samples = 2048;
    desired.callback = sdl_audio_callback;
    desired.userdata = nullptr;
    SDL_AudioSpec obtained = {};
    // The final 0 allows no format changes: SDL converts if the hardware differs, so the callback
    // can rely on 16-bit stereo. SDL opens devices paused, which leaves time to set the targets
    // and reset the ring.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(default_device ? nullptr : name, 0, &desired, &obtained, 0);
    if (id == 0) return false;
    g_audio_device = id;
    g_audio_device_sample_rate = obtained.freq;
    g_audio_device_buffer_samples = obtained.samples;
    g_audio_active_device_name = default_device ? "System Default" : name;
    update_audio_buffer_targets();
    reset_audio_output_buffer(keep_counters);
    fprintf(stderr, "[SDL] Audio initialized: %d Hz, %d channels, device '%s', buffer %d samples, target latency %u ms\n",
            obtained.freq, obtained.channels, g_audio_active_device_name.c_str(), obtained.samples,
            static_cast<unsigned>(g_audio_latency_ms));
    return true;
}

void close_audio_output_device(void) {
    // SDL stops calling back before the close returns.
    if (g_audio_device != 0) SDL_CloseAudioDevice(g_audio_device);
    g_audio_device = 0;
    g_audio_started = false;
    g_audio_start_threshold = 0;
    g_audio_low_watermark = 0;
    g_audio_device_sample_rate = 44100;
    g_audio_device_buffer_samples = 0;
    g_audio_active_device_name.clear();
}

// Tries the requested device, then the default. The requested name is kept after a fallback, so
// the next reopen tries it again.
void reopen_audio_output_device(bool keep_counters) {
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    const std::string requested = g_audio_target_device_name;
    close_audio_output_device();
    if (!requested.empty()) {
        if (open_audio_output_device(requested.c_str(), keep_counters)) return;
        fprintf(stderr, "[SDL] Failed to open requested audio device '%s': %s. Falling back to default output.\n",
                requested.c_str(), SDL_GetError());
    }
    // Without any device the samples are discarded and pacing follows the
    // clock alone.
    if (!open_audio_output_device(nullptr, keep_counters)) fprintf(stderr, "[SDL] Failed to open audio: %s\n", SDL_GetError());
}

void refresh_audio_output_devices(void) {
    g_audio_output_devices.clear();
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) return;
    // 0 asks for playback devices. SDL may return -1 when it cannot list them, and the loop then
    // does not run.
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 0);
        // Copied into a string because the name's storage belongs to SDL.
        if (name && name[0] != '\0') g_audio_output_devices.emplace_back(name);
    }
}

void clear_audio_output_devices(void) { g_audio_output_devices.clear(); }
