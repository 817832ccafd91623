#include <gtest/gtest.h>

#include <algorithm>

#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "chain/orphantx.h"
#include "chain/pow.h"
#include "common/chainfixture.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "common/minedblock.h"

namespace {

class ChainStateTest : public ChainTest
{
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        ASSERT_TRUE(Load());
        ASSERT_EQ(nBestHeight, 0);
    }
};

// Every block from the tip down is linked to its successor, and only those.
void ExpectMainChainLinks()
{
    int nLinked = 0;
    for (const CBlockIndex* pindex = pindexBest; pindex->pprev; pindex = pindex->pprev) {
        EXPECT_EQ(pindex->pprev->pNextOnChain, pindex) << pindex->nHeight;
        EXPECT_TRUE(pindex->OnBestChain());
        nLinked++;
    }
    EXPECT_EQ(pindexBest->pNextOnChain, nullptr);
    for (const auto& item : mapBlockIndex) {
        const CBlockIndex* pindex = item.second.get();
        if (pindex->pNextOnChain) {
            EXPECT_EQ(pindex->pNextOnChain->pprev, pindex);
        }
    }
    EXPECT_EQ(nLinked, nBestHeight);
}

} // namespace

TEST_F(ChainStateTest, ConnectAndExtend)
{
    const CBlockIndex* pindex1 = Extend(Best());
    ASSERT_NE(pindex1, nullptr);
    EXPECT_EQ(nBestHeight, 1);
    EXPECT_EQ(hashBestChain, pindex1->GetBlockHash());
    ExtendTo(3);
    EXPECT_EQ(nBestHeight, 3);
    ExpectMainChainLinks();
    EXPECT_TRUE(InTxIndex(CoinbaseAt(2).GetHash()));
    CBlock blockAgain;
    ASSERT_TRUE(blockAgain.ReadFromDisk(Best()));
    EXPECT_FALSE(Process(blockAgain));
    EXPECT_TRUE(LoggedError("ProcessBlock() : already have block 3 " + hashBestChain.ToString().substr(0, 14)));
}

TEST_F(ChainStateTest, ReorganizeToALongerBranchAndBack)
{
    ExtendTo(1);
    const CBlockIndex* pindexFork = Best();
    const CBlockIndex* pindexA2 = Extend(pindexFork);
    const CBlockIndex* pindexA3 = Extend(pindexA2);
    ASSERT_NE(pindexA3, nullptr);
    uint256 hashCoinbaseA2 = CoinbaseAt(2).GetHash();

    // A branch of equal height does not move the best chain.
    const CBlockIndex* pindexB2 = Extend(pindexFork);
    const CBlockIndex* pindexB3 = Extend(pindexB2);
    ASSERT_NE(pindexB3, nullptr);
    EXPECT_EQ(pindexBest, pindexA3);
    EXPECT_FALSE(pindexB3->OnBestChain());

    // One block more and it becomes the best chain.
    const CBlockIndex* pindexB4 = Extend(pindexB3);
    ASSERT_NE(pindexB4, nullptr);
    EXPECT_EQ(pindexBest, pindexB4);
    EXPECT_EQ(nBestHeight, 4);
    ExpectMainChainLinks();
    EXPECT_FALSE(pindexA2->OnBestChain());
    EXPECT_FALSE(InTxIndex(hashCoinbaseA2));
    EXPECT_TRUE(InTxIndex(CoinbaseAt(2).GetHash()));

    // And back, when the first branch grows longer again.
    const CBlockIndex* pindexA4 = Extend(pindexA3);
    EXPECT_EQ(pindexBest, pindexB4);
    const CBlockIndex* pindexA5 = Extend(pindexA4);
    ASSERT_NE(pindexA5, nullptr);
    EXPECT_EQ(pindexBest, pindexA5);
    ExpectMainChainLinks();
    EXPECT_TRUE(InTxIndex(hashCoinbaseA2));
    EXPECT_EQ(CoinbaseAt(2).GetHash(), hashCoinbaseA2);

    // The debug dump shows both branches.
    size_t nBefore = Logged().size();
    PrintBlockTree();
    std::string strTree = Logged().substr(nBefore);
    EXPECT_NE(strTree.find("0 (1,8) " + hashGenesisBlock.ToString().substr(0, 14) + "  "), std::string::npos);
    EXPECT_NE(strTree.find("4 (1,"), std::string::npos);
    EXPECT_EQ(std::count(strTree.begin(), strTree.end(), '\n'), 9);

    // The switches survive a restart.
    uint256 hashTip = hashBestChain;
    ASSERT_TRUE(Restart());
    EXPECT_EQ(hashBestChain, hashTip);
    EXPECT_EQ(nBestHeight, 5);
    ExpectMainChainLinks();
}

