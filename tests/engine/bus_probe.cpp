/*
 * Records the bus accesses and ticks of one machine by standing between callers and the real
 * routines. A call redirected by the linker's symbol wrapping lands in a __wrap_ function, which
 * raises the nesting depth, notes an event and passes the call on to its __real_ twin. Between
 * start() and stop() the events gather in one process-wide list, which accesses() and ticks() turn
 * into text. Only one recording exists at a time: a second start() drops the first.
 */
#include "bus_probe.h"

#include <cstdio>

namespace probe {
namespace {

GBContext* g_ctx = nullptr;
uint32_t g_start = 0;
int g_depth = 0;  // a wrapped routine calling another records only once
std::vector<Event> g_events;

// Runs while the caller's Depth is alive, so an outermost wrapper sees 1 and a nested one 2 or
// more. The offset is an unsigned difference and stays right when the cycle counter wraps.
void record(GBContext* ctx, Kind kind, uint16_t address, uint8_t value, uint32_t n) {
    if (ctx != g_ctx || g_depth != 1) return;
    g_events.push_back(Event{kind, address, value, n, ctx->cycles - g_start});
}

struct Depth {
    Depth() { ++g_depth; }
    ~Depth() { --g_depth; }
};

}  // namespace

void start(GBContext* ctx) {
    g_ctx = ctx;
    g_start = ctx->cycles;
    g_events.clear();
}

std::vector<Event> stop() {
    // Ends recording. The list is left moved-from, which start() puts right by clearing it.
    g_ctx = nullptr;
    return std::move(g_events);
}

std::string accesses(const std::vector<Event>& events) {
    std::string out;
    char buf[32];
    for (const Event& e : events) {
        if (e.kind == Kind::Tick) continue;
        snprintf(buf, sizeof buf, "%s%c:%04X@%u", out.empty() ? "" : " ", e.kind == Kind::Read ? 'r' : 'w',
                 e.address, e.at);
        out += buf;
    }
    return out;
}

std::string ticks(const std::vector<Event>& events) {
    std::string out;
    for (const Event& e : events) {
        if (e.kind != Kind::Tick) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(e.n);
    }
    return out;
}

}  // namespace probe

using probe::Kind;

extern "C" {
// The suffix is the mangled C++ name and encodes the parameter types (j, t, h, b), so a changed
// signature needs new names here; extern "C" keeps it from being mangled again.
void __real__Z7gb_tickP9GBContextj(GBContext* ctx, uint32_t n);
uint8_t __real__Z8gb_read8P9GBContextt(GBContext* ctx, uint16_t address);
void __real__Z9gb_write8P9GBContextth(GBContext* ctx, uint16_t address, uint8_t value);
uint16_t __real__Z9gb_read16P9GBContextt(GBContext* ctx, uint16_t address);
void __real__Z10gb_write16P9GBContexttt(GBContext* ctx, uint16_t address, uint16_t value);
uint8_t __real__Z15rizu_read8_implP9GBContexttb(GBContext* ctx, uint16_t address, bool trigger);
void __real__Z16rizu_write8_implP9GBContextthb(GBContext* ctx, uint16_t address, uint8_t value, bool trigger);

void __wrap__Z7gb_tickP9GBContextj(GBContext* ctx, uint32_t n) {
    probe::Depth d;
    probe::record(ctx, Kind::Tick, 0, 0, n);
    __real__Z7gb_tickP9GBContextj(ctx, n);
}

uint8_t __wrap__Z8gb_read8P9GBContextt(GBContext* ctx, uint16_t address) {
    probe::Depth d;
    // The value is known after the real read, so the offset is the cycle count on return; writes
    // and ticks are noted before the call.
    uint8_t v = __real__Z8gb_read8P9GBContextt(ctx, address);
    probe::record(ctx, Kind::Read, address, v, 0);
    return v;
}

void __wrap__Z9gb_write8P9GBContextth(GBContext* ctx, uint16_t address, uint8_t value) {
    probe::Depth d;
    probe::record(ctx, Kind::Write, address, value, 0);
    __real__Z9gb_write8P9GBContextth(ctx, address, value);
}

uint16_t __wrap__Z9gb_read16P9GBContextt(GBContext* ctx, uint16_t address) {
    probe::Depth d;
    uint16_t v = __real__Z9gb_read16P9GBContextt(ctx, address);
    probe::record(ctx, Kind::Read, address, static_cast<uint8_t>(v), 0);
    // Both halves carry the same offset, low byte first; FFFF + 1 wraps to 0000.
    probe::record(ctx, Kind::Read, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(v >> 8), 0);
    return v;
}

void __wrap__Z10gb_write16P9GBContexttt(GBContext* ctx, uint16_t address, uint16_t value) {
    probe::Depth d;
    probe::record(ctx, Kind::Write, address, static_cast<uint8_t>(value), 0);
    probe::record(ctx, Kind::Write, static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8), 0);
    __real__Z10gb_write16P9GBContexttt(ctx, address, value);
}

uint8_t __wrap__Z15rizu_read8_implP9GBContexttb(GBContext* ctx, uint16_t address, bool trigger) {
    probe::Depth d;
    uint8_t v = __real__Z15rizu_read8_implP9GBContexttb(ctx, address, trigger);
    probe::record(ctx, Kind::Read, address, v, 0);
    return v;
}

void __wrap__Z16rizu_write8_implP9GBContextthb(GBContext* ctx, uint16_t address, uint8_t value, bool trigger) {
    probe::Depth d;
    probe::record(ctx, Kind::Write, address, value, 0);
    __real__Z16rizu_write8_implP9GBContextthb(ctx, address, value, trigger);
}
}
