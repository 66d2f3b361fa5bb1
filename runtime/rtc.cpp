// MBC3 real-time clock and battery persistence through the host callbacks.
#include "rtc.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "core_internal.h"

namespace {

// Keeps the cartridge clock running on guest cycles, serves the guest's register accesses, and
// moves battery RAM and the clock to and from the host. Ticks gather in rtc.last_time and each
// full second steps the live registers; the guest reads latched copies, which a write of 0 and
// then 1 refreshes. Loading decodes a saved record into that state and, if the clock was running,
// adds the host time passed since the save. Saving stamps a new record with the current time.
// Throughout, rtc.active has to stay the opposite of the halt bit, bit 6 of dh.
constexpr uint64_t kCyclesPerSecond = 0x400000;
constexpr size_t kMinHeaderImage = 330;

// Byte i takes bits 8i to 8i+7, so the record is little-endian whatever the host's own byte order.
void put_u32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get_u32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
uint64_t get_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

bool has_header(const GBContext* ctx) { return ctx->rom && ctx->rom_size >= kMinHeaderImage; }

// A unit that does not roll over returns at once. At 23:59:59 on day 255 the carry runs through
// all of them: the time becomes 00:00:00, next is 256, dl is 0 and bit 0 of dh is 1.
void add_one_second(GBRtcState& r) {
    if (++r.s < 60) return;
    r.s = 0;
    if (++r.m < 60) return;
    r.m = 0;
    if (++r.h < 24) return;
    r.h = 0;
    const unsigned day = ((r.dh & 1u) << 8) | r.dl;
    if (day == 511) {
        // The day counter wraps to 0 and sets the carry; the halt bit stays.
        r.dl = 0;
        r.dh = static_cast<uint8_t>((r.dh & 0x7E) | 0x80);
    } else {
        const unsigned next = day + 1;
        r.dl = static_cast<uint8_t>(next & 0xFF);
        // next is at most 511 here, so next >> 8 is 0 or 1, and the mask keeps the halt and carry
        // bits.
        r.dh = static_cast<uint8_t>((r.dh & 0xFE) | (next >> 8));
    }
}

}  // namespace

// The size test makes index 0x147, the cartridge type byte, readable. 0x0F and 0x10 are the MBC3
// types with a timer.
bool gb_is_timer_cartridge(const GBContext* ctx) {
    return ctx && ctx->rom && ctx->rom_size >= 0x148 && (ctx->rom[0x147] == 0x0F || ctx->rom[0x147] == 0x10);
}

// A failed time() gives -1, turned into 0 here; gb_context_try_load_rtc takes 0 as an unknown time
// and skips its catch-up.
uint64_t gb_rtc_now(const GBContext* ctx) {
    if (ctx->config.rtc_unix_time_override == 1) return ctx->config.rtc_unix_time;
    const time_t t = time(nullptr);
    return t < 0 ? 0 : static_cast<uint64_t>(t);
}

// What is left below a full second stays in last_time for the next call: a count of 0x3FFFFF plus
// 2 units steps the clock once and leaves 1. A halted clock returns before adding, which freezes
// the sub-second count too.
void gb_rtc_tick(GBContext* ctx, uint32_t units) {
    if (!ctx->rtc.active || !gb_is_timer_cartridge(ctx)) return;
    ctx->rtc.last_time += units;
    while (ctx->rtc.last_time >= kCyclesPerSecond) {
        ctx->rtc.last_time -= kCyclesPerSecond;
        add_one_second(ctx->rtc);
    }
}

// Latched copies give a guest that reads several registers one consistent moment, even if the
// clock ticks between the reads.
uint8_t gb_rtc_read_register(GBContext* ctx) {
    switch (ctx->rtc_reg) {
        case 0x08: return ctx->rtc.latched_s;
        case 0x09: return ctx->rtc.latched_m;
        case 0x0A: return ctx->rtc.latched_h;
        case 0x0B: return ctx->rtc.latched_dl;
        case 0x0C: return ctx->rtc.latched_dh;
        default: return 0xFF;
    }
}

// Writes go to the live registers, not the latched ones. The remainder keeps the time in the range
// add_one_second counts in: 75 seconds is stored as 15.
void gb_rtc_write_register(GBContext* ctx, uint8_t v) {
    switch (ctx->rtc_reg) {
        case 0x08: ctx->rtc.s = v % 60; break;
        case 0x09: ctx->rtc.m = v % 60; break;
        case 0x0A: ctx->rtc.h = v % 24; break;
        case 0x0B: ctx->rtc.dl = v; break;
        case 0x0C:
            ctx->rtc.dh = v;
            ctx->rtc.active = (v & 0x40) ? 0 : 1;
            break;
        default: break;
    }
}

