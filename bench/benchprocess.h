// Programs the benchmarks run beside themselves as child processes (the
// test Nostr relay, a rendezvous relay, nodes), all bound to loopback, with
// their output in files.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class CBenchProcess
{
public:
    // Starts vArgv[0] with the rest as arguments, standard input from
    // /dev/null, standard output and error into strOutFile.
    CBenchProcess(const std::vector<std::string>& vArgv, const std::string& strOutFile);
    // SIGTERM, up to ten seconds for the exit, then SIGKILL.
    ~CBenchProcess();
    CBenchProcess(const CBenchProcess&) = delete;
    CBenchProcess& operator=(const CBenchProcess&) = delete;

    // The N of the first "listening on port N" line the program printed,
    // waiting for it up to timeout; 0 when none came.
    int WaitListeningPort(std::chrono::seconds timeout) const;

    // The child's process id (for reading its /proc entries).
    pid_t Pid() const { return pid; }

private:
    pid_t pid = -1;
    std::string strOutFile;
};

// The whole file, or "" when it cannot be read.
std::string ReadWholeFile(const std::string& strPath);

// Whether any of vTexts appears in the file within the time limit.
bool WaitForAnyText(const std::string& strPath, const std::vector<std::string>& vTexts,
                    std::chrono::milliseconds timeout);

// A port on 127.0.0.1 that was free a moment ago, or 0.
int FreeLoopbackPort();
