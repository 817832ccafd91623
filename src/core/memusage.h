// Estimates of what containers hold on the heap, laid out as glibc's malloc
// lays them out (8 bytes of header, rounded up to 16, 32 at least). Budgets
// for what strangers can make the node keep count this, not the bytes they
// sent: a ten-byte output on the wire is a vector and a heap block in
// memory.
#pragma once

#include <cstddef>

// The heap taken by an allocation of n bytes (none for 0).
inline size_t HeapBytes(size_t n)
{
    if (n == 0)
        return 0;
    const size_t nChunk = ((n + 8 + 15) / 16) * 16;
    return nChunk < 32 ? 32 : nChunk;
}

// One node of a std::map or std::set holding a value of nValue bytes (its
// three links and colour come first).
inline size_t TreeNodeBytes(size_t nValue)
{
    return HeapBytes(32 + nValue);
}