void gb_rtc_latch_write(GBContext* ctx, uint8_t v) {
    GBRtcState& r = ctx->rtc;
    if (r.latch_state == 0 && v == 0) {
        r.latch_state = 1;
        return;
    }
    // The state is cleared before the value is looked at, so an armed latch lasts for one further
    // write. A 1 without a 0 before it copies nothing.
    const bool armed = r.latch_state == 1;
    r.latch_state = 0;
    if (v == 1 && armed) {
        r.latched_s = r.s;
        r.latched_m = r.m;
        r.latched_h = r.h;
        r.latched_dl = r.dl;
        r.latched_dh = r.dh;
    }
}

// Carries by division, so a long absence costs no more than a short one. With s = 50 and n = 75, t
// is 125: s becomes 5 and 2 minutes move up.
void gb_rtc_advance_seconds(GBContext* ctx, uint64_t n) {
    if (n == 0) return;
    GBRtcState& r = ctx->rtc;
    uint64_t t = r.s + n;
    r.s = static_cast<uint8_t>(t % 60);
    t = r.m + t / 60;
    r.m = static_cast<uint8_t>(t % 60);
    t = r.h + t / 60;
    r.h = static_cast<uint8_t>(t % 24);
    const uint64_t day = ((static_cast<uint64_t>(r.dh & 1) << 8) | r.dl) + t / 24;
    // The carry bit is sticky: a day count past 511 sets it, and one already set is kept. Day 510
    // plus 3 gives 513, stored as day 1 with the carry.
    const bool carry = day >= 512 || (r.dh & 0x80);
    r.dl = static_cast<uint8_t>(day & 0xFF);
    r.dh = static_cast<uint8_t>(((day >> 8) & 1) | (r.dh & 0x40) | (carry ? 0x80 : 0));
    r.active = (r.dh & 0x40) ? 0 : 1;
    r.latched_s = r.s;
    r.latched_m = r.m;
    r.latched_h = r.h;
    r.latched_dl = r.dl;
    r.latched_dh = r.dh;
}

// Magic and version are checked before anything is written, so a refusal leaves both outputs
// untouched; either may be null. Versions 1 and 2 are read with the same layout.
bool rizu_decode_rtc_persistence(const uint8_t* rec, GBRtcDecoded* out, uint32_t* version) {
    if (!rec || memcmp(rec, "CTRG", 4) != 0) return false;
    const uint32_t v = get_u32(rec + 4);
    if (v != 1 && v != 2) return false;
    if (out) {
        out->save_time = get_u64(rec + 8);
        out->sub_second = get_u64(rec + 16);
        out->s = rec[24];
        out->m = rec[25];
        out->h = rec[26];
        out->dl = rec[27];
        out->dh = rec[28];
        out->latched_s = rec[29];
        out->latched_m = rec[30];
        out->latched_h = rec[31];
        out->latched_dl = rec[32];
        out->latched_dh = rec[33];
        out->latch_state = rec[34];
    }
    if (version) *version = v;
    return true;
}

void gb_rtc_build_record(const GBContext* ctx, uint64_t save_time, uint8_t out[GB_RTC_RECORD_SIZE]) {
    memset(out, 0, GB_RTC_RECORD_SIZE);
    memcpy(out, "CTRG", 4);
    put_u32(out + 4, GB_RTC_RECORD_VERSION);
    put_u64(out + 8, save_time);
    put_u64(out + 16, ctx->rtc.last_time);
    const GBRtcState& r = ctx->rtc;
    // The order must match offsets 24 to 34 in rizu_decode_rtc_persistence. The bytes after them
    // stay zero.
    const uint8_t regs[11] = {r.s,         r.m,         r.h,          r.dl,         r.dh,         r.latched_s,
                              r.latched_m, r.latched_h, r.latched_dl, r.latched_dh, r.latch_state};
    memcpy(out + 24, regs, sizeof regs);
}

bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* name) {
    char title[17];
    gb_context_get_rom_title(ctx, title);
    return !name || strcmp(name, title) != 0;
}

void gb_context_try_load_battery_ram(GBContext* ctx) {
    if (!ctx || !has_header(ctx) || !ctx->eram || !ctx->callbacks.load_battery_ram) return;
    if (!gb_mbc_has_battery(ctx->rom[0x147])) return;
    char name[64];
    gb_context_get_save_id(ctx, name);
    if (ctx->callbacks.load_battery_ram(ctx, name, ctx->eram, ctx->eram_size)) {
        printf("[RIZU] Loaded battery RAM for '%s'\n", name);
        return;
    }
    // The second try is skipped when both names are equal, since it would only repeat the request
    // that just failed.
    if (ctx->save_id[0] && gb_save_id_differs_from_legacy_title(ctx, ctx->save_id)) {
        char title[17];
        gb_context_get_rom_title(ctx, title);
        if (ctx->callbacks.load_battery_ram(ctx, title, ctx->eram, ctx->eram_size))
            printf("[RIZU] Loaded battery RAM for '%s' via legacy title fallback\n", title);
    }
}

