// Audio processing unit: time. Spans of CPU clocks are split at the divider
// edges that clock the frame sequencer, the channels advance in chunks that
// end at sample points, and every sample is mixed, filtered and handed to the
// host. Also the process-wide debug capture and trace.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "apu/apu_internal.h"
#include "gb.h"

namespace {

// Turns spans of divider counts into channel steps, frame sequencer clocks and stereo samples.
// gb_audio_step_timed walks a span from one falling edge to the next, audio_advance cuts each
// stretch at the sample points, and emit_sample mixes the four channels, filters the sums and
// passes the pair to gb_audio_callback. The fraction of a sample left over stays in the record's
// sample_phase, so sample points do not depend on how the cycles are divided among calls. Capture
// and trace share one g_debug, and switching either of them on or off resets the counters and
// closes the files of both.
constexpr uint32_t kSampleRate = 44100;
constexpr uint32_t kCyclesPerSecond = 0x400000;  // 4,194,304
// One cycle short of a whole sample beyond the point, so a chunk of
// (limit - phase) / rate cycles never passes the next sample point.
constexpr uint32_t kPhaseLimit = kCyclesPerSecond + kSampleRate - 1;
// Answer when the unit is absent or powered off: the largest uint32_t, so it loses any minimum
// taken with a real distance.
constexpr uint32_t kNoSample = 0xFFFFFFFFu;

// A frame is one left/right pair, so a full block is 4096 values or 8192 bytes.
constexpr int kCaptureBlockFrames = 2048;
constexpr int32_t kDefaultCaptureLimit = 441000;  // 10 s

inline bool powered(const GBAudio* a) { return (a->nr52 & 0x80) != 0; }

// --- Debug state, shared by every context ----------------------------------

struct DebugState {
    bool capture_on = false;
    // Counted in stereo frames, like captured, not in single 16-bit values.
    int32_t capture_limit = kDefaultCaptureLimit;
    FILE* raw = nullptr;
    FILE* trace = nullptr;
    int16_t buffer[kCaptureBlockFrames * 2] = {};
    int buffer_frames = 0;
    // Keeps its value when the file is closed at the limit; a reset sets it back to 0.
    int32_t captured = 0;
    // Advances only while the trace is on, together with window_samples, and a reset clears both.
    uint64_t total_samples = 0;
    uint32_t window_samples = 0;
    uint32_t window_nonzero = 0;
    uint32_t window_channel[4] = {};
    int32_t window_peak = 0;
    bool first_nonzero_logged = false;
};

DebugState g_debug;

void capture_sample(int16_t left, int16_t right) {
    // After the file is closed captured still equals the limit, so this test keeps the next sample
    // from reopening the file in "wb" mode, which would truncate it.
    if (g_debug.captured >= g_debug.capture_limit) return;
    if (!g_debug.raw) {
        g_debug.raw = fopen("debug_audio.raw", "wb");
        if (!g_debug.raw) return;  // tried again at the next sample
    }
    g_debug.buffer[g_debug.buffer_frames * 2] = left;
    g_debug.buffer[g_debug.buffer_frames * 2 + 1] = right;
    ++g_debug.buffer_frames;
    ++g_debug.captured;
    // The flush sets buffer_frames back to 0, which keeps the two index expressions above inside
    // the buffer for the next sample.
    if (g_debug.buffer_frames == kCaptureBlockFrames) audio_debug_capture_flush();
    if (g_debug.captured >= g_debug.capture_limit) {
        // Writes the partial last block before the close. With the default limit, 441000 = 215 *
        // 2048 + 680, so 680 frames are still waiting; when the limit is a multiple of 2048 the
        // buffer is already empty and this call does nothing.
        audio_debug_capture_flush();
        printf("[AUDIO] Debug capture complete. Wrote %d samples to debug_audio.raw\n", g_debug.captured);
        fclose(g_debug.raw);
        g_debug.raw = nullptr;
    }
}

void trace_sample(const GBContext* ctx, const GBAudio* a, const int32_t ch[4], int32_t out_left, int32_t out_right) {
    ++g_debug.total_samples;
    ++g_debug.window_samples;
    const bool nonzero = out_left != 0 || out_right != 0;
    if (nonzero) ++g_debug.window_nonzero;
    // Counts what each channel fed into the mixer, before NR51 routes it, so a channel sent to
    // neither side still counts here.
    for (int i = 0; i < 4; ++i) {
        if (ch[i] != 0) ++g_debug.window_channel[i];
    }
    const int32_t l = a->last_left, r = a->last_right;
    // The values are widened to 32 bits first, so negating -32768 gives 32768 instead of
    // overflowing.
    const int32_t peak = std::max(l < 0 ? -l : l, r < 0 ? -r : r);
    if (peak > g_debug.window_peak) g_debug.window_peak = peak;
    const uint32_t cyc = ctx ? ctx->cycles : 0;
    if (nonzero && !g_debug.first_nonzero_logged) {
        g_debug.first_nonzero_logged = true;
        // Already includes the current sample, so numbering starts at 1; sample 441 is logged at
        // 10.00 ms.
        const unsigned long long number = g_debug.total_samples;
        audio_debug_trace_log("[FIRST-NONZERO] sample=%llu time_ms=%.2f cyc=%u left=%d right=%d ch=[%d,%d,%d,%d]\n",
                              number, static_cast<double>(number) * 1000.0 / 44100.0, cyc, l, r, ch[0], ch[1],
                              ch[2], ch[3]);
        audio_debug_dump_state(ctx, a, "first-nonzero");
    }
    // Both counters start at 0 together, so the total is an exact multiple of 44100 here: 88200 is
    // logged as second 2. Only the window figures are cleared below; the total runs on.
    if (g_debug.window_samples == kSampleRate) {
        audio_debug_trace_log("[SECOND %llu] cyc=%u nonzero=%u/%u peak=%d ch1=%u ch2=%u ch3=%u ch4=%u\n",
                              static_cast<unsigned long long>(g_debug.total_samples / kSampleRate), cyc,
                              g_debug.window_nonzero, g_debug.window_samples, g_debug.window_peak,
                              g_debug.window_channel[0], g_debug.window_channel[1], g_debug.window_channel[2],
                              g_debug.window_channel[3]);
        audio_debug_dump_state(ctx, a, "second-summary");
        g_debug.window_samples = 0;
        g_debug.window_nonzero = 0;
        for (uint32_t& c : g_debug.window_channel) c = 0;
        g_debug.window_peak = 0;
    }
}

// --- Mixing -----------------------------------------------------------------

inline int32_t square_value(bool enabled, uint8_t nrx2, bool high, int32_t volume) {
    if (!enabled || nrx2 < 0x10) return 0;
    const int32_t v = volume & 0xF;  // 0-15 in any record this unit wrote
    // The wave swings around zero: volume 15 gives +15 or -15, and a silent channel gives 0, the
    // middle.
    return high ? v : -v;
}

// One-pole high-pass: keeps 255/256 of the previous output. The products are
// taken in 64 bits so that no stored value can overflow them.
inline int32_t high_pass(int32_t input, int32_t& prev_in, int32_t& prev_out) {
    // 32640 / 32768 is 255/256. The shift rounds down, so 960 becomes 956, 1 becomes 0 and -1
    // stays -1.
    const int64_t decayed = (static_cast<int64_t>(prev_out) * 32640) >> 15;
    // Only the change of the input enters, so a constant level fades out instead of staying as an
    // offset. A step from 0 to 960 gives 960 at once and 956 on the next sample.
    const int32_t out = static_cast<int32_t>(static_cast<int64_t>(input) - prev_in + decayed);
    prev_in = input;
    prev_out = out;
    return out;
}

inline int16_t clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

void emit_sample(GBContext* ctx, GBAudio* a) {
    if (g_audio_stats.enabled) {
        ++g_audio_stats.window_generated;
        ++g_audio_stats.total_generated;
    }
    int32_t ch[4];
    ch[0] = square_value(a->ch1_enabled, a->nr12, apu_square1_high(a), a->ch1_volume);
    ch[1] = square_value(a->ch2_enabled, a->nr22, apu_square2_high(a), a->ch2_volume);
    if (a->ch3_enabled && (a->nr30 & 0x80)) {
        // Shift code 0 must supply 8 here, because apu_wave_sample returns 0 for it and the
        // subtraction below would turn that into a constant -8. Samples of 0 to 15 are centred to
        // -8 to 7.
        const bool silent = ((a->nr32 >> 5) & 3) == 0;
        ch[2] = (silent ? 8 : apu_wave_sample(a)) - 8;
    } else {
        ch[2] = 0;
    }
    // The noise output is high while bit 0 of the shift register is clear.
    ch[3] = square_value(a->ch4_enabled, a->nr42, !(a->ch4_lfsr & 1), a->ch4_volume);

    int32_t left_sum = 0, right_sum = 0;
    for (int i = 0; i < 4; ++i) {
        // The low nibble of NR51 routes channels 1-4 to the right, the high nibble to the left.
        // With 0x21 channel 1 is heard on the right and channel 2 on the left.
        if (a->nr51 & (1u << i)) right_sum += ch[i];
        if (a->nr51 & (0x10u << i)) left_sum += ch[i];
    }
    // Each side has a gain of 1 to 8. At full level the sum is at most 53 in magnitude, and 53 * 8
    // * 64 = 27136 still fits 16 bits; the filter can exceed that on a large swing, which is why
    // its output is clamped below.
    const int32_t left_in = static_cast<int16_t>(left_sum) * (((a->nr50 >> 4) & 7) + 1) * 64;
    const int32_t right_in = static_cast<int16_t>(right_sum) * ((a->nr50 & 7) + 1) * 64;
    const int32_t left_out = high_pass(left_in, a->hpf_left_in, a->hpf_left_out);
    const int32_t right_out = high_pass(right_in, a->hpf_right_in, a->hpf_right_out);
    // The clamped value goes to the host only. The filter state keeps the unclamped output, so
    // clipping does not alter the decay.
    a->last_left = clamp16(left_out);
    a->last_right = clamp16(right_out);

    // last_left and last_right must be stored by now: trace_sample takes its peak and the logged
    // values from the record.
    if (g_audio_debug_trace_on) [[unlikely]] trace_sample(ctx, a, ch, left_out, right_out);
    if (g_debug.capture_on) [[unlikely]] capture_sample(a->last_left, a->last_right);
    gb_audio_callback(ctx, a->last_left, a->last_right);
}

// k divider counts: cycles at single speed, half as many in double speed
// with the odd clock carried.
inline void advance_counts(GBContext* ctx, GBAudio* a, uint32_t k, bool double_speed, uint32_t& odd) {
    if (!double_speed) {
        audio_advance(ctx, a, k);
        return;
    }
    // With odd = 1 and k = 4 the total is 5: two cycles are run and odd stays 1. The 64-bit sum
    // cannot wrap when k is near the 32-bit maximum.
    const uint64_t total = static_cast<uint64_t>(odd) + k;
    odd = static_cast<uint32_t>(total & 1);
    audio_advance(ctx, a, static_cast<uint32_t>(total >> 1));
}

}  // namespace

