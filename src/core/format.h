// printf-style formatting into strings and bounded buffers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#define MARROWIN_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The formatted text, however long.
std::string strprintf(const char* pszFormat, ...) MARROWIN_PRINTF(1, 2);
std::string vstrprintf(const char* pszFormat, va_list ap);

// Formats into buf[0..size), always terminating it. Returns the length
// written: size - 1 when the text was cut, 0 when size is 0.
int my_snprintf(char* buf, size_t size, const char* pszFormat, ...) MARROWIN_PRINTF(3, 4);
int my_vsnprintf(char* buf, size_t size, const char* pszFormat, va_list ap);
