// Restoring a wallet from its phrase on a real test chain, while the node
// may hand out addresses.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "chain/script.h"
#include "storage/db.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/ledger.h"
#include "wallet/recovery.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "common/walletchain.h"
#include "common/walletrecords.h"

namespace {

const char* const ZERO_PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct CProgress {
    std::vector<int> vDerived;
    std::vector<int> vFound;
};

void Record(void* pContext, int nDerived, int nFound)
{
    auto* pprogress = static_cast<CProgress*>(pContext);
    pprogress->vDerived.push_back(nDerived);
    pprogress->vFound.push_back(nFound);
}

class RestoreTest : public WalletChainTest
{
protected:
    bool Restore(CProgress& progress, int& nFound, int& nDerived, unsigned int nMinimum = 0)
    {
        std::string strReason;
        bool fRestored =
            RestoreFromPhrase(SecureString(ZERO_PHRASE), nMinimum, Record, &progress, strReason, nFound, nDerived);
        EXPECT_EQ(strReason, "");
        return fRestored;
    }
    // Pays the reward of block 1 to child nChild of the zero phrase.
    void PayChild(unsigned int nChild)
    {
        ExtendTo(WALLET_MATURITY_DEPTH);
        std::string strReason;
        ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason));
        CKey keyChild;
        ASSERT_TRUE(DeriveHDKey(nChild, keyChild, strReason));
        CTransaction tx = Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue);
        tx.vout[0].scriptPubKey = CScript() << keyChild.GetPubKey() << OP_CHECKSIG;
        ASSERT_TRUE(SignSignature(CoinbaseAt(1), tx, 0));
        ASSERT_NE(Extend(Best(), {tx}), nullptr);
    }
    // Pays the reward of block n + 1 to child vChildren[n] of the installed
    // seed, one transaction each, all in one new block.
    void PayChildren(const std::vector<unsigned int>& vChildren)
    {
        ExtendTo(WALLET_MATURITY_DEPTH + static_cast<int>(vChildren.size()) - 1);
        std::vector<CTransaction> vtx;
        for (size_t n = 0; n < vChildren.size(); n++) {
            const CTransaction txReward = CoinbaseAt(static_cast<int>(n) + 1);
            CKey keyChild;
            std::string strReason;
            ASSERT_TRUE(DeriveHDKey(vChildren[n], keyChild, strReason));
            CTransaction tx = Spend(txReward, 0, txReward.vout[0].nValue);
            tx.vout[0].scriptPubKey = CScript() << keyChild.GetPubKey() << OP_CHECKSIG;
            ASSERT_TRUE(SignSignature(txReward, tx, 0));
            vtx.push_back(tx);
        }
        ASSERT_NE(Extend(Best(), vtx), nullptr);
    }
};

} // namespace

TEST_F(RestoreTest, CoinsOnAnEarlyChildAreFoundAndTheWalkStopsThreeBatchesLater)
{
    Scan(); // the chain's own rewards are known already
    PayChild(5);
    // A wallet.dat that lost everything but its chain key: the scan of the
    // first batch finds the payment.
    CProgress progress;
    int nFound = -1, nDerived = -1;
    ASSERT_TRUE(Restore(progress, nFound, nDerived));
    EXPECT_EQ(nDerived, 401);
    EXPECT_EQ(nFound, 1);
    EXPECT_EQ(progress.vDerived, (std::vector<int>{101, 201, 301, 401}));
    EXPECT_EQ(progress.vFound, (std::vector<int>{1, 1, 1, 1}));

    // Restored again, the same keys are already there: nothing new is found,
    // and the walk goes exactly as far, as the paid child is still paid.
    CProgress again;
    ASSERT_TRUE(Restore(again, nFound, nDerived));
    EXPECT_EQ(nFound, 0);
    EXPECT_EQ(nDerived, 401);
}

TEST_F(RestoreTest, TheNodeMayHandOutAddressesWhileARestoreRuns)
{
    Scan();
    std::atomic<bool> fStop(false);
    std::vector<std::vector<unsigned char>> vDrawn;
    std::thread threadDraw([&] {
        while (!fStop)
            vDrawn.push_back(GetKeyFromPool());
    });
    CProgress progress;
    int nFound = -1, nDerived = -1;
    bool fRestored = Restore(progress, nFound, nDerived);
    fStop = true;
    threadDraw.join();
    ASSERT_TRUE(fRestored);
    EXPECT_GE(nDerived, 301);

    // No address was handed out twice, each one's key is stored, and the
    // pool in the file is the pool in memory.
    std::set<std::vector<unsigned char>> setDrawn(vDrawn.begin(), vDrawn.end());
    EXPECT_EQ(setDrawn.size(), vDrawn.size());
    for (const auto& vchPubKey : vDrawn)
        EXPECT_TRUE(CWalletDB("r").Exists(std::make_pair(std::string("key"), vchPubKey)));
    std::lock_guard<CCriticalSection> lock(cs_keyPool);
    EXPECT_EQ(mapKeyPool.size(), KEY_POOL_SIZE);
    CDB db("wallet.dat", "r");
    for (const auto& item : mapKeyPool) {
        std::vector<unsigned char> vchStored;
        EXPECT_TRUE(db.Read(std::make_pair(std::string("pool"), item.first), vchStored));
        EXPECT_EQ(vchStored, item.second);
    }
    EXPECT_EQ(WalletRecordTypes()["pool"], static_cast<int>(KEY_POOL_SIZE));
}

TEST_F(RestoreTest, ARestoreOverAnOlderCopyOfTheWalletReachesTheCoinsItLacks)
{
    std::string strReason;
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason));
    PayChildren({5, 150, 250, 350});
    // A backup from before child 300 was handed out: it knows the children
    // below 300 and the payments to them, not the one to 350.
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        for (; nHDNext < 300; nHDNext++) {
            CKey key;
            ASSERT_TRUE(DeriveHDKey(nHDNext, key, strReason));
            ASSERT_TRUE(AddKeyIfMissing(key));
        }
    }
    Scan();
    CKey key350;
    ASSERT_TRUE(DeriveHDKey(350, key350, strReason));
    {
        std::lock_guard<CCriticalSection> lock(cs_mapKeys);
        ASSERT_EQ(mapKeys.count(key350.GetPubKey()), 0u);
    }

    // Each of the first four batches holds a paid child, so the walk goes on
    // past the ones this copy already knew.
    CProgress progress;
    int nFound = -1, nDerived = -1;
    ASSERT_TRUE(Restore(progress, nFound, nDerived));
    EXPECT_EQ(nFound, 1);
    EXPECT_EQ(nDerived, 701);
    std::lock_guard<CCriticalSection> lock(cs_mapKeys);
    EXPECT_EQ(mapKeys.count(key350.GetPubKey()), 1u);
}
