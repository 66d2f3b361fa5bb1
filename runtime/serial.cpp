// Serial port without a link partner: an internally clocked transfer ends
// after a fixed time, shifts in 0xFF and hands the sent byte to the host.
#include "core_internal.h"

namespace {

enum : uint8_t { kIoSb = 0x01, kIoSc = 0x02, kIoIf = 0x0F };

constexpr uint32_t kNormalClocks = 4096;  // 8 bits at 8192 Hz
constexpr uint32_t kFastClocks = 128;     // CGB high-speed clock

}  // namespace

void gb_serial_write_sc(GBContext* ctx, uint8_t value) {
    const bool cgb = ctx->config.model == GB_MODEL_CGB;
    // Bit 1 (clock speed) exists only on CGB hardware.
    const uint8_t sc = static_cast<uint8_t>(value | (cgb ? 0x7C : 0x7E));
    ctx->io[kIoSc] = sc;
    ctx->serial_active = 0;
    ctx->serial_fast = 0;
    ctx->serial_cycles_remaining = 0;
    if ((sc & 0x81) != 0x81 || ctx->config.serial_enabled != 1) return;
    ctx->serial_active = 1;
    ctx->serial_fast = (cgb && ctx->config.cgb_compatibility_mode == 0) ? static_cast<uint8_t>((sc >> 1) & 1) : 0;
    ctx->serial_cycles_remaining = ctx->serial_fast ? kFastClocks : kNormalClocks;
}

void gb_serial_tick(GBContext* ctx, uint32_t n) {
    if (n < ctx->serial_cycles_remaining) {
        ctx->serial_cycles_remaining -= n;
        return;
    }
    uint8_t* io = ctx->io;
    const uint8_t sent = io[kIoSb];
    ctx->serial_active = 0;
    ctx->serial_cycles_remaining = 0;
    io[kIoSc] &= 0x7F;
    io[kIoSb] = 0xFF;
    io[kIoIf] |= 0x08;
    if (ctx->callbacks.serial_byte) ctx->callbacks.serial_byte(ctx, sent);
}
