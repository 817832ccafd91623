/*
 * Builds on vsnprintf returning the full text length even when it cuts the output: the string
 * functions size a second pass from it, the buffer functions clamp it to what was stored.
 */
#include "core/format.h"

#include <cstdio>
#include <vector>

std::string vstrprintf(const char* pszFormat, va_list ap)
{
    char buffer[1024];
    va_list apCopy;
    // The first pass uses up its list, so it gets a copy and ap stays fresh for the second.
    va_copy(apCopy, ap);
    int n = vsnprintf(buffer, sizeof(buffer), pszFormat, apCopy);
    va_end(apCopy);
    if (n < 0)
        return "";
    // 1023 characters still fit beside the terminator; 1024 need the heap buffer.
    if (static_cast<size_t>(n) < sizeof(buffer))
        return std::string(buffer, n);
    std::vector<char> vBuf(static_cast<size_t>(n) + 1);
    vsnprintf(vBuf.data(), vBuf.size(), pszFormat, ap);
    return std::string(vBuf.data(), n);
}

std::string strprintf(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::string str = vstrprintf(pszFormat, ap);
    va_end(ap);
    return str;
}

int my_vsnprintf(char* buf, size_t size, const char* pszFormat, va_list ap)
{
    if (size == 0)
        return 0;
    int n = vsnprintf(buf, size, pszFormat, ap);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    // With size 8, a 10-character text stores and returns 7.
    if (static_cast<size_t>(n) >= size)
        return static_cast<int>(size - 1);
    return n;
}

int my_snprintf(char* buf, size_t size, const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    int n = my_vsnprintf(buf, size, pszFormat, ap);
    va_end(ap);
    return n;
}
