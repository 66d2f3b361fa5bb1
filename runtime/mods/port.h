// Extension port: a module and up to 16 extensions, attached to a context
// from outside the program, that receive the host's input events and are
// told when they are deactivated. Nothing here creates or attaches a port:
// the attaching side builds the record with malloc (detaching frees it) and
// sets GBContext::port. It may allocate a larger record that begins with
// GBPort and keep its own members behind these.
#pragma once

#include <cstdint>

struct GBContext;

// Event codes 0-10. The host sends 0 (F2, toggle_port_ui), 10 (F3) and,
// while the port captures input, 5 Right, 4 Left, 2 Up, 3 Down, 6 A, 7 B,
// always with value 1.
struct GBPortEvent {
    uint32_t code;
    uint8_t value;
};

constexpr uint32_t GB_PORT_MAX_EVENT_CODE = 10;
constexpr uint32_t GB_PORT_MAX_EXTENSIONS = 16;
constexpr uint32_t GB_PORT_HOST_BLOCK_SIZE = 64;

enum GBPortResult : uint32_t {
    GB_PORT_OK = 0,
    GB_PORT_BAD_EVENT = 1,
    GB_PORT_NOT_ATTACHED = 6,
};

// What the callbacks are handed back: a region of the port record that
// belongs to the attaching side.
struct GBPortHostBlock {
    alignas(8) uint8_t bytes[GB_PORT_HOST_BLOCK_SIZE];
};

using GBPortDeactivateFn = void (*)(void* user_data, GBPortHostBlock* host);
using GBPortInputFn = void (*)(void* user_data, GBPortHostBlock* host, const GBPortEvent* event);
using GBPortLogFn = void (*)(void* log_context, int level, const char* name, const char* message);

// The module or one extension. Either callback may be absent.
struct GBPortDescriptor {
    const char* name;
    void* user_data;
    GBPortDeactivateFn deactivate;
    GBPortInputFn input;
};

struct GBPort {
    GBPortDescriptor module;
    void* log_context;
    GBPortLogFn log;
    GBPortHostBlock module_host;     // handed to the module's callbacks
    GBPortHostBlock extension_host;  // handed to every extension's callbacks
    uint64_t status[6];              // status[1] counts delivered events; the rest is the attaching side's
    uint8_t capture[8];              // capture[0] == 1 while the module captures input
    GBPortDescriptor extensions[GB_PORT_MAX_EXTENSIONS];
    uint32_t extension_count;
};

// The status block and the capture word; all zero without a port.
struct GBPortStatus {
    uint64_t status[6];
    uint8_t capture[8];
};
static_assert(sizeof(GBPortStatus) == 56);

// 6 without a context or port, 1 for an absent event or a code above 10,
// else 0 once the module and every extension have been handed the event.
uint32_t rizu_port_input(GBContext* ctx, const GBPortEvent* event);
GBPortStatus* rizu_port_snapshot(GBPortStatus* out, const GBContext* ctx);
// Deactivates the extensions (last attached first), then the module, and
// frees the record. Called by gb_context_destroy.
void rizu_port_detach(GBContext* ctx);
void deactivate_extensions(GBPort* port);
