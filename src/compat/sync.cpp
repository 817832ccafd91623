#include "compat/sync.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

const char* LockName(ELock lock)
{
    switch (lock) {
#define MARROWIN_LOCK_CASE(name) \
    case ELock::name:            \
        return #name;
        MARROWIN_LOCK_ORDER(MARROWIN_LOCK_CASE)
#undef MARROWIN_LOCK_CASE
    }
    return "?";
}

#ifdef MARROWIN_CHECK_LOCK_ORDER

namespace {

struct CHeldLock {
    const void* pLock;
    ELock lock;
    int nDepth; // recursive acquisitions
};

// The calling thread's held locks, in the order taken.
std::vector<CHeldLock>& HeldLocks()
{
    thread_local std::vector<CHeldLock> vHeld;
    return vHeld;
}

[[noreturn]] void AbortOnOrder(const char* pszWhat, ELock lockTaken, ELock lockHeld)
{
    fprintf(stderr, "lock order violated: %s %s while holding %s (see src/compat/lockorder.h)\n", pszWhat,
            LockName(lockTaken), LockName(lockHeld));
    fflush(stderr);
    abort();
}

} // namespace

void LockOrderBeforeLock(const void* pLock, ELock lock)
{
    for (const CHeldLock& held : HeldLocks()) {
        if (held.pLock == pLock)
            return; // a recursive re-entry never waits
    }
    for (const CHeldLock& held : HeldLocks()) {
        if (held.lock == lock)
            AbortOnOrder("taking a second", lock, held.lock);
        if (static_cast<int>(held.lock) > static_cast<int>(lock))
            AbortOnOrder("taking", lock, held.lock);
    }
}

void LockOrderAcquired(const void* pLock, ELock lock)
{
    std::vector<CHeldLock>& vHeld = HeldLocks();
    for (CHeldLock& held : vHeld) {
        if (held.pLock == pLock) {
            held.nDepth++;
            return;
        }
    }
    vHeld.push_back(CHeldLock{pLock, lock, 1});
}

void LockOrderReleased(const void* pLock)
{
    std::vector<CHeldLock>& vHeld = HeldLocks();
    for (auto it = vHeld.begin(); it != vHeld.end(); ++it) {
        if (it->pLock == pLock) {
            if (--it->nDepth == 0)
                vHeld.erase(it);
            return;
        }
    }
}

#endif
