// An extension port attached the way an outside module would: a record from
// malloc, a module and extensions whose callbacks record what they are
// handed.
#pragma once

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gb.h"
#include "mods/port.h"

namespace testport {

struct Call {
    std::string who;
    std::string what;  // "input" or "deactivate"
    const GBPortHostBlock* host;
    uint32_t code;
    uint8_t value;
};

struct Harness;

struct Tag {
    Harness* harness = nullptr;
    std::string name;
    std::function<void()> after_input;  // runs inside the input callback
};

struct Harness {
    std::vector<Call> calls;
    std::vector<std::string> log;
    Tag tags[1 + GB_PORT_MAX_EXTENSIONS];  // module, then extensions

    static void on_input(void* user, GBPortHostBlock* host, const GBPortEvent* event) {
        Tag* t = static_cast<Tag*>(user);
        t->harness->calls.push_back({t->name, "input", host, event->code, event->value});
        if (t->after_input) t->after_input();
    }
    static void on_deactivate(void* user, GBPortHostBlock* host) {
        Tag* t = static_cast<Tag*>(user);
        t->harness->calls.push_back({t->name, "deactivate", host, 0, 0});
    }
    static void on_log(void* context, int level, const char* name, const char* message) {
        static_cast<Harness*>(context)->log.push_back(std::to_string(level) + " " + name + ": " + message);
    }

    GBPortDescriptor descriptor(int index, const std::string& name) {
        tags[index].harness = this;
        tags[index].name = name;
        return {tags[index].name.c_str(), &tags[index], on_deactivate, on_input};
    }

    // Hangs a port with `extensions` extensions ("ext1" ...) on the context.
    GBPort* attach(GBContext* ctx, uint32_t extensions) {
        GBPort* port = static_cast<GBPort*>(calloc(1, sizeof(GBPort)));
        port->module = descriptor(0, "module");
        port->log_context = this;
        port->log = on_log;
        for (uint32_t i = 0; i < extensions; ++i)
            port->extensions[i] = descriptor(static_cast<int>(i + 1), "ext" + std::to_string(i + 1));
        port->extension_count = extensions;
        ctx->port = port;
        return port;
    }

    std::vector<std::string> inputs() const {
        std::vector<std::string> out;
        for (const Call& c : calls)
            if (c.what == "input") out.push_back(c.who + ":" + std::to_string(c.code) + "=" + std::to_string(c.value));
        return out;
    }
};

}  // namespace testport
