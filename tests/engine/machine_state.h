// A test machine for the engine's tests, and a compact notation for CPU state:
// "A=3A B=C6 z=1 c=0 [C123]=9C PC=0207" (registers in upper case, flag bytes
// in lower case, memory in brackets, values in hexadecimal).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gb.h"
#include "rom_builder.h"

namespace enginetest {

struct ContextDeleter {
    void operator()(GBContext* c) const { gb_context_destroy(c); }
};
using ContextPtr = std::unique_ptr<GBContext, ContextDeleter>;

// A DMG machine with a 32 KiB ROM-only cartridge, reset to the post-boot state.
// Audio off: nothing here listens to it.
inline ContextPtr make_machine(size_t banks = 2, uint8_t cart_type = 0x00, uint32_t model = GB_MODEL_DMG) {
    GBConfig cfg = *Quorvath_default_config();
    cfg.model = model;
    cfg.audio_enabled = 0;
    ContextPtr ctx(gb_context_create(&cfg));
    testrom::Header h;
    h.cart_type = cart_type;
    std::vector<uint8_t> rom = testrom::make(banks, h);
    gb_context_load_rom(ctx.get(), rom.data(), rom.size());
    gb_context_reset(ctx.get(), true);
    return ctx;
}

// Puts code into the context's own ROM copy (bank 0 or the bank at 0x4000
// given by file offset).
inline void poke_rom(GBContext* ctx, uint32_t offset, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) ctx->rom[offset + i] = bytes[i];
}

// Every value the notation can name, in the order it reports them.
struct State {
    std::map<std::string, uint32_t> fields;
    std::map<uint16_t, uint8_t> memory;
};

inline const std::vector<std::string>& field_names() {
    static const std::vector<std::string> names = {
        "A", "F", "B", "C", "D", "E", "H", "L", "SP", "PC", "z", "n", "h", "c",
        "ime", "ime_pending", "halted", "stopped", "stop_mode_active", "halt_bug"};
    return names;
}

inline void field_ref(GBContext* ctx, const std::string& name, uint8_t*& b, uint16_t*& w) {
    b = nullptr;
    w = nullptr;
    if (name == "A") b = &ctx->a;
    else if (name == "F") b = &ctx->f;
    else if (name == "B") b = &ctx->b;
    else if (name == "C") b = &ctx->c;
    else if (name == "D") b = &ctx->d;
    else if (name == "E") b = &ctx->e;
    else if (name == "H") b = &ctx->h;
    else if (name == "L") b = &ctx->l;
    else if (name == "BC") w = &ctx->bc;
    else if (name == "DE") w = &ctx->de;
    else if (name == "HL") w = &ctx->hl;
    else if (name == "AF") w = &ctx->af;
    else if (name == "SP") w = &ctx->sp;
    else if (name == "PC") w = &ctx->pc;
    else if (name == "z") b = &ctx->f_z;
    else if (name == "n") b = &ctx->f_n;
    else if (name == "h") b = &ctx->f_h;
    else if (name == "c") b = &ctx->f_c;
    else if (name == "ime") b = &ctx->ime;
    else if (name == "ime_pending") b = &ctx->ime_pending;
    else if (name == "halted") b = &ctx->halted;
    else if (name == "stopped") b = &ctx->stopped;
    else if (name == "stop_mode_active") b = &ctx->stop_mode_active;
    else if (name == "halt_bug") b = &ctx->halt_bug;
}

struct Assignment {
    std::string name;  // empty for memory
    uint16_t address = 0;
    uint32_t value = 0;
};

inline std::vector<Assignment> parse(const std::string& text) {
    std::vector<Assignment> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string tok = text.substr(i, end - i);
        size_t eq = tok.find('=');
        EXPECT_NE(eq, std::string::npos) << "bad token " << tok;
        if (eq == std::string::npos) break;
        Assignment a;
        std::string key = tok.substr(0, eq);
        a.value = static_cast<uint32_t>(std::stoul(tok.substr(eq + 1), nullptr, 16));
        if (key.front() == '[') a.address = static_cast<uint16_t>(std::stoul(key.substr(1, key.size() - 2), nullptr, 16));
        else a.name = key;
        out.push_back(a);
        i = end;
    }
    return out;
}

// Applies assignments: registers directly, memory through the bus.
inline void apply(GBContext* ctx, const std::string& text) {
    for (const Assignment& a : parse(text)) {
        if (a.name.empty()) {
            gb_write8(ctx, a.address, static_cast<uint8_t>(a.value));
            continue;
        }
        uint8_t* b;
        uint16_t* w;
        field_ref(ctx, a.name, b, w);
        EXPECT_TRUE(b || w) << "unknown field " << a.name;
        if (b) *b = static_cast<uint8_t>(a.value);
        if (w) *w = static_cast<uint16_t>(a.value);
    }
}

inline State capture(GBContext* ctx, const std::vector<uint16_t>& addresses) {
    State s;
    for (const std::string& name : field_names()) {
        uint8_t* b;
        uint16_t* w;
        field_ref(ctx, name, b, w);
        s.fields[name] = b ? *b : *w;
    }
    for (uint16_t a : addresses) s.memory[a] = gb_read8(ctx, a);
    return s;
}

// The expected state: `before` with the assignments laid over it (pairs split
// into their registers).
inline State overlay(State s, const std::string& text) {
    for (const Assignment& a : parse(text)) {
        if (a.name.empty()) {
            s.memory[a.address] = static_cast<uint8_t>(a.value);
        } else if (a.name == "BC" || a.name == "DE" || a.name == "HL" || a.name == "AF") {
            s.fields[a.name.substr(0, 1)] = (a.value >> 8) & 0xFF;
            s.fields[a.name.substr(1, 1)] = a.value & 0xFF;
        } else {
            s.fields[a.name] = a.value;
        }
    }
    return s;
}

inline std::vector<uint16_t> addresses_of(const std::string& a, const std::string& b) {
    std::vector<uint16_t> out;
    for (const std::string* t : {&a, &b})
        for (const Assignment& x : parse(*t))
            if (x.name.empty()) out.push_back(x.address);
    return out;
}

// "PC=0203 (want 0201), [C123]=00 (want 9C)"; empty when equal.
inline std::string diff(const State& got, const State& want) {
    std::string out;
    char buf[64];
    for (const std::string& name : field_names()) {
        uint32_t g = got.fields.at(name), w = want.fields.at(name);
        if (g == w) continue;
        snprintf(buf, sizeof buf, "%s%s=%X (want %X)", out.empty() ? "" : ", ", name.c_str(), g, w);
        out += buf;
    }
    for (const auto& [addr, w] : want.memory) {
        auto it = got.memory.find(addr);
        uint8_t g = it == got.memory.end() ? 0 : it->second;
        if (g == w) continue;
        snprintf(buf, sizeof buf, "%s[%04X]=%02X (want %02X)", out.empty() ? "" : ", ", addr, g, w);
        out += buf;
    }
    return out;
}

}  // namespace enginetest