bool g_audio_debug_trace_on = false;

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------

void gb_audio_step_timed(GBContext* ctx, uint16_t divider_start, uint32_t cpu_cycles, uint8_t double_speed,
                         uint8_t odd_in) {
    if (!ctx || !ctx->apu || cpu_cycles == 0) return;
    GBAudio* a = ctx->apu;
    if (!powered(a)) return;  // the cycles are dropped
    const bool ds = double_speed != 0;
    // Both give 512 edges per second: 4194304 / 8192, and twice that clock over 16384.
    const uint32_t period = ds ? 0x4000 : 0x2000;  // the watched divider bit: 13 or 12
    const uint32_t mask = period - 1;
    uint32_t d = divider_start;
    uint32_t n = cpu_cycles;
    uint32_t odd = odd_in & 1;
    for (;;) {
        // For mask 0x1FFF, d = 0x1FFE gives 2, 0xFFFF gives 1, and a d on a boundary such as
        // 0x2000 gives the full 0x2000.
        uint32_t e = ((d | mask) + 1 - d) & 0xFFFF;  // counts until the bit falls
        if (e == 0) e = period;
        // An edge on the very last count (e == n) is handled below in this call. The next call
        // then starts on the boundary, a full period from the next edge, so no edge is clocked
        // twice.
        if (e > n) {
            advance_counts(ctx, a, n, ds, odd);
            return;
        }
        if (e >= 2) {
            advance_counts(ctx, a, e - 1, ds, odd);
            d = (d + e - 1) & 0xFFFF;
            n -= e - 1;
        }
        // The sequencer acts before the count on which the bit falls.
        audio_clock_frame_sequencer(a);
        // The count of the edge itself already runs with the new lengths, sweep and envelopes. At
        // least one count is left here because e <= n.
        advance_counts(ctx, a, 1, ds, odd);
        d = (d + 1) & 0xFFFF;
        if (--n == 0) return;
    }
}

