// What blocks from strangers may cost a node before they prove anything:
// orphan blocks within a memory budget in all and per sender, invalid blocks
// refused without work when sent again, and side branches stored within
// each sender's share, a small one far below the best chain's work.

#include <gtest/gtest.h>


#include "common/heapuse.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/pow.h"
#include "chain/script.h"
#include "core/random.h"
#include "core/timedata.h"
#include "common/minedblock.h"
#include "spendingfixture.h"
#include "wallet/sign.h"

namespace {

// Senders are opaque keys to the chain code.
CNode* Peer(uintptr_t n)
{
    return reinterpret_cast<CNode*>(n);
}

class BlockBoundsTest : public SpendingTest
{
protected:
    void TearDown() override
    {
        CSideBranchBudget& budget = SideBranchBudget();
        budget.nWorkShift = SIDE_BRANCH_WORK_SHIFT;
        budget.nMaxPeerBytes = SIDE_BRANCH_BYTES_PER_PEER;
        budget.nMaxBytes = SIDE_BRANCH_BYTES;
        budget.nMaxFarPeerBytes = FAR_BRANCH_BYTES_PER_PEER;
        budget.nMaxFarBytes = FAR_BRANCH_BYTES;
        SpendingTest::TearDown();
    }

    // A block whose parent nobody knows, with work at the chain's limit and
    // a coinbase of nOutputs ten-byte outputs: under a megabyte on the wire
    // at 99,000, over six in memory.
    CBlock OrphanBlock(unsigned int nOutputs)
    {
        CBlock block;
        block.hashPrevBlock = GetRandHash();
        block.nTime = static_cast<unsigned int>(GetTime());
        block.nBits = bnProofOfWorkLimit.GetCompact();
        CTransaction txCoinbase = MakeCoinbase(scriptPayToTest, 0, static_cast<int64>(GetRand(1ULL << 62)));
        txCoinbase.vout.assign(nOutputs, CTxOut(0, CScript() << OP_1));
        block.vtx.push_back(txCoinbase);
        block.hashMerkleRoot = block.BuildMerkleTree();
        MineBlock(block);
        return block;
    }

    bool ProcessFrom(uintptr_t nPeer, const CBlock& block, bool* pfInvalid = nullptr, bool* pfFarOffChain = nullptr)
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        return ProcessBlock(Peer(nPeer), std::make_unique<CBlock>(block), pfInvalid, pfFarOffChain);
    }
};

} // namespace

TEST_F(BlockBoundsTest, OrphanBlocksAreCountedAsTheMemoryTheyHold)
{
    // The estimate the budget uses is what the heap really holds, within a
    // fifth, for a block of tiny outputs (the cheapest way to make a node
    // hold memory) and for ordinary ones.
    if (!HeapIsGlibcs())
        GTEST_SKIP() << "the estimate models glibc's heap; this build allocates through the sanitizer's";
    for (unsigned int nOutputs : {99000u, 100u}) {
        CBlock block = OrphanBlock(nOutputs);
        CDataStream ss(SERIAL_NET, VERSION);
        ss << block;
        const size_t nBefore = HeapInUse();
        auto pblock = std::make_unique<CBlock>();
        ss >> *pblock;
        pblock->BuildMerkleTree();
        const double dHeld = static_cast<double>(HeapInUse() - nBefore);
        SCOPED_TRACE(nOutputs);
        EXPECT_NEAR(static_cast<double>(BlockMemory(*pblock)), dHeld, dHeld / 5);
    }
}

