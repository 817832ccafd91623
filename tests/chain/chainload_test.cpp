#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "storage/blockfile.h"
#include "common/chainfixture.h"

namespace {

class ChainLoadTest : public ChainTest
{
protected:
    // The node's own window: these tests are the ones that cover it.
    void SetUp() override
    {
        ChainTest::SetUp();
        nCheckBlocksOnLoad = DEFAULT_CHECK_BLOCKS;
    }

    // A chain of nHeight blocks, then a restart with a window of nCheck.
    void BuildAndRestart(int nHeight, int nCheck, const std::vector<int>& vCorrupt = {})
    {
        ASSERT_TRUE(Load());
        ExtendTo(nHeight);
        for (int n : vCorrupt)
            CorruptBlock(IndexAt(n));
        nCheckBlocksOnLoad = nCheck;
        nLogBeforeRestart = Logged().size();
        ASSERT_TRUE(Restart());
    }
    std::string LoggedSinceRestart() const { return Logged().substr(nLogBeforeRestart); }

    size_t nLogBeforeRestart = 0;
};

} // namespace

TEST_F(ChainLoadTest, FreshDirectoryGetsTheGenesisBlock)
{
    ASSERT_TRUE(Load());
    EXPECT_EQ(nBestHeight, 0);
    ASSERT_NE(pindexGenesisBlock, nullptr);
    EXPECT_EQ(pindexBest, pindexGenesisBlock);
    EXPECT_EQ(hashBestChain, hashGenesisBlock);
    // blk0001.dat holds exactly one record: start bytes, size, the block.
    CBlock genesis = CreateGenesisBlock();
    EXPECT_EQ(genesis.GetHash(), hashGenesisBlock);
    EXPECT_EQ(std::filesystem::file_size(pDir->File("blk0001.dat")), 8 + GetSerializeSize(genesis, SERIAL_DISK));
    EXPECT_NE(Logged().find("AddToBlockIndex: new best=" + hashGenesisBlock.ToString().substr(0, 14) + "  height=0\n"),
              std::string::npos);
    EXPECT_EQ(Logged().find("LoadBlockIndex(): verified"), std::string::npos); // nothing to verify yet

    size_t nBefore = Logged().size();
    ASSERT_TRUE(Restart());
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_NE(Logged().substr(nBefore).find("LoadBlockIndex(): verified 0 block(s)\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::file_size(pDir->File("blk0001.dat")), 8 + GetSerializeSize(genesis, SERIAL_DISK));
}

TEST_F(ChainLoadTest, EmptyIndexWithoutPermissionToCreate)
{
    EXPECT_FALSE(LoadBlockIndex(false));
    EXPECT_TRUE(mapBlockIndex.empty());
}

TEST_F(ChainLoadTest, RestartKeepsTheChain)
{
    BuildAndRestart(5, 288);
    EXPECT_EQ(nBestHeight, 5);
    EXPECT_NE(LoggedSinceRestart().find("LoadBlockIndex(): verified 5 block(s)\n"), std::string::npos);
    const CBlockIndex* pindex = Best();
    for (int n = 5; n > 0; n--, pindex = pindex->pprev)
        EXPECT_EQ(pindex->nHeight, n);
    EXPECT_EQ(pindex, pindexGenesisBlock);
    EXPECT_NE(Extend(Best()), nullptr);
}

TEST_F(ChainLoadTest, WindowChecksOnlyTheNewestBlocks)
{
    // A bad block just below a window of three (10, 9, 8) goes unnoticed.
    BuildAndRestart(10, 3, {7});
    EXPECT_NE(LoggedSinceRestart().find("LoadBlockIndex(): verified 3 block(s)\n"), std::string::npos);
    EXPECT_EQ(LoggedSinceRestart().find("bad block"), std::string::npos);
    EXPECT_EQ(nBestHeight, 10);
}

TEST_F(ChainLoadTest, BadBlockInTheWindowMovesTheTipBelowIt)
{
    // The good blocks 8 to 10, and a side branch on block 9, kept before
    // block 8 is damaged on disk.
    ASSERT_TRUE(Load());
    ExtendTo(10);
    std::vector<CBlock> vGood;
    for (int n = 8; n <= 10; n++) {
        vGood.emplace_back();
        ASSERT_TRUE(vGood.back().ReadFromDisk(IndexAt(n)));
    }
    const CBlockIndex* pindexSide = Extend(IndexAt(9));
    ASSERT_NE(pindexSide, nullptr);
    CorruptBlock(IndexAt(8));
    nCheckBlocksOnLoad = 3;
    nLogBeforeRestart = Logged().size();
    ASSERT_TRUE(Restart());

    std::string str = LoggedSinceRestart();
    EXPECT_NE(str.find("LoadBlockIndex() : *** bad block at height 8, hash="), std::string::npos);
    EXPECT_NE(str.find("LoadBlockIndex() : *** moving best chain back to height 7, discarding 3 block(s)\n"),
              std::string::npos);
    EXPECT_NE(str.find("LoadBlockIndex() : now at height 7, will re-download from peers\n"), std::string::npos);
    EXPECT_EQ(nBestHeight, 7);
    // The discarded blocks and the branch on them are gone from memory and
    // from the index, their transactions with them: the damaged block's
    // original coinbase is found by its position.
    EXPECT_EQ(mapBlockIndex.size(), 8u);
    for (const auto& item : mapBlockIndex)
        EXPECT_TRUE(item.second->OnBestChain()) << item.second->nHeight;
    EXPECT_EQ(Best()->pNextOnChain, nullptr);
    for (const CBlock& block : vGood)
        EXPECT_FALSE(InTxIndex(block.vtx[0].GetHash()));

    // The good copies are taken as new, and the chain grows from them.
    for (const CBlock& block : vGood)
        EXPECT_TRUE(Process(block));
    EXPECT_EQ(nBestHeight, 10);
    EXPECT_EQ(hashBestChain, vGood.back().GetHash());
    ASSERT_TRUE(Restart());
    EXPECT_EQ(nBestHeight, 10);
    EXPECT_EQ(LoggedSinceRestart().find("bad block at height 9"), std::string::npos);
}

TEST_F(ChainLoadTest, TipDatedAtTheClockLimitSurvivesARestartWithAnEarlierClock)
{
    ASSERT_TRUE(Load());
    ExtendTo(3);
    // The tip is dated at the limit of the clock when it arrived.
    CBlock blockTip = MakeBlock(Best(), {}, 0, static_cast<int>(GetAdjustedTime() + MAX_FUTURE_BLOCK_TIME - Best()->nTime));
    ASSERT_TRUE(Process(blockTip));
    ASSERT_EQ(hashBestChain, blockTip.GetHash());

    // The node restarts with a clock an hour earlier (no peers yet to agree
    // an offset with, or a clock stepped back). The stored tip is intact:
    // it may not be taken for a damaged block and erased.
    SetMockTime(GetTime() - 3600);
    nLogBeforeRestart = Logged().size();
    ASSERT_TRUE(Restart());
    EXPECT_EQ(LoggedSinceRestart().find("bad block"), std::string::npos);
    EXPECT_EQ(nBestHeight, 4);
    EXPECT_EQ(hashBestChain, blockTip.GetHash());
}

TEST_F(ChainLoadTest, CorruptBlockNineOfTenFallsBackToEight)
{
    BuildAndRestart(10, 288, {9});
    EXPECT_NE(LoggedSinceRestart().find("LoadBlockIndex() : *** moving best chain back to height 8, discarding 2 block(s)\n"),
              std::string::npos);
    EXPECT_EQ(nBestHeight, 8);
    uint256 hashTip = hashBestChain;

    // The rollback was written: the next start is clean at height 8, and the
    // chain grows from there.
    ASSERT_TRUE(Restart());
    EXPECT_EQ(nBestHeight, 8);
    EXPECT_EQ(hashBestChain, hashTip);
    EXPECT_NE(Extend(Best()), nullptr);
    EXPECT_EQ(nBestHeight, 9);
}

TEST_F(ChainLoadTest, TwoBadBlocksFallBackBelowTheOldest)
{
    BuildAndRestart(10, 288, {9, 6});
    std::string str = LoggedSinceRestart();
    EXPECT_NE(str.find("bad block at height 9"), std::string::npos);
    EXPECT_NE(str.find("bad block at height 6"), std::string::npos);
    EXPECT_NE(str.find("moving best chain back to height 5, discarding 5 block(s)"), std::string::npos);
    EXPECT_EQ(nBestHeight, 5);
    EXPECT_EQ(mapBlockIndex.size(), 6u);
}

TEST_F(ChainLoadTest, DamagedHeaderIsABadBlock)
{
    // A record whose header no longer hashes to its entry counts as bad
    // even when the bytes still form a valid block.
    ASSERT_TRUE(Load());
    ExtendTo(4);
    const CBlockIndex* pindex = IndexAt(4);
    CBlock block;
    ASSERT_TRUE(block.ReadFromDisk(pindex));
    // Another valid block on the same parent, of the same size (coinbases
    // differ in a random number, so a few tries may be needed).
    CBlock other = MakeBlock(IndexAt(3));
    while (GetSerializeSize(other, SERIAL_DISK) != GetSerializeSize(block, SERIAL_DISK))
        other = MakeBlock(IndexAt(3));
    FILE* file = OpenBlockFile(pindex->nFile, pindex->nBlockPos, "rb+");
    ASSERT_NE(file, nullptr);
    {
        CAutoFile fileout(file, SERIAL_DISK, VERSION);
        fileout << other;
    }
    nLogBeforeRestart = Logged().size();
    ASSERT_TRUE(Restart());
    EXPECT_NE(LoggedSinceRestart().find("bad block at height 4"), std::string::npos);
    EXPECT_EQ(nBestHeight, 3);
}

TEST_F(ChainLoadTest, MissingBlockFileStopsTheStart)
{
    ASSERT_TRUE(Load());
    ExtendTo(4);
    Unload();
    std::filesystem::remove(pDir->File("blk0001.dat"));
    EXPECT_FALSE(Load());
    EXPECT_TRUE(LoggedError("LoadBlockIndex() : ReadFromDisk failed at height 4"));
}

TEST_F(ChainLoadTest, KilledNodeAlwaysRestarts)
{
    // A child accepts blocks until it is killed at some point; the index it
    // leaves must always load, and hold every block the child reported.
    for (int nRound = 0; nRound < 3; nRound++) {
        SCOPED_TRACE(nRound);
        int fdPipe[2];
        ASSERT_EQ(pipe(fdPipe), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fdPipe[0]);
            if (!Load())
                _exit(2);
            while (true) {
                if (!Extend(Best()))
                    _exit(3);
                int nHeight = nBestHeight;
                if (write(fdPipe[1], &nHeight, sizeof(nHeight)) != sizeof(nHeight))
                    _exit(4);
            }
        }
        close(fdPipe[1]);
        int nReported = 0, n = 0;
        int nStopAt = 3 * (nRound + 1) + nRound;
        while (nReported < nStopAt && read(fdPipe[0], &n, sizeof(n)) == sizeof(n))
            nReported = n;
        // Kill it in the middle of its next block.
        usleep(20000 * (nRound + 1));
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(fdPipe[0]);
        ASSERT_GE(nReported, nStopAt);

        ASSERT_TRUE(Load());
        EXPECT_GE(nBestHeight, nReported);
        EXPECT_EQ(Logged().find("bad block"), std::string::npos);
        Unload();
    }
}
