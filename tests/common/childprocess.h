// A program the tests and benchmarks run beside themselves (a node, a
// relay, the test Nostr relay), always on loopback: spawned with its
// standard output and error in files, its standard input from a file or
// /dev/null, then waited for, signalled and reaped. A child still running
// when its owner goes is stopped (see CChildSpawn::stopGrace) and reaped, so
// no test leaves one behind. One thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "common/tempdir.h"

struct CChildSpawn {
    // The program (a path, or a name looked up in PATH), then its
    // arguments.
    std::vector<std::string> vArgv;
    // The files its standard output and error go to (one file for both
    // when the names are equal, in the order written); each empty for a
    // file in a temporary directory the object owns.
    std::string strStdoutFile;
    std::string strStderrFile;
    // Its standard input; empty for /dev/null.
    std::string strStdinFile;
    // When set, it runs in this directory, which is also its home, with no
    // other place for application data: a file it writes anywhere but its
    // data directory lands there.
    std::string strScratchDir;
    // Stopping a child that still runs when the object goes: SIGTERM and up
    // to this long for its exit, then SIGKILL; zero for SIGKILL at once.
    std::chrono::milliseconds stopGrace{0};
};

// vArgv with its standard output and error both into strOutFile.
CChildSpawn SpawnWithOutputFile(std::vector<std::string> vArgv, const std::string& strOutFile,
                                std::chrono::milliseconds stopGrace = std::chrono::milliseconds(0));

class CChildProcess
{
public:
    explicit CChildProcess(CChildSpawn spawn);
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // The exit code once the child ended (the same code again on every later
    // call), -1 when a signal ended it or it still runs after timeout.
    int Wait(std::chrono::milliseconds timeout);
    // Sends nSignal unless the child was already reaped.
    void Signal(int nSignal);
    // Signal, then Wait.
    int Stop(int nSignal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits up to timeout for a whole "listening on port N" line on standard
    // output and keeps N for Port(); 0 when none came before the child ended
    // or the time was up.
    int WaitListeningPort(std::chrono::milliseconds timeout);
    // The port of WaitListeningPort; 0 before it found one.
    int Port() const { return nPort; }

    // The child's process id (for its /proc entries); -1 when fork failed.
    pid_t Pid() const { return pid; }
    // What it wrote so far.
    std::string Stdout() const;
    std::string Stderr() const;
    // Open descriptors and threads of the running child, from /proc; -1 when
    // they cannot be read.
    int OpenDescriptors() const;
    int Threads() const;

private:
    std::unique_ptr<CTempDir> pOutDir;
    std::string strStdout;
    std::string strStderr;
    pid_t pid = -1;
    bool fReaped = false;
    int nExitCode = -1;
    int nPort = 0;
    std::chrono::milliseconds stopGrace;

    // Reaps the child if it has ended; whether it has.
    bool Reap();
};
