// The wallet on a real test chain: what it takes in from blocks, its
// balance and maturity, its spent flags, and the scan for keys it learned
// late.

#include <gtest/gtest.h>

#include "chain/block.h"
#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "chain/notify.h"
#include "storage/db.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/ledger.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "common/walletchain.h"

TEST_F(WalletChainTest, RewardsCountFromDepthOneHundredTwenty)
{
    EXPECT_EQ(Scan(), WALLET_MATURITY_DEPTH - 1);
    // Best height 119: the reward of block 1 is 119 deep.
    const CWalletTx* pwtx = FindWalletTx(CoinbaseAt(1).GetHash());
    ASSERT_NE(pwtx, nullptr);
    EXPECT_EQ(pwtx->GetDepthInMainChain(), 119);
    EXPECT_EQ(pwtx->GetBlocksToMaturity(), 1);
    EXPECT_EQ(GetBalance(), 0);

    ExtendTo(WALLET_MATURITY_DEPTH);
    EXPECT_EQ(pwtx->GetBlocksToMaturity(), 0);
    EXPECT_EQ(GetBalance(), CoinbaseAt(1).vout[0].nValue);
    // The new block's reward came in through the chain's handler.
    ASSERT_NE(FindWalletTx(CoinbaseAt(WALLET_MATURITY_DEPTH).GetHash()), nullptr);
}

TEST_F(WalletChainTest, PaymentsDepthsAndReorganisations)
{
    Scan();
    // A payment to the wallet, mined at height 120.
    CTransaction txPay = Spend(CoinbaseAt(2), 0, CoinbaseAt(2).vout[0].nValue);
    const CBlockIndex* pindexFork = Best();
    const CBlockIndex* pindexPay = Extend(pindexFork, {txPay});
    ASSERT_NE(pindexPay, nullptr);
    const CWalletTx* pwtx = FindWalletTx(txPay.GetHash());
    ASSERT_NE(pwtx, nullptr);
    EXPECT_EQ(pwtx->GetDepthInMainChain(), 1);
    EXPECT_EQ(pwtx->hashContainingBlock, pindexPay->GetBlockHash());
    EXPECT_EQ(pwtx->GetTxTime(), static_cast<int64>(pindexPay->nTime));
    int64 nBalance = GetBalance();
    EXPECT_GE(nBalance, txPay.vout[0].nValue);

    // A longer branch without it: depth 0, and the pool has it again.
    const CBlockIndex* pindexB = Extend(Extend(pindexFork));
    ASSERT_NE(pindexB, nullptr);
    ASSERT_EQ(pindexBest, pindexB);
    EXPECT_EQ(pwtx->GetDepthInMainChain(), 0);
    EXPECT_TRUE(InPool(txPay.GetHash()));

    // Seen again in the same block: nothing to write. An armed write
    // failure shows whether anything was written.
    CWalletTx wtxAgain(*pwtx);
    FailDbOperationForTest(1);
    EXPECT_TRUE(AddToWallet(wtxAgain));
    FailDbOperationForTest(0);
}

TEST_F(WalletChainTest, UnfinishedTransactionsAreLeftOut)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH);
    int64 nBefore = GetBalance();
    // Locked until well above the best height, with an input that may still
    // change: not final.
    CWalletTx wtx(Spend(CoinbaseAt(3), 0, 1000, 0));
    wtx.nLockTime = nBestHeight + 10;
    ASSERT_TRUE(AddToWallet(wtx));
    EXPECT_EQ(GetBalance(), nBefore);
    // The same lock with every input final counts.
    CWalletTx wtxFinal(Spend(CoinbaseAt(4), 0, 2000));
    wtxFinal.nLockTime = nBestHeight + 10;
    ASSERT_TRUE(AddToWallet(wtxFinal));
    EXPECT_EQ(GetBalance(), nBefore + 2000);
}

TEST_F(WalletChainTest, SpentFlagsCatchUpWithTheChain)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH);
    // The chain spends the reward of block 1 to a key the wallet does not
    // have, as a copy of this wallet elsewhere would have.
    CTransaction txAway = Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue);
    txAway.vout[0].scriptPubKey = CScript() << OP_TRUE;
    ASSERT_TRUE(SignSignature(CoinbaseAt(1), txAway, 0));
    ASSERT_NE(Extend(Best(), {txAway}), nullptr);
    ASSERT_NE(FindWalletTx(CoinbaseAt(1).GetHash()), nullptr);
    EXPECT_FALSE(FindWalletTx(CoinbaseAt(1).GetHash())->fOutputsSpent);

    size_t nLogBefore = Logged().size();
    EXPECT_EQ(RescanSpentFlags(), 1);
    std::string strLogged = Logged().substr(nLogBefore);
    EXPECT_NE(strLogged.find("RescanSpentFlags() : " + CoinbaseAt(1).GetHash().ToString().substr(0, 10) +
                             " was spent on chain but the wallet did not know\n"),
              std::string::npos);
    EXPECT_NE(strLogged.find("RescanSpentFlags() : this wallet was behind the chain about what it had already spent"),
              std::string::npos);
    EXPECT_TRUE(FindWalletTx(CoinbaseAt(1).GetHash())->fOutputsSpent);
    // Written through: a second start finds nothing to correct.
    UnloadWallet();
    ASSERT_TRUE(LoadWallet());
    EXPECT_EQ(RescanSpentFlags(), 0);
}

TEST_F(WalletChainTest, TheScanFindsCoinsOfAKeyLearnedLate)
{
    // A block paying a key the wallet does not hold yet (mined while the
    // wallet is not listening).
    CKey keyLate;
    keyLate.MakeNewKey();
    CPrivKey vchOwn = key.GetPrivKey();
    auto fnSaved = ChainNotifications().AddToWalletIfMine;
    ChainNotifications().AddToWalletIfMine = nullptr;
    UseKey(keyLate.GetPrivKey());
    const CBlockIndex* pindexLate = Extend(Best());
    ASSERT_NE(pindexLate, nullptr);
    UseKey(vchOwn);
    ChainNotifications().AddToWalletIfMine = fnSaved;
    uint256 hashLateReward = CoinbaseAt(pindexLate->nHeight).GetHash();
    {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        mapKeys.erase(keyLate.GetPubKey());
    }
    EXPECT_EQ(FindWalletTx(hashLateReward), nullptr);

    ASSERT_TRUE(AddKey(keyLate));
    std::string strReason;
    ASSERT_TRUE(CanScanWalletTransactions(strReason));
    Scan();
    EXPECT_NE(FindWalletTx(hashLateReward), nullptr);
}
