// Wiping memory that held secrets or encoded records before it is released.
#pragma once

#include <cstddef>

// Overwrites n bytes at p with zeros in a way the optimiser cannot drop.
void memory_cleanse(void* p, size_t n);
