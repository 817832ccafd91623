#include <gtest/gtest.h>

#include <filesystem>

#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "spendingfixture.h"
#include "common/minedblock.h"
#include "wallet/sign.h"


TEST_F(SpendingTest, RewardsMatureAfterOneHundredBlocks)
{
    // Best height 99: the reward of block 1 is 98 deep; a block at height
    // 100 may not spend it.
    CTransaction tx = Spend(txReward1, 0, txReward1.vout[0].nValue);
    bool fMissing = true;
    EXPECT_FALSE(AcceptToPool(tx, &fMissing));
    EXPECT_FALSE(fMissing); // the parent is known: waiting for it cannot help
    EXPECT_TRUE(LoggedError("ConnectInputs() : tried to spend coinbase at depth 98"));
    EXPECT_FALSE(Process(MakeBlock(Best(), {tx})));
    EXPECT_EQ(nBestHeight, 99);

    // At height 101 it may.
    ExtendTo(100);
    EXPECT_TRUE(AcceptToPool(tx));
    ASSERT_NE(Extend(Best(), {tx}), nullptr);
    EXPECT_EQ(nBestHeight, 101);
    EXPECT_FALSE(InPool(tx.GetHash())); // mined: gone from the pool
    EXPECT_TRUE(InTxIndex(tx.GetHash()));
}

TEST_F(SpendingTest, CoinbaseNeedsOneHundredBlocksAboveItInBlocks)
{
    // Depth is the spending block's height less the coinbase's.
    struct Case {
        int nCoinbaseHeight;
        int nSpendHeight;
        bool fAccepted;
    };
    const Case vCases[] = {{2, 100, false}, {1, 100, false}, {1, 101, true}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nSpendHeight - c.nCoinbaseHeight);
        ExtendTo(c.nSpendHeight - 1);
        CTransaction txCoinbase = CoinbaseAt(c.nCoinbaseHeight);
        CTransaction tx = Spend(txCoinbase, 0, txCoinbase.vout[0].nValue);
        EXPECT_EQ(Process(MakeBlock(Best(), {tx})), c.fAccepted);
        EXPECT_EQ(nBestHeight, c.fAccepted ? c.nSpendHeight : c.nSpendHeight - 1);
    }

    // Depth 0: a block spending its own coinbase.
    CBlock block = MakeBlock(Best());
    CTransaction tx = Spend(block.vtx[0], 0, block.vtx[0].vout[0].nValue);
    block.vtx.push_back(tx);
    block.hashMerkleRoot = block.BuildMerkleTree();
    MineBlock(block);
    EXPECT_FALSE(Process(block));
    EXPECT_TRUE(LoggedError("ConnectInputs() : " + tx.GetHash().ToString().substr(0, 6) +
                            " tried to spend the coinbase of its own block"));
    EXPECT_EQ(nBestHeight, 101);
}

TEST_F(SpendingTest, ALockCannotBeSwallowedByTheUnlockingScript)
{
    ExtendTo(101);
    // One push byte whose length covers a separator and the 25-byte lock.
    CTransaction txTheft;
    txTheft.vin.emplace_back(COutPoint(txReward1.GetHash(), 0), CScript());
    txTheft.vin[0].scriptSig.push_back(0x1a);
    txTheft.vout.emplace_back(txReward1.vout[0].nValue, CScript() << OP_TRUE);
    bool fMissing = true;
    EXPECT_FALSE(AcceptToPool(txTheft, &fMissing));
    EXPECT_FALSE(fMissing); // a bad signature is not a missing parent
    EXPECT_FALSE(Process(MakeBlock(Best(), {txTheft})));
    EXPECT_EQ(nBestHeight, 101);

    // A tampered signature is refused the same way.
    CTransaction txBadSig = Spend(txReward1, 0, txReward1.vout[0].nValue);
    txBadSig.vin[0].scriptSig[10] ^= 1;
    EXPECT_FALSE(AcceptToPool(txBadSig, &fMissing));
    EXPECT_FALSE(fMissing);
    EXPECT_FALSE(Process(MakeBlock(Best(), {txBadSig})));
    EXPECT_TRUE(LoggedError("ConnectInputs() : " + txBadSig.GetHash().ToString().substr(0, 6) +
                            " VerifySignature failed"));
}

