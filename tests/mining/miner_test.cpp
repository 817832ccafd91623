// The solo miner on a real test chain: its block template, when an attempt
// gives up on a stale template, and what happens to a block solved too late.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "chain/pow.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "common/minedblock.h"
#include "mining/miner.h"
#include "wallet/keypool.h"
#include "wallet/sign.h"
#include "common/walletchain.h"

namespace {

// A hash that never meets a target, and costs nothing.
uint256 NoLuck(const unsigned char*)
{
    return ~uint256(0);
}

class MinerTest : public WalletChainTest
{
protected:
    void SetUp() override
    {
        WalletChainTest::SetUp();
        fGenerateHaldruns = 1;
    }
    void TearDown() override
    {
        fGenerateHaldruns = 0;
        WalletChainTest::TearDown();
    }

    // Runs an attempt on a template of the current tip on another thread;
    // once 1,000 hashes are done, fnEvent makes the attempt stale. Returns how
    // many hashes the attempt made after fnEvent returned.
    uint64 HashesAfter(const std::function<void()>& fnEvent)
    {
        CBigNum bnExtraNonce(0);
        const CBlockIndex* pindexPrev = nullptr;
        std::unique_ptr<CBlock> pblock = CreateNewBlock(key.GetPubKey(), bnExtraNonce, pindexPrev);
        CMinerAttempt attempt(*pblock, pindexPrev, NoLuck);
        std::thread thread([&]() { EXPECT_FALSE(attempt.Run()); });
        while (attempt.HashesDone() < 1000)
            std::this_thread::yield();
        fnEvent();
        uint64 nAtEvent = attempt.HashesDone();
        thread.join();
        return attempt.HashesDone() - nAtEvent;
    }
};

} // namespace

TEST_F(MinerTest, TemplateBuildsOnTheTipAndPaysSubsidyAndFees)
{
    // A pool transaction paying a fee of 7 units.
    CTransaction tx = Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue - 7);
    ASSERT_TRUE(AcceptToPool(tx));

    CBigNum bnExtraNonce(0);
    const CBlockIndex* pindexPrev = nullptr;
    std::unique_ptr<CBlock> pblock = CreateNewBlock(key.GetPubKey(), bnExtraNonce, pindexPrev);
    EXPECT_EQ(pindexPrev, Best());
    EXPECT_EQ(bnExtraNonce, CBigNum(1));
    ASSERT_EQ(pblock->vtx.size(), 2u);
    EXPECT_EQ(pblock->vtx[1], tx);
    const CTransaction& txCoinbase = pblock->vtx[0];
    EXPECT_EQ(txCoinbase.vin[0].scriptSig,
              CScript().push_int64(Best()->nHeight + 1).push_int64(pblock->nBits) << CBigNum(1).getvch());
    EXPECT_EQ(txCoinbase.vout[0].nValue, GetBlockValue(Best()->nHeight + 1, 7));
    EXPECT_EQ(txCoinbase.vout[0].scriptPubKey, CScript() << key.GetPubKey() << OP_CHECKSIG);
    EXPECT_EQ(pblock->hashPrevBlock, Best()->GetBlockHash());
    EXPECT_EQ(pblock->nBits, GetNextWorkRequired(Best()));
    EXPECT_GT(pblock->nTime, Best()->GetMedianTimePast());
    EXPECT_EQ(pblock->nNonce, 1u);

    // Solved, it is a block the chain takes.
    MineBlock(*pblock);
    EXPECT_TRUE(Process(*pblock));
    EXPECT_FALSE(InPool(tx.GetHash()));
}

TEST_F(MinerTest, AStaleTemplateIsGivenUpWithin256Hashes)
{
    // A new tip: the attempt stops at its next look.
    EXPECT_LE(HashesAfter([&]() { ASSERT_NE(Extend(Best()), nullptr); }), 256u);
    // Mining switched off.
    EXPECT_LE(HashesAfter([&]() { fGenerateHaldruns = 0; }), 256u);
    fGenerateHaldruns = 1;
}

TEST_F(MinerTest, APoolChangeEndsTheAttemptOnlyAfterAMinute)
{
    CTransaction tx = Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue);
    const int64 nStart = GetTime();
    CBigNum bnExtraNonce(0);
    const CBlockIndex* pindexPrev = nullptr;
    std::unique_ptr<CBlock> pblock = CreateNewBlock(key.GetPubKey(), bnExtraNonce, pindexPrev);
    CMinerAttempt attempt(*pblock, pindexPrev, NoLuck);
    std::atomic<bool> fEnded(false);
    std::thread thread([&]() {
        EXPECT_FALSE(attempt.Run());
        fEnded = true;
    });

    // The pool changes while the attempt is a minute old, not more: it
    // keeps hashing, far past its next looks.
    ASSERT_TRUE(AcceptToPool(tx));
    SetMockTime(nStart + 60);
    uint64 nAtChange = attempt.HashesDone();
    while (!fEnded && attempt.HashesDone() < nAtChange + 100000)
        std::this_thread::yield();
    EXPECT_FALSE(fEnded);

    // Past the minute it stops at its next look.
    SetMockTime(nStart + 61);
    uint64 nAtMinute = attempt.HashesDone();
    thread.join();
    EXPECT_LE(attempt.HashesDone() - nAtMinute, 256u);
}

