// What the heap holds, for tests that bound the memory an input costs.
#pragma once

#include <cstddef>

// Bytes the program's allocations hold now. Under AddressSanitizer or
// ThreadSanitizer, whose allocators bypass glibc's, the sanitizer's own
// count; otherwise glibc's arenas and mapped blocks.
size_t HeapInUse();