TEST_F(SpendingTest, PoolRefusesMoreSignatureOperationsThanABlockMayHold)
{
    ExtendTo(100);
    // An output of 1,001 CHECKMULTISIG bytes counts 20,020 signature
    // operations, above what a whole block may hold: no block can ever carry
    // the transaction, so the pool may not keep (and relay) it either.
    CTransaction tx;
    tx.vin.emplace_back(COutPoint(txReward1.GetHash(), 0));
    tx.vout.emplace_back(txReward1.vout[0].nValue, scriptPayToTest);
    CScript scriptManySigOps;
    scriptManySigOps.assign(BLOCK_SIGOPS_CAP / 20 + 1, OP_CHECKMULTISIG);
    tx.vout.emplace_back(0, scriptManySigOps);
    ASSERT_TRUE(SignSignature(txReward1, tx, 0));
    EXPECT_FALSE(Process(MakeBlock(Best(), {tx})));
    EXPECT_TRUE(LoggedError("CheckBlock() : out-of-bounds signature operation count"));
    EXPECT_FALSE(AcceptToPool(tx));
    EXPECT_FALSE(InPool(tx.GetHash()));
}

TEST_F(SpendingTest, DoubleSpendsAreRefused)
{
    ExtendTo(101);
    int64 nValue = txReward1.vout[0].nValue;
    CTransaction txA = Spend(txReward1, 0, nValue - 10);
    CTransaction txB = Spend(txReward1, 0, nValue - 20);
    ASSERT_TRUE(AcceptToPool(txA));
    EXPECT_FALSE(AcceptToPool(txB)); // conflicts with the pool
    EXPECT_FALSE(InPool(txB.GetHash()));

    // Both in one block.
    EXPECT_FALSE(Process(MakeBlock(Best(), {txA, txB}, 30)));
    EXPECT_EQ(nBestHeight, 101);

    // Mined, then spent again in a later block.
    ASSERT_NE(Extend(Best(), {txA}, 10), nullptr);
    EXPECT_FALSE(Process(MakeBlock(Best(), {txB}, 20)));
    EXPECT_TRUE(Logged().find("ConnectInputs() : " + txB.GetHash().ToString().substr(0, 6) + " prev tx already used at") !=
                std::string::npos);
    // And the pool refuses it now that the spend is on disk.
    EXPECT_FALSE(AcceptToPool(txB));
}

TEST_F(SpendingTest, FeesRaiseWhatTheCoinbaseMayTake)
{
    ExtendTo(100);
    CTransaction tx = Spend(txReward1, 0, txReward1.vout[0].nValue - 7);
    EXPECT_FALSE(Process(MakeBlock(Best(), {tx}, 8)));
    EXPECT_NE(Extend(Best(), {tx}, 7), nullptr);
}

TEST_F(SpendingTest, AbandonedTransactionsReturnToThePool)
{
    ExtendTo(101);
    const CBlockIndex* pindexFork = Best();
    CTransaction tx1 = Spend(txReward1, 0, txReward1.vout[0].nValue);
    CTransaction tx2 = Spend(txReward2, 0, txReward2.vout[0].nValue);
    const CBlockIndex* pindexA = Extend(pindexFork, {tx1, tx2});
    ASSERT_NE(pindexA, nullptr);
    EXPECT_FALSE(InPool(tx1.GetHash()));

    // A longer branch that holds only tx2.
    const CBlockIndex* pindexB1 = Extend(pindexFork, {tx2});
    const CBlockIndex* pindexB2 = Extend(pindexB1);
    ASSERT_NE(pindexB2, nullptr);
    EXPECT_EQ(pindexBest, pindexB2);
    EXPECT_TRUE(InPool(tx1.GetHash()));
    EXPECT_FALSE(InPool(tx2.GetHash()));
    EXPECT_FALSE(InTxIndex(tx1.GetHash()));
    EXPECT_TRUE(InTxIndex(tx2.GetHash()));
}

TEST_F(SpendingTest, AbandonedCopyOfACoinbaseLeavesTheOriginalSpendable)
{
    // A miner puts an exact copy of block 1's coinbase (same script, same
    // 50 coins, so the same hash) into a block at height 100, which is then
    // abandoned for a branch with more work. The chain the node is on holds
    // block 1's coinbase unspent, as on a node that never saw the copy; on
    // both it must be spendable from height 101 on, or the two nodes split
    // on the first block that spends it.
    const CBlockIndex* pindexFork = Best();
    CBlock blockCopy = MakeBlock(pindexFork);
    ASSERT_EQ(blockCopy.vtx[0].GetValueOut(), txReward1.GetValueOut());
    blockCopy.vtx[0] = txReward1;
    blockCopy.hashMerkleRoot = blockCopy.BuildMerkleTree();
    MineBlock(blockCopy);
    // Refused, or taken and then abandoned: either way the original stays.
    Process(blockCopy);

    const CBlockIndex* pindexY100 = Extend(pindexFork);
    ASSERT_NE(pindexY100, nullptr);
    ASSERT_NE(Extend(pindexY100), nullptr);
    ASSERT_EQ(nBestHeight, 101);
    const CBlockIndex* pindexCopy = Find(blockCopy.GetHash());
    EXPECT_TRUE(pindexCopy == nullptr || !pindexCopy->OnBestChain());

    EXPECT_TRUE(InTxIndex(txReward1.GetHash()));
    CTransaction tx = Spend(txReward1, 0, txReward1.vout[0].nValue);
    EXPECT_TRUE(AcceptToPool(tx));
    EXPECT_NE(Extend(Best(), {tx}), nullptr);

    // A copy on the chain itself would replace the original's entry (and
    // with it what the original has spent and not spent): it is refused.
    CBlock blockCopy2 = MakeBlock(Best());
    blockCopy2.vtx[0] = CoinbaseAt(100);
    blockCopy2.hashMerkleRoot = blockCopy2.BuildMerkleTree();
    MineBlock(blockCopy2);
    EXPECT_FALSE(Process(blockCopy2));
    EXPECT_TRUE(LoggedError("ConnectInputs() : " + CoinbaseAt(100).GetHash().ToString().substr(0, 6) +
                            " is already in the chain"));
}

