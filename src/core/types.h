// Fixed-width integer names used throughout the program.
#pragma once

#include <cstdint>

typedef int64_t int64;
typedef uint64_t uint64;