void gb_audio_div_reset(GBAudio* audio, uint16_t old_divider, uint8_t double_speed) {
    if (!audio || !powered(audio)) return;
    // The same divider bits gb_audio_step_timed watches, 12 or 13. At single speed an old value of
    // 0x1ABC clocks the sequencer and 0x0ABC does not. No channel time passes here.
    const uint16_t bit = double_speed ? 0x2000 : 0x1000;
    if (old_divider & bit) audio_clock_frame_sequencer(audio);  // the bit falls as DIV clears
}

uint32_t gb_audio_cycles_until_sample(const GBAudio* audio) {
    if (!audio || !powered(audio)) return kNoSample;
    const uint32_t r = kPhaseLimit - audio->sample_phase;
    // Rounds up: from phase 0, 96 cycles are needed, since 95 * 44100 = 4189500 falls short of
    // 4194304. The result is at least 1, so a caller stepping by it always moves forward.
    return r < kSampleRate ? 1 : r / kSampleRate;
}

void audio_advance(GBContext* ctx, GBAudio* a, uint32_t cycles) {
    while (cycles != 0) {
        const uint32_t r = kPhaseLimit - a->sample_phase;
        uint32_t chunk = 1;
        // The chunk ends at the sample point or with the cycles, whichever is first, so one pass
        // emits at most one sample.
        if (r >= kSampleRate) chunk = std::min(cycles, r / kSampleRate);
        // Channels move before the sample is taken, so it shows their state at the end of the
        // chunk.
        apu_step_channels(a, chunk);
        a->apu_cycles += chunk;
        cycles -= chunk;
        a->sample_phase += chunk * kSampleRate;
        if (a->sample_phase < kCyclesPerSecond) continue;
        // Subtracting keeps the overshoot; clearing the phase would lower the rate. Samples thus
        // fall 95 or 96 cycles apart and average 44100 per second.
        a->sample_phase -= kCyclesPerSecond;
        emit_sample(ctx, a);
    }
}

