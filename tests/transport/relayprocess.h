// Helpers for tests of the relay and its tunnels: the marrowin-relay
// executable as a child process on a free loopback port (the relay as its
// operators run it), a relay served in the test process, and small socket
// and waiting helpers.
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "transport/relayservice.h"

class CRelayProcess
{
public:
    // Starts the relay with /port=0 and the extra options, and waits (up to
    // 10 s) for its ready line.
    explicit CRelayProcess(const std::vector<std::string>& vExtra = {});
    // Kills the relay if it still runs.
    ~CRelayProcess();
    CRelayProcess(const CRelayProcess&) = delete;
    CRelayProcess& operator=(const CRelayProcess&) = delete;

    // The bound port; 0 when the relay did not come up.
    int Port() const { return nPort; }
    pid_t Pid() const { return pid; }
    // Sends nSignal and waits (up to 10 s) for the exit code; -1 otherwise.
    // The exit code of a relay that already ended.
    int Stop(int nSignal);
    // Open descriptors and threads of the relay process, from /proc.
    int OpenDescriptors() const;
    int Threads() const;
    // Everything the relay printed so far on stdout.
    std::string Output();

private:
    pid_t pid = -1;
    int fdOut = -1;
    int nPort = 0;
    bool fReaped = false;
    int nExitCode = -1;
    std::string strOutput;
};

// A blocking TCP connection to 127.0.0.1:nPort, or -1.
int ConnectLoopback(int nPort);
// The same from the loopback source address strSource (any address of
// 127.0.0.0/8, which Linux serves without set-up), so that one test can
// play callers from many addresses.
int ConnectLoopbackFrom(const std::string& strSource, int nPort);
// Bytes read from fd until it closes, at most nMax, giving up after nMs.
std::string ReadUntilClosed(int fd, size_t nMax, int nMs);
// Whether fd reads end-of-stream (or an error) within nMs.
bool ClosedWithin(int fd, int nMs);

// A relay served by this process (transport/relayservice.h) for the length
// of a test.
class CInProcessRelay
{
public:
    explicit CInProcessRelay(CRvRelayOptions options = CRvRelayOptions());
    ~CInProcessRelay();
    CInProcessRelay(const CInProcessRelay&) = delete;
    CInProcessRelay& operator=(const CInProcessRelay&) = delete;

    int nPort = 0;

private:
    std::thread thread;
};

// Whether fnTrue holds within nMs, polling every 20 ms.
template <typename F>
bool Eventually(F fnTrue, int nMs = 5000)
{
    const auto tEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(nMs);
    while (!fnTrue()) {
        if (std::chrono::steady_clock::now() > tEnd)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// n bytes that are the same for the same seed.
std::vector<unsigned char> RandomBytes(size_t n, unsigned int nSeed);
