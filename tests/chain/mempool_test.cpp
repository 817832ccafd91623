// The memory pool's bounds on a real test chain: what it takes (standard
// transactions within a signature-hashing budget), what a replacement must
// pay, its byte budget and the fee rate that rises when it is full, the rate
// for free transactions, chains of unconfirmed transactions, and how blocks
// and reorganisations keep it consistent with the chain.

#include <gtest/gtest.h>

#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "chain/policy.h"
#include "chain/script.h"
#include "chain/transaction.h"
#include "core/timedata.h"
#include "spendingfixture.h"
#include "wallet/sign.h"

namespace {

class PoolTest : public SpendingTest
{
protected:
    void TearDown() override
    {
        MemPoolBudget().nMaxBytes = static_cast<size_t>(DEFAULT_MAX_POOL_MB) * 1000000;
        SpendingTest::TearDown();
    }

    // The three steps of a peer's (or, with fLocal, this node's) transaction.
    PoolRefusal Admit(const CTransaction& tx, bool fLocal = false)
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
        CPoolAdmission admission(tx, fLocal);
        if (admission.Prepare(*ptxdb) && admission.CheckScripts() && admission.Commit(*ptxdb))
            return POOL_ACCEPTED;
        return admission.Refusal();
    }

    // A transaction spending output n of txFrom (the test key's) into
    // nOutputs outputs of script, nValueEach each; signed.
    CTransaction FanOut(const CTransaction& txFrom, unsigned int n, unsigned int nOutputs, int64 nValueEach,
                        const CScript& script)
    {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txFrom.GetHash(), n));
        for (unsigned int i = 0; i < nOutputs; i++)
            tx.vout.emplace_back(nValueEach, script);
        EXPECT_TRUE(SignSignature(txFrom, tx, 0));
        return tx;
    }

    // Spends outputs [nFirst, nFirst + nCount) of txFrom into nOutputs
    // outputs (the last takes what does not divide evenly).
    CTransaction Gather(const CTransaction& txFrom, unsigned int nFirst, unsigned int nCount, int64 nFee,
                        unsigned int nOutputs = 1)
    {
        CTransaction tx;
        int64 nValue = -nFee;
        for (unsigned int i = nFirst; i < nFirst + nCount; i++) {
            tx.vin.emplace_back(COutPoint(txFrom.GetHash(), i));
            nValue += txFrom.vout[i].nValue;
        }
        for (unsigned int i = 0; i < nOutputs; i++)
            tx.vout.emplace_back(nValue / nOutputs, scriptPayToTest);
        tx.vout.back().nValue += nValue % nOutputs;
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            EXPECT_TRUE(SignSignature(txFrom, tx, i));
        return tx;
    }

    size_t PoolSize()
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        return mapTransactions.size();
    }
};

const int64 CENT = UNITS_PER_COIN / 100;

} // namespace

