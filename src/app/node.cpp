#include "app/node.h"

#include <cstdio>

#include "app/tools.h"
#include "chain/chainload.h"
#include "chain/chainstate.h"
#include "chain/mempool.h"
#include "compat/platform.h"
#include "compat/socket.h"
#include "core/appdir.h"
#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "mining/miner.h"
#include "net/diagnostics.h"
#include "net/netstart.h"
#include "pool/announcement.h"
#include "storage/blockfile.h"
#include "storage/db.h"
#include "wallet/ledger.h"
#include "wallet/wallet.h"

namespace {

const int HEADLESS_POLL_MS = 500;
// Held by the process that owns the data directory.
const char* const DATA_DIR_LOCK_FILE = ".lock";

const int64 MINER_STOP_POLL_MS = 50;

// Stops every thread that writes, then closes the databases: a peer's
// block or a miner's may be on its way into the chain, a miner may be
// drawing a key.
void Shutdown()
{
    ShutdownSignal().Stop();
    StopNode();
    while (MinersRunning() > 0)
        Sleep(MINER_STOP_POLL_MS);
    DBFlush(true);
}

// Loads the block index; false (after telling the user why) when the node
// cannot start.
bool LoadChain()
{
    OutputDebugStringF("Loading block index...\n");
    try {
        if (!LoadBlockIndex(true)) {
            fprintf(stderr, "LoadBlockIndex failed\n");
            return false;
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "Cannot read the block index: %s\n", e.what());
        fprintf(stderr, "blkindex.dat and blk0001.dat may be from another machine or incomplete. Deleting both is "
                        "safe -- they are re-downloaded -- but never delete wallet.dat, which holds your keys.\n");
        return false;
    }
    return true;
}

// Loads wallet.dat; false (after telling the user why) when the node cannot
// start. The file is never written when it cannot be read.
bool LoadWalletFile()
{
    OutputDebugStringF("Loading wallet...\n");
    try {
        if (!LoadWallet()) {
            fprintf(stderr, "LoadWallet failed\n");
            return false;
        }
    } catch (const std::exception& e) {
        fprintf(stderr, "Cannot read wallet.dat: %s\n", e.what());
        fprintf(stderr, "The file was left untouched. A wallet.dat written by a different platform's Berkeley DB is "
                        "the usual cause; back it up before trying anything else.\n");
        return false;
    }
    InstallWalletHandlers();
    RescanSpentFlags();
    std::lock_guard<CCriticalSection> lock(cs_main);
    OutputDebugStringF("Height=%d\n", nBestHeight);
    return true;
}

int RunHeadless()
{
    OutputDebugStringF("Running headless. Ctrl-C to stop.\n");
    while (!fShutdown)
        Sleep(HEADLESS_POLL_MS);
    Shutdown();
    return 0;
}

} // namespace

int RunNode(const CCommandLine& cmd)
{
    // Ctrl-C and termination requests set fShutdown, so the loops below end
    // and the normal shutdown runs.
    InstallStopHandler(&fShutdown);
    // Writes to a closed TLS or tunnel connection must fail, not kill us.
    IgnoreBrokenPipe();

    // Two processes on one data directory would both write wallet.dat and
    // recover the database environment under each other.
    CFileLock lockDataDir;
    std::string strLockPath = PathJoin(GetAppDir(), DATA_DIR_LOCK_FILE);
    if (!lockDataDir.TryLock(strLockPath)) {
        fprintf(stderr, "Another Marrowin process is using the data directory %s; this one stops.\n",
                GetAppDir().c_str());
        return 1;
    }
    RandAddSeed(true);

    InstallBlockFileStore();
    MemPoolBudget().nMaxBytes = static_cast<size_t>(nMaxPoolMegabytes) * 1000000;
    if (!LoadChain() || !LoadWalletFile()) {
        DBFlush(true);
        return 1;
    }

    std::string strTool = FindWalletTool(cmd);
    if (!strTool.empty()) {
        int nResult = RunWalletTool(strTool, cmd);
        DBFlush(true);
        return nResult;
    }

    ReacceptWalletTransactions();

    InstallNetHandlers();
    // Every node lists the pools it sees announced, operator or not.
    InstallPoolAnnouncementHandler();
    SetMinerThreadsReporter(MinersRunning);
    std::string strError;
    if (!StartNode(strError)) {
        fprintf(stderr, "StartNode: %s\n", strError.c_str());
        Shutdown();
        return 1;
    }

    if (nMineMode == MINE_MODE_OPERATOR)
        fprintf(stderr, "The pool server is not part of this build yet; the node runs without it.\n");
    if (fGenerateHaldruns)
        StartMinerThreads();

    if (cmd.fHeadless)
        return RunHeadless();

    fprintf(stderr, "The window is not part of this build yet; running headless.\n");
    return RunHeadless();
}