TEST_F(BlockBoundsTest, OrphanBlocksStayWithinTheirBudgetsInAllAndPerSender)
{
    // One sender with three orphans of six and a half megabytes each keeps
    // only its newest; its oldest leave first.
    std::vector<CBlock> vHeavy;
    for (int i = 0; i < 3; i++) {
        vHeavy.push_back(OrphanBlock(99000));
        ASSERT_TRUE(ProcessFrom(1, vHeavy.back()));
        EXPECT_LE(OrphanBlockBudget().PeerBytes(1), MAX_ORPHAN_BLOCK_BYTES_PER_PEER);
    }
    EXPECT_EQ(mapOrphanBlocks.count(vHeavy[0].GetHash()), 0u);
    EXPECT_EQ(mapOrphanBlocks.count(vHeavy[2].GetHash()), 1u);

    // An honest sender's small orphan, then many heavy senders: the total
    // stays within its budget and the small one, never the largest holder's,
    // stays.
    CBlock blockHonest = OrphanBlock(10);
    ASSERT_TRUE(ProcessFrom(2, blockHonest));
    for (uintptr_t nPeer = 10; nPeer < 20; nPeer++) {
        ASSERT_TRUE(ProcessFrom(nPeer, OrphanBlock(99000)));
        EXPECT_LE(OrphanBlockBudget().TotalBytes(), MAX_ORPHAN_BLOCK_BYTES);
    }
    EXPECT_EQ(mapOrphanBlocks.count(blockHonest.GetHash()), 1u);
    EXPECT_EQ(mapOrphanBlocks.size(), mapOrphanBlocksByPrev.size());
}

TEST_F(BlockBoundsTest, AnInvalidBlockIsRefusedWithoutWorkWhenSentAgain)
{
    ExtendTo(100);
    // A block with valid work whose one transaction has a bad signature.
    CTransaction txReward = txReward1;
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(txReward.GetHash(), 0));
    tx.vout.emplace_back(txReward.vout[0].nValue, scriptPayToTest);
    ASSERT_TRUE(SignSignature(txReward, tx, 0));
    tx.vin[0].scriptSig[10] ^= 1;
    CBlock block = MakeBlock(Best(), {tx});
    CBlock blockChild = MakeBlock(Best(), {}, 0, 240);
    blockChild.hashPrevBlock = block.GetHash();
    blockChild.hashMerkleRoot = blockChild.BuildMerkleTree();
    MineBlock(blockChild);

    bool fInvalid = false;
    EXPECT_FALSE(ProcessFrom(1, block, &fInvalid));
    EXPECT_TRUE(fInvalid);
    EXPECT_TRUE(InvalidBlocks().Contains(block.GetHash()));

    // Again, from anyone, and a block built on it: no signature checked, no
    // proof of work hashed.
    CScriptCosts& costs = ScriptCosts();
    const uint64 nChecksBefore = costs.nSignatureChecks;
    const size_t nLogBefore = Logged().size();
    for (uintptr_t nPeer : {1, 2}) {
        fInvalid = false;
        EXPECT_FALSE(ProcessFrom(nPeer, block, &fInvalid));
        EXPECT_TRUE(fInvalid);
    }
    fInvalid = false;
    EXPECT_FALSE(ProcessFrom(3, blockChild, &fInvalid));
    EXPECT_TRUE(fInvalid);
    EXPECT_EQ(costs.nSignatureChecks, nChecksBefore);
    const std::string strLater = Logged().substr(nLogBefore);
    EXPECT_EQ(strLater.find("CheckBlock"), std::string::npos);
    EXPECT_EQ(strLater.find("ConnectBlock"), std::string::npos);
    EXPECT_NE(strLater.find("is known to be invalid"), std::string::npos);
}

