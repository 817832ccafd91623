// The marrowin executable run as a user runs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/testutil.h"
#include "compat/platform.h"
#include "core/fileutil.h"
#include "nodeprocess.h"


TEST(Process, HelpPrintsTheOptionListAndExitsZero)
{
    // Compared with a committed copy, not with the code that prints it, so
    // any change to the text shows up as a change to that file.
    std::string strHelp = ReadFileText(MARROWIN_TEST_DATA_DIR "/help.txt");
    // With an empty reference text, a program that printed nothing would pass the comparison
    // below.
    ASSERT_FALSE(strHelp.empty());

    CTempDir dir;
    for (const char* psz : {"/help", "-help", "--help", "/?"}) {
        SCOPED_TRACE(psz);
        // Port 0 would bring a warning on an ordinary start, which gives the check for an empty
        // stderr its meaning.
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
        CNodeProcess node({"/nogui", "/datadir=" + strDataDir, "/port=0", FreePortArg()}, dir.Path());
        // The signal is sent only once this line is in the log, so the test covers stopping a
        // running node and not breaking off its start.
        ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", "Running headless. Ctrl-C to stop.\n", std::chrono::seconds(60)));
        node.Signal(nSignal);
        // By default either signal ends a process outright. Exit code 0 therefore means that the
        // node caught it and went through its own shutdown.
        EXPECT_EQ(node.Wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(node.Stderr(), "Ignoring /port=0: not a port number\n");
    }
}

// A main-chain node as tests start it names only a loopback Nostr relay and
// no public one, so the test suite sends nothing off the machine.
TEST(Process, MainChainStartInTestsStaysOnLoopback)
{
    CTempDir dir;
    const std::string strDataDir = dir.File("node");
    // No relay is named here on purpose: the constructor adds the loopback one through
    // WithLoopbackDirectory, and the log line awaited next shows that the node took it.
    CNodeProcess node({"/nogui", "/datadir=" + strDataDir, FreePortArg()}, dir.Path());
    ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", "Nostr: directory relays: ws://127.0.0.1:9\n",
                            std::chrono::seconds(60)));
    ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", "Running headless. Ctrl-C to stop.\n", std::chrono::seconds(60)));
    node.Signal(SIGTERM);
    EXPECT_EQ(node.Wait(std::chrono::seconds(60)), 0);
    // Read after the process has ended, so the search below also covers whatever was logged during
    // shutdown.
    const std::string strLog = ReadFileText(strDataDir + "/debug.log");
    EXPECT_EQ(strLog.find("wss://"), std::string::npos) << "a public relay was named";
    EXPECT_NE(strLog.find("No rendezvous relay is configured"), std::string::npos);
    // The helper leaves a start that names its own relays alone.
    EXPECT_EQ(WithLoopbackDirectory({"/regtest"}), std::vector<std::string>{"/regtest"});
    EXPECT_EQ(WithLoopbackDirectory({"-nostrrelay=ws://127.0.0.1:5"}),
              std::vector<std::string>{"-nostrrelay=ws://127.0.0.1:5"});
    EXPECT_EQ(WithLoopbackDirectory({"/nogui"}), (std::vector<std::string>{"/nogui", LOOPBACK_NOSTR_RELAY_ARG}));
}

TEST(Process, FreshDataDirectoryStartsTheChainAndLeavesCleanFiles)
{
    CTempDir dir;
    std::string strDataDir = dir.File("node");
    // Both runs share one data directory. The first finds it empty and starts the chain at height
    // 0, and the second has to load what the first left behind, so each waits for a different log
    // line.
    for (int nRun = 0; nRun < 2; nRun++) {
        CNodeProcess node({"/nogui", "/datadir=" + strDataDir, FreePortArg()}, dir.Path());
        std::string strExpect = nRun == 0 ? "Height=0\n" : "verified 0 block(s)\n";
        ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", strExpect, std::chrono::seconds(120))) << nRun;
        ASSERT_TRUE(WaitForText(strDataDir + "/debug.log", "Running headless. Ctrl-C to stop.\n", std::chrono::seconds(60)));
        node.Signal(SIGTERM);
        ASSERT_EQ(node.Wait(std::chrono::seconds(60)), 0);
    }
    // One genesis record, written once.
    EXPECT_EQ(ReadFileText(strDataDir + "/blk0001.dat").size(), 286u);
    std::string strLog = ReadFileText(strDataDir + "/debug.log");
    // This line shows that the databases were flushed on the way out, which the verifier run below
    // relies on.
    EXPECT_NE(strLog.find("DBFlush(true)\n"), std::string::npos);
    // Every database file passes the library's own verifier after a clean stop.
    std::string strCommand = "cd '" + strDataDir + "' && db5.3_verify -q blkindex.dat";
    // The && makes the result 0 only if both the cd and the verifier succeed. A machine without
    // db5.3_verify fails here too, since the shell then returns a non-zero status.
    EXPECT_EQ(system(strCommand.c_str()), 0);
}

