/*
 * Formats messages and appends them to debug.log, with an optional layer that thins out repeats
 * from one call site. LogPrintDedup decides under cs_logDedup whether a line is printed; what it
 * prints, like the output of error and PrintException, goes through OutputDebugStringF to
 * WriteToDebugLog, which does the file work under cs_debugFile. The two locks are never nested
 * here, because the first is released before any printing.
 */
#include "core/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cxxabi.h>
#include <map>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "compat/platform.h"
#include "compat/sync.h"
#include "core/appdir.h"
#include "core/handle.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "core/types.h"

namespace {

CCriticalSection cs_debugFile(ELock::cs_debugFile);
std::string strDebugLogPath; // guarded by cs_debugFile; fixed once set

// State of one call site since its last printed line. strLast is shown only when nSuppressed is
// above zero, so its value in a fresh entry does not matter.
struct LogDedup {
    int64 nWindowStart = 0;
    int nSuppressed = 0;
    std::string strLast;
};
// A repeat within this many seconds of the window start is counted, not printed.
const int64 DEDUP_WINDOW_SECONDS = 2;
// The span the summary line names.
const int DEDUP_REPORTED_SECONDS = 3;
const size_t DEDUP_KEY_MAX = 511;

CCriticalSection cs_logDedup(ELock::cs_logDedup);
std::map<std::string, LogDedup> g_logDedup; // guarded by cs_logDedup; entries never removed

// The caller must hold cs_debugFile, since the first call fills the shared string. With no
// application directory the bare name is used, which resolves against the working directory.
const std::string& DebugLogPathLocked()
{
    if (strDebugLogPath.empty()) {
        std::string strDir = GetAppDir();
        strDebugLogPath = strDir.empty() ? "debug.log" : PathJoin(strDir, "debug.log");
    }
    return strDebugLogPath;
}

void WriteToDebugLog(const char* pch, size_t n)
{
    // Declared before the file, so it is released after the file closes and whole messages from
    // different threads cannot interleave.
    std::lock_guard<CCriticalSection> lock(cs_debugFile);
    FilePtr file(fopen(DebugLogPathLocked().c_str(), "a"));
    if (file)
        fwrite(pch, 1, n, file.get());
}

std::string ToLower(std::string str)
{
    for (char& c : str)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return str;
}

std::string TypeName(const std::type_info& type)
{
    const char* pszMangled = type.name();
    if (*pszMangled == '*')
        pszMangled++;
    int nStatus = 0;
    // __cxa_demangle returns a malloc'd buffer, hence free as the deleter. The returned string is
    // built before that buffer goes; on failure the mangled name serves instead.
    std::unique_ptr<char, decltype(&free)> pszDemangled(abi::__cxa_demangle(pszMangled, nullptr, nullptr, &nStatus), &free);
    return (nStatus == 0 && pszDemangled) ? pszDemangled.get() : pszMangled;
}

} // namespace

int OutputDebugStringF(const char* pszFormat, ...)
{
    va_list ap;
    va_start(ap, pszFormat);
    std::string str = vstrprintf(pszFormat, ap);
    va_end(ap);
    WriteToDebugLog(str.data(), str.size());
    return static_cast<int>(str.size());
}

std::string GetDebugLogPath()
{
    std::lock_guard<CCriticalSection> lock(cs_debugFile);
    return DebugLogPathLocked();
}

bool LogAcceptsCategory(const char* pszCategory)
{
    if (strcmp(pszCategory, "pool") == 0 || strcmp(pszCategory, "worker") == 0 || strcmp(pszCategory, "payout") == 0)
        return true;
    return fDebug;
}

void LogPrintDedup(const char* pszCategory, const char* pszFile, int nLine, const std::string& strMessageIn)
{
    std::string strMessage = strMessageIn;
    while (!strMessage.empty() && (strMessage.back() == '\n' || strMessage.back() == '\r'))
        strMessage.pop_back();

    std::string strKey = strprintf("%s|%s:%d", pszCategory, pszFile, nLine);
    if (strKey.size() > DEDUP_KEY_MAX)
        strKey.resize(DEDUP_KEY_MAX);
    int64 nNow = GetTime();

    int nSuppressedBefore = 0;
    std::string strLastBefore;
    {
        std::lock_guard<CCriticalSection> lock(cs_logDedup);
        auto it = g_logDedup.find(strKey);
        if (it == g_logDedup.end()) {
            g_logDedup.emplace(strKey, LogDedup{nNow, 0, ""});
        } else if (nNow - it->second.nWindowStart <= DEDUP_WINDOW_SECONDS) {
            // Times are whole seconds: after a line printed at 100, repeats at 101 and 102 end
            // here, and one at 103 opens a new window. The count surfaces only when such a later
            // call arrives.
            it->second.nSuppressed++;
            it->second.strLast = strMessage;
            return;
        } else {
            // Take the old window's count and text out before the entry is overwritten; they are
            // printed once the lock is gone.
            nSuppressedBefore = it->second.nSuppressed;
            strLastBefore = std::move(it->second.strLast);
            it->second = LogDedup{nNow, 0, strMessage};
        }
    }

    if (nSuppressedBefore > 0)
        OutputDebugStringF("[%s] (%d similar in %llds, last: %s)\n", pszCategory, nSuppressedBefore,
                           static_cast<long long>(DEDUP_REPORTED_SECONDS), strLastBefore.c_str());
    OutputDebugStringF("[%s] %s\n", pszCategory, strMessage.c_str());
}

bool error(const char* pszFormat, ...)
{
    char buffer[50000];
    va_list ap;
    va_start(ap, pszFormat);
    my_vsnprintf(buffer, sizeof(buffer), pszFormat, ap);
    va_end(ap);
    // The finished text is passed as an argument, not as the format, so percent signs in it are
    // not interpreted again.
    OutputDebugStringF("ERROR: %s\n", buffer);
    return false;
}

void PrintException(const std::exception* pex, const char* pszThread)
{
    std::string strExePath = ToLower(GetExecutablePath());
    char pszMessage[1000];
    // typeid on the dereferenced pointer gives the thrown object's dynamic type, as std::exception
    // is polymorphic.
    if (pex)
        my_snprintf(pszMessage, sizeof(pszMessage), "EXCEPTION: %s       \n%s       \n%s in %s       \n",
                    TypeName(typeid(*pex)).c_str(), pex->what(), strExePath.c_str(), pszThread);
    else
        my_snprintf(pszMessage, sizeof(pszMessage), "UNKNOWN EXCEPTION       \n%s in %s       \n",
                    strExePath.c_str(), pszThread);
    OutputDebugStringF("\n\n************************\n%s", pszMessage);
}
