// Locks. Every lock of the program is one of the types below, constructed
// with its place in the lock order (lockorder.h), and is taken only through a
// named RAII guard:
//     std::lock_guard<CCriticalSection> lock(cs_main);
//     std::unique_lock<CCriticalSection> lock(pnode->cs_vSendBuf, std::try_to_lock);
// A guard without a name would unlock at the end of its own statement.
//
// CCriticalSection is recursive because the chain and wallet code re-enter
// their locks through nested calls (a function holding cs_main calls another
// that takes cs_main again). CMutex is not; CSharedMutex has readers and one
// writer. Condition variables over them are std::condition_variable_any.
//
// Debug and sanitizer builds check the order (MARROWIN_CHECK_LOCK_ORDER):
// each thread records the locks it holds, and taking one that comes before a
// held lock, or a second of one entry, prints both names and aborts. A try
// that cannot block is not checked, only recorded once it succeeds. Release
// builds keep nothing but the standard mutex: the entry is not even stored.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "compat/lockorder.h"

#if !defined(NDEBUG) && !defined(MARROWIN_CHECK_LOCK_ORDER)
#define MARROWIN_CHECK_LOCK_ORDER
#endif

#ifdef MARROWIN_CHECK_LOCK_ORDER
// The calling thread's record of held locks. pLock identifies the instance.
void LockOrderBeforeLock(const void* pLock, ELock lock);
void LockOrderAcquired(const void* pLock, ELock lock);
void LockOrderReleased(const void* pLock);
#endif

template <typename Mutex>
class CRankedMutex
{
public:
#ifdef MARROWIN_CHECK_LOCK_ORDER
    explicit CRankedMutex(ELock lockIn) : lockRank(lockIn) {}
#else
    explicit CRankedMutex(ELock) {}
#endif
    CRankedMutex(const CRankedMutex&) = delete;
    CRankedMutex& operator=(const CRankedMutex&) = delete;

    void lock()
    {
        Before();
        mtx.lock();
        Acquired();
    }
    bool try_lock()
    {
        if (!mtx.try_lock())
            return false;
        Acquired();
        return true;
    }
    void unlock()
    {
        Released();
        mtx.unlock();
    }

    // For std::shared_lock over a CSharedMutex.
    void lock_shared()
    {
        Before();
        mtx.lock_shared();
        Acquired();
    }
    bool try_lock_shared()
    {
        if (!mtx.try_lock_shared())
            return false;
        Acquired();
        return true;
    }
    void unlock_shared()
    {
        Released();
        mtx.unlock_shared();
    }

private:
#ifdef MARROWIN_CHECK_LOCK_ORDER
    void Before() const { LockOrderBeforeLock(this, lockRank); }
    void Acquired() const { LockOrderAcquired(this, lockRank); }
    void Released() const { LockOrderReleased(this); }
    const ELock lockRank;
#else
    void Before() const {}
    void Acquired() const {}
    void Released() const {}
#endif
    Mutex mtx;
};

using CCriticalSection = CRankedMutex<std::recursive_mutex>;
using CMutex = CRankedMutex<std::mutex>;
using CSharedMutex = CRankedMutex<std::shared_mutex>;

// Whether this build checks the lock order (for tests that need the check).
constexpr bool LockOrderChecked()
{
#ifdef MARROWIN_CHECK_LOCK_ORDER
    return true;
#else
    return false;
#endif
}