TEST_F(ChainStateTest, FailingSideBranchIsRemovedWithItsDescendants)
{
    ExtendTo(4);
    const CBlockIndex* pindexFork = IndexAt(1);
    const CBlockIndex* pindexMain = Best();

    // A side branch whose second block spends an output nobody has: it is
    // stored, and only connecting it shows what it is.
    const CBlockIndex* pindexB2 = Extend(pindexFork);
    ASSERT_NE(pindexB2, nullptr);
    CTransaction txBogus;
    txBogus.vin.emplace_back(COutPoint(uint256(12345), 0), CScript() << OP_1);
    txBogus.vout.emplace_back(1, CScript() << OP_1);
    CBlock blockB3 = MakeBlock(pindexB2, {txBogus});
    ASSERT_TRUE(Process(blockB3));
    const CBlockIndex* pindexB3 = Find(blockB3.GetHash());
    ASSERT_NE(pindexB3, nullptr);
    // Two children of the bad block, at the best height: no switch yet.
    CBlock blockC4 = MakeBlock(pindexB3);
    CBlock blockB4 = MakeBlock(pindexB3, {}, 0, 121);
    ASSERT_TRUE(Process(blockC4));
    ASSERT_TRUE(Process(blockB4));
    EXPECT_EQ(pindexBest, pindexMain);

    // The block that makes the branch the longest triggers the failure.
    CBlock blockB5 = MakeBlock(Find(blockB4.GetHash()));
    EXPECT_FALSE(Process(blockB5));
    EXPECT_TRUE(LoggedError("Reorganize() : ConnectBlock failed"));
    EXPECT_EQ(pindexBest, pindexMain);
    EXPECT_EQ(nBestHeight, 4);
    for (const CBlock* pblock : {&blockB3, &blockB4, &blockB5, &blockC4})
        EXPECT_EQ(Find(pblock->GetHash()), nullptr);
    EXPECT_NE(Find(pindexB2->GetBlockHash()), nullptr); // the good part stays
    ExpectMainChainLinks();

    // The index on disk agrees: a restart loads the same tree.
    size_t nBlocks = mapBlockIndex.size();
    ASSERT_TRUE(Restart());
    EXPECT_EQ(mapBlockIndex.size(), nBlocks);
    EXPECT_EQ(nBestHeight, 4);
}

TEST_F(ChainStateTest, DamagedSideBranchIsNotConnected)
{
    ExtendTo(5);
    const CBlockIndex* pindexMain = Best();
    // A side branch as high as the best chain, whose first block is then
    // damaged on disk (its coinbase script, which nothing else checks).
    const CBlockIndex* pindexS4 = Extend(IndexAt(3));
    const CBlockIndex* pindexS5 = Extend(pindexS4);
    ASSERT_NE(pindexS5, nullptr);
    uint256 hashS4 = pindexS4->GetBlockHash();
    CorruptBlock(pindexS4);

    // The block that gives the branch the most work must not bring the
    // damaged one onto the chain.
    CBlock blockS6 = MakeBlock(pindexS5);
    EXPECT_FALSE(Process(blockS6));
    EXPECT_TRUE(LoggedError("Reorganize() : stored block is damaged"));
    EXPECT_EQ(pindexBest, pindexMain);
    EXPECT_EQ(Find(hashS4), nullptr);
    EXPECT_EQ(Find(blockS6.GetHash()), nullptr);
    ExpectMainChainLinks();
    ASSERT_TRUE(Restart());
    EXPECT_EQ(nBestHeight, 5);
    EXPECT_EQ(Find(hashS4), nullptr);
}

