// Audio statistics: what the APU generated and what the host did with it,
// measured in windows of at least one second of host time.
#include <cstdio>
#include <cstring>

#include "apu/apu.h"

// Holds one process-wide record that emit_sample adds to while enabled is set and that
// audio_stats_tick closes into last_* figures. audio_stats_init sets enabled, without which the
// tick returns at once. The summary and the console line read the closed figures, except for
// underruns, which come from the window still open.
GBAudioStats g_audio_stats;

namespace {
// Each call of audio_stats_get_summary rewrites this buffer, so a caller that wants to keep the
// text must copy it.
char g_summary[512];
}

void audio_stats_init(void) {
    // Clears log_to_console too, so console logging has to be chosen after this call.
    memset(&g_audio_stats, 0, sizeof(g_audio_stats));
    g_audio_stats.enabled = 1;
}

void audio_stats_set_log_to_console(bool flag) { g_audio_stats.log_to_console = flag ? 1 : 0; }

void audio_stats_tick(uint64_t now_ms) {
    GBAudioStats& s = g_audio_stats;
    if (!s.enabled) return;
    // Zero means no window is open yet; the first tick then only sets the start time.
    if (s.window_start_ms != 0) {
        const uint64_t span = now_ms - s.window_start_ms;
        if (span < 1000) return;
        // Scaled by the real span, since ticks rarely land on exactly 1000 ms: 66150 samples in
        // 1500 ms give 44100 Hz.
        s.measured_rate = static_cast<float>(s.window_generated) * 1000.0f / static_cast<float>(span);
        s.last_generated = s.window_generated;
        s.last_queued = s.window_queued;
        s.last_dropped = s.window_dropped;
        // Has to run after the last_* copies, which it prints, and before the clearing below,
        // because underruns have no last_* copy.
        if (s.log_to_console == 1) audio_stats_print();
        s.window_generated = 0;
        s.window_queued = 0;
        s.window_dropped = 0;
        s.window_underruns = 0;
    }
    s.window_start_ms = now_ms;
}

void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t rate) {
    GBAudioStats& s = g_audio_stats;
    s.buffer_fill = fill;
    s.buffer_capacity = capacity;
    s.device_rate = rate;
    // A rate of 0 leaves the previous figure in place instead of dividing by zero. 1024 samples at
    // 44100 Hz are about 23.2 ms.
    if (rate != 0) s.buffered_ms = static_cast<float>(fill) * 1000.0f / static_cast<float>(rate);
    if (fill > s.buffer_peak) s.buffer_peak = fill;
}

const char* audio_stats_get_summary(void) {
    const GBAudioStats& s = g_audio_stats;
    const char* verdict = "OK";
    // The first match wins: drops hide underruns, and underruns hide a low buffer.
    if (s.last_dropped != 0) verdict = "DROPS!";
    else if (s.window_underruns != 0) verdict = "XRUN";
    else if (s.buffered_ms < 15.0f) verdict = "LOW BUF";
    // A percentage of the last window, 0 when nothing was generated: 441 of 44100 gives 1.00.
    const float drop_rate = s.last_generated == 0 ? 0.0f
                                                  : static_cast<float>(s.last_dropped) * 100.0f /
                                                        static_cast<float>(s.last_generated);
    snprintf(g_summary, sizeof(g_summary),
             "Audio: %.0f Hz | Buf: %.0f ms | Fill: %u/%u | %s\nDropped: %llu | Underruns: %llu | Drop Rate: %.2f%%",
             static_cast<double>(s.measured_rate), static_cast<double>(s.buffered_ms), s.buffer_fill,
             s.buffer_capacity, verdict, static_cast<unsigned long long>(s.total_dropped),
             static_cast<unsigned long long>(s.total_underruns), static_cast<double>(drop_rate));
    return g_summary;
}

void audio_stats_print(void) {
    const GBAudioStats& s = g_audio_stats;
    printf("[AUDIO] Rate: %.0f Hz (expected: 44100) | Generated: %u | Queued: %u | Dropped: %u | Buffer: %u/%u "
           "samples (%.1f ms) | Underruns: %u\n",
           static_cast<double>(s.measured_rate), s.last_generated, s.last_queued, s.last_dropped, s.buffer_fill,
           s.buffer_capacity, static_cast<double>(s.buffered_ms), s.window_underruns);
    if (s.last_dropped != 0) {
        // The added 1 keeps the divisor above zero when nothing was generated.
        const float pct = static_cast<float>(s.last_dropped) * 100.0f / static_cast<float>(s.last_generated + 1);
        printf("[AUDIO] WARNING: %.1f%% samples dropped!\n", static_cast<double>(pct));
    }
    // A lower threshold than in the summary: 12 ms shows LOW BUF there but prints no warning here.
    if (s.buffered_ms < 10.0f) printf("[AUDIO] WARNING: Low buffer (%.1f ms) - risk of underrun!\n",
                                      static_cast<double>(s.buffered_ms));
}
