// The stop signal: a stop wakes every wait at once, sleeping or on a socket,
// and a cleared flag lets waits run their full time again.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/stopsignal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Far longer than any test runs: a wait that ends before it was woken.
const int64_t LONG_WAIT_MS = 10 * 60 * 1000;
// Anything shorter than this is "at once" next to LONG_WAIT_MS, however busy
// the machine.
const auto WOKEN_WITHIN = std::chrono::seconds(60);

struct CSocketPair {
    SOCKET vh[2] = {INVALID_SOCKET, INVALID_SOCKET};
    CSocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vh), 0); }
    ~CSocketPair()
    {
        for (SOCKET h : vh)
            closesocket(h);
    }
};

} // namespace

TEST(StopSignal, StopWakesEveryWaitAtOnce)
{
    std::atomic<bool> fStop(false);
    CStopSignal signal(fStop);
    CSocketPair pair;
    std::atomic<int> nSleepsWoken(0), nSocketWaitsWoken(0);
    std::vector<std::thread> vWaiters;
    for (int i = 0; i < 3; i++) {
        vWaiters.emplace_back([&] { nSleepsWoken += !signal.WaitFor(LONG_WAIT_MS); });
        vWaiters.emplace_back([&] { nSocketWaitsWoken += signal.WaitReadable(pair.vh[0], LONG_WAIT_MS) == -1; });
    }
    // Let the waiters reach their waits (a stop before that is covered by
    // the next test).
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Clock::time_point tStop = Clock::now();
    signal.Stop();
    for (std::thread& thread : vWaiters)
        thread.join();
    EXPECT_LT(Clock::now() - tStop, WOKEN_WITHIN);
    EXPECT_EQ(nSleepsWoken, 3);
    EXPECT_EQ(nSocketWaitsWoken, 3);
    EXPECT_TRUE(fStop);
    EXPECT_TRUE(signal.Stopped());
}

TEST(StopSignal, StoppedBeforeTheWaitEndsItAtOnce)
{
    std::atomic<bool> fStop(false);
    CStopSignal signal(fStop);
    CSocketPair pair;
    signal.Stop();
    const Clock::time_point tStart = Clock::now();
    EXPECT_FALSE(signal.WaitFor(LONG_WAIT_MS));
    EXPECT_EQ(signal.WaitReadable(pair.vh[0], LONG_WAIT_MS), -1);
    EXPECT_LT(Clock::now() - tStart, WOKEN_WITHIN);
    // A flag set directly (as a signal handler does) is seen when a wait
    // starts.
    std::atomic<bool> fDirect(true);
    CStopSignal signalDirect(fDirect);
    EXPECT_FALSE(signalDirect.WaitFor(LONG_WAIT_MS));
    EXPECT_EQ(signalDirect.WaitReadable(pair.vh[0], LONG_WAIT_MS), -1);
}

TEST(StopSignal, WithoutAStopWaitsRunTheirCourse)
{
    std::atomic<bool> fStop(false);
    CStopSignal signal(fStop);
    CSocketPair pair;
    EXPECT_TRUE(signal.WaitFor(20));
    EXPECT_TRUE(signal.WaitFor(0));
    EXPECT_EQ(signal.WaitReadable(pair.vh[0], 20), 0);
    ASSERT_EQ(send(pair.vh[1], "x", 1, MSG_NOSIGNAL_COMPAT), 1);
    EXPECT_EQ(signal.WaitReadable(pair.vh[0], LONG_WAIT_MS), 1);
    char ch = 0;
    ASSERT_EQ(recv(pair.vh[0], &ch, 1, 0), 1);
    // A peer that closes wakes the wait too: the reader then sees the end.
    closesocket(pair.vh[1]);
    pair.vh[1] = INVALID_SOCKET;
    EXPECT_EQ(signal.WaitReadable(pair.vh[0], LONG_WAIT_MS), 1);
}

TEST(StopSignal, ClearedFlagMakesWaitsWaitAgain)
{
    std::atomic<bool> fStop(false);
    CStopSignal signal(fStop);
    CSocketPair pair;
    for (int nRound = 0; nRound < 2; nRound++) {
        SCOPED_TRACE(nRound);
        signal.Stop();
        EXPECT_FALSE(signal.WaitFor(LONG_WAIT_MS));
        EXPECT_EQ(signal.WaitReadable(pair.vh[0], LONG_WAIT_MS), -1);
        // Cleared as a restart does; the wake-up left from the stop must not
        // end the next waits early.
        fStop = false;
        EXPECT_TRUE(signal.WaitFor(20));
        EXPECT_EQ(signal.WaitReadable(pair.vh[0], 20), 0);
        EXPECT_EQ(signal.WaitReadable(pair.vh[0], 20), 0);
    }
}
