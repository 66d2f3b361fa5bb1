// Frame pacing: waits until the paced guest cycles are due at the chosen
// speed. The deadline is kept in counter ticks with an exact remainder, so
// rounding never accumulates.
#include "host.h"

#include "apu/apu.h"
#include "audio.h"

namespace {

uint64_t sdl_counter() { return SDL_GetPerformanceCounter(); }
uint64_t sdl_frequency() { return SDL_GetPerformanceFrequency(); }
void sdl_delay(uint32_t ms) { SDL_Delay(ms); }

constexpr uint32_t kFrameCycles = 70224;
constexpr uint64_t kGuestCyclesPerSecond = 4194304;

double counter_ms(uint64_t counter, uint64_t frequency) {
    return frequency ? static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency) : 0.0;
}

// Running ahead refills a low ring only while the machine still makes
// sound: with its sound unit switched off the ring stays empty, and skipping
// every wait would run the game unpaced.
bool audio_running_low() {
    const uint32_t write = g_audio_write_pos.load(std::memory_order_acquire);
    const bool fed = write != g_pacing_seen_write_pos;
    g_pacing_seen_write_pos = write;
    return fed && audio_output_should_run() && g_audio_started && audio_ring_fill() < g_audio_low_watermark;
}

}  // namespace

const GBPacingClock kSdlPacingClock = {sdl_counter, sdl_frequency, sdl_delay};
GBPacingClock g_pacing_clock = kSdlPacingClock;
uint64_t g_pacing_next_frame_time = 0;
uint64_t g_pacing_frame_remainder = 0;
uint32_t g_pacing_seen_write_pos = 0;
double g_timing_vsync_total = 0.0;
uint32_t g_timing_frame_count = 0;

uint64_t pacing_divisor(void) {
    if (g_max_speed_mode) return 500 * kGuestCyclesPerSecond;
    int speed = g_speed_percent < 1 ? 100 : g_speed_percent;
    if (g_fast_forward_active && speed < 250) speed = 250;
    return static_cast<uint64_t>(speed) << 22;
}

uint64_t pacing_frame_ticks(uint32_t cycles, uint64_t frequency, uint64_t divisor, uint64_t* remainder) {
    // 128 bits: cycles x frequency x 100 passes 64 bits with a 1 GHz counter.
    const unsigned __int128 n =
        static_cast<unsigned __int128>(cycles) * frequency * 100u + static_cast<unsigned __int128>(*remainder);
    const unsigned __int128 t = n / divisor;
    *remainder = static_cast<uint64_t>(n % divisor);
    if (t == 0) return 1;
    return t > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(t);
}

uint32_t pacing_sleep_ms(uint32_t remaining_us) {
    if (remaining_us > 4000) return remaining_us / 1000 - 2;
    if (remaining_us > 1500) return 1;
    return 0;
}

void gb_platform_vsync(uint32_t cycles) {
    if (cycles == 0) cycles = kFrameCycles;
    if (g_benchmark_mode || g_app_suspended) {
        g_last_timing.paced_cycles = cycles;
        g_last_timing.vsync_wait_ms = 0.0;
        return;
    }
    const GBPacingClock& clk = g_pacing_clock;
    const uint64_t freq = clk.frequency();
    uint64_t now = clk.counter();
    const uint64_t divisor = pacing_divisor();
    const uint64_t wait_start = clk.counter();
    const uint64_t wait_start_freq = clk.frequency();

    const uint64_t ticks = pacing_frame_ticks(cycles, freq, divisor, &g_pacing_frame_remainder);
    const uint64_t base = g_pacing_next_frame_time ? g_pacing_next_frame_time : now;
    g_pacing_next_frame_time = base + ticks;

    if (freq != 0 && !audio_running_low()) {
        bool waited = false;
        while (now < g_pacing_next_frame_time) {
            waited = true;
            const unsigned __int128 us =
                static_cast<unsigned __int128>(g_pacing_next_frame_time - now) * 1000000u / freq;
            const uint32_t remaining = us > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(us);
            const uint32_t sleep = pacing_sleep_ms(remaining);
            if (sleep == 0) {
                while (clk.counter() < g_pacing_next_frame_time) {
                }
                break;
            }
            clk.delay_ms(sleep);
            now = clk.counter();
        }
        if (waited) now = clk.counter();
    }

    // A stall of more than three periods is dropped, not caught up.
    if (ticks <= (UINT64_MAX - g_pacing_next_frame_time) / 3 && now > g_pacing_next_frame_time + 3 * ticks) {
        g_pacing_next_frame_time = now;
        g_pacing_frame_remainder = 0;
    }

    update_audio_stats_from_ring();
    audio_stats_tick(SDL_GetTicks64());

    g_last_timing.paced_cycles = cycles;
    const uint64_t end = clk.counter();
    const uint64_t end_freq = clk.frequency();
    g_last_timing.vsync_wait_ms = counter_ms(end, end_freq) - counter_ms(wait_start, wait_start_freq);
    g_timing_vsync_total += g_last_timing.vsync_wait_ms;
    g_timing_frame_count += 1;
}

void gb_platform_get_timing_info(GBPlatformTimingInfo* out) {
    if (out) *out = g_last_timing;
}
