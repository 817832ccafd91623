// A stop request that waiting threads see at once. A thread that would sleep
// between tries, or wait on a socket, waits on the signal instead, and
// Stop() wakes every such wait: shutting down costs no polling interval.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "compat/socket.h"

class CStopSignal
{
public:
    // fStopIn is the flag the request sets. Whoever clears it (to run again)
    // just stores false; a store of true made elsewhere (a signal handler's)
    // is seen when the next wait starts or ends, not at once: stop through
    // Stop().
    explicit CStopSignal(std::atomic<bool>& fStopIn);
    ~CStopSignal();
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    // Sets the flag and wakes every wait. Safe from any thread.
    void Stop();

    bool Stopped() const { return fStop.load(); }

    // Sleeps up to nMilliseconds. True when the time passed, false when a
    // stop was requested before or during the wait.
    bool WaitFor(int64_t nMilliseconds);

    // Waits up to nMilliseconds for hSocket to have something to read (or to
    // be closed by the peer). 1 when it has, 0 when the time passed, -1 when
    // a stop was requested or the wait failed.
    int WaitReadable(SOCKET hSocket, int64_t nMilliseconds);

private:
    std::atomic<bool>& fStop;
    std::mutex cs_wait;
    std::condition_variable condWake;
    // A pipe that Stop() writes a byte into, so that waits on sockets wake
    // too; -1 when the system gave none (socket waits then see a stop only
    // when they end).
    int vfdWake[2] = {-1, -1};
};
