/*
 * Runs the platform helpers against the real file system, clock, signals and threads, with nothing
 * mocked. Each file test builds its paths from a CTempDir of its own, so those tests share no
 * files and need no order. Where a helper gives a reason beside its result, as NameTaken and the
 * missing flag do, the tests check the two together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "common/testutil.h"
#include "compat/platform.h"
#include "compat/sync.h"

TEST(Platform, PathsAndDirectories)
{
    CTempDir dir;
    EXPECT_EQ(PathJoin("a", "b"), "a/b");
    EXPECT_EQ(PathJoin("a/", "b"), "a/b");
    // An empty directory adds no slash: "/b" would point at the root instead of the current
    // directory.
    EXPECT_EQ(PathJoin("", "b"), "b");

    EXPECT_TRUE(MakeDirectory(dir.File("one")));
    EXPECT_FALSE(MakeDirectory(dir.File("one"))); // exists already
    EXPECT_FALSE(MakeDirectory(dir.File("x/y")));
    // Makes the missing parents too, and the repeat below shows that an existing directory counts
    // as success, unlike with MakeDirectory.
    EXPECT_TRUE(MakeDirectories(dir.File("x/y/z")));
    EXPECT_TRUE(MakeDirectories(dir.File("x/y/z")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("x/y/z")));

    std::string strTemp = GetTempDirectory();
    EXPECT_EQ(strTemp.back(), '/');
    // Ties the test to its binary's name: renaming compat_tests breaks this check.
    EXPECT_NE(GetExecutablePath().find("compat_tests"), std::string::npos);
    EXPECT_GT(GetCurrentProcessId(), 0u);
}

TEST(Platform, SleepAndDetachedThreads)
{
    std::atomic<bool> fRan(false);
    ASSERT_TRUE(StartDetachedThread([&] { fRan = true; }));
    auto tStart = std::chrono::steady_clock::now();
    // A detached thread cannot be joined, so the flag is polled for up to five seconds; a thread
    // that never starts fails the check below instead of hanging the test.
    while (!fRan && std::chrono::steady_clock::now() - tStart < std::chrono::seconds(5))
        Sleep(10);
    EXPECT_TRUE(fRan);
    auto tBefore = std::chrono::steady_clock::now();
    Sleep(30);
    // Only a lower bound, since a busy machine may sleep longer.
    EXPECT_GE(std::chrono::steady_clock::now() - tBefore, std::chrono::milliseconds(30));
}

TEST(Platform, CriticalSectionsAreRecursive)
{
    CCriticalSection cs_test(ELock::cs_main);
    std::lock_guard<CCriticalSection> lockOuter(cs_test);
    // A try-lock, so that a refusal shows up as a failed check and not as a deadlock of the thread
    // with itself.
    std::unique_lock<CCriticalSection> lockInner(cs_test, std::try_to_lock);
    EXPECT_TRUE(lockInner.owns_lock());
}

TEST(Platform, StopSignalSetsTheFlag)
{
    // Static because the handler is given its address and nothing here uninstalls the handler when
    // the test returns.
    static std::atomic<bool> fStop(false);
    InstallStopHandler(&fStop);
    raise(SIGTERM);
    EXPECT_TRUE(fStop);
    // Cleared so that SIGINT has to set the flag itself.
    fStop = false;
    raise(SIGINT);
    EXPECT_TRUE(fStop);
}

TEST(Platform, PerformanceDataIsAvailable)
{
    std::vector<unsigned char> vBuf(250000);
    size_t n = ReadPerformanceData(vBuf.data(), vBuf.size());
    // The amount of data depends on the machine, so only its bounds are checked.
    EXPECT_GT(n, 100u);
    EXPECT_LE(n, vBuf.size());
}

TEST(Platform, NewFileIsCreatedHereOrNotAtAll)
{
    CTempDir dir;
    const std::string strPath = dir.File("new");
    {
        CNewFile file;
        ASSERT_TRUE(file.Create(strPath, true));
        EXPECT_FALSE(file.NameTaken());
        EXPECT_TRUE(file.Write("key ", 4));
        EXPECT_TRUE(file.Write("material\n", 9));
        EXPECT_TRUE(file.Write("", 0));
        EXPECT_TRUE(file.Commit());
        EXPECT_TRUE(file.Close());
        // Closed: nothing more goes through it.
        EXPECT_FALSE(file.Write("x", 1));
        EXPECT_FALSE(file.Commit());
        EXPECT_TRUE(file.Close());
    }
    std::ifstream in(strPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "key material\n");
    // Passing true to Create leaves the file at exactly 0600.
    EXPECT_EQ(std::filesystem::status(strPath).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // A file, and a link (even one to nowhere), at the name are never
    // written through.
    const std::string strLink = dir.File("link");
    std::filesystem::create_symlink(dir.File("nowhere"), strLink);
    for (const std::string& strTaken : {strPath, strLink}) {
        SCOPED_TRACE(strTaken);
        CNewFile file;
        EXPECT_FALSE(file.Create(strTaken, true));
        EXPECT_TRUE(file.NameTaken());
        EXPECT_FALSE(file.Write("x", 1));
    }
    // A create that followed the dangling link would have made its target, so the target must
    // still be absent.
    EXPECT_FALSE(std::filesystem::exists(dir.File("nowhere")));
    // A directory that is not there is another reason.
    CNewFile file;
    EXPECT_FALSE(file.Create(dir.File("missing/new"), false));
    EXPECT_FALSE(file.NameTaken());

    // Readable by all unless the process's mask says otherwise.
    const mode_t nMask = umask(0);
    umask(nMask);
    ASSERT_TRUE(file.Create(dir.File("shared"), false));
    // With a mask of 022 this expects 0644, with 077 it expects 0600.
    EXPECT_EQ(static_cast<mode_t>(std::filesystem::status(dir.File("shared")).permissions() &
                                  std::filesystem::perms::all),
              0644 & ~nMask);
}

TEST(Platform, ReadFileUpToTakesNoMoreThanItsBound)
{
    CTempDir dir;
    std::string strText;
    bool fMissing = false;
    EXPECT_FALSE(ReadFileUpTo(dir.File("absent"), 16, strText, fMissing));
    EXPECT_TRUE(fMissing);
    // The temporary stream is destroyed at the end of the statement, which flushes the text before
    // it is read back.
    std::ofstream(dir.File("sixteen")) << "0123456789abcdef";
    EXPECT_TRUE(ReadFileUpTo(dir.File("sixteen"), 16, strText, fMissing));
    EXPECT_EQ(strText, "0123456789abcdef");
    // Sixteen bytes against a bound of 15 is a failure but not a missing file, and strText is not
    // empty afterwards, so only the result tells whether the read succeeded.
    EXPECT_FALSE(ReadFileUpTo(dir.File("sixteen"), 15, strText, fMissing));
    EXPECT_FALSE(fMissing);
    EXPECT_EQ(strText.size(), 16u);
    // A directory opens but does not read.
    EXPECT_FALSE(ReadFileUpTo(dir.Path(), 16, strText, fMissing));
    EXPECT_FALSE(fMissing);
}

TEST(Platform, MoveAsideNeverReplacesAFile)
{
    CTempDir dir;
    const std::string strPath = dir.File("state");
    std::string strMoved;
    // The same name is moved aside three times, giving state.old, state.old-2 and state.old-3;
    // each round reads its own text back from the name returned in strMoved.
    for (const char* pszText : {"one", "two", "three"}) {
        std::ofstream(strPath) << pszText;
        ASSERT_TRUE(MoveAsideNoReplace(strPath, ".old", strMoved));
        EXPECT_FALSE(std::filesystem::exists(strPath));
        std::ifstream in(strMoved);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), pszText);
    }
    EXPECT_EQ(strMoved, dir.File("state.old-3"));
    EXPECT_TRUE(std::filesystem::exists(dir.File("state.old")));
    EXPECT_TRUE(std::filesystem::exists(dir.File("state.old-2")));
    EXPECT_FALSE(MoveAsideNoReplace(dir.File("absent"), ".old", strMoved));
}
