// Audio processing unit: interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

// The whole APU. A save state stores this record verbatim, so its layout is
// a file format: little-endian, no pointers, every offset fixed below.
struct GBAudio {
    uint8_t nr10, nr11, nr12, nr13, nr14;
    uint8_t pad0[3];
    int32_t ch1_length;
    uint8_t ch1_length_enable;
    uint8_t pad1[3];
    int32_t ch1_volume;
    int32_t ch1_envelope_timer;
    uint8_t ch1_enabled;
    uint8_t pad2[3];
    int32_t ch1_sweep_timer;
    uint16_t ch1_sweep_shadow;
    uint8_t ch1_sweep_enabled;
    uint8_t pad3;
    uint32_t ch1_freq_timer;
    uint32_t ch1_duty_pos;

    uint8_t nr21, nr22, nr23, nr24;
    uint8_t pad4[4];
    int32_t ch2_length;
    uint8_t ch2_length_enable;
    uint8_t pad5[3];
    int32_t ch2_volume;
    int32_t ch2_envelope_timer;
    uint8_t ch2_enabled;
    uint8_t pad6[3];
    uint32_t ch2_freq_timer;
    uint32_t ch2_duty_pos;

    uint8_t nr30, nr31, nr32, nr33, nr34;
    uint8_t wave_ram[16];  // two 4-bit samples per byte, high nibble first
    uint8_t pad7[3];
    int32_t ch3_length;
    uint8_t ch3_length_enable;
    uint8_t ch3_enabled;
    uint8_t pad8[2];
    uint32_t ch3_wave_pos;
    uint32_t ch3_freq_timer;

    uint8_t nr41, nr42, nr43, nr44;
    int32_t ch4_length;
    uint8_t ch4_length_enable;
    uint8_t pad9[3];
    int32_t ch4_volume;
    int32_t ch4_envelope_timer;
    uint16_t ch4_lfsr;
    uint8_t ch4_enabled;
    uint8_t pad10;
    uint32_t ch4_freq_timer;

    uint8_t nr50, nr51;
    uint8_t nr52;  // bit 7 power; bits 0-3 as last stored, never shown
    uint8_t pad11;
    uint32_t reserved_152;  // zeroed at every power change, never read
    uint32_t frame_seq_step;
    uint32_t apu_cycles;    // since the last power change, counted only
    uint32_t reserved_164;  // 95 after creation and reset, never read
    uint32_t sample_phase;  // output-sample accumulator, in 1/44,100 cycles
    int32_t hpf_left_in;
    int32_t hpf_right_in;
    int32_t hpf_left_out;  // unclamped
    int32_t hpf_right_out;
    int16_t last_left;
    int16_t last_right;
};
static_assert(sizeof(GBAudio) == 192);
static_assert(offsetof(GBAudio, nr10) == 0 && offsetof(GBAudio, nr14) == 4);
static_assert(offsetof(GBAudio, ch1_length) == 8 && offsetof(GBAudio, ch1_length_enable) == 12);
static_assert(offsetof(GBAudio, ch1_volume) == 16 && offsetof(GBAudio, ch1_envelope_timer) == 20);
static_assert(offsetof(GBAudio, ch1_enabled) == 24 && offsetof(GBAudio, ch1_sweep_timer) == 28);
static_assert(offsetof(GBAudio, ch1_sweep_shadow) == 32 && offsetof(GBAudio, ch1_sweep_enabled) == 34);
static_assert(offsetof(GBAudio, ch1_freq_timer) == 36 && offsetof(GBAudio, ch1_duty_pos) == 40);
static_assert(offsetof(GBAudio, nr21) == 44 && offsetof(GBAudio, nr24) == 47);
static_assert(offsetof(GBAudio, ch2_length) == 52 && offsetof(GBAudio, ch2_length_enable) == 56);
static_assert(offsetof(GBAudio, ch2_volume) == 60 && offsetof(GBAudio, ch2_envelope_timer) == 64);
static_assert(offsetof(GBAudio, ch2_enabled) == 68 && offsetof(GBAudio, ch2_freq_timer) == 72);
static_assert(offsetof(GBAudio, ch2_duty_pos) == 76);
static_assert(offsetof(GBAudio, nr30) == 80 && offsetof(GBAudio, nr34) == 84 && offsetof(GBAudio, wave_ram) == 85);
static_assert(offsetof(GBAudio, ch3_length) == 104 && offsetof(GBAudio, ch3_length_enable) == 108);
static_assert(offsetof(GBAudio, ch3_enabled) == 109 && offsetof(GBAudio, ch3_wave_pos) == 112);
static_assert(offsetof(GBAudio, ch3_freq_timer) == 116);
static_assert(offsetof(GBAudio, nr41) == 120 && offsetof(GBAudio, nr44) == 123);
static_assert(offsetof(GBAudio, ch4_length) == 124 && offsetof(GBAudio, ch4_length_enable) == 128);
static_assert(offsetof(GBAudio, ch4_volume) == 132 && offsetof(GBAudio, ch4_envelope_timer) == 136);
static_assert(offsetof(GBAudio, ch4_lfsr) == 140 && offsetof(GBAudio, ch4_enabled) == 142);
static_assert(offsetof(GBAudio, ch4_freq_timer) == 144);
static_assert(offsetof(GBAudio, nr50) == 148 && offsetof(GBAudio, nr51) == 149 && offsetof(GBAudio, nr52) == 150);
static_assert(offsetof(GBAudio, reserved_152) == 152 && offsetof(GBAudio, frame_seq_step) == 156);
static_assert(offsetof(GBAudio, apu_cycles) == 160 && offsetof(GBAudio, reserved_164) == 164);
static_assert(offsetof(GBAudio, sample_phase) == 168 && offsetof(GBAudio, hpf_left_in) == 172);
static_assert(offsetof(GBAudio, hpf_right_in) == 176 && offsetof(GBAudio, hpf_left_out) == 180);
static_assert(offsetof(GBAudio, hpf_right_out) == 184 && offsetof(GBAudio, last_left) == 188);
static_assert(offsetof(GBAudio, last_right) == 190);

