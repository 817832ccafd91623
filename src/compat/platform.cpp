/*
 * Provides threads, files, paths, signals and process limits on top of POSIX and Linux calls,
 * reporting most failures through return values. Safe replacement of a file runs through CNewFile:
 * WriteFileAtomically creates, writes, commits and closes a temporary file, renames it, then
 * commits the directory. The path helpers build on PathJoin, and IsInsideDirectory also on
 * AbsolutePath. The one piece of changing global state is the stop flag pointer, which
 * InstallStopHandler sets and the signal handler reads.
 */
#include "compat/platform.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <climits>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "compat/transfer.h"

const char PATH_SEPARATOR = '/';

void Sleep(int64_t nMilliseconds)
{
    if (nMilliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
}

bool StartDetachedThread(std::function<void()> fn)
{
    // The catch covers only the failure to start a thread. An exception that leaves fn is raised
    // on the new thread and ends the process.
    try {
        std::thread(std::move(fn)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

unsigned int GetHardwareThreadCount()
{
    return std::thread::hardware_concurrency();
}

std::string GetTempDirectory()
{
    const char* pszTmp = GetEnvironmentValue("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps strDir non-empty for the back() call
    // below.
    std::string strDir = (pszTmp && *pszTmp) ? pszTmp : "/tmp";
    if (strDir.back() != PATH_SEPARATOR)
        strDir += PATH_SEPARATOR;
    return strDir;
}

unsigned long GetCurrentProcessId()
{
    return static_cast<unsigned long>(getpid());
}

std::string GetExecutablePath()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return "";
    // readlink() writes no terminating zero, so the returned length decides where the path ends.
    return std::string(buf, static_cast<size_t>(n));
}

// The pointer refers to the environment itself: do not free it, and copy the value if the
// environment may change.
const char* GetEnvironmentValue(const char* pszName)
{
    return std::getenv(pszName);
}

// XDG_DATA_HOME wins when it is set and not empty; otherwise a HOME of /home/u gives
// /home/u/.local/share.
std::string GetUserDataRoot()
{
    const char* pszXdg = GetEnvironmentValue("XDG_DATA_HOME");
    if (pszXdg && *pszXdg)
        return pszXdg;
    const char* pszHome = GetEnvironmentValue("HOME");
    if (pszHome && *pszHome)
        return PathJoin(pszHome, ".local/share");
    return "";
}

bool MakeDirectory(const std::string& strPath)
{
    return mkdir(strPath.c_str(), 0700) == 0;
}

bool MakeDirectories(const std::string& strPath)
{
    // Starting at 1 skips a leading separator, which would give an empty first part. "/a/b" tries
    // "/a", then "/a/b".
    for (size_t nPos = 1; nPos <= strPath.size(); ++nPos) {
        if (nPos == strPath.size() || strPath[nPos] == PATH_SEPARATOR) {
            std::string strPart = strPath.substr(0, nPos);
            if (mkdir(strPart.c_str(), 0700) != 0 && errno != EEXIST)
                return false;
        }
    }
    // EEXIST above also lets a plain file pass, so the final path is checked to be a directory. An
    // empty path skips the loop and fails here.
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileCommit(FILE* file)
{
    // The library's buffer has to reach the system first, as fdatasync() covers only what the
    // system already holds.
    if (fflush(file) != 0)
        return false;
    return fdatasync(fileno(file)) == 0;
}

bool DirectoryCommit(const std::string& strPath)
{
    int fd = open(strPath.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    bool fOk = fsync(fd) == 0;
    close(fd);
    return fOk;
}

bool WriteFileAtomically(const std::string& strPath, const std::string& strContent, bool fOwnerOnly)
{
    // Being in the same directory keeps the rename within one file system, and the process id
    // keeps two processes apart: process 1234 writes "a/b" through "a/b.new1234".
    const std::string strTemp = strPath + ".new" + std::to_string(getpid());
    // Clears a leftover from an earlier process with the same id, which would make Create fail.
    unlink(strTemp.c_str());
    CNewFile file;
    if (!file.Create(strTemp, fOwnerOnly))
        return false;
    // Committing has to come before the rename, or a crash could leave the final name on a file
    // whose content never reached the disk.
    bool fOk = file.Write(strContent.data(), strContent.size()) && file.Commit();
    // Close stands first so that it runs even when the write failed.
    fOk = file.Close() && fOk;
    if (!fOk || rename(strTemp.c_str(), strPath.c_str()) != 0) {
        unlink(strTemp.c_str());
        return false;
    }
    const size_t nSlash = strPath.find_last_of(PATH_SEPARATOR);
    // The new file is already in place, so the result is not checked. For "a/b" this commits "a/",
    // and for a bare name the working directory.
    DirectoryCommit(nSlash == std::string::npos ? "." : strPath.substr(0, nSlash + 1));
    return true;
}

bool ReadFileUpTo(const std::string& strPath, size_t nMax, std::string& strOut, bool& fMissing)
{
    fMissing = false;
    FILE* file = fopen(strPath.c_str(), "rb");
    if (!file) {
        fMissing = errno == ENOENT;
        return false;
    }
    // In pieces, so the memory taken follows the file, not the bound.
    static const size_t READ_PIECE = 1 << 16;
    strOut.clear();
    while (strOut.size() <= nMax) {
        const size_t nOld = strOut.size();
        // Room for one byte beyond nMax is what reveals a file that is too long. With nMax 100000
        // the pieces are 65536 and 34465 bytes, and reaching 100001 means failure.
        strOut.resize(nOld + std::min(READ_PIECE, nMax + 1 - nOld));
        const size_t nRead = fread(&strOut[nOld], 1, strOut.size() - nOld, file);
        strOut.resize(nOld + nRead);
        if (nRead == 0)
            break;
    }
    // fread() returns 0 both at the end of the file and on an error; only ferror() tells them
    // apart.
    const bool fError = ferror(file) != 0;
    fclose(file);
    return !fError && strOut.size() <= nMax;
}

bool MoveAsideNoReplace(const std::string& strPath, const std::string& strSuffix, std::string& strMovedTo)
{
    // A hard link fails where a rename would replace; the old name goes
    // only once the new one holds the file.
    static const int MAX_TRIES = 1000;
    for (int n = 1; n <= MAX_TRIES; n++) {
        // With the suffix ".bak" the names tried for "a" are "a.bak", "a.bak-2" and so on up to
        // "a.bak-1000".
        const std::string strTo = strPath + strSuffix + (n == 1 ? "" : "-" + std::to_string(n));
        if (link(strPath.c_str(), strTo.c_str()) != 0) {
            // Only a taken name is worth another try; other errors, such as a missing strPath, end
            // the search at once.
            if (errno == EEXIST)
                continue;
            return false;
        }
        if (unlink(strPath.c_str()) != 0) {
            // Takes the new link away again, so the file keeps just its old name.
            unlink(strTo.c_str());
            return false;
        }
        strMovedTo = strTo;
        return true;
    }
    errno = EEXIST;
    return false;
}

CNewFile::~CNewFile()
{
    // The result is lost here; a caller that needs to know about a failed close calls Close
    // itself.
    Close();
}

bool CNewFile::Create(const std::string& strPath, bool fOwnerOnly)
{
    Close();
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fOwnerOnly ? 0600 : 0644);
    fNameTaken = fd < 0 && errno == EEXIST;
    return fd >= 0;
}

bool CNewFile::OpenForAppend(const std::string& strPath, bool fOwnerOnly)
{
    Close();
    fNameTaken = false;
    // O_APPEND puts each write at the current end of the file, even if another process has
    // extended it. The mode applies only when the file is created; an existing one keeps its
    // permissions.
    fd = open(strPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, fOwnerOnly ? 0600 : 0644);
    return fd >= 0;
}

bool CNewFile::Write(const void* pv, size_t n)
{
    const int fdFile = fd;
    return fdFile >= 0 && TransferExactly(static_cast<const unsigned char*>(pv), n,
                                          [fdFile](const unsigned char* pch, size_t k) { return write(fdFile, pch, k); });
}

bool CNewFile::Commit()
{
    return fd >= 0 && fsync(fd) == 0;
}

bool CNewFile::Close()
{
    if (fd < 0)
        return true;
    const int fdClosed = fd;
    // Cleared before closing, so that a failed close is not repeated: Linux releases the number
    // anyway, and another thread may already have it for a different file.
    fd = -1;
    return close(fdClosed) == 0;
}

// Adds a separator only where one is missing, and returns strName alone for an empty strDir, so
// that it does not turn into a path from the root.
std::string PathJoin(const std::string& strDir, const std::string& strName)
{
    if (strDir.empty())
        return strName;
    if (strDir.back() == PATH_SEPARATOR)
        return strDir + strName;
    return strDir + PATH_SEPARATOR + strName;
}

size_t ReadPerformanceData(unsigned char* pch, size_t n)
{
    static const char* const PERFORMANCE_SOURCES[] = {
        "/proc/stat", "/proc/interrupts", "/proc/meminfo", "/proc/diskstats", "/proc/self/stat", "/proc/self/status",
    };
    size_t nUsed = 0;
    for (const char* pszPath : PERFORMANCE_SOURCES) {
        FILE* file = fopen(pszPath, "rb");
        if (!file)
            continue;
        // Sources are appended in list order. Once pch is full the remaining size is 0 and later
        // files add nothing; one that cannot be opened is skipped.
        nUsed += fread(pch + nUsed, 1, n - nUsed, file);
        fclose(file);
    }
    return nUsed;
}

namespace {
std::atomic<bool>* g_pfStop = nullptr;

// Runs in signal context: only the lock-free store is allowed here.
extern "C" void HandleStopSignal(int)
{
    if (g_pfStop)
        g_pfStop->store(true);
}
} // namespace

void InstallStopHandler(std::atomic<bool>* pfStop)
{
    static_assert(std::atomic<bool>::is_always_lock_free, "signal handler needs a lock-free flag");
    // Set before the handlers are installed, so the first signal already finds the flag.
    g_pfStop = pfStop;
    // The zeroed flags leave out SA_RESTART, so a blocking call interrupted by the signal can
    // return with EINTR and its thread can look at the flag.
    struct sigaction sa = {};
    sa.sa_handler = HandleStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void SetThreadPriorityLowest()
{
    // Linux applies this to the single thread whose id is given; the process id would address the
    // main thread instead. 19 is the weakest priority.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 19);
}

void SetThreadPriorityNormal()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 0);
}

void SetThreadPriorityBelowNormal()
{
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);
}

long RaiseOpenFileLimit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return -1;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
        // Read back instead of checking setrlimit(), so the result is the limit in force whether
        // or not the raise succeeded.
        getrlimit(RLIMIT_NOFILE, &rl);
    }
    // -1 stands for "no limit" here as well as for a limit that could not be read above.
    return rl.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(rl.rlim_cur);
}

CFileLock::~CFileLock()
{
    // Closing the descriptor is what releases the lock.
    if (fd >= 0)
        close(fd);
}

bool CFileLock::TryLock(const std::string& strPath)
{
    // One object holds one lock: once it has it, further calls succeed without looking at strPath.
    if (fd >= 0)
        return true;
    // The lock belongs to the open file, so a started program that inherited the descriptor would
    // keep it held; O_CLOEXEC prevents that.
    int fdNew = open(strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fdNew < 0)
        return false;
    if (flock(fdNew, LOCK_EX | LOCK_NB) != 0) {
        close(fdNew);
        return false;
    }
    fd = fdNew;
    return true;
}

bool GetCurrentDir(std::string& strPath)
{
    char szBuf[PATH_MAX];
    if (!getcwd(szBuf, sizeof(szBuf)))
        return false;
    strPath = szBuf;
    return true;
}

bool SetCurrentDir(const std::string& strPath)
{
    return chdir(strPath.c_str()) == 0;
}

bool RemoveTree(const std::string& strPath)
{
    std::error_code ec;
    // The error_code form reports file system errors without throwing. A path that does not exist
    // is no error, so it gives true.
    std::filesystem::remove_all(strPath, ec);
    return !ec;
}

std::string AbsolutePath(const std::string& strPath)
{
    if (!strPath.empty() && strPath[0] == PATH_SEPARATOR)
        return strPath;
    std::string strDir;
    if (!GetCurrentDir(strDir))
        return "";
    return PathJoin(strDir, strPath);
}

bool IsSameFile(const std::string& strPathA, const std::string& strPathB)
{
    struct stat statA, statB;
    if (stat(strPathA.c_str(), &statA) != 0 || stat(strPathB.c_str(), &statB) != 0)
        return false;
    // Inode numbers are unique only within one file system, so the device has to match too.
    return statA.st_dev == statB.st_dev && statA.st_ino == statB.st_ino;
}

bool IsInsideDirectory(const std::string& strPath, const std::string& strDir)
{
    std::error_code ec;
    std::filesystem::path pathDir = std::filesystem::canonical(strDir, ec);
    if (ec)
        return false;
    // The file itself may not exist yet: resolve what does.
    std::filesystem::path pathFile = std::filesystem::weakly_canonical(AbsolutePath(strPath), ec);
    if (ec)
        return false;
    auto itDir = pathDir.begin();
    auto itFile = pathFile.begin();
    // Comparing whole components keeps "/data/ab" out of "/data/a", which a plain string prefix
    // would accept. The directory itself counts as inside.
    for (; itDir != pathDir.end(); ++itDir, ++itFile)
        if (itFile == pathFile.end() || *itFile != *itDir)
            return false;
    return true;
}
