// Differential mode: two machines prepared alike without a host, the
// generated code on the first and the interpreter on the second, handed to
// the differential tester.
#pragma once

#include <cstddef>
#include <cstdint>

#include "options.h"

struct GBConfig;

// Creates and prepares both contexts from the configuration record and the
// ROM bytes (kept by the caller), runs the comparison and destroys the
// contexts. Gives the exit status: 0 when both sides matched.
int run_differential_mode(const LauncherOptions& options, const GBConfig& config, const uint8_t* rom,
                          size_t rom_size, uint64_t step_limit);