TEST_F(ChainStateTest, SideBranchStoredNearTheClockLimitStillConnectsLater)
{
    ExtendTo(3);
    const CBlockIndex* pindexMain = Best();
    // A side block dated at the limit of the clock when it arrives: valid,
    // stored, not connected (the branch has no more work yet).
    const CBlockIndex* pindexFork = IndexAt(2);
    int64 nNow = GetAdjustedTime();
    CBlock blockS3 = MakeBlock(pindexFork, {}, 0, static_cast<int>(nNow + MAX_FUTURE_BLOCK_TIME - pindexFork->nTime));
    ASSERT_TRUE(Process(blockS3));
    EXPECT_EQ(pindexBest, pindexMain);

    // The clock then reads an hour earlier (a peer-agreed offset changes, or
    // the system clock is stepped back). The block was accepted once and has
    // not changed: whether its branch may connect cannot depend on when.
    SetMockTime(GetTime() - 3600);
    const CBlockIndex* pindexS3 = Find(blockS3.GetHash());
    ASSERT_NE(pindexS3, nullptr);
    CBlock blockS4 = MakeBlock(pindexS3, {}, 0, static_cast<int>(pindexFork->nTime + 1) - static_cast<int>(blockS3.nTime));
    ASSERT_GT(blockS4.nTime, pindexS3->GetMedianTimePast());
    EXPECT_TRUE(Process(blockS4));
    EXPECT_EQ(hashBestChain, blockS4.GetHash());
    EXPECT_NE(Find(blockS3.GetHash()), nullptr);
    EXPECT_FALSE(LoggedError("Reorganize() : stored block is damaged"));
}

TEST_F(ChainStateTest, BestChainIsTheOneWithTheMostWork)
{
    // Retargeting on, with the test chain's easy limit. Blocks 125 s apart
    // keep the limit (work 2 each); blocks 1 s apart quadruple the work from
    // height 30 on (work 8 each).
    fRetargeting = true;
    const CBlockIndex* pindexGenesis = Best();
    auto Grow = [&](const CBlockIndex* pindex, int nHeight, int nSpacing) {
        while (pindex && pindex->nHeight < nHeight) {
            CBlock block = MakeBlock(pindex, {}, 0, nSpacing);
            EXPECT_TRUE(Process(block));
            pindex = Find(block.GetHash());
        }
        return pindex;
    };

    // A light chain of 35 blocks is best at first.
    const CBlockIndex* pindexLight = Grow(pindexGenesis, 35, 125);
    ASSERT_NE(pindexLight, nullptr);
    EXPECT_EQ(pindexBest, pindexLight);
    EXPECT_EQ(GetBlockWork(pindexLight->nBits), uint256(2));

    // A shorter branch that cost more wins: 31 blocks, the last two heavy.
    const CBlockIndex* pindexHeavy30 = Grow(pindexGenesis, 30, 1);
    ASSERT_NE(pindexHeavy30, nullptr);
    EXPECT_EQ(GetBlockWork(pindexHeavy30->nBits), uint256(8));
    EXPECT_LT(pindexHeavy30->nChainWork, pindexLight->nChainWork);
    EXPECT_EQ(pindexBest, pindexLight);
    const CBlockIndex* pindexHeavy = Grow(pindexHeavy30, 31, 1);
    ASSERT_NE(pindexHeavy, nullptr);
    EXPECT_EQ(pindexBest, pindexHeavy);
    EXPECT_EQ(nBestHeight, 31);
    ExpectMainChainLinks();

    // A longer but lighter branch does not take over; equal work keeps the
    // branch that came first; more work does.
    pindexLight = Grow(pindexLight, 36, 125);
    EXPECT_EQ(pindexBest, pindexHeavy);
    pindexLight = Grow(pindexLight, 37, 125);
    ASSERT_NE(pindexLight, nullptr);
    EXPECT_EQ(pindexLight->nChainWork, pindexHeavy->nChainWork);
    EXPECT_EQ(pindexBest, pindexHeavy);
    pindexLight = Grow(pindexLight, 38, 125);
    EXPECT_EQ(pindexBest, pindexLight);
    ExpectMainChainLinks();

    // A restart picks the same tip and sums the same work on both branches.
    uint256 hashTip = hashBestChain;
    uint256 nWork = pindexBest->nChainWork;
    uint256 hashHeavy = pindexHeavy->GetBlockHash();
    uint256 nWorkHeavy = pindexHeavy->nChainWork;
    ASSERT_TRUE(Restart());
    EXPECT_EQ(hashBestChain, hashTip);
    EXPECT_EQ(pindexBest->nChainWork, nWork);
    ASSERT_NE(Find(hashHeavy), nullptr);
    EXPECT_EQ(Find(hashHeavy)->nChainWork, nWorkHeavy);
}

