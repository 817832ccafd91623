#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>

#include "common/testutil.h"
#include "compat/platform.h"
#include "compat/sync.h"

TEST(Platform, PathsAndDirectories)
{
    CTempDir dir;
    EXPECT_EQ(PathJoin("a", "b"), "a/b");
    EXPECT_EQ(PathJoin("a/", "b"), "a/b");
    EXPECT_EQ(PathJoin("", "b"), "b");

    EXPECT_TRUE(MakeDirectory(dir.File("one")));
    EXPECT_FALSE(MakeDirectory(dir.File("one"))); // exists already
    EXPECT_FALSE(MakeDirectory(dir.File("x/y")));
    EXPECT_TRUE(MakeDirectories(dir.File("x/y/z")));
    EXPECT_TRUE(MakeDirectories(dir.File("x/y/z")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("x/y/z")));

    std::string strTemp = GetTempDirectory();
    EXPECT_EQ(strTemp.back(), '/');
    EXPECT_NE(GetExecutablePath().find("compat_tests"), std::string::npos);
    EXPECT_GT(GetCurrentProcessId(), 0u);
}

TEST(Platform, SleepAndDetachedThreads)
{
    std::atomic<bool> fRan(false);
    ASSERT_TRUE(StartDetachedThread([&] { fRan = true; }));
    auto tStart = std::chrono::steady_clock::now();
    while (!fRan && std::chrono::steady_clock::now() - tStart < std::chrono::seconds(5))
        Sleep(10);
    EXPECT_TRUE(fRan);
    auto tBefore = std::chrono::steady_clock::now();
    Sleep(30);
    EXPECT_GE(std::chrono::steady_clock::now() - tBefore, std::chrono::milliseconds(30));
}

TEST(Platform, CriticalSectionsAreRecursive)
{
    CCriticalSection cs_test(ELock::cs_main);
    std::lock_guard<CCriticalSection> lockOuter(cs_test);
    std::unique_lock<CCriticalSection> lockInner(cs_test, std::try_to_lock);
    EXPECT_TRUE(lockInner.owns_lock());
}

TEST(Platform, StopSignalSetsTheFlag)
{
    static std::atomic<bool> fStop(false);
    InstallStopHandler(&fStop);
    raise(SIGTERM);
    EXPECT_TRUE(fStop);
    fStop = false;
    raise(SIGINT);
    EXPECT_TRUE(fStop);
}

TEST(Platform, PerformanceDataIsAvailable)
{
    std::vector<unsigned char> vBuf(250000);
    size_t n = ReadPerformanceData(vBuf.data(), vBuf.size());
    EXPECT_GT(n, 100u);
    EXPECT_LE(n, vBuf.size());
}
