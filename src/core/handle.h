// Owners for handles of C libraries, so that every handle is released
// exactly once, on every path, by the library's own free function:
//     using EcKeyPtr = std::unique_ptr<EC_KEY, FreeWith<EC_KEY_free>>;
#pragma once

#include <cstdio>
#include <memory>

template <auto Free>
struct FreeWith {
    template <typename T>
    void operator()(T* p) const noexcept
    {
        Free(p);
    }
};

// A C stream, closed when its owner goes.
using FilePtr = std::unique_ptr<FILE, FreeWith<fclose>>;
