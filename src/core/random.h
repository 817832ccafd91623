// Random numbers from the crypto library's generator, and its extra seeding.
#pragma once

#include <cstddef>

#include "core/types.h"
#include "core/uint256.h"

// Uniform in [0, nMax), 0 when nMax is 0. Draws again rather than take the
// biased tail above the largest whole multiple of nMax.
uint64 GetRand(uint64 nMax);

// A uniformly random 256-bit number (four full-range 64-bit draws).
uint256 GetRandHash();

// Fills pch with n cryptographically strong random bytes.
void GetRandBytes(unsigned char* pch, size_t n);

// Mixes the high-resolution clock into the generator's pool; then, when
// fPerfmon is set or the last time was at least 300 s ago, also a digest of
// the system's performance counters.
void RandAddSeed(bool fPerfmon = false);