TEST_F(ChainStateTest, OrphansConnectWhenTheirParentArrives)
{
    CBlock block1 = MakeBlock(Best());
    // Build on a parent the node has not seen, by making its index entry
    // temporarily from a copy of the chain.
    CBlock block2, block3a, block3b;
    {
        ASSERT_TRUE(Process(block1));
        block2 = MakeBlock(Find(block1.GetHash()));
        ASSERT_TRUE(Process(block2));
        block3a = MakeBlock(Find(block2.GetHash()));
        block3b = MakeBlock(Find(block2.GetHash()), {}, 0, 130);
        ASSERT_TRUE(Restart());
    }
    // Forget blocks 1 and 2 by starting again from an empty data directory.
    Unload();
    pDir = std::make_unique<CTempDir>();
    strSetDataDir = pDir->Path();
    ASSERT_TRUE(Load());

    EXPECT_TRUE(Process(block3a)); // orphans: held, not refused
    EXPECT_TRUE(Process(block3b));
    EXPECT_TRUE(Process(block2));
    EXPECT_EQ(mapOrphanBlocks.size(), 3u);
    EXPECT_EQ(GetOrphanRoot(&block3a), block2.GetHash());
    EXPECT_FALSE(Process(block2));
    EXPECT_TRUE(LoggedError("ProcessBlock() : already have block (orphan) " + block2.GetHash().ToString().substr(0, 14)));
    EXPECT_EQ(nBestHeight, 0);

    EXPECT_TRUE(Process(block1));
    EXPECT_TRUE(mapOrphanBlocks.empty());
    EXPECT_TRUE(mapOrphanBlocksByPrev.empty());
    EXPECT_EQ(nBestHeight, 3);
    EXPECT_NE(Find(block3a.GetHash()), nullptr);
    EXPECT_NE(Find(block3b.GetHash()), nullptr);
}

TEST_F(ChainStateTest, OrphanBlockPoolKeepsTwoHundred)
{
    // The pool is trimmed by the same code ProcessBlock calls.
    for (unsigned int i = 0; i < MAX_ORPHAN_BLOCKS + 1; i++) {
        auto pblock = std::make_unique<CBlock>();
        pblock->hashPrevBlock = GetRandHash();
        pblock->nNonce = i;
        CBlock* p = pblock.get();
        mapOrphanBlocksByPrev.emplace(p->hashPrevBlock, p);
        mapOrphanBlocks.emplace(p->GetHash(), std::move(pblock));
    }
    LimitOrphanBlocks(MAX_ORPHAN_BLOCKS);
    EXPECT_EQ(mapOrphanBlocks.size(), MAX_ORPHAN_BLOCKS);
    EXPECT_EQ(mapOrphanBlocksByPrev.size(), MAX_ORPHAN_BLOCKS);
    for (const auto& item : mapOrphanBlocksByPrev)
        EXPECT_EQ(mapOrphanBlocks.count(item.second->GetHash()), 1u);
}

TEST_F(ChainStateTest, TimestampMustExceedTheMedianOfElevenBlocks)
{
    ExtendTo(11);
    unsigned int nMedian = Best()->GetMedianTimePast();
    const CBlockIndex* pprev = Best();
    int nDelta = static_cast<int>(nMedian) - static_cast<int>(pprev->nTime);
    EXPECT_FALSE(Process(MakeBlock(pprev, {}, 0, nDelta)));
    EXPECT_TRUE(LoggedError("AcceptBlock() : block's timestamp is too early"));
    EXPECT_NE(Extend(pprev, {}, 0) , nullptr);
    const CBlockIndex* pprev2 = Best();
    int nDelta2 = static_cast<int>(pprev2->GetMedianTimePast()) + 1 - static_cast<int>(pprev2->nTime);
    EXPECT_TRUE(Process(MakeBlock(pprev2, {}, 0, nDelta2)));
    EXPECT_EQ(nBestHeight, 13);
}

