// What the chain state leaves behind when its storage fails: every write,
// commit and read of accepting a block or reorganising is made to fail in
// turn, and after each failure the chain in memory, the index on disk and
// the next start must all still show the old chain, whole.

#include <gtest/gtest.h>

#include <functional>

#include "chain/chainstate.h"
#include "chain/mempool.h"
#include "common/chainfixture.h"
#include "failingstore.h"

namespace {

typedef std::function<void(CFailingStore&, int)> ArmFn;

const ArmFn ARM_WRITE = [](CFailingStore& store, int n) { store.FailWrite(n); };
const ArmFn ARM_COMMIT = [](CFailingStore& store, int n) { store.FailCommit(n); };
const ArmFn ARM_READ = [](CFailingStore& store, int n) { store.FailRead(n); };

class StoreFailureTest : public ChainTest
{
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        ASSERT_TRUE(Load());
    }

    // Processes block with the nth operation armed to fail; false when it
    // went through without reaching the armed failure.
    bool ProcessFailing(const CBlock& block, const ArmFn& arm, int n)
    {
        CFailingStoreScope scope;
        arm(scope.Store(), n);
        bool fAccepted = Process(block);
        if (!scope.Store().Failed()) {
            EXPECT_TRUE(fAccepted);
            return false;
        }
        EXPECT_FALSE(fAccepted) << "a failed store operation was reported as success";
        return true;
    }

    // The best chain is the one ending at hashTip, linked from the genesis
    // block, with every block's coinbase indexed; none of vhashAbsentTx is.
    void ExpectChain(const uint256& hashTip, const std::vector<uint256>& vhashAbsentTx)
    {
        ASSERT_EQ(hashBestChain, hashTip);
        ASSERT_NE(pindexBest, nullptr);
        EXPECT_EQ(pindexBest->pNextOnChain, nullptr);
        for (const CBlockIndex* pindex = pindexBest; pindex->pprev; pindex = pindex->pprev) {
            EXPECT_EQ(pindex->pprev->pNextOnChain, pindex);
            if (pindex->pprev->pprev) {
                EXPECT_TRUE(InTxIndex(CoinbaseAt(pindex->pprev->nHeight).GetHash()));
            }
        }
        for (const uint256& hash : vhashAbsentTx)
            EXPECT_FALSE(InTxIndex(hash));
    }
};

} // namespace

TEST_F(StoreFailureTest, AcceptingABlockLeavesNothingWhenAnyWriteOrCommitFails)
{
    ExtendTo(2);
    // Writes: the block record, its index entry, then inside ConnectBlock the
    // coinbase's entry and the parent's successor (a failure there is part-way
    // through the block), the best-chain record. Then the commit.
    const struct {
        ArmFn arm;
        int nMinFailures;
    } vKinds[] = {{ARM_WRITE, 5}, {ARM_COMMIT, 1}};
    for (const auto& kind : vKinds) {
        const uint256 hashTip = hashBestChain;
        CBlock block = MakeBlock(Best());
        const uint256 hashCoinbase = block.vtx[0].GetHash();
        int nFailures = 0;
        for (int n = 1; ProcessFailing(block, kind.arm, n); n++) {
            SCOPED_TRACE(n);
            nFailures++;
            for (int nRound = 0; nRound < 2; nRound++) {
                EXPECT_EQ(Find(block.GetHash()), nullptr);
                ExpectChain(hashTip, {hashCoinbase});
                if (nRound == 0) {
                    ASSERT_TRUE(Restart());
                }
            }
        }
        EXPECT_GE(nFailures, kind.nMinFailures);
        // The round without a failure went through.
        EXPECT_EQ(hashBestChain, block.GetHash());
        EXPECT_TRUE(InTxIndex(hashCoinbase));
    }
}

namespace {

// Two branches of equal work on block 1: A (best) and B; B4 makes B best.
class ReorganizeFailureTest : public StoreFailureTest
{
protected:
    void SetUp() override
    {
        StoreFailureTest::SetUp();
        ExtendTo(1);
        const CBlockIndex* pindexFork = Best();
        const CBlockIndex* pindexA3 = Extend(Extend(pindexFork));
        const CBlockIndex* pindexB2 = Extend(pindexFork);
        const CBlockIndex* pindexB3 = Extend(pindexB2);
        ASSERT_NE(pindexA3, nullptr);
        ASSERT_NE(pindexB3, nullptr);
        ASSERT_EQ(pindexBest, pindexA3);
        hashA3 = pindexA3->GetBlockHash();
        hashB2 = pindexB2->GetBlockHash();
        hashB3 = pindexB3->GetBlockHash();
        for (const CBlockIndex* pindex : {pindexB2, pindexB3}) {
            CBlock block;
            ASSERT_TRUE(block.ReadFromDisk(pindex));
            vhashCoinbaseB.push_back(block.vtx[0].GetHash());
        }
        blockB4 = MakeBlock(pindexB3);
    }

    // Fails each operation of one kind in turn: the old chain stays best in
    // memory and on disk, and the valid branch stays known.
    void ExpectEveryFailureKeepsTheOldChain(const ArmFn& arm, int nMinFailures)
    {
        int nFailures = 0;
        for (int n = 1; ProcessFailing(blockB4, arm, n); n++) {
            SCOPED_TRACE(n);
            nFailures++;
            for (int nRound = 0; nRound < 2; nRound++) {
                EXPECT_EQ(Find(blockB4.GetHash()), nullptr);
                EXPECT_NE(Find(hashB2), nullptr);
                EXPECT_NE(Find(hashB3), nullptr);
                ExpectChain(hashA3, vhashCoinbaseB);
                {
                    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
                    EXPECT_TRUE(mapTransactions.empty());
                }
                if (nRound == 0) {
                    ASSERT_TRUE(Restart());
                }
            }
        }
        EXPECT_GE(nFailures, nMinFailures);
        // Without a failure the reorganisation goes through.
        EXPECT_EQ(hashBestChain, blockB4.GetHash());
        for (const uint256& hash : vhashCoinbaseB)
            EXPECT_TRUE(InTxIndex(hash));
    }

    CBlock blockB4;
    uint256 hashA3, hashB2, hashB3;
    std::vector<uint256> vhashCoinbaseB;
};

} // namespace

TEST_F(ReorganizeFailureTest, EveryWriteFailureKeepsTheOldChain)
{
    // The block record and its entry; disconnecting A3 and A2 (coinbase
    // entries, successors); connecting B2 and B3; the best-chain record.
    ExpectEveryFailureKeepsTheOldChain(ARM_WRITE, 8);
}

TEST_F(ReorganizeFailureTest, EveryReadFailureKeepsTheOldChain)
{
    // A3 and A2 read to disconnect, B2 and B3 to connect.
    ExpectEveryFailureKeepsTheOldChain(ARM_READ, 4);
}

TEST_F(ReorganizeFailureTest, AFailedCommitKeepsTheOldChain)
{
    ExpectEveryFailureKeepsTheOldChain(ARM_COMMIT, 1);
}
