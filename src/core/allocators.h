// An allocator that wipes its memory before giving it back, for buffers that
// may carry keys or wallet records (streams, message buffers).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/cleanse.h"

template <typename T>
struct zero_after_free_allocator {
    typedef T value_type;

    zero_after_free_allocator() noexcept = default;
    template <typename U>
    zero_after_free_allocator(const zero_after_free_allocator<U>&) noexcept {}

    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n)
    {
        memory_cleanse(p, sizeof(T) * n);
        std::allocator<T>().deallocate(p, n);
    }

    template <typename U>
    bool operator==(const zero_after_free_allocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const zero_after_free_allocator<U>&) const noexcept { return false; }
};

// Bytes and text that may hold secrets (private keys, seeds, phrases): wiped
// when their memory is released.
typedef std::vector<unsigned char, zero_after_free_allocator<unsigned char>> SecureBytes;
typedef std::basic_string<char, std::char_traits<char>, zero_after_free_allocator<char>> SecureString;
