// The marrowin executable as a child process, for tests that run it as a
// user runs it.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

// Makes strDir the working and home directory of this (child) process, with
// no other place for application data, so a file written anywhere but the
// data directory lands in it.
void EnterScratchDirectory(const std::string& strDir);

// A main-chain node would otherwise ask the public Nostr relays: every node
// a test starts there is given this closed loopback port instead (a
// /nostrrelay or /regtest among the arguments keeps them as they are).
static const char* const LOOPBACK_NOSTR_RELAY_ARG = "/nostrrelay=ws://127.0.0.1:9";
std::vector<std::string> WithLoopbackDirectory(const std::vector<std::string>& vArgs);

// A child process running marrowin with its output captured in files; with
// strScratchDir it runs in that directory (see EnterScratchDirectory); its
// standard input is strStdinFile, or /dev/null.
class CNodeProcess
{
public:
    CNodeProcess(const std::vector<std::string>& vArgs, const std::string& strOutDir,
                 const std::string& strScratchDir = "", const std::string& strStdinFile = "");
    ~CNodeProcess();
    CNodeProcess(const CNodeProcess&) = delete;
    CNodeProcess& operator=(const CNodeProcess&) = delete;

    // The exit code, or -1 when the process did not end normally within the
    // time limit (it is then killed).
    int Wait(std::chrono::seconds timeout);

    void Signal(int nSignal);
    // The child's process id (for reading its /proc entries).
    pid_t Pid() const { return pid; }
    std::string Stdout() const;
    std::string Stderr() const;

private:
    std::string strStdout;
    std::string strStderr;
    pid_t pid = -1;
    bool fReaped = false;
};

// "/port=N" with a port on 127.0.0.1 that was free a moment ago: nodes of
// tests that run side by side must not contend for one listening port.
std::string FreePortArg();

// Whether strText appears in the file within the time limit.
bool WaitForText(const std::string& strPath, const std::string& strText, std::chrono::seconds timeout);