TEST_F(BlockBoundsTest, OnlyFailuresTheBlockCarriesAreRemembered)
{
    ExtendTo(2);
    // Too far in the future now, fine later: not invalid for good.
    CBlock blockEarly = MakeBlock(Best(), {}, 0, static_cast<int>(GetTime() - Best()->nTime) + 3 * 3600);
    bool fInvalid = false;
    EXPECT_FALSE(ProcessFrom(1, blockEarly, &fInvalid));
    EXPECT_FALSE(InvalidBlocks().Contains(blockEarly.GetHash()));
    SetMockTime(GetTime() + 2 * 3600);
    EXPECT_TRUE(ProcessFrom(1, blockEarly));

    // A header whose transactions were swapped for others fails its merkle
    // check: the same header with its own transactions stays acceptable.
    CBlock blockGood = MakeBlock(Best());
    CBlock blockMangled = blockGood;
    blockMangled.vtx[0].vout[0].nValue -= 1;
    EXPECT_EQ(blockMangled.GetHash(), blockGood.GetHash());
    EXPECT_FALSE(ProcessFrom(1, blockMangled));
    EXPECT_FALSE(InvalidBlocks().Contains(blockGood.GetHash()));
    EXPECT_TRUE(ProcessFrom(2, blockGood));

    // A wrong target for its parent is remembered: the header names both.
    CBlock blockBits = MakeBlock(Best());
    blockBits.nBits = 0x207ffffe;
    MineBlock(blockBits);
    EXPECT_FALSE(ProcessFrom(1, blockBits, &fInvalid));
    EXPECT_TRUE(fInvalid);
    EXPECT_TRUE(InvalidBlocks().Contains(blockBits.GetHash()));
}

TEST_F(BlockBoundsTest, SideBranchesAreStoredWithinEachSendersShare)
{
    CSideBranchBudget& budget = SideBranchBudget();
    budget.nWorkShift = 2; // "near": within four blocks' work of the tip
    const CBlockIndex* pindexEarly = IndexAt(1);
    const CBlockIndex* pindexNear = IndexAt(nBestHeight - 2);
    const size_t nBlock = GetSerializeSize(MakeBlock(pindexNear), SERIAL_NET);
    budget.nMaxPeerBytes = 2 * nBlock;
    budget.nMaxBytes = 3 * nBlock;
    budget.nMaxFarPeerBytes = nBlock;
    budget.nMaxFarBytes = 2 * nBlock;

    // Far below the best chain's work: one block per sender, two in all.
    bool fFar = false;
    EXPECT_TRUE(ProcessFrom(1, MakeBlock(pindexEarly), nullptr, &fFar));
    EXPECT_FALSE(fFar);
    const CBlock blockRefused = MakeBlock(pindexEarly);
    EXPECT_FALSE(ProcessFrom(1, blockRefused, nullptr, &fFar));
    EXPECT_TRUE(fFar);
    EXPECT_EQ(Find(blockRefused.GetHash()), nullptr);
    EXPECT_TRUE(ProcessFrom(2, MakeBlock(pindexEarly)));
    EXPECT_FALSE(ProcessFrom(3, MakeBlock(pindexEarly)));

    // Near the tip a larger share, separate from the far one.
    fFar = false;
    EXPECT_TRUE(ProcessFrom(1, MakeBlock(pindexNear), nullptr, &fFar));
    EXPECT_TRUE(ProcessFrom(1, MakeBlock(pindexNear)));
    EXPECT_FALSE(ProcessFrom(1, MakeBlock(pindexNear), nullptr, &fFar));
    EXPECT_TRUE(fFar);
    EXPECT_TRUE(ProcessFrom(2, MakeBlock(pindexNear)));
    EXPECT_FALSE(ProcessFrom(3, MakeBlock(pindexNear)));

    // This node's own blocks are not held back.
    EXPECT_TRUE(Process(MakeBlock(pindexEarly)));
    EXPECT_TRUE(Process(MakeBlock(pindexNear)));
    // A day later the shares are fresh.
    SetMockTime(GetTime() + SIDE_BRANCH_WINDOW);
    EXPECT_TRUE(ProcessFrom(3, MakeBlock(pindexEarly)));
    EXPECT_TRUE(ProcessFrom(3, MakeBlock(pindexNear)));
    // And extending the best chain is never a side branch.
    EXPECT_NE(Extend(Best()), nullptr);
}
