// The marrowin executable run as a user runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/testutil.h"
#include "compat/platform.h"
#include "core/fileutil.h"

namespace {

// Makes strDir the working and home directory of this (child) process, with
// no other place for application data, so a file written anywhere but the
// data directory lands in it.
void EnterScratchDirectory(const std::string& strDir)
{
    if (chdir(strDir.c_str()) != 0)
        _exit(126);
    setenv("HOME", strDir.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    unsetenv("APPDATA");
}

// A child process running marrowin with its output captured in files; with
// strScratchDir it runs in that directory (see EnterScratchDirectory).
class CNodeProcess
{
public:
    CNodeProcess(const std::vector<std::string>& vArgs, const std::string& strOutDir,
                 const std::string& strScratchDir = "")
        : strStdout(strOutDir + "/stdout"), strStderr(strOutDir + "/stderr")
    {
        pid = fork();
        if (pid == 0) {
            freopen(strStdout.c_str(), "w", stdout);
            freopen(strStderr.c_str(), "w", stderr);
            if (!strScratchDir.empty())
                EnterScratchDirectory(strScratchDir);
            std::vector<char*> vArgv;
            vArgv.push_back(const_cast<char*>(MARROWIN_EXE));
            for (const std::string& str : vArgs)
                vArgv.push_back(const_cast<char*>(str.c_str()));
            vArgv.push_back(nullptr);
            execv(MARROWIN_EXE, vArgv.data());
            _exit(127);
        }
    }

    ~CNodeProcess()
    {
        if (pid > 0 && !fReaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // The exit code, or -1 when the process did not end normally within the
    // time limit (it is then killed).
    int Wait(std::chrono::seconds timeout)
    {
        auto tEnd = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < tEnd) {
            int nStatus = 0;
            if (waitpid(pid, &nStatus, WNOHANG) == pid) {
                fReaped = true;
                return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    void Signal(int nSignal) { kill(pid, nSignal); }
    std::string Stdout() const { return ReadFileText(strStdout); }
    std::string Stderr() const { return ReadFileText(strStderr); }

private:
    std::string strStdout;
    std::string strStderr;
    pid_t pid = -1;
    bool fReaped = false;
};

bool WaitForText(const std::string& strPath, const std::string& strText, std::chrono::seconds timeout)
{
    auto tEnd = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < tEnd) {
        if (ReadFileText(strPath).find(strText) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

} // namespace

TEST(Process, HelpPrintsTheOptionListAndExitsZero)
{
    // Compared with a committed copy, not with the code that prints it, so
    // any change to the text shows up as a change to that file.
    std::string strHelp = ReadFileText(MARROWIN_TEST_DATA_DIR "/help.txt");
    ASSERT_FALSE(strHelp.empty());

    CTempDir dir;
    for (const char* psz : {"/help", "-help", "--help", "/?"}) {
        SCOPED_TRACE(psz);
        CNodeProcess node({"/datadir=" + dir.File("unused"), psz, "/port=0"}, dir.Path());
        EXPECT_EQ(node.Wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(node.Stdout(), strHelp);
        EXPECT_EQ(node.Stderr(), ""); // help comes before option warnings
        EXPECT_FALSE(FileExists(dir.File("unused"))); // help touches nothing
    }
}

TEST(Process, HeadlessNodeStopsCleanlyOnSigterm)
{
    for (int nSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(nSignal);
        CTempDir dir;
        std::string strDataDir = dir.File("node");
        CNodeProcess node({"/nogui", "/datadir=" + strDataDir, "/port=0"}, dir.Path());
        ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", "Running headless. Ctrl-C to stop.\n", std::chrono::seconds(60)));
        node.Signal(nSignal);
        EXPECT_EQ(node.Wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(node.Stderr(), "Ignoring /port=0: not a port number\n");
    }
}

TEST(Process, FreshDataDirectoryStartsTheChainAndLeavesCleanFiles)
{
    CTempDir dir;
    std::string strDataDir = dir.File("node");
    for (int nRun = 0; nRun < 2; nRun++) {
        CNodeProcess node({"/nogui", "/datadir=" + strDataDir}, dir.Path());
        std::string strExpect = nRun == 0 ? "Height=0\nRunning headless" : "verified 0 block(s)\n";
        ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", strExpect, std::chrono::seconds(120))) << nRun;
        ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", "Running headless. Ctrl-C to stop.\n", std::chrono::seconds(60)));
        node.Signal(SIGTERM);
        ASSERT_EQ(node.Wait(std::chrono::seconds(60)), 0);
    }
    // One genesis record, written once.
    EXPECT_EQ(ReadFileText(strDataDir + "/blk0001.dat").size(), 286u);
    std::string strLog = ReadFileText(strDataDir + "/debug.log");
    EXPECT_NE(strLog.find("DBFlush(true)\n"), std::string::npos);
    // Every database file passes the library's own verifier after a clean stop.
    std::string strCommand = "cd '" + strDataDir + "' && db5.3_verify -q blkindex.dat";
    EXPECT_EQ(system(strCommand.c_str()), 0);
}

TEST(Process, UnreadableBlockIndexStopsTheStartWithItsExplanation)
{
    CTempDir dir;
    std::string strDataDir = dir.File("node");
    ASSERT_TRUE(MakeDirectories(strDataDir));
    FILE* file = fopen((strDataDir + "/blkindex.dat").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("this is not a database file, just some bytes to refuse", file);
    fclose(file);

    CNodeProcess node({"/nogui", "/datadir=" + strDataDir}, dir.Path());
    EXPECT_EQ(node.Wait(std::chrono::seconds(60)), 1);
    std::string strErr = node.Stderr();
    EXPECT_EQ(strErr.rfind("Cannot read the block index: CDB() : can't open database file blkindex.dat, error ", 0), 0u)
        << strErr;
    EXPECT_NE(strErr.find("\nblkindex.dat and blk0001.dat may be from another machine or incomplete. Deleting both is "
                          "safe -- they are re-downloaded -- but never delete wallet.dat, which holds your keys.\n"),
              std::string::npos);
    EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 2) << strErr; // no blank line between the two

    // The file is left as it was.
    EXPECT_EQ(ReadFileText(strDataDir + "/blkindex.dat"), "this is not a database file, just some bytes to refuse");
}

TEST(Process, NothingIsWrittenOutsideTheDataDirectory)
{
    CTempDir dir;
    std::string strScratch = dir.File("scratch");
    std::string strDataDir = dir.File("node");
    ASSERT_TRUE(MakeDirectories(strScratch));

    struct Case {
        std::vector<std::string> vArgs;
        int nExitCode;
        const char* pszStderr;
    };
    const Case vCases[] = {
        {{"/help"}, 0, ""},
        {{"/selftest=unknown"}, 1, "Self-test unknown: self-tests are not part of this build yet.\n"},
        {{"/regtest", "/newaddress"}, 1, "/newaddress: the wallet is not part of this build yet.\n"},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.vArgs.back());
        std::vector<std::string> vArgs = c.vArgs;
        vArgs.push_back("/datadir=" + strDataDir);
        CNodeProcess tool(vArgs, dir.Path(), strScratch);
        EXPECT_EQ(tool.Wait(std::chrono::seconds(120)), c.nExitCode);
        EXPECT_EQ(tool.Stderr(), c.pszStderr);
    }

    CNodeProcess node({"/nogui", "/regtest", "/datadir=" + strDataDir}, dir.Path(), strScratch);
    ASSERT_TRUE(WaitForText(strDataDir + "/regtest/debug.log", "Running headless. Ctrl-C to stop.\n", std::chrono::seconds(120)));
    node.Signal(SIGTERM);
    EXPECT_EQ(node.Wait(std::chrono::seconds(60)), 0);

    EXPECT_TRUE(std::filesystem::is_empty(strScratch));
    EXPECT_TRUE(FileExists(strDataDir + "/regtest/db.log"));
}
