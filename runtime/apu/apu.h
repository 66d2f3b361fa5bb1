// Audio processing unit: interface.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;
struct GBAudio;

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
void gb_audio_step_timed(GBContext* ctx, uint16_t divider_start, uint32_t cpu_cycles, uint8_t double_speed,
                         uint8_t odd);
void gb_audio_div_reset(GBAudio* audio, uint16_t old_divider, uint8_t double_speed);
uint32_t gb_audio_cycles_until_sample(const GBAudio* audio);

void audio_stats_init(void);
