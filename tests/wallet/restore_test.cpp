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
#include "walletchain.h"
#include "walletrecords.h"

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

    // Restored again, the same keys are already there and the walk ends
    // normally, finding nothing new.
    CProgress again;
    ASSERT_TRUE(Restore(again, nFound, nDerived));
    EXPECT_EQ(nFound, 0);
    EXPECT_EQ(nDerived, 301);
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
