// The program's own entry points.
#pragma once

#include <cstddef>
#include <cstdint>

struct GBContext;

int Quorvath_main(int argc, char** argv);
void Quorvath_init(GBContext* ctx, const uint8_t* rom, size_t size);

// Written after the option pass; nothing reads it.
extern bool rizu_visibility_estimator_enabled;