TEST_F(ChainStateTest, WrongBitsRefusedEvenWithValidWork)
{
    ExtendTo(1);
    CBlock block = MakeBlock(Best());
    block.nBits = 0x207ffffe; // a harder target than required, and met
    MineBlock(block);
    EXPECT_TRUE(block.CheckBlock());
    EXPECT_FALSE(Process(block));
    EXPECT_TRUE(LoggedError("AcceptBlock() : incorrect proof of work"));
    EXPECT_EQ(nBestHeight, 1);
}

TEST_F(ChainStateTest, CoinbaseMayNotPayMoreThanSubsidyAndFees)
{
    CBlock block = MakeBlock(Best());
    block.vtx[0].vout[0].nValue += 1;
    block.hashMerkleRoot = block.BuildMerkleTree();
    MineBlock(block);
    EXPECT_FALSE(Process(block));
    EXPECT_TRUE(LoggedError("AddToBlockIndex() : ConnectBlock failed"));
    EXPECT_EQ(nBestHeight, 0);
    EXPECT_EQ(Find(block.GetHash()), nullptr);
    // The exact amount is fine.
    EXPECT_NE(Extend(Best()), nullptr);
}

TEST(MemoryPool, SupersedesPoolTxRules)
{
    auto Tx = [](std::vector<std::pair<int, unsigned int>> vInputs) {
        CTransaction tx;
        for (const auto& item : vInputs)
            tx.vin.emplace_back(COutPoint(uint256(item.first), 0), CScript(), item.second);
        tx.vout.emplace_back(1, CScript());
        return tx;
    };
    struct Case {
        CTransaction txNew, txOld;
        bool fNewer;
    };
    const Case vCases[] = {
        {Tx({{1, 2}}), Tx({{1, 1}}), true},
        {Tx({{1, 1}}), Tx({{1, 2}}), false},
        {Tx({{1, 1}}), Tx({{1, 1}}), false},                 // same sequence: not newer
        {Tx({{1, 2}}), Tx({{2, 1}}), false},                 // other outpoint
        {Tx({{1, 2}, {2, 2}}), Tx({{1, 2}}), false},         // other input count
        {Tx({{1, 5}, {2, 0}}), Tx({{1, 3}, {2, 9}}), false}, // the new one holds the lowest (0)
        {Tx({{1, 5}, {2, 9}}), Tx({{1, 3}, {2, 9}}), true},
        {Tx({{1, 9}, {2, 4}}), Tx({{1, 8}, {2, 7}}), false}, // lowest differing is 4, in the new one
    };
    for (const Case& c : vCases)
        EXPECT_EQ(c.txNew.SupersedesPoolTx(c.txOld), c.fNewer);
}

namespace {

// Inputs of the largest orphan of one-byte unlocking scripts the size limit
// lets in.
int MostOrphanInputs()
{
    CTransaction tx;
    tx.vout.emplace_back(1, CScript() << OP_1);
    const size_t nEmpty = GetSerializeSize(tx, SERIAL_NET);
    tx.vin.resize(1);
    tx.vin[0].scriptSig << OP_1;
    const size_t nInput = GetSerializeSize(tx, SERIAL_NET) - nEmpty;
    // The input count's prefix grows to three bytes past 252 inputs.
    return static_cast<int>((MAX_ORPHAN_TX_BYTES - nEmpty - 2) / nInput);
}

} // namespace

