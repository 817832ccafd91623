/*
 * Ends waits early by two routes: a condition variable for plain sleeps and a pipe polled beside
 * the socket for socket waits. Stop() sets the shared flag before it wakes either, so a woken
 * thread finds it true. A waiter leaving because of the stop does not read the pipe, so the byte
 * stays to wake the others.
 */
#include "compat/stopsignal.h"

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

CStopSignal::CStopSignal(std::atomic<bool>& fStopIn) : fStop(fStopIn)
{
    // Non-blocking, so that Stop() cannot hang on a full pipe and the draining loop in
    // WaitReadable ends once the pipe is empty.
    if (pipe2(vfdWake, O_CLOEXEC | O_NONBLOCK) != 0)
        vfdWake[0] = vfdWake[1] = -1;
}

CStopSignal::~CStopSignal()
{
    for (int fd : vfdWake)
        if (fd >= 0)
            close(fd);
}

void CStopSignal::Stop()
{
    {
        // Set under the mutex: a waiter between its check and its sleep
        // cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(cs_wait);
        fStop = true;
    }
    condWake.notify_all();
    if (vfdWake[1] >= 0) {
        const char ch = 0;
        // A full pipe already wakes every socket wait.
        while (write(vfdWake[1], &ch, 1) < 0 && errno == EINTR) {
        }
    }
}

bool CStopSignal::WaitFor(int64_t nMilliseconds)
{
    std::unique_lock<std::mutex> lock(cs_wait);
    return !condWake.wait_for(lock, std::chrono::milliseconds(nMilliseconds), [this] { return fStop.load(); });
}

int CStopSignal::WaitReadable(SOCKET hSocket, int64_t nMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    // A fixed deadline: retries after a signal or a stale wake-up byte use up the remaining time
    // instead of starting it again.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(nMilliseconds);
    while (!fStop) {
        const auto nLeft = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (nLeft <= 0)
            return 0;
        struct pollfd vpfd[2] = {{hSocket, POLLIN, 0}, {vfdWake[0], POLLIN, 0}};
        const int nReady =
            PollSockets(vpfd, vfdWake[0] >= 0 ? 2 : 1, nLeft > 0x7fffffff ? 0x7fffffff : static_cast<int>(nLeft));
        if (nReady < 0 && WSAGetLastError() != WSAEINTR)
            return -1;
        if (nReady > 0 && vpfd[0].revents != 0)
            return fStop ? -1 : 1;
        if (nReady > 0 && vpfd[1].revents != 0 && !fStop) {
            // Left over from a stop that has since been cleared.
            char vch[64];
            while (read(vfdWake[0], vch, sizeof(vch)) > 0) {
            }
        }
    }
    return -1;
}
