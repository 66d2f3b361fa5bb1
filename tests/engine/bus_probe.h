// Records what the execution engine does to the machine: every bus access
// and every call of gb_tick, each with the cycle count at which it happened.
// The link wraps the engine's calls of these routines; the real ones still
// run underneath.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gb.h"

namespace probe {

enum class Kind : uint8_t { Read, Write, Tick };

struct Event {
    Kind kind;
    uint16_t address;  // reads and writes
    uint8_t value;     // byte read or written
    uint32_t n;        // tick length
    uint32_t at;       // cycles since start() when it happened
};

// Starts recording for ctx (cycle offsets from its current `cycles`).
void start(GBContext* ctx);
std::vector<Event> stop();

// "r:C123@7 w:C124@12": memory accesses only, in order.
std::string accesses(const std::vector<Event>& events);
// "7 1 3 1 0": the tick lengths in order.
std::string ticks(const std::vector<Event>& events);

}  // namespace probe
