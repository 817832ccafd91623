// A test splice: dials two local ports and carries bytes between the two
// connections both ways, so two nodes meet with each believing the other
// called it.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class CSplice
{
public:
    // False from Ok() when either port cannot be dialled.
    CSplice(unsigned short nPortA, unsigned short nPortB);
    // Carries between a connection the test already holds (taken over and
    // closed with the splice) and a dialled port.
    CSplice(int fdHeld, unsigned short nPortB);
    // Closes both connections: each node sees its peer leave.
    ~CSplice();
    CSplice(const CSplice&) = delete;
    CSplice& operator=(const CSplice&) = delete;

    bool Ok() const { return fdA >= 0 && fdB >= 0; }

private:
    void Pump();

    int fdA = -1;
    int fdB = -1;
    std::atomic<bool> fStop{false};
    std::thread thread;
};

// The port a node reports having bound in its debug.log after byte nFrom
// (0 when it has not within the time).
unsigned short WaitForBoundPort(const std::string& strDebugLog, size_t nFrom, int nSeconds);
