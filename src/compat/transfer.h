// The loop behind every "move exactly n bytes" of src/compat (sockets and
// files alike). Internal to src/compat: other code calls ReadExactly,
// WriteExactly (compat/netio.h) or CNewFile::Write (compat/platform.h).
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/types.h>

// Calls fnIo(pch, nLeft) until n bytes have moved. fnIo returns the bytes it
// moved, 0 at the end of the stream, or -1 with errno set; an interrupted
// call is repeated, anything else short of n bytes is a failure. fnBefore()
// runs ahead of every call and stops the transfer when it returns false.
template <typename Byte, typename IoFn, typename BeforeFn>
bool TransferExactly(Byte* pch, size_t n, IoFn fnIo, BeforeFn fnBefore)
{
    while (n > 0) {
        if (!fnBefore())
            return false;
        const ssize_t nDone = fnIo(pch, n);
        if (nDone < 0 && errno == EINTR)
            continue;
        if (nDone <= 0)
            return false;
        pch += nDone;
        n -= static_cast<size_t>(nDone);
    }
    return true;
}

template <typename Byte, typename IoFn>
bool TransferExactly(Byte* pch, size_t n, IoFn fnIo)
{
    return TransferExactly(pch, n, fnIo, [] { return true; });
}
