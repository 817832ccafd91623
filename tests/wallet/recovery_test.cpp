// The recovery audit: which coins the phrase alone brings back, counted as a
// restore into an empty wallet would find them.

#include <gtest/gtest.h>

#include <mutex>

#include "core/money.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/ledger.h"
#include "wallet/recovery.h"
#include "wallet/wallet.h"
#include "wallettest.h"

namespace {

const char* const ZERO_PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// A hand-made wallet transaction paying nValue to vchPubKey.
CWalletTx Payment(const std::vector<unsigned char>& vchPubKey, int64 nValue, bool fCoinbase = false)
{
    static uint64 nNonce = 0;
    CWalletTx wtx;
    nNonce++;
    wtx.vin.emplace_back(fCoinbase ? COutPoint() : COutPoint(uint256(nNonce), 0), CScript() << uint256(nNonce));
    wtx.vout.emplace_back(nValue, CScript() << vchPubKey << OP_CHECKSIG);
    return wtx;
}

std::vector<unsigned char> Child(unsigned int nIndex)
{
    CKey key;
    std::string strReason;
    EXPECT_TRUE(DeriveHDKey(nIndex, key, strReason)) << strReason;
    return key.GetPubKey();
}

class RecoveryTest : public WalletTest
{
protected:
    void SetUp() override
    {
        WalletTest::SetUp();
        ASSERT_TRUE(LoadWallet());
    }
    // Installs the zero phrase and marks children up to nUsed as handed out
    // (their keys stored, as the pool would have).
    void InstallPhrase(unsigned int nUsed)
    {
        std::string strReason;
        ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason)) << strReason;
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        while (nHDNext < nUsed) {
            CKey key;
            ASSERT_TRUE(DeriveHDKey(nHDNext, key, strReason));
            ASSERT_TRUE(AddKeyIfMissing(key));
            nHDNext++;
        }
    }
};

} // namespace

TEST(RestoreReach, TheWalkStopsAfterThreeQuietBatches)
{
    struct Case {
        std::set<unsigned int> setFirst;
        unsigned int nMinimum;
        unsigned int nReach;
    };
    std::set<unsigned int> setEveryHundred;
    for (unsigned int i = 0; i < 20000; i += 100)
        setEveryHundred.insert(i);
    const Case vCases[] = {
        {{}, 0, 301},          // three quiet batches, and past the least depth of 200
        {{5}, 0, 401},         // found in the first batch, then three quiet ones
        {{0}, 0, 401},         // the default key is scanned with the first batch
        {{5, 450}, 0, 401},    // 450 lies past the three quiet batches
        {{5, 350}, 0, 701},    // 350 is found by the fourth batch, which reaches 450 too
        {{100}, 0, 401},       // the last child of the first batch
        {{101}, 0, 501},       // the first of the second
        {{}, 1000, 1001},      // quiet batches go on up to the caller's minimum
        {setEveryHundred, 0, 10001}, // no batch starts past index 9999
        {{}, 20000, 20001},            // unless the caller asked for more
        {setEveryHundred, 15000, 15001},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(testing::Message() << "minimum " << c.nMinimum << ", expected " << c.nReach);
        EXPECT_EQ(RestoreReach(c.setFirst, c.nMinimum), c.nReach);
    }
}

TEST_F(RecoveryTest, WithoutAPhraseEveryCoinIsTheFilesAlone)
{
    ASSERT_TRUE(AddToWallet(Payment(keyUser.GetPubKey(), 3 * UNITS_PER_COIN)));
    ASSERT_TRUE(AddToWallet(Payment(keyUser.GetPubKey(), 4 * UNITS_PER_COIN, true)));
    CWalletRecoveryAudit audit = GetWalletRecoveryAudit();
    EXPECT_FALSE(audit.fHasSeed);
    EXPECT_TRUE(audit.fDerivationComplete);
    EXPECT_EQ(audit.nWalletOnlySpendable, 3 * UNITS_PER_COIN);
    EXPECT_EQ(audit.nWalletOnlyImmature, 4 * UNITS_PER_COIN);
    EXPECT_EQ(audit.nWalletOnlyTx, 1);
    EXPECT_EQ(audit.nWalletOnlyImmatureTx, 1);
    EXPECT_EQ(audit.nPhraseBackedSpendable + audit.nPhraseBackedImmature, 0);
}

