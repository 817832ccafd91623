#include "compat/sync.h"

#include <cstdio>
#include <cstdlib>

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

// More locks than any path of the program holds at once.
const int MAX_HELD_LOCKS = 32;

// The calling thread's held locks, in the order taken. Plain data without a
// destructor: static objects destroyed after the thread-local ones (at
// exit, on the main thread) still take locks.
struct CHeldLocks {
    CHeldLock aHeld[MAX_HELD_LOCKS];
    int nHeld;
};
thread_local CHeldLocks held;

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
    for (int i = 0; i < held.nHeld; i++) {
        if (held.aHeld[i].pLock == pLock)
            return; // a recursive re-entry never waits
    }
    for (int i = 0; i < held.nHeld; i++) {
        const ELock lockHeld = held.aHeld[i].lock;
        if (lockHeld == lock)
            AbortOnOrder("taking a second", lock, lockHeld);
        if (static_cast<int>(lockHeld) > static_cast<int>(lock))
            AbortOnOrder("taking", lock, lockHeld);
    }
}

void LockOrderAcquired(const void* pLock, ELock lock)
{
    for (int i = 0; i < held.nHeld; i++) {
        if (held.aHeld[i].pLock == pLock) {
            held.aHeld[i].nDepth++;
            return;
        }
    }
    if (held.nHeld == MAX_HELD_LOCKS) {
        fprintf(stderr, "lock order: more than %d locks held at once, taking %s\n", MAX_HELD_LOCKS, LockName(lock));
        abort();
    }
    held.aHeld[held.nHeld++] = CHeldLock{pLock, lock, 1};
}

void LockOrderReleased(const void* pLock)
{
    for (int i = 0; i < held.nHeld; i++) {
        if (held.aHeld[i].pLock != pLock)
            continue;
        if (--held.aHeld[i].nDepth == 0) {
            for (int j = i + 1; j < held.nHeld; j++)
                held.aHeld[j - 1] = held.aHeld[j];
            held.nHeld--;
        }
        return;
    }
}

#endif
