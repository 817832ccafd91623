// What the heap holds, for tests that bound the memory an input costs.
#pragma once

#include <cstddef>

// Bytes the program's allocations hold now. Under AddressSanitizer or
// ThreadSanitizer, whose allocators bypass glibc's, the sanitizer's own
// count of the bytes asked for; otherwise glibc's arenas and mapped blocks,
// chunk headers and rounding included.
size_t HeapInUse();

// Whether HeapInUse counts glibc's heap, which the node's memory estimates
// model.
constexpr bool HeapIsGlibcs()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return false;
#else
    return true;
#endif
}
