// Process services that differ between platforms. Code outside src/compat uses
// only these; a port to another system reimplements platform.cpp.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <string>

// Suspends the calling thread for nMilliseconds.
void Sleep(int64_t nMilliseconds);

// Starts fn on a new detached thread. False when the system refused to create
// the thread (the caller logs it); fn is then never run.
bool StartDetachedThread(std::function<void()> fn);

// Number of hardware threads, 0 when the system cannot tell.
unsigned int GetHardwareThreadCount();

// The directory for temporary files, ending with a path separator.
std::string GetTempDirectory();

unsigned long GetCurrentProcessId();

// Full path of the running executable; empty when it cannot be found.
std::string GetExecutablePath();

// The value of environment variable pszName, or null when it is not set.
const char* GetEnvironmentValue(const char* pszName);

// The per-user directory for application data (without a trailing
// separator), or empty when the environment names none.
std::string GetUserDataRoot();

// Creates one directory level; false when it did not create it (it may
// already exist).
bool MakeDirectory(const std::string& strPath);

// Creates strPath and any missing parents; true when the directory exists
// afterwards.
bool MakeDirectories(const std::string& strPath);

// Pushes what was written to file down to stable storage (its data, and
// the size when it grew). False on failure.
bool FileCommit(FILE* file);

// Pushes a directory's entries (files created in it) to stable storage.
bool DirectoryCommit(const std::string& strPath);

// Replaces strPath with strContent as one step: a temporary file beside it
// (readable by the owner only with fOwnerOnly) is written, pushed to stable
// storage and renamed over strPath, so a crash leaves the old file or the
// new one, never half of either. A link at the temporary name is not
// followed. False, with strPath untouched, on any failure.
bool WriteFileAtomically(const std::string& strPath, const std::string& strContent, bool fOwnerOnly);

// Reads strPath whole into strOut when it holds at most nMax bytes. False
// when it cannot be opened (fMissing then says whether it does not exist),
// cannot be read, or holds more (strOut then has its first nMax + 1 bytes):
// a file is outside input, and its size decides nothing here.
bool ReadFileUpTo(const std::string& strPath, size_t nMax, std::string& strOut, bool& fMissing);

// Keeps strPath under the name strPath + strSuffix, or with "-2", "-3", ...
// after it while that name is taken: never over another file. The new name
// goes to strMovedTo. False, with strPath where it was, on failure.
bool MoveAsideNoReplace(const std::string& strPath, const std::string& strSuffix, std::string& strMovedTo);

// The process's working directory into strPath; false when it cannot be
// read.
bool GetCurrentDir(std::string& strPath);

// Makes strPath the working directory; false when it cannot.
bool SetCurrentDir(const std::string& strPath);

// Removes strPath and everything below it, following no links; false when
// something was left.
bool RemoveTree(const std::string& strPath);

// strPath made absolute against the working directory (not resolved: links
// and ".." stay); empty when the working directory cannot be read.
std::string AbsolutePath(const std::string& strPath);

// Whether both paths name one existing file (links followed).
bool IsSameFile(const std::string& strPathA, const std::string& strPathB);

// Whether strPath lies inside directory strDir (both resolved, links
// followed; only the existing part of strPath's directory is resolved).
bool IsInsideDirectory(const std::string& strPath, const std::string& strDir);

// The separator between path components.
extern const char PATH_SEPARATOR;

// Joins a directory and a name with the platform's separator.
std::string PathJoin(const std::string& strDir, const std::string& strName);

// Copies a snapshot of the system's fast-changing counters (processor,
// interrupts, memory, disks, this process) into pch, at most n bytes, for
// seeding the random generator. Returns the number of bytes written.
size_t ReadPerformanceData(unsigned char* pch, size_t n);

// Arranges that an interactive stop (Ctrl-C) or a termination request sets
// *pfStop instead of killing the process, so the normal shutdown runs.
// *pfStop must outlive the process's handlers (a global).
void InstallStopHandler(std::atomic<bool>* pfStop);

// The calling thread's scheduling priority: the lowest (miners hash there so
// the node stays responsive) and normal again. Best effort: raising it back
// may be refused to an unprivileged process.
void SetThreadPriorityLowest();
void SetThreadPriorityNormal();
// A step below normal, for housekeeping threads that must not delay the
// socket thread.
void SetThreadPriorityBelowNormal();

// Raises the limit on open descriptors to the hard limit (each tunnel peer
// takes three). Returns the limit now in force.
long RaiseOpenFileLimit();

// A file this process creates for writing, closed when the object goes.
// Writes are unbuffered (what Write took is with the system, no library
// buffer keeps a copy of it), so key material leaves no copy behind.
class CNewFile
{
public:
    CNewFile() = default;
    ~CNewFile();
    CNewFile(const CNewFile&) = delete;
    CNewFile& operator=(const CNewFile&) = delete;

    // Creates strPath (readable by the owner only with fOwnerOnly). Fails
    // when anything has that name already, a link included: nothing is ever
    // written through someone else's file. False when not created;
    // NameTaken() then tells whether the name was the reason.
    bool Create(const std::string& strPath, bool fOwnerOnly);
    bool NameTaken() const { return fNameTaken; }
    // Opens strPath to append to it, creating it when it is not there; a
    // link at the name is not followed. False when not opened.
    bool OpenForAppend(const std::string& strPath, bool fOwnerOnly);

    // Writes exactly n bytes; false when the system took fewer.
    bool Write(const void* pv, size_t n);
    // Pushes what was written, and the file's size, to stable storage.
    bool Commit();
    // Closes the file; false when the close reported a failure (a write the
    // system had deferred may be lost). True when nothing is open.
    bool Close();

private:
    int fd = -1;
    bool fNameTaken = false;
};

// An exclusive lock on a file, held while the object lives; the system drops
// it when the process ends, also on a crash, so it never goes stale.
class CFileLock
{
public:
    CFileLock() = default;
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Opens strPath (created owner-only when missing) and locks it without
    // waiting. False when another process holds the lock or the file cannot
    // be opened.
    bool TryLock(const std::string& strPath);

private:
    int fd = -1;
};
