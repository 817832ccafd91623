// The payout ledger paying from a real wallet on a test chain: the payment
// is an ordinary transaction carrying its identity, a restart that lost the
// record finds it in the wallet instead of paying again, and a block that
// is not on the best chain pays nothing.

#include <gtest/gtest.h>

#include <fstream>

#include "chain/consensus.h"
#include "core/base58.h"
#include "core/key.h"
#include "pool/payoutledger.h"
#include "pool/payoutsplit.h"
#include "pool/payoutwallet.h"
#include "wallet/ledger.h"
#include "wallet/wallet.h"
#include "common/testfiles.h"
#include "common/walletchain.h"

namespace {

class PayoutWalletTest : public WalletChainTest
{
protected:
    // A participant's address, not the wallet's.
    static std::string StrangerAddress()
    {
        CKey keyOther;
        keyOther.MakeNewKey();
        return PubKeyToAddress(keyOther.GetPubKey());
    }

    std::string LedgerPath() const { return pDir->Path() + "/" + POOL_PAYOUTS_FILE; }

    // Wallet transactions that carry strIdentity.
    static int PaymentsNamed(const std::string& strIdentity)
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        int n = 0;
        for (const auto& item : mapWallet) {
            const auto it = item.second.mapAnnotations.find(ANNOTATION_POOL_PAYOUT);
            n += it != item.second.mapAnnotations.end() && it->second == strIdentity;
        }
        return n;
    }
};

} // namespace

TEST_F(PayoutWalletTest, PaysOnceFromTheWalletAcrossALostRecord)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH + 2);
    const int64 nBalanceBefore = GetBalance();
    const std::string strA = StrangerAddress(), strB = StrangerAddress();
    const int nFoundAt = 5;
    const uint256 hashFound = IndexAt(nFoundAt)->GetBlockHash();

    CPayoutLedger ledger(LedgerPath());
    ledger.Load();
    ASSERT_TRUE(ledger.Queue(nFoundAt, hashFound, SplitRound(nFoundAt, {{strA, 3}, {strB, 1}}, 2.5)));
    const std::string strBefore = ReadFileText(LedgerPath());

    // Due at the found height + 100; the best height is passed in.
    EXPECT_EQ(ledger.PayDue(nFoundAt + POOL_PAYOUT_MATURITY - 1, NodePayoutWallet()), 0);
    EXPECT_EQ(ledger.PayDue(nFoundAt + POOL_PAYOUT_MATURITY, NodePayoutWallet()), 2);
    EXPECT_TRUE(ledger.Entries().empty());
    EXPECT_EQ(PaymentsNamed(PayoutIdentity(hashFound, strA)), 1);
    EXPECT_EQ(PaymentsNamed(PayoutIdentity(hashFound, strB)), 1);
    EXPECT_LE(GetBalance(), nBalanceBefore - 3656250000 - 1218750000);
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        for (const auto& item : mapWallet) {
            const auto& mapAnn = item.second.mapAnnotations;
            if (mapAnn.count(ANNOTATION_POOL_PAYOUT)) {
                EXPECT_EQ(mapAnn.at("comment"), "Pool payout height 105");
            }
        }
    }

    // The record of those payments is lost (a crash before the file was
    // written): the wallet's transactions stand for them.
    std::ofstream(LedgerPath(), std::ios::trunc) << strBefore;
    CPayoutLedger restarted(LedgerPath());
    ASSERT_TRUE(restarted.Load());
    ASSERT_EQ(restarted.Entries().size(), 1u);
    const int64 nBalancePaid = GetBalance();
    EXPECT_EQ(restarted.PayDue(nFoundAt + POOL_PAYOUT_MATURITY, NodePayoutWallet()), 2);
    EXPECT_TRUE(restarted.Entries().empty());
    EXPECT_EQ(PaymentsNamed(PayoutIdentity(hashFound, strA)), 1);
    EXPECT_EQ(GetBalance(), nBalancePaid);
}

TEST_F(PayoutWalletTest, ABlockOffTheBestChainPaysNothing)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH + 2);
    uint256 hashNowhere;
    hashNowhere = 12345;
    const std::string strA = StrangerAddress();
    CPayoutLedger ledger(LedgerPath());
    ledger.Load();
    ledger.Queue(5, hashNowhere, SplitRound(5, {{strA, 1}}, 0));
    const int64 nBalanceBefore = GetBalance();
    EXPECT_EQ(ledger.PayDue(5 + POOL_PAYOUT_MATURITY, NodePayoutWallet()), 0);
    EXPECT_TRUE(ledger.Entries().empty());
    EXPECT_EQ(GetBalance(), nBalanceBefore);
    EXPECT_EQ(PaymentsNamed(PayoutIdentity(hashNowhere, strA)), 0);
}