void audio_clock_frame_sequencer(GBAudio* a) {
    // frame_seq_step holds the step run last, and the mask keeps any stored value within 0-7.
    const uint32_t old = a->frame_seq_step & 7;
    const uint32_t step = (old + 1) & 7;
    a->frame_seq_step = step;
    // An odd old step means the new one is even, so lengths run on 0, 2, 4 and 6 (256 Hz), the
    // sweep on 2 and 6 (128 Hz) and the envelopes on 7 (64 Hz). On 2 and 6 lengths are clocked
    // before the sweep.
    if (old & 1) apu_clock_lengths(a);
    if (step == 2 || step == 6) apu_clock_sweep(a);
    if (step == 7) apu_clock_envelopes(a);
}

// ---------------------------------------------------------------------------
// Debug capture and trace
// ---------------------------------------------------------------------------

void gb_audio_set_debug(bool on) {
    // Setting the value it already has leaves a running capture alone. A real change writes out
    // the waiting frames and starts the counts again.
    if (on != g_debug.capture_on) audio_debug_capture_reset();
    g_debug.capture_on = on;
    if (on) printf("[AUDIO] Debug audio capture enabled\n");
}

void gb_audio_set_debug_capture_seconds(uint32_t seconds) {
    // Zero selects the default length rather than an empty capture.
    if (seconds == 0) {
        g_debug.capture_limit = kDefaultCaptureLimit;
        return;
    }
    // Multiplied in 64 bits and capped: 48695 seconds gives 2147449500, while 48696 would pass the
    // int32_t maximum.
    const uint64_t samples = static_cast<uint64_t>(seconds) * kSampleRate;
    g_debug.capture_limit = samples > 2147483647u ? 2147483647 : static_cast<int32_t>(samples);
}

