// Audio processing unit. Until the channels land the unit is silent: it keeps
// its register bytes and never emits a sample.
#include "apu/apu.h"

#include <cstdlib>
#include <cstring>

#include "gb.h"

// Keeps the 48 bytes at FF10-FF3F exactly as the CPU wrote them and hands them back unmasked, with
// no power gate, trigger or channel behind them. Samples and PCM reads are zero, and the step and
// divider hooks do nothing, so passing time leaves the record unchanged. Save and load copy the
// whole record and insist on its exact size.
struct GBAudio {
    uint8_t regs[0x30];  // FF10-FF3F as written
    // Fills the record up to 192 bytes, the length that save and load compare against.
    uint8_t rest[192 - 0x30];
};
static_assert(sizeof(GBAudio) == 192);

GBAudio* gb_audio_create(void) {
    GBAudio* audio = static_cast<GBAudio*>(calloc(1, sizeof(GBAudio)));
    return audio;
}

void gb_audio_destroy(GBAudio* audio) { free(audio); }

void gb_audio_reset(GBAudio* audio) {
    if (audio) memset(audio, 0, sizeof(*audio));
}

uint8_t gb_audio_read(GBContext* ctx, uint16_t address) {
    if (!ctx || !ctx->apu || address < 0xFF10 || address > 0xFF3F) return 0xFF;
    return ctx->apu->regs[address - 0xFF10];
}

void gb_audio_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (!ctx || !ctx->apu || address < 0xFF10 || address > 0xFF3F) return;
    ctx->apu->regs[address - 0xFF10] = value;
}

uint8_t gb_audio_read_pcm12(const GBAudio* audio) { return audio ? 0 : 0; }
uint8_t gb_audio_read_pcm34(const GBAudio* audio) { return audio ? 0 : 0; }

void gb_audio_get_samples(const GBAudio*, int16_t* left, int16_t* right) {
    if (left) *left = 0;
    if (right) *right = 0;
}

size_t gb_audio_state_size(void) { return sizeof(GBAudio); }

bool gb_audio_save_state(const GBAudio* audio, void* destination, size_t size) {
    if (!audio || !destination || size != sizeof(GBAudio)) return false;
    memcpy(destination, audio, size);
    return true;
}

bool gb_audio_load_state(GBAudio* audio, const void* source, size_t size) {
    if (!audio || !source || size != sizeof(GBAudio)) return false;
    memcpy(audio, source, size);
    return true;
}

void gb_audio_step_timed(GBContext*, uint16_t, uint32_t, uint8_t, uint8_t) {}
void gb_audio_div_reset(GBAudio*, uint16_t, uint8_t) {}

// The largest 32-bit value, because no sample ever falls due.
uint32_t gb_audio_cycles_until_sample(const GBAudio*) { return 0xFFFFFFFFu; }

void audio_stats_init(void) {}