TEST(OrphanTransactions, LimitAndSizeRules)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    auto Orphan = [](int nParent, int nInputs) {
        CTransaction tx;
        for (int i = 0; i < nInputs; i++)
            tx.vin.emplace_back(COutPoint(uint256(static_cast<uint64>(nParent)), i), CScript() << OP_1);
        tx.vout.emplace_back(1, CScript() << OP_1);
        CDataStream ss(SERIAL_NET, VERSION);
        ss << tx;
        return ss;
    };
    for (int i = 0; i < 100; i++)
        AddOrphanTx(Orphan(i + 1, 2));
    EXPECT_EQ(mapOrphanTransactions.size(), 100u);
    EXPECT_EQ(mapOrphanTransactionsByPrev.size(), 200u);
    AddOrphanTx(Orphan(1, 2)); // the same again: nothing changes
    EXPECT_EQ(mapOrphanTransactions.size(), 100u);

    // The 101st evicts one, with its by-parent entries.
    AddOrphanTx(Orphan(500, 3));
    EXPECT_EQ(mapOrphanTransactions.size(), 100u);
    size_t nEntries = 0;
    for (const auto& item : mapOrphanTransactions) {
        CTransaction tx;
        CDataStream(*item.second) >> tx;
        nEntries += tx.vin.size();
    }
    EXPECT_EQ(mapOrphanTransactionsByPrev.size(), nEntries);

    // Too many inputs: never stored. The most a pool-sized orphan can hold
    // (about 2,400 short inputs) is.
    AddOrphanTx(Orphan(600, MAX_ORPHAN_TX_INPUTS + 1));
    EXPECT_EQ(mapOrphanTransactionsByPrev.count(uint256(600)), 0u);
    EraseOrphanTx(mapOrphanTransactions.begin()->first); // room, so no eviction follows
    const int nMostInputs = MostOrphanInputs();
    AddOrphanTx(Orphan(700, nMostInputs));
    EXPECT_EQ(mapOrphanTransactionsByPrev.count(uint256(700)), static_cast<size_t>(nMostInputs));

    for (auto it = mapOrphanTransactions.begin(); it != mapOrphanTransactions.end();)
        EraseOrphanTx((it++)->first);
    EXPECT_TRUE(mapOrphanTransactions.empty());
    EXPECT_TRUE(mapOrphanTransactionsByPrev.empty());
    EXPECT_EQ(OrphanTxBytes(), 0u);

    // Large orphans are bounded by their bytes together, well before their
    // count: each of these is about 100 kB.
    size_t nLargest = 0;
    for (int i = 0; i < 60; i++) {
        CDataStream ss = Orphan(1000 + i, nMostInputs);
        nLargest = ss.size();
        AddOrphanTx(ss);
        EXPECT_LE(OrphanTxBytes(), MAX_ORPHAN_TX_BYTES_TOTAL);
    }
    EXPECT_EQ(mapOrphanTransactions.size(), MAX_ORPHAN_TX_BYTES_TOTAL / nLargest);

    // One too large for the pool is not kept at all.
    CTransaction txHuge;
    txHuge.vin.emplace_back(COutPoint(uint256(2000), 0), CScript() << valtype(500, 1));
    txHuge.vout.emplace_back(1, CScript() << OP_1);
    while (GetSerializeSize(txHuge, SERIAL_NET) <= MAX_ORPHAN_TX_BYTES)
        txHuge.vin.push_back(txHuge.vin[0]);
    CDataStream ssHuge(SERIAL_NET, VERSION);
    ssHuge << txHuge;
    AddOrphanTx(ssHuge);
    EXPECT_EQ(mapOrphanTransactionsByPrev.count(uint256(2000)), 0u);
}

TEST(OrphanTransactions, OrphansOfOneParentAreErasedWithoutRescanningIt)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    ClearOrphanTx();
    // Orphans of 2,400 inputs each, all spending outputs of one unknown
    // parent: the parent's by-parent range holds 2,400 entries per orphan.
    // Erasing one orphan may not walk that whole range once per input
    // (hundreds of millions of steps here, per 100 kB message, under
    // cs_main).
    const int nInputs = MostOrphanInputs();
    auto Orphan = [nInputs](int nVariant) {
        CTransaction tx;
        for (int i = 0; i < nInputs; i++)
            tx.vin.emplace_back(COutPoint(uint256(42), i), CScript() << OP_1);
        tx.vout.emplace_back(nVariant, CScript() << OP_1);
        CDataStream ss(SERIAL_NET, VERSION);
        ss << tx;
        return ss;
    };
    int nVariant = 0;
    while (OrphanTxBytes() + Orphan(0).size() <= MAX_ORPHAN_TX_BYTES_TOTAL)
        AddOrphanTx(Orphan(nVariant++));
    ASSERT_GE(mapOrphanTransactions.size(), 10u);

    // The next one no longer fits: one orphan is evicted.
    AddOrphanTx(Orphan(nVariant++));
    EXPECT_LE(OrphanTxBytes(), MAX_ORPHAN_TX_BYTES_TOTAL);
    EXPECT_EQ(mapOrphanTransactionsByPrev.size(), mapOrphanTransactions.size() * nInputs);
    ClearOrphanTx();
}