int32_t audio_debug_capture_limit(void) { return g_debug.capture_limit; }

void gb_audio_set_debug_trace(bool on) {
    if (on != g_audio_debug_trace_on) audio_debug_capture_reset();
    g_audio_debug_trace_on = on;
    if (on) printf("[AUDIO] Debug audio trace enabled\n");
}

void audio_debug_capture_flush(void) {
    if (!g_debug.raw || g_debug.buffer_frames == 0) return;
    static_assert(std::endian::native == std::endian::little, "the capture file is little-endian");
    fwrite(g_debug.buffer, sizeof(int16_t) * 2, static_cast<size_t>(g_debug.buffer_frames), g_debug.raw);
    g_debug.buffer_frames = 0;
}

void audio_debug_capture_reset(void) {
    // Must come before the file is closed and buffer_frames cleared, or the frames still waiting
    // would be lost. The limit and the two on/off flags are left as they are.
    audio_debug_capture_flush();
    if (g_debug.raw) fclose(g_debug.raw);
    g_debug.raw = nullptr;
    g_debug.captured = 0;
    g_debug.buffer_frames = 0;
    g_debug.total_samples = 0;
    g_debug.window_samples = 0;
    g_debug.window_nonzero = 0;
    for (uint32_t& c : g_debug.window_channel) c = 0;
    g_debug.window_peak = 0;
    g_debug.first_nonzero_logged = false;
    // The next logged line reopens the file in "w" mode, so each trace starts empty.
    if (g_debug.trace) fclose(g_debug.trace);
    g_debug.trace = nullptr;
}

void audio_debug_trace_log(const char* format, ...) {
    if (!g_audio_debug_trace_on) return;
    if (!g_debug.trace) {
        g_debug.trace = fopen("debug_audio_trace.log", "w");
        if (!g_debug.trace) return;  // this line is lost; the next one tries again
    }
    va_list args;
    va_start(args, format);
    vfprintf(g_debug.trace, format, args);
    va_end(args);
    // Flushed line by line so that the log is already out of the stdio buffer if the process stops
    // abruptly.
    fflush(g_debug.trace);
}

void audio_debug_dump_state(const GBContext* ctx, const GBAudio* a, const char* reason) {
    if (!g_audio_debug_trace_on || !a) return;
    // Joins the 11-bit frequency: lo 0x83 and hi 0x87 give 0x783, printed as 1923.
    const auto freq = [](uint8_t lo, uint8_t hi) { return static_cast<unsigned>((hi & 7) << 8 | lo); };
    audio_debug_trace_log(
        "[STATE] cyc=%u reason=%s nr50=%02X nr51=%02X nr52=%02X | ch1 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | "
        "ch2 en=%d len=%d vol=%d duty=%d freq=%u pos=%d | ch3 en=%d len=%d level=%u freq=%u pos=%d | ch4 en=%d "
        "len=%d vol=%d poly=%02X lfsr=%04X\n",
        ctx ? ctx->cycles : 0u, reason ? reason : "-", a->nr50, a->nr51, a->nr52, a->ch1_enabled, a->ch1_length,
        a->ch1_volume, a->nr11 >> 6, freq(a->nr13, a->nr14), static_cast<int>(a->ch1_duty_pos), a->ch2_enabled,
        a->ch2_length, a->ch2_volume, a->nr21 >> 6, freq(a->nr23, a->nr24), static_cast<int>(a->ch2_duty_pos),
        a->ch3_enabled, a->ch3_length, static_cast<unsigned>((a->nr32 >> 5) & 3), freq(a->nr33, a->nr34),
        static_cast<int>(a->ch3_wave_pos), a->ch4_enabled, a->ch4_length, a->ch4_volume, a->nr43, a->ch4_lfsr);
}
