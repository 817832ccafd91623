// Random numbers from the crypto library's generator, and its extra seeding.
#pragma once

#include <cstddef>

#include "core/types.h"

// Uniform in [0, nMax), 0 when nMax is 0. Draws again rather than take the
// biased tail above the largest whole multiple of nMax.
uint64 GetRand(uint64 nMax);

// Fills pch with n cryptographically strong random bytes.
void GetRandBytes(unsigned char* pch, size_t n);

// Mixes the high-resolution clock into the generator's pool; then, when
// fPerfmon is set or the last time was at least 300 s ago, also a digest of
// the system's performance counters.
void RandAddSeed(bool fPerfmon = false);
