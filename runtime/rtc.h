// The MBC3 clock record and battery persistence helpers.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

enum : size_t { GB_RTC_RECORD_SIZE = 40 };
enum : uint32_t { GB_RTC_RECORD_VERSION = 2 };

// The 40-byte "CTRG" record, little-endian, as the host stores it.
struct GBRtcRecord {
    uint8_t bytes[GB_RTC_RECORD_SIZE];
};

// What a valid record holds, decoded.
struct GBRtcDecoded {
    uint64_t save_time;
    uint64_t sub_second;
    uint8_t s, m, h, dl, dh;
    uint8_t latched_s, latched_m, latched_h, latched_dl, latched_dh;
    uint8_t latch_state;
};

bool gb_is_timer_cartridge(const GBContext* ctx);
bool rizu_decode_rtc_persistence(const uint8_t* record, GBRtcDecoded* out, uint32_t* version);
void gb_rtc_build_record(const GBContext* ctx, uint64_t save_time, uint8_t out[GB_RTC_RECORD_SIZE]);
uint64_t gb_rtc_now(const GBContext* ctx);
bool gb_context_save_battery_snapshot(GBContext* ctx, const uint8_t* data, size_t size);
// Battery RAM and, for a timer cartridge, the clock record under the
// persistence name; true when both were stored. At exit and while playing.
bool gb_context_save_ram(GBContext* ctx);
bool gb_save_id_differs_from_legacy_title(const GBContext* ctx, const char* name);
