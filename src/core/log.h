// The debug log: everything the node reports goes to debug.log in the data
// directory. The file is opened, appended to and closed on every call, so it
// is complete on disk at every moment; no timestamp or prefix is added.
//
// All functions are safe from any thread and under any other lock: the
// logging locks are leaves and are never held while anything else is taken.
#pragma once

#include <exception>
#include <string>

#include "core/format.h"

// Appends the formatted text to debug.log and returns its length. The path is
// fixed at the first call of the process; a file that cannot be opened drops
// the text silently.
int OutputDebugStringF(const char* pszFormat, ...) MARROWIN_PRINTF(1, 2);

// Path of debug.log (fixing it, when this is the first logging call).
std::string GetDebugLogPath();

// Whether lines of the category are wanted: "pool", "worker" and "payout"
// always, every other category ("net", "nostr") only with /debug.
bool LogAcceptsCategory(const char* pszCategory);

// Logs "[category] message" unless the same call site (category, file, line)
// printed less than three seconds ago: repeats within that window are
// counted, and the next line after it first reports
// "[category] (N similar in 3s, last: TEXT)". Trailing line breaks of the
// message are dropped. Callers test LogAcceptsCategory first.
void LogPrintDedup(const char* pszCategory, const char* pszFile, int nLine, const std::string& strMessage);

// The usual way in: formats only when the category is wanted.
#define LogPrintCategory(category, ...)                                                    \
    do {                                                                                   \
        if (LogAcceptsCategory(category))                                                  \
            LogPrintDedup((category), __FILE__, __LINE__, strprintf(__VA_ARGS__));         \
    } while (0)

// Logs "ERROR: " and the formatted text (cut to 49,999 characters) and a line
// break. Always returns false, so failures read `return error("F() : why");`.
bool error(const char* pszFormat, ...) MARROWIN_PRINTF(1, 2);

// Logs an exception caught at a thread or handler boundary: its type, its
// message, the executable's path and the thread's name. pex may be null for
// an exception of unknown type. Never rethrows.
void PrintException(const std::exception* pex, const char* pszThread);