TEST_F(RecoveryTest, OnlyChildrenARestoreReachesArePhraseBacked)
{
    InstallPhrase(500);
    ASSERT_TRUE(AddToWallet(Payment(Child(1), 1 * UNITS_PER_COIN)));
    ASSERT_TRUE(AddToWallet(Payment(Child(2), 2 * UNITS_PER_COIN, true)));
    ASSERT_TRUE(AddToWallet(Payment(Child(450), 5 * UNITS_PER_COIN)));

    CWalletRecoveryAudit audit = GetWalletRecoveryAudit();
    EXPECT_TRUE(audit.fHasSeed);
    EXPECT_EQ(audit.nDerivedKeys, 500u);
    EXPECT_EQ(audit.nPhraseBackedSpendable, 1 * UNITS_PER_COIN);
    EXPECT_EQ(audit.nPhraseBackedImmature, 2 * UNITS_PER_COIN); // immature, not spendable
    EXPECT_EQ(audit.nPhraseBackedImmatureTx, 1);
    EXPECT_EQ(audit.nWalletOnlySpendable, 5 * UNITS_PER_COIN);  // past a 300-key gap
    EXPECT_EQ(audit.nRestoreDepthNeeded, 451u);

    // A spent payment to child 350 is found by a restore too, and keeps the
    // walk going far enough to reach 450.
    CWalletTx wtxSpent = Payment(Child(350), 9 * UNITS_PER_COIN);
    wtxSpent.fOutputsSpent = true;
    ASSERT_TRUE(AddToWallet(wtxSpent));
    audit = GetWalletRecoveryAudit();
    EXPECT_EQ(audit.nPhraseBackedSpendable, 6 * UNITS_PER_COIN);
    EXPECT_EQ(audit.nWalletOnlySpendable, 0);
    EXPECT_EQ(audit.nRestoreDepthNeeded, 0u);
}

TEST_F(RecoveryTest, ARestoreWithoutAChainChangesNothing)
{
    const std::map<std::string, std::string> mapBefore = Records();
    std::string strReason;
    int nFound = -1, nDerived = -1;
    EXPECT_FALSE(RestoreFromPhrase(SecureString(ZERO_PHRASE), 0, nullptr, nullptr, strReason, nFound, nDerived));
    EXPECT_NE(strReason.find("block index is not loaded"), std::string::npos) << strReason;
    EXPECT_EQ(nFound, 0);
    EXPECT_EQ(nDerived, 0);
    EXPECT_FALSE(HaveHDSeed());
    EXPECT_EQ(Records(), mapBefore);
}

TEST_F(RecoveryTest, EveryPaidChildKeepsARestoreGoingNotOnlyTheFirst)
{
    InstallPhrase(500);
    // One spent transaction paying child 1 and, as change, child 350: a
    // restore meets child 350 in its fourth batch, walks on and reaches 450.
    CWalletTx wtxBoth = Payment(Child(1), 1 * UNITS_PER_COIN);
    wtxBoth.vout.emplace_back(2 * UNITS_PER_COIN, CScript() << Child(350) << OP_CHECKSIG);
    wtxBoth.fOutputsSpent = true;
    ASSERT_TRUE(AddToWallet(wtxBoth));
    ASSERT_TRUE(AddToWallet(Payment(Child(450), 5 * UNITS_PER_COIN)));

    const CWalletRecoveryAudit audit = GetWalletRecoveryAudit();
    EXPECT_EQ(audit.nPhraseBackedSpendable, 5 * UNITS_PER_COIN);
    EXPECT_EQ(audit.nWalletOnlySpendable, 0);
    EXPECT_EQ(audit.nRestoreDepthNeeded, 0u);
}
