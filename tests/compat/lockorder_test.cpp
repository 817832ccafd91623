#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "compat/sync.h"

namespace {

// Locks of the program's entries, but instances of the test's own, so the
// test holds nothing the code under it could take.
struct CLockOrderTest : testing::Test {
    void SetUp() override
    {
        if (!LockOrderChecked())
            GTEST_SKIP() << "the lock order is checked in debug and sanitizer builds only";
        testing::FLAGS_gtest_death_test_style = "threadsafe";
    }
};

} // namespace

TEST(LockOrder, EveryEntryHasItsName)
{
    EXPECT_STREQ(LockName(ELock::cs_main), "cs_main");
    EXPECT_STREQ(LockName(ELock::cs_mapWallet), "cs_mapWallet");
    EXPECT_STREQ(LockName(ELock::cs_drawn), "cs_drawn");
}

TEST_F(CLockOrderTest, TakingAnEarlierLockAbortsNamingBoth)
{
    // Each pair: the lock held, then the one taken against the order.
    struct Case {
        ELock lockHeld;
        ELock lockTaken;
        const char* pszPattern;
    };
    const Case cases[] = {
        {ELock::cs_mapWallet, ELock::cs_main, "taking cs_main while holding cs_mapWallet"},
        {ELock::cs_mapKeys, ELock::cs_mapWallet, "taking cs_mapWallet while holding cs_mapKeys"},
        {ELock::cs_mapKeys, ELock::cs_keyPool, "taking cs_keyPool while holding cs_mapKeys"},
        {ELock::cs_vNodes, ELock::cs_vSendBuf, "taking cs_vSendBuf while holding cs_vNodes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LockName(c.lockTaken));
        EXPECT_DEATH(
            {
                CCriticalSection csHeld(c.lockHeld);
                CCriticalSection csTaken(c.lockTaken);
                std::lock_guard<CCriticalSection> lockHeld(csHeld);
                std::lock_guard<CCriticalSection> lockTaken(csTaken);
            },
            c.pszPattern);
    }
}

TEST_F(CLockOrderTest, TwoLocksOfOneEntryAbort)
{
    EXPECT_DEATH(
        {
            CMutex csFirst(ELock::cs_inv);
            CMutex csSecond(ELock::cs_inv);
            std::lock_guard<CMutex> lockFirst(csFirst);
            std::lock_guard<CMutex> lockSecond(csSecond);
        },
        "taking a second cs_inv while holding cs_inv");
}

TEST_F(CLockOrderTest, AnInversionAfterAReleaseStillAborts)
{
    // A lock released out of order leaves the other one recorded.
    EXPECT_DEATH(
        {
            CCriticalSection csMain(ELock::cs_main);
            CCriticalSection csWallet(ELock::cs_mapWallet);
            std::unique_lock<CCriticalSection> lockMain(csMain);
            std::unique_lock<CCriticalSection> lockWallet(csWallet);
            lockMain.unlock();
            lockMain.lock();
        },
        "taking cs_main while holding cs_mapWallet");
}

TEST_F(CLockOrderTest, TheOrderAndReentryPass)
{
    CCriticalSection csMain(ELock::cs_main);
    CCriticalSection csWallet(ELock::cs_mapWallet);
    CMutex csPool(ELock::cs_mapTransactions);
    CSharedMutex csCache(ELock::cs_sigCache);
    {
        std::lock_guard<CCriticalSection> lockMain(csMain);
        std::lock_guard<CCriticalSection> lockWallet(csWallet);
        // Re-entering a recursive lock that comes earlier never waits.
        std::lock_guard<CCriticalSection> lockMainAgain(csMain);
        std::lock_guard<CMutex> lockPool(csPool);
        std::shared_lock<CSharedMutex> lockCache(csCache);
    }
    // Everything was released: the reverse order is now free to start again.
    {
        std::lock_guard<CCriticalSection> lockWallet(csWallet);
    }
    std::lock_guard<CCriticalSection> lockMain(csMain);
    std::lock_guard<CCriticalSection> lockWallet(csWallet);

    // A try cannot wait, so it is not checked; the lock it took is recorded.
    CCriticalSection csKeys(ELock::cs_mapKeys);
    std::unique_lock<CCriticalSection> lockKeys(csKeys, std::try_to_lock);
    EXPECT_TRUE(lockKeys.owns_lock());
}

TEST_F(CLockOrderTest, ThreadsKeepTheirOwnRecords)
{
    // Another thread holding a later lock does not constrain this one.
    CCriticalSection csMain(ELock::cs_main);
    CMutex csGate(ELock::cs_txnGate);
    std::promise<void> held;
    std::promise<void> done;
    std::thread thread([&] {
        std::lock_guard<CMutex> lock(csGate);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    {
        std::lock_guard<CCriticalSection> lockMain(csMain);
    }
    done.set_value();
    thread.join();

    // Waiting on a condition releases the lock and takes it back through
    // the same record.
    std::condition_variable_any cv;
    std::lock_guard<CCriticalSection> lockMain(csMain);
    std::unique_lock<CMutex> lockGate(csGate);
    EXPECT_FALSE(cv.wait_for(lockGate, std::chrono::milliseconds(1), [] { return false; }));
}