TEST_F(PoolTest, TakesOnlyStandardTransactions)
{
    ExtendTo(103);
    // A block holds outputs of no standard form; spending them is consensus
    // but not the pool's business.
    CTransaction txOdd = FanOut(txReward2, 0, 2, CENT, CScript() << OP_TRUE);
    ASSERT_NE(Extend(Best(), {txOdd}, txReward2.vout[0].nValue - 2 * CENT), nullptr);
    CTransaction txSpendOdd;
    txSpendOdd.vin.emplace_back(COutPoint(txOdd.GetHash(), 0));
    txSpendOdd.vout.emplace_back(CENT, scriptPayToTest);

    CTransaction txLarge = FanOut(txReward1, 0, 1, CENT, scriptPayToTest);
    while (GetSerializeSize(txLarge, SERIAL_NET) <= MAX_STANDARD_TX_BYTES)
        txLarge.vout.emplace_back(CENT, scriptPayToTest);
    ASSERT_TRUE(SignSignature(txReward1, txLarge, 0));

    CTransaction txOddOut = FanOut(txReward1, 0, 1, CENT, CScript() << OP_TRUE);
    CTransaction txNotPush = FanOut(txReward1, 0, 1, CENT, scriptPayToTest);
    txNotPush.vin[0].scriptSig << OP_NOP;

    struct Case {
        const char* pszName;
        const CTransaction& tx;
    } cases[] = {
        {"over 100,000 bytes", txLarge},
        {"an output of no standard form", txOddOut},
        {"an unlocking script that does more than push", txNotPush},
        {"spends an output of no standard form", txSpendOdd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_EQ(Admit(c.tx), POOL_NONSTANDARD);
        EXPECT_EQ(Admit(c.tx, true), POOL_NONSTANDARD);
    }
    // Each is valid for a block.
    EXPECT_NE(Extend(Best(), {txSpendOdd}), nullptr);
}

TEST_F(PoolTest, SignatureHashingOverTheBudgetIsRefusedBeforeAnyCheck)
{
    // Each signature hashes the transaction without its unlocking scripts:
    // 675 inputs (short ones, spending pay-to-key outputs) paying 600
    // outputs could hash 32 MB in 98 kB, over the budget; 125 inputs paying
    // one output stay far within it.
    ExtendTo(100);
    const CScript scriptPayToKey = CScript() << key.GetPubKey() << OP_CHECKSIG;
    CTransaction txFan = FanOut(txReward1, 0, 800, CENT, scriptPayToKey);
    ASSERT_NE(Extend(Best(), {txFan}, txReward1.vout[0].nValue - 800 * CENT), nullptr);

    CTransaction txHeavy = Gather(txFan, 0, 675, 0, 600);
    ASSERT_LE(GetSerializeSize(txHeavy, SERIAL_NET), MAX_STANDARD_TX_BYTES);
    ASSERT_GT(675 * SigHashBytesBound(UnsignedTxBytes(txHeavy), txHeavy.vin[0].scriptSig.size()),
              MAX_STANDARD_TX_SIGHASH_BYTES);
    CScriptCosts& costs = ScriptCosts();
    const uint64 nChecksBefore = costs.nSignatureChecks;
    const uint64 nHashesBefore = costs.nSignatureHashes;
    EXPECT_EQ(Admit(txHeavy), POOL_NONSTANDARD);
    EXPECT_EQ(costs.nSignatureChecks, nChecksBefore);
    EXPECT_EQ(costs.nSignatureHashes, nHashesBefore);

    EXPECT_EQ(Admit(Gather(txFan, 675, 125, CENT)), POOL_ACCEPTED);
    // A block may hold the heavy one: the budget is the pool's, not a rule.
    EXPECT_NE(Extend(Best(), {txHeavy}), nullptr);
}

TEST_F(PoolTest, ANewerVersionPaysForWhatItDisplaces)
{
    ExtendTo(100);
    const int64 nValue = txReward1.vout[0].nValue;
    CTransaction txOld = Spend(txReward1, 0, nValue - 1000, 5);
    ASSERT_EQ(Admit(txOld), POOL_ACCEPTED);
    CTransaction txChild = Spend(txOld, 0, nValue - 1000 - 5000);
    ASSERT_EQ(Admit(txChild), POOL_ACCEPTED);

    // An older version is no replacement at all.
    EXPECT_EQ(Admit(Spend(txReward1, 0, nValue - 100000, 4)), POOL_CONFLICT);
    // The old one and its child paid 6,000; a newer version must pay that
    // plus the relay fee for its own bytes.
    CTransaction txCheap = Spend(txReward1, 0, nValue - 6000, 6);
    EXPECT_EQ(Admit(txCheap), POOL_POLICY);
    EXPECT_TRUE(InPool(txOld.GetHash()));
    CTransaction txNew = Spend(txReward1, 0, nValue - 6000 - MIN_RELAY_FEE_PER_KB, 6);
    EXPECT_EQ(Admit(txNew), POOL_ACCEPTED);
    EXPECT_FALSE(InPool(txOld.GetHash()));
    EXPECT_FALSE(InPool(txChild.GetHash()));
    EXPECT_TRUE(InPool(txNew.GetHash()));
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    EXPECT_EQ(mapNextTx[txNew.vin[0].prevout].ptx->GetHash(), txNew.GetHash());
    EXPECT_EQ(mapNextTx.count(COutPoint(txOld.GetHash(), 0)), 0u);
}

TEST_F(PoolTest, AnOutpointsSpenderIsReplacedAFewTimesAMinuteAtMost)
{
    ExtendTo(100);
    const int64 nValue = txReward1.vout[0].nValue;
    const int64 nStart = GetTime();
    unsigned int nSequence = 1;
    int64 nFee = 0;
    ASSERT_EQ(Admit(Spend(txReward1, 0, nValue, nSequence++)), POOL_ACCEPTED);
    for (size_t i = 0; i < MAX_REPLACEMENTS_PER_MINUTE; i++) {
        nFee += CENT;
        ASSERT_EQ(Admit(Spend(txReward1, 0, nValue - nFee, nSequence++)), POOL_ACCEPTED) << i;
    }
    nFee += CENT;
    EXPECT_EQ(Admit(Spend(txReward1, 0, nValue - nFee, nSequence)), POOL_POLICY);
    SetMockTime(nStart + 61);
    EXPECT_EQ(Admit(Spend(txReward1, 0, nValue - nFee, nSequence)), POOL_ACCEPTED);
}

TEST_F(PoolTest, AFullPoolEvictsTheLowestFeeRateWithItsDescendantsAndRaisesTheFee)
{
    ExtendTo(110);
    const int64 nValue = txReward1.vout[0].nValue;
    // The parent pays the lowest fee rate; its child pays more.
    CTransaction txLow = Spend(CoinbaseAt(1), 0, nValue - 2 * CENT);
    CTransaction txLowChild = Spend(txLow, 0, nValue - 5 * CENT);
    ASSERT_EQ(Admit(txLow), POOL_ACCEPTED);
    ASSERT_EQ(Admit(txLowChild), POOL_ACCEPTED);
    ASSERT_EQ(Admit(Spend(CoinbaseAt(2), 0, nValue - 6 * CENT)), POOL_ACCEPTED);
    ASSERT_EQ(Admit(Spend(CoinbaseAt(3), 0, nValue - 7 * CENT)), POOL_ACCEPTED);
    ASSERT_EQ(PoolSize(), 4u);
    // A budget for these four and half of another.
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        MemPoolBudget().nMaxBytes = MemPoolBudget().nPoolMemory * 9 / 8;
    }

    // A fifth does not fit: the lowest fee rate leaves, its child with it.
    CTransaction txHigh = Spend(CoinbaseAt(4), 0, nValue - 10 * CENT);
    EXPECT_EQ(Admit(txHigh), POOL_ACCEPTED);
    EXPECT_FALSE(InPool(txLow.GetHash()));
    EXPECT_FALSE(InPool(txLowChild.GetHash()));
    EXPECT_EQ(PoolSize(), 3u);

    // Now a fee rate at what left is not enough, even with room...
    const int64 nStart = GetTime();
    std::unique_lock<CCriticalSection> lockPool(cs_mapTransactions);
    const int64 nMinFeeRate = MemPoolBudget().MinFeeRate(nStart);
    lockPool.unlock();
    EXPECT_GT(nMinFeeRate, FeeRate(2 * CENT, GetSerializeSize(txLow, SERIAL_NET)));
    // (A tenth less than what left, so that a signature a byte shorter
    // cannot lift it over.)
    const CTransaction txBelow = Spend(CoinbaseAt(5), 0, nValue - 2 * CENT + CENT / 10);
    EXPECT_EQ(Admit(txBelow), POOL_POLICY);
    // ...until the raised fee rate has decayed.
    SetMockTime(nStart + 20 * MIN_FEE_HALF_LIFE);
    EXPECT_EQ(Admit(txBelow), POOL_ACCEPTED);
}

