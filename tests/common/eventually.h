// Waiting for something another thread or process does: one poller for
// the tests and the benchmarks.
#pragma once

#include <chrono>
#include <thread>

// Whether fnTrue() holds within timeout, asked every 20 ms and once more
// when the time is up, so a slow machine gets its last look.
template <typename F>
bool Eventually(F fnTrue, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (!fnTrue()) {
        if (std::chrono::steady_clock::now() >= tEnd)
            return fnTrue();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
