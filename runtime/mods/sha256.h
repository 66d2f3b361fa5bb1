// SHA-256 (FIPS 180-4), for checking that a data mod was made for this ROM.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the 32-byte digest of `data`. Writes nothing without a digest
// destination, or without data for a non-zero length; 32 zero bytes when
// its working buffer cannot be had.
void rizu_sha256(const uint8_t* data, size_t length, uint8_t digest[32]);
