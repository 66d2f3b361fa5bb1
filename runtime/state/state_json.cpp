// The JSON state snapshot: a readable dump of registers, counters, the
// cartridge clock and a few memories. Written only; nothing reads it back.
#include <cstdio>
#include <cstring>
#include <string>

#include "gb.h"
#include "os/file_replace.h"
#include "ppu/ppu.h"

namespace {

// The whole snapshot is built in memory and then replaces the file in one
// step, so a failed write keeps the previous snapshot.
struct JsonOut {
    std::string text;

    void put(const char* s, size_t length) { text.append(s, length); }
    void put(const char* s) { text.append(s); }
    void number(uint64_t v) {
        char buffer[24];
        const int n = snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(v));
        put(buffer, static_cast<size_t>(n));
    }
    void boolean(bool v) { put(v ? "true" : "false"); }
    // A text held in a fixed field: never read past the field. A byte that
    // is no character of its own in JSON (a control character, or one above
    // 0x7F, which a loaded state may hold without being UTF-8) is written
    // as an escape of that byte's value.
    void string(const char* s, size_t field) {
        put("\"");
        const size_t length = strnlen(s, field);
        for (size_t i = 0; i < length; ++i) {
            const unsigned char ch = static_cast<unsigned char>(s[i]);
            if (ch == '"' || ch == '\\') {
                const char escaped[2] = {'\\', static_cast<char>(ch)};
                put(escaped, 2);
            } else if (ch < 0x20 || ch >= 0x80) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", ch);
                put(escaped, 6);
            } else {
                put(&s[i], 1);
            }
        }
        put("\"");
    }
    void bytes(const uint8_t* data, size_t count) {
        put("[");
        for (size_t i = 0; i < count; ++i) {
            if (i) put(", ");
            number(data[i]);
        }
        put("]");
    }
    // A top-level key: two spaces, the key, a colon and a space.
    void key(const char* name) {
        put("  \"");
        put(name);
        put("\": ");
    }
    void member(const char* name, bool first) {
        if (!first) put(", ");
        put("\"");
        put(name);
        put("\": ");
    }
    void field(const char* name, uint64_t v) {
        key(name);
        number(v);
        put(",\n");
    }
};

uint8_t packed_flags(const GBContext* c) {
    return static_cast<uint8_t>((c->f_z ? 0x80 : 0) | (c->f_n ? 0x40 : 0) | (c->f_h ? 0x20 : 0) | (c->f_c ? 0x10 : 0));
}

void write_snapshot(JsonOut& o, const GBContext* c) {
    o.put("{\n");
    o.field("a", c->a);
    o.field("f", packed_flags(c));
    o.field("b", c->b);
    o.field("c", c->c);
    o.field("d", c->d);
    o.field("e", c->e);
    o.field("h", c->h);
    o.field("l", c->l);
    o.field("sp", c->sp);
    o.field("pc", c->pc);
    o.field("cycles", c->cycles);
    o.field("total_cycles", c->total_cycles);
    o.field("completed_frames", c->completed_frames);
    o.field("ly", c->ppu ? c->ppu->ly : 0);
    o.field("ppu_mode", c->ppu ? c->ppu->mode : 0);

    o.key("rtc");
    o.put("{");
    o.member("seconds", true);
    o.number(c->rtc.s);
    o.member("minutes", false);
    o.number(c->rtc.m);
    o.member("hours", false);
    o.number(c->rtc.h);
    o.member("day_low", false);
    o.number(c->rtc.dl);
    o.member("day_high", false);
    o.number(c->rtc.dh);
    o.member("cycle_remainder", false);
    o.number(c->rtc.last_time);
    o.member("active", false);
    o.boolean(c->rtc.active != 0);
    o.put("},\n");

    o.key("hram_ff80_ff90");
    o.bytes(c->hram, 17);
    o.put(",\n");
    o.key("hram_ff80_fffe");
    o.bytes(c->hram, GB_HRAM_SIZE);
    o.put(",\n");
    o.key("wram_bank_0_c000_cfff");
    o.bytes(c->wram, 0x1000);
    o.put(",\n");
    // Bank 1 itself, whichever bank D000 shows at the moment.
    o.key("wram_bank_1_d000_dfff");
    o.bytes(c->wram + 0x1000, 0x1000);
    o.put(",\n");
    o.key("eram_a000_a0ff");
    o.bytes(c->eram, c->eram ? (c->eram_size < 256 ? static_cast<size_t>(c->eram_size) : 256) : 0);
    o.put(",\n");

    const GBHostConfiguration& host = c->config.host_configuration;
    const bool present = host.present != 0;
    o.key("host_configuration");
    o.put("{");
    o.member("present", true);
    o.boolean(present);
    o.member("applied", false);
    o.boolean(host.applied != 0);
    o.member("enabled", false);
    o.boolean(host.enabled != 0);
    o.member("policy_id", false);
    o.string(c->config.policy_id, present ? sizeof c->config.policy_id : 0);
    o.member("sha256", false);
    o.string(c->config.sha256, present ? sizeof c->config.sha256 : 0);
    o.put("},\n");

    o.key("semantic_transaction");
    o.put("{\"sequence\": 0, \"outcome\": \"none\", \"dirty_ranges\": []},\n");
    o.key("dispatch_fallbacks");
    o.number(c->total_fallbacks);
    o.put("\n}\n");
}

}  // namespace

bool gb_context_write_state_json(GBContext* ctx, const char* path) {
    if (!ctx || !path || !*path) return false;
    JsonOut out;
    write_snapshot(out, ctx);
    return os_replace_file(path, ".tmp", out.text.data(), out.text.size()).status == GB_REPLACE_OK;
}
