// Cartridge bank controllers: register writes below 0x8000 and the ROM bank
// seen at each half of the ROM area.
#include <array>

#include "core_internal.h"

namespace {

// Turns cartridge register writes into bank selections and answers which ROM bank an address sees.
// gb_mbc_write picks a handler by the family of the cartridge type; the handler stores the raw
// register values in the context and, where the ROM bank may move, refreshes ctx->rom_bank.
// gb_resolve_rom_bank derives the bank from those raw registers again on each call, except for the
// generic family, which reads ctx->rom_bank itself. Bank numbers wrap at the ROM size only there,
// as its last step.
enum MbcFamily : uint8_t { kRomOnly, kMbc1, kMbc2, kMbc3, kMbc5, kGeneric };

constexpr MbcFamily family_of(uint8_t type) {
    if (type >= 0x01 && type <= 0x03) return kMbc1;
    if (type == 0x05 || type == 0x06) return kMbc2;
    if (type >= 0x0F && type <= 0x13) return kMbc3;
    if (type >= 0x19 && type <= 0x1E) return kMbc5;
    if (type == 0x00 || type == 0x08 || type == 0x09) return kRomOnly;
    return kGeneric;
}

// Looked up on every ROM access, so precomputed.
constexpr std::array<MbcFamily, 256> kFamilies = [] {
    std::array<MbcFamily, 256> t{};
    for (unsigned i = 0; i < t.size(); ++i) t[i] = family_of(static_cast<uint8_t>(i));
    return t;
}();

// Rumble carts drive the motor with bit 3 of the RAM bank register.
constexpr bool is_mbc5_rumble(uint8_t type) { return type >= 0x1C && type <= 0x1E; }

// Bank numbers are nearly always in range; avoid the division then.
inline uint64_t reduce(uint64_t bank, uint64_t count) { return bank < count ? bank : bank % count; }

// Only the low four bits count, so 0x1A enables as 0x0A does, and other values disable.
inline bool ram_enable_value(uint8_t value) { return (value & 0x0F) == 0x0A; }

// Caches the bank seen at 4000-7FFF, so it must run after the registers have been changed.
inline void resolve(GBContext* ctx) { ctx->rom_bank = gb_resolve_rom_bank(ctx, 0x4000); }

void mbc1_write(GBContext* ctx, uint16_t address, uint8_t value) {
    // Shifting by 13 gives one case for each 8 KiB register area.
    switch (address >> 13) {
        case 0: ctx->ram_enabled = ram_enable_value(value); break;
        case 1: ctx->rom_bank_low = value & 0x1F; break;
        case 2:
            ctx->rom_bank_upper = value & 3;
            // The two upper bits reach the RAM bank only in mode 1; in mode 0 they are just
            // remembered.
            if (ctx->mbc_mode == 1) ctx->ram_bank = ctx->rom_bank_upper;
            break;
        default:
            ctx->mbc_mode = value & 1;
            // The upper bits survive a change to mode 0, so returning to mode 1 selects the same
            // RAM bank again.
            ctx->ram_bank = ctx->mbc_mode ? ctx->rom_bank_upper : 0;
            break;
    }
    resolve(ctx);
}

void mbc2_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address >= 0x4000) return;
    // Address bit 8 picks between the two registers across all of 0000-3FFF.
    if (address & 0x0100) {
        ctx->rom_bank_low = value & 0x0F;
        resolve(ctx);
    } else {
        ctx->ram_enabled = ram_enable_value(value);
    }
}

void mbc3_write(GBContext* ctx, uint16_t address, uint8_t value) {
    switch (address >> 13) {
        case 0: ctx->ram_enabled = ram_enable_value(value); break;
        case 1:
            ctx->rom_bank_low = value & 0x7F;
            resolve(ctx);
            break;
        case 2:
            // Values outside both ranges leave the earlier RAM or clock selection in place.
            if (value <= 0x03) {
                ctx->rtc_mode = 0;
                ctx->ram_bank = value;
            } else if (value >= 0x08 && value <= 0x0C) {
                ctx->rtc_mode = 1;
                ctx->rtc_reg = value;
            }
            break;
        default: gb_rtc_latch_write(ctx, value); break;
    }
}