TEST_F(PoolTest, FreeTransactionsFromPeersComeAtARate)
{
    ExtendTo(110);
    std::vector<CTransaction> vFans;
    for (int h = 1; h <= 10; h++)
        vFans.push_back(FanOut(CoinbaseAt(h), 0, 100, CoinbaseAt(h).vout[0].nValue / 100, scriptPayToTest));
    ASSERT_NE(Extend(Best(), vFans), nullptr);
    const int64 nStart = GetTime();

    // Free transactions of about 225 bytes from peers, until the burst (ten
    // minutes' worth) is used.
    std::vector<CTransaction> vSpends;
    for (const CTransaction& txFan : vFans)
        for (unsigned int i = 0; i < txFan.vout.size(); i++)
            vSpends.push_back(Spend(txFan, i, txFan.vout[i].nValue));
    size_t nAccepted = 0;
    size_t nBytesAccepted = 0;
    while (nAccepted < vSpends.size() && Admit(vSpends[nAccepted]) == POOL_ACCEPTED)
        nBytesAccepted += GetSerializeSize(vSpends[nAccepted++], SERIAL_NET);
    ASSERT_LT(nAccepted, vSpends.size());
    const double dBurst = FREE_BYTES_PER_MINUTE * FREE_BURST_MINUTES;
    EXPECT_LE(nBytesAccepted, dBurst);
    EXPECT_GT(nBytesAccepted + GetSerializeSize(vSpends[nAccepted], SERIAL_NET), dBurst);

    // This node's own and paying ones are not held to the rate.
    EXPECT_EQ(Admit(vSpends[nAccepted + 1], true), POOL_ACCEPTED);
    const CTransaction& txFan = vFans.back();
    EXPECT_EQ(Admit(Spend(txFan, 99, txFan.vout[99].nValue - CENT)), POOL_ACCEPTED);
    // A minute later there is room for a minute's worth again.
    EXPECT_EQ(Admit(vSpends[nAccepted]), POOL_POLICY);
    SetMockTime(nStart + 60);
    EXPECT_EQ(Admit(vSpends[nAccepted]), POOL_ACCEPTED);
}