TEST_F(MinerTest, OnlyTheFirstBlockSolvedOnAParentIsHandedOver)
{
    const CBlockIndex* pindexParent = Best();
    CBigNum bnExtraNonce(0);
    const CBlockIndex* pindexPrev = nullptr;
    std::unique_ptr<CBlock> pblockA = CreateNewBlock(key.GetPubKey(), bnExtraNonce, pindexPrev);
    std::unique_ptr<CBlock> pblockB = CreateNewBlock(key.GetPubKey(), bnExtraNonce, pindexPrev);
    MineBlock(*pblockA);
    MineBlock(*pblockB);
    uint256 hashA = pblockA->GetHash();
    uint256 hashB = pblockB->GetHash();

    std::vector<unsigned char> vchKey = key.GetPubKey();
    SubmitFoundBlock(std::move(pblockA), pindexParent, 1, vchKey);
    EXPECT_EQ(hashBestChain, hashA);
    EXPECT_NE(vchKey, key.GetPubKey()); // the next block pays a fresh key

    size_t nLogBefore = Logged().size();
    SubmitFoundBlock(std::move(pblockB), pindexParent, 2, vchKey);
    EXPECT_NE(Logged().substr(nLogBefore).find(
                  "HaldrunMiner: thread 2 solved for a parent that is no longer the tip, discarding\n"),
              std::string::npos);
    EXPECT_EQ(Find(hashB), nullptr);
    EXPECT_EQ(hashBestChain, hashA);
}

TEST_F(MinerTest, AFloodedPoolFillsTheTemplateOnlyUpToTheCaps)
{
    // Byte cap: twelve coinbases fanned out to 500 outputs each (mined, so
    // no chain of pool transactions grows past its limit), then every output
    // spent on its own: about 1.3 MB of valid pool transactions, each paying
    // the fee a miner asks of it once the block holds 100 transactions.
    std::vector<CTransaction> vFans;
    for (int h = 1; h <= 12; h++) {
        CTransaction txFan;
        txFan.vin.emplace_back(COutPoint(CoinbaseAt(h).GetHash(), 0));
        for (int i = 0; i < 500; i++)
            txFan.vout.emplace_back((CoinbaseAt(h).vout[0].nValue - UNITS_PER_COIN) / 500, scriptPayToTest);
        ASSERT_TRUE(SignSignature(CoinbaseAt(h), txFan, 0));
        vFans.push_back(txFan);
    }
    ASSERT_NE(Extend(Best(), vFans, 12 * UNITS_PER_COIN), nullptr);
    for (const CTransaction& txFan : vFans)
        for (unsigned int i = 0; i < txFan.vout.size(); i++)
            ASSERT_TRUE(AcceptToPool(Spend(txFan, i, txFan.vout[i].nValue - UNITS_PER_COIN / 100)));

    CBigNum bnExtraNonce(0);
    const CBlockIndex* pindexPrev = nullptr;
    std::unique_ptr<CBlock> pblock = CreateNewBlock(key.GetPubKey(), bnExtraNonce, pindexPrev);
    EXPECT_LE(GetSerializeSize(*pblock, SERIAL_NET), BLOCK_BYTES_CAP);
    EXPECT_GT(GetSerializeSize(*pblock, SERIAL_NET), BLOCK_BYTES_CAP - 2000);
    MineBlock(*pblock);
    EXPECT_TRUE(pblock->CheckBlock());

    // Signature-operation cap: standard transactions of 2,900 pay-to-key-hash
    // outputs (one CHECKSIG each) and under 100 kB: seven would pass the
    // block's 20,000, in under 700 kB.
    ClearMemoryPool();
    for (int h = 13; h <= 19; h++) {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(CoinbaseAt(h).GetHash(), 0));
        for (int i = 0; i < 2900; i++)
            tx.vout.emplace_back(CoinbaseAt(h).vout[0].nValue / 3000, scriptPayToTest);
        ASSERT_TRUE(SignSignature(CoinbaseAt(h), tx, 0));
        ASSERT_TRUE(AcceptToPool(tx));
    }
    pblock = CreateNewBlock(key.GetPubKey(), bnExtraNonce, pindexPrev);
    EXPECT_EQ(pblock->vtx.size(), 7u);
    MineBlock(*pblock);
    EXPECT_TRUE(pblock->CheckBlock());
    EXPECT_TRUE(Process(*pblock));
}

TEST_F(MinerTest, AThreadIsCountedAsRunningBeforeItsStartReturns)
{
    // In relay mode a thread returns at once and touches nothing.
    const int nSavedMode = nMineMode.load();
    nMineMode = MINE_MODE_RELAY;
    nMinerThreads = 2;
    int nStarted = 0;
    {
        // While this thread holds the count's lock, none of the new ones can
        // have counted itself: what shutdown would see now is what the start
        // recorded, and it must wait for every thread started.
        std::lock_guard<CCriticalSection> lock(cs_nMinersRunning);
        nStarted = StartMinerThreads();
        EXPECT_EQ(nStarted, 2);
        EXPECT_EQ(MinersRunning(), nStarted);
    }
    while (MinersRunning() > 0)
        std::this_thread::yield();
    nMinerThreads = 0;
    nMineMode = nSavedMode;
}