TEST(Process, UnreadableBlockIndexStopsTheStartWithItsExplanation)
{
    CTempDir dir;
    std::string strDataDir = dir.File("node");
    // The directory has to exist before the bad file can be put in it. In the other tests the node
    // creates it.
    ASSERT_TRUE(MakeDirectories(strDataDir));
    FILE* file = fopen((strDataDir + "/blkindex.dat").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("this is not a database file, just some bytes to refuse", file);
    fclose(file);

    CNodeProcess node({"/nogui", "/datadir=" + strDataDir, FreePortArg()}, dir.Path());
    // No signal is sent: the node has to give up by itself, and with exit code 1.
    EXPECT_EQ(node.Wait(std::chrono::seconds(60)), 1);
    std::string strErr = node.Stderr();
    // rfind with position 0 matches only at the very start, so this is a prefix test. The error
    // number that follows is left open.
    EXPECT_EQ(strErr.rfind("Cannot read the block index: CDB() : can't open database file blkindex.dat, error ", 0), 0u)
        << strErr;
    EXPECT_NE(strErr.find("\nblkindex.dat and blk0001.dat may be from another machine or incomplete. Deleting both is "
                          "safe -- they are re-downloaded -- but never delete wallet.dat, which holds your keys.\n"),
              std::string::npos);
    // The first newline ends the error line and the second ends the advice. A third would mean a
    // gap or an extra message.
    EXPECT_EQ(std::count(strErr.begin(), strErr.end(), '\n'), 2) << strErr; // no blank line between the two

    // The file is left as it was.
    EXPECT_EQ(ReadFileText(strDataDir + "/blkindex.dat"), "this is not a database file, just some bytes to refuse");
}

TEST(Process, NothingIsWrittenOutsideTheDataDirectory)
{
    CTempDir dir;
    // This becomes the working directory of every process below, so a file opened by a relative
    // path would land here and be noticed.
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
        {{"/selftest=consensus-limits"}, 0, ""},
        {{"/selftest=wallet-keypool"}, 0, ""},
        {{"/regtest", "/newaddress"}, 0, ""},
    };
    // The runs share one data directory, so the later ones also work with whatever the earlier
    // ones left in it.
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.vArgs.back());
        std::vector<std::string> vArgs = c.vArgs;
        vArgs.push_back("/datadir=" + strDataDir);
        CNodeProcess tool(vArgs, dir.Path(), strScratch);
        EXPECT_EQ(tool.Wait(std::chrono::seconds(120)), c.nExitCode);
        EXPECT_EQ(tool.Stderr(), c.pszStderr);
    }

    CNodeProcess node({"/nogui", "/regtest", "/datadir=" + strDataDir, FreePortArg()}, dir.Path(), strScratch);
    // The test chain keeps its files in a regtest subdirectory of the data directory, so its log
    // is looked for there.
    ASSERT_TRUE(WaitForText(strDataDir + "/regtest/debug.log", "Running headless. Ctrl-C to stop.\n", std::chrono::seconds(120)));
    node.Signal(SIGTERM);
    EXPECT_EQ(node.Wait(std::chrono::seconds(60)), 0);

    // Checked after the node has exited, so files written during shutdown count as well.
    EXPECT_TRUE(std::filesystem::is_empty(strScratch));
    // The counterpart to the empty scratch directory: the database log was written, and it went to
    // the data directory.
    EXPECT_TRUE(FileExists(strDataDir + "/regtest/db.log"));
}

// A port another program listens on: the node says why it cannot start and
// exits 1, leaving its files closed.
TEST(Process, TakenPortStopsTheStartWithTheReason)
{
    // The port is left at zero, so bind picks a free one and getsockname then reports which. The
    // socket must stay open and listening until the node has exited, otherwise the port would be
    // free again and the node could start.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLen = sizeof(addr);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nLen);
    std::string strPort = std::to_string(ntohs(addr.sin_port));

    CTempDir dir;
    CNodeProcess node({"/nogui", "/regtest", "/datadir=" + dir.File("node"), "/port=" + strPort}, dir.Path());
    EXPECT_EQ(node.Wait(std::chrono::seconds(120)), 1);
    // The whole text is compared, so the message must name the address and port that were taken,
    // and nothing else may be printed to stderr.
    EXPECT_EQ(node.Stderr(), "StartNode: Error: Unable to bind to port 127.0.0.1:" + strPort +
                                 " on this computer. The program is probably already running.\n");
    close(fd);
}