TEST_F(SpendingTest, ReorganisationAcrossChainedSpendsBothWays)
{
    ExtendTo(101);
    const CBlockIndex* pindexFork = Best();
    int64 nValue = txReward1.vout[0].nValue;
    // Branch A: a chain of spends within one block and across two.
    CTransaction txA1 = Spend(txReward1, 0, nValue);
    CTransaction txA2 = Spend(txA1, 0, nValue);
    CTransaction txA3 = Spend(txA2, 0, nValue);
    const CBlockIndex* pindexA1 = Extend(pindexFork, {txA1, txA2});
    ASSERT_NE(pindexA1, nullptr);
    const CBlockIndex* pindexA2 = Extend(pindexA1, {txA3});
    ASSERT_NE(pindexA2, nullptr);

    // Branch B spends the same coin otherwise, also chained, and wins.
    CTransaction txB1 = Spend(txReward1, 0, nValue - 1);
    CTransaction txB2 = Spend(txB1, 0, nValue - 1);
    const CBlockIndex* pindexB1 = Extend(pindexFork, {txB1}, 1);
    const CBlockIndex* pindexB2 = Extend(pindexB1, {txB2});
    ASSERT_NE(pindexB2, nullptr);
    EXPECT_EQ(pindexBest, pindexA2);
    const CBlockIndex* pindexB3 = Extend(pindexB2);
    ASSERT_NE(pindexB3, nullptr);
    EXPECT_EQ(pindexBest, pindexB3);
    for (const CTransaction* ptx : {&txA1, &txA2, &txA3})
        EXPECT_FALSE(InTxIndex(ptx->GetHash()));
    EXPECT_TRUE(InTxIndex(txB2.GetHash()));
    // A's spends conflict with B's and cannot be connected again.
    EXPECT_FALSE(Process(MakeBlock(Best(), {txA1})));

    // And back to A, which then spends B's outputs no more.
    const CBlockIndex* pindexA3 = Extend(pindexA2);
    const CBlockIndex* pindexA4 = Extend(pindexA3);
    ASSERT_NE(pindexA4, nullptr);
    EXPECT_EQ(pindexBest, pindexA4);
    for (const CTransaction* ptx : {&txA1, &txA2, &txA3})
        EXPECT_TRUE(InTxIndex(ptx->GetHash()));
    EXPECT_FALSE(InTxIndex(txB1.GetHash()));
    EXPECT_FALSE(InTxIndex(txB2.GetHash()));
    CTransaction txA4 = Spend(txA3, 0, nValue);
    EXPECT_NE(Extend(Best(), {txA4}), nullptr);
    EXPECT_FALSE(Process(MakeBlock(Best(), {Spend(txA3, 0, nValue - 5)}, 5)));
}

TEST_F(SpendingTest, PoolAcceptsZeroFeeAndMissingParents)
{
    ExtendTo(100);
    CTransaction tx = Spend(txReward1, 0, txReward1.vout[0].nValue);
    EXPECT_TRUE(AcceptToPool(tx));
    EXPECT_FALSE(AcceptToPool(tx)); // already there

    // A child of a pool transaction goes in; one of an unknown parent does not.
    CTransaction txChild = Spend(tx, 0, tx.vout[0].nValue);
    EXPECT_TRUE(AcceptToPool(txChild));
    CTransaction txUnknown = txChild;
    txUnknown.vin[0].prevout.hash = uint256(999);
    bool fMissing = false;
    EXPECT_FALSE(AcceptToPool(txUnknown, &fMissing));
    EXPECT_TRUE(fMissing);

    // More out than in.
    CTransaction txTooMuch = Spend(txReward2, 0, txReward2.vout[0].nValue + 1);
    ExtendTo(101);
    EXPECT_FALSE(AcceptToPool(txTooMuch));
    EXPECT_TRUE(LoggedError("ConnectInputs() : " + txTooMuch.GetHash().ToString().substr(0, 6) + " nTxFee < 0"));
}