void mbc5_write(GBContext* ctx, uint16_t address, uint8_t value) {
    // Needs 4 KiB steps, since the ROM bank register is split at 0x3000 into its low eight bits
    // and bit 8.
    switch (address >> 12) {
        case 0: case 1: ctx->ram_enabled = ram_enable_value(value); break;
        case 2:
            ctx->rom_bank_low = value;
            resolve(ctx);
            break;
        case 3:
            ctx->rom_bank_upper = value & 1;
            resolve(ctx);
            break;
        case 4: case 5:
            // Writing 0x0B selects bank 3 on a rumble cartridge and bank 11 on the others.
            ctx->ram_bank = value & (is_mbc5_rumble(ctx->mbc_type) ? 0x07 : 0x0F);
            break;
        default: break;
    }
}

void simple_write(GBContext* ctx, uint16_t address, uint8_t value) {
    if (address < 0x2000 || address >= 0x4000) return;
    ctx->rom_bank_low = value & 0x1F;
    ctx->rom_bank = ctx->rom_bank_low < 2 ? 1 : ctx->rom_bank_low;
}

}  // namespace

uint16_t gb_resolve_rom_bank(const GBContext* ctx, uint16_t address) {
    if (!ctx || address >= 0x8000) return 0;
    const uint64_t count = ctx->rom_size / 0x4000;
    // A ROM smaller than one 16 KiB bank ends here, which also keeps reduce from dividing by zero.
    if (count == 0) return 0;
    const bool high = address >= 0x4000;
    uint64_t bank;
    switch (kFamilies[ctx->mbc_type]) {
        case kMbc1: {
            // With upper 2 and low 0x12, an ordinary cartridge gives 64 + 18 = bank 82 and a
            // multicart 32 + 2 = bank 34.
            const unsigned upper = (ctx->rom_bank_upper & 3u) << (ctx->mbc1_multicart ? 4 : 5);
            if (!high) {
                bank = ctx->mbc_mode == 1 ? upper : 0;
            } else {
                // The zero test sees five bits even on a multicart, where
                // only four reach the ROM.
                unsigned low = ctx->rom_bank_low & 0x1Fu;
                // On a multicart, low 0x10 passes the zero test and then masks to 0, so the bank
                // is upper alone.
                if (low == 0)
                    low = 1;
                else if (ctx->mbc1_multicart)
                    low &= 0x0F;
                bank = low | upper;
            }
            break;
        }
        case kMbc2: {
            const unsigned low = ctx->rom_bank_low & 0x0Fu;
            bank = high ? (low ? low : 1) : 0;
            break;
        }
        case kMbc3: {
            const unsigned low = ctx->rom_bank_low & 0x7Fu;
            bank = high ? (low ? low : 1) : 0;
            break;
        }
        // Zero is not raised to 1 here, so bank 0 can appear in both halves.
        case kMbc5: bank = high ? ((ctx->rom_bank_upper & 1u) << 8 | ctx->rom_bank_low) : 0; break;
        case kRomOnly: bank = (high && count >= 2) ? 1 : 0; break;
        default: bank = high ? ctx->rom_bank : 0; break;
    }
    // Wrapping comes after the zero tests, so a nonzero register value can still end at bank 0.
    return static_cast<uint16_t>(reduce(bank, count));
}

bool gb_resolve_rom_offset(const GBContext* ctx, uint16_t address, uint64_t* offset) {
    if (!ctx || address >= 0x8000) return false;
    // Address 0x4123 in bank 5 gives 0x14000 + 0x123 = 0x14123.
    const uint64_t at = static_cast<uint64_t>(gb_resolve_rom_bank(ctx, address)) * 0x4000 + (address & 0x3FFF);
    // Matters for a ROM under 16 KiB, where bank 0 reaches past the end of the data.
    if (at >= ctx->rom_size) return false;
    if (offset) *offset = at;
    return true;
}

void gb_mbc_write(GBContext* ctx, uint16_t address, uint8_t value) {
    switch (kFamilies[ctx->mbc_type]) {
        case kMbc1: mbc1_write(ctx, address, value); break;
        case kMbc2: mbc2_write(ctx, address, value); break;
        case kMbc3: mbc3_write(ctx, address, value); break;
        case kMbc5: mbc5_write(ctx, address, value); break;
        default: simple_write(ctx, address, value); break;
    }
    // Follows the register change, because the interpreter's window onto the ROM may now show the
    // wrong bank.
    rizu_code_window_drop();
}