// Lifecycle and CPU access (apu_channels.cpp).
GBAudio* gb_audio_create(void);
void gb_audio_destroy(GBAudio* audio);
void gb_audio_reset(GBAudio* audio);
uint8_t gb_audio_read(GBContext* ctx, uint16_t address);
void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value);
uint8_t gb_audio_read_pcm12(const GBAudio* audio);
uint8_t gb_audio_read_pcm34(const GBAudio* audio);
void gb_audio_get_samples(const GBAudio* audio, int16_t* left, int16_t* right);
size_t gb_audio_state_size(void);
bool gb_audio_save_state(const GBAudio* audio, void* destination, size_t size);
bool gb_audio_load_state(GBAudio* audio, const void* source, size_t size);

// Time (apu_mix.cpp). The divider start is the 16-bit divider counter at the
// first of the CPU clocks; odd is the half cycle carried in double speed.
void gb_audio_step_timed(GBContext* ctx, uint16_t divider_start, uint32_t cpu_cycles, uint8_t double_speed,
                         uint8_t odd);
void gb_audio_div_reset(GBAudio* audio, uint16_t old_divider, uint8_t double_speed);
// 0xFFFFFFFF without a record or while powered off.
uint32_t gb_audio_cycles_until_sample(const GBAudio* audio);

// Process-wide debug capture ("debug_audio.raw") and trace
// ("debug_audio_trace.log"), shared by every context.
void gb_audio_set_debug(bool on);
void gb_audio_set_debug_capture_seconds(uint32_t seconds);
void gb_audio_set_debug_trace(bool on);

// Audio statistics (audio_stats.cpp): one record for the process, measured
// in one-second windows of host time. A sample is one stereo frame.
struct GBAudioStats {
    uint32_t window_generated;
    uint32_t window_queued;
    uint32_t window_dropped;
    uint32_t buffer_fill;
    uint32_t buffer_capacity;
    uint32_t buffer_peak;
    float buffered_ms;
    uint32_t device_rate;
    uint64_t window_start_ms;  // 0 = no window yet
    float measured_rate;
    uint32_t last_generated;
    uint32_t last_queued;
    uint32_t last_dropped;
    uint32_t window_underruns;
    uint64_t total_generated;
    uint64_t total_queued;
    uint64_t total_dropped;
    uint64_t total_underruns;
    uint8_t enabled;
    uint8_t log_to_console;
};

extern GBAudioStats g_audio_stats;

void audio_stats_init(void);
void audio_stats_set_log_to_console(bool flag);
void audio_stats_tick(uint64_t now_ms);
void audio_stats_update_buffer(uint32_t fill, uint32_t capacity, uint32_t rate);
const char* audio_stats_get_summary(void);
void audio_stats_print(void);