void gb_context_try_load_rtc(GBContext* ctx) {
    if (!ctx || !has_header(ctx) || !ctx->callbacks.load_rtc_data || !gb_is_timer_cartridge(ctx)) return;
    if (ctx->config.ignore_rtc_persistence == 1) {
        printf("[RIZU] RTC persistence load explicitly ignored\n");
        return;
    }
    char name[64];
    gb_context_get_save_id(ctx, name);
    char title[17];
    gb_context_get_rom_title(ctx, title);
    uint8_t rec[GB_RTC_RECORD_SIZE] = {};
    bool via_title = false;
    const char* loaded_as = name;
    if (!ctx->callbacks.load_rtc_data(ctx, name, rec, sizeof rec)) {
        if (!(ctx->save_id[0] && gb_save_id_differs_from_legacy_title(ctx, ctx->save_id))) return;
        memset(rec, 0, sizeof rec);
        if (!ctx->callbacks.load_rtc_data(ctx, title, rec, sizeof rec)) return;
        via_title = true;
        loaded_as = title;
    }
    GBRtcDecoded d{};
    uint32_t version = 0;
    if (!rizu_decode_rtc_persistence(rec, &d, &version)) {
        ctx->persistence_rejected = 1;
        fprintf(stderr,
                "[RIZU] Rejected RTC data for '%s': unsupported magic or version; automatic persistence "
                "overwrite suppressed\n",
                loaded_as);
        return;
    }
    GBRtcState& r = ctx->rtc;
    r.s = d.s;
    r.m = d.m;
    r.h = d.h;
    r.dl = d.dl;
    r.dh = d.dh;
    r.latched_s = d.latched_s;
    r.latched_m = d.latched_m;
    r.latched_h = d.latched_h;
    r.latched_dl = d.latched_dl;
    r.latched_dh = d.latched_dh;
    r.latch_state = d.latch_state;
    r.active = (r.dh & 0x40) ? 0 : 1;
    // The mask is kCyclesPerSecond - 1, so the count always starts below a full second.
    r.last_time = d.sub_second & 0x3FFFFF;
    const uint64_t now = gb_rtc_now(ctx);
    // A host clock that was set back adds nothing, and the test also keeps the unsigned
    // subtraction from wrapping.
    if (d.save_time != 0 && r.active && now != 0 && now > d.save_time) gb_rtc_advance_seconds(ctx, now - d.save_time);
    if (via_title)
        printf("[RIZU] Loaded RTC data for '%s' via legacy title fallback\n", title);
    else
        printf("[RIZU] Loaded RTC data for '%s' (serialization v%u)\n", name, version);
}

bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size) {
    if (!ctx || !ctx->eram || size != ctx->eram_size || !data || !ctx->callbacks.save_battery_ram) return false;
    char name[64];
    gb_context_get_save_id(ctx, name);
    const bool ok = ctx->callbacks.save_battery_ram(ctx, name, data, size);
    if (ok)
        printf("[RIZU] Saved battery RAM for '%s'\n", name);
    else
        printf("[RIZU] Failed to save battery RAM for '%s'\n", name);
    return ok;
}

bool gb_context_save_ram(GBContext* ctx) {
    if (!ctx || !ctx->eram) return false;
    const bool battery = gb_context_save_battery_snapshot(ctx, ctx->eram, ctx->eram_size);
    // Stays true for cartridges without a timer, so their result rests on battery RAM alone. A
    // failed battery save does not stop the clock from being saved.
    bool clock = true;
    if (gb_is_timer_cartridge(ctx)) {
        clock = false;
        if (has_header(ctx) && ctx->callbacks.save_rtc_data) {
            char name[64];
            gb_context_get_save_id(ctx, name);
            uint8_t rec[GB_RTC_RECORD_SIZE];
            gb_rtc_build_record(ctx, gb_rtc_now(ctx), rec);
            clock = ctx->callbacks.save_rtc_data(ctx, name, rec, sizeof rec);
            if (clock)
                printf("[RIZU] Saved RTC data for '%s' (serialization v%u)\n", name, GB_RTC_RECORD_VERSION);
            else
                printf("[RIZU] Failed to save RTC data for '%s'\n", name);
        }
    }
    return battery && clock;
}