TEST_F(PoolTest, ChainsOfUnconfirmedTransactionsAreBounded)
{
    ExtendTo(100);
    CTransaction tx = txReward1;
    int64 nValue = txReward1.vout[0].nValue;
    for (size_t i = 0; i < MAX_POOL_CHAIN_COUNT; i++) {
        tx = Spend(tx, 0, nValue);
        ASSERT_EQ(Admit(tx, true), POOL_ACCEPTED) << i;
    }
    EXPECT_EQ(Admit(Spend(tx, 0, nValue), true), POOL_POLICY);
}

TEST_F(PoolTest, ABlockTakesWhatConflictsWithItOutOfThePool)
{
    ExtendTo(101);
    const int64 nValue = txReward1.vout[0].nValue;
    CTransaction txA = Spend(txReward1, 0, nValue - CENT);
    CTransaction txAChild = Spend(txA, 0, nValue - 2 * CENT);
    ASSERT_EQ(Admit(txA), POOL_ACCEPTED);
    ASSERT_EQ(Admit(txAChild), POOL_ACCEPTED);
    CTransaction txB = Spend(txReward1, 0, nValue - 3 * CENT);
    ASSERT_NE(Extend(Best(), {txB}, 3 * CENT), nullptr);
    EXPECT_FALSE(InPool(txA.GetHash()));
    EXPECT_FALSE(InPool(txAChild.GetHash()));
    EXPECT_EQ(PoolSize(), 0u);
}

TEST_F(PoolTest, AReorganisationTakesOutWhatNoLongerConnects)
{
    ExtendTo(101);
    const CBlockIndex* pindexFork = Best();
    const int64 nValue = txReward1.vout[0].nValue;
    // Branch A mines txA; the pool holds txA's child.
    CTransaction txA = Spend(txReward1, 0, nValue - CENT);
    ASSERT_NE(Extend(pindexFork, {txA}, CENT), nullptr);
    CTransaction txChild = Spend(txA, 0, nValue - 2 * CENT);
    ASSERT_EQ(Admit(txChild), POOL_ACCEPTED);

    // Branch B spends the same coin otherwise and wins: txA cannot return
    // to the pool, so its child cannot stay.
    CTransaction txB = Spend(txReward1, 0, nValue - 3 * CENT);
    const CBlockIndex* pindexB1 = Extend(pindexFork, {txB}, 3 * CENT);
    ASSERT_NE(Extend(pindexB1), nullptr);
    EXPECT_FALSE(InPool(txA.GetHash()));
    EXPECT_FALSE(InPool(txChild.GetHash()));
}

TEST_F(PoolTest, BlocksCountTheOutputsTheySpendAgainstTheSignatureLimits)
{
    // Outputs locked by a hundred and one signature checks: a transaction
    // spending forty of them counts 4,040, over the limit for one
    // transaction; thirty-nine are within it.
    ExtendTo(101);
    CScript scriptLock = CScript() << key.GetPubKey();
    for (int i = 0; i < 100; i++)
        scriptLock << OP_2DUP << OP_CHECKSIGVERIFY;
    scriptLock << OP_CHECKSIG;
    ASSERT_EQ(scriptLock.GetSigOpBound(), 101u);
    CTransaction txLocks = FanOut(txReward1, 0, 40, CENT, scriptLock);
    ASSERT_NE(Extend(Best(), {txLocks}, txReward1.vout[0].nValue - 40 * CENT), nullptr);

    auto SpendLocks = [&](unsigned int nCount) {
        CTransaction tx;
        for (unsigned int i = 0; i < nCount; i++)
            tx.vin.emplace_back(COutPoint(txLocks.GetHash(), i));
        tx.vout.emplace_back(nCount * CENT, scriptPayToTest);
        for (unsigned int i = 0; i < nCount; i++) {
            valtype vchSig;
            EXPECT_TRUE(key.Sign(SignatureHash(scriptLock, tx, i, HASHTYPE_ALL), vchSig));
            vchSig.push_back(HASHTYPE_ALL);
            tx.vin[i].scriptSig = CScript() << vchSig;
        }
        return tx;
    };
    const CTransaction txOver = SpendLocks(40);
    EXPECT_EQ(nullptr, Extend(Best(), {txOver}));
    EXPECT_TRUE(LoggedError("ConnectInputs() : " + txOver.GetHash().ToString().substr(0, 6) +
                            " too many signature operations"));
    EXPECT_NE(nullptr, Extend(Best(), {SpendLocks(39)}));
}
