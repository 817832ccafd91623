// Wallet transactions that will not happen, on a real test chain: a
// stranger's payment replaced in the pool or double spent in a block takes
// the wallet's sends built on it along, the coins those spent come back, the
// marks survive a restart, and a reorganisation that mines them after all
// undoes it all. Also which coins a send may pick while unconfirmed.

#include <gtest/gtest.h>

#include <set>

#include "chain/chainstate.h"
#include "chain/mempool.h"
#include "chain/notify.h"
#include "core/base58.h"
#include "core/hash.h"
#include "core/money.h"
#include "core/strencodings.h"
#include "core/timedata.h"
#include "wallet/ledger.h"
#include "wallet/send.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "common/walletchain.h"

namespace {

// The mapAnnotations key that marks a transaction that will not happen; it
// is part of the "tx" record, so a restart must find it.
const char* const CONFLICTED_KEY = "conflicted";

const int64 FEE = COIN_HUNDREDTH;
// Far above what the pool asks of a replacement: the fees of what it
// replaces and their descendants and a relay fee for its own size.
const int64 GENEROUS_FEE = 10 * COIN_HUNDREDTH;

CScript PayToKeyHash(const std::vector<unsigned char>& vchPubKey)
{
    return CScript() << OP_DUP << OP_HASH160 << Hash160(vchPubKey) << OP_EQUALVERIFY << OP_CHECKSIG;
}

class ConflictTest : public WalletChainTest
{
protected:
    void SetUp() override
    {
        WalletChainTest::SetUp();
        Scan();
        keyStranger.MakeNewKey();
        scriptStranger = PayToKeyHash(keyStranger.GetPubKey());
        keyPayee.MakeNewKey();
        scriptPayee = PayToKeyHash(keyPayee.GetPubKey());
        // The rewards of blocks 1 and 2 count; the second goes to the
        // stranger, as a send of this wallet, and is mined.
        ExtendTo(WALLET_MATURITY_DEPTH + 1);
        txCoinA = CoinbaseAt(1);
        txStrangerCoin.vin.emplace_back(COutPoint(CoinbaseAt(2).GetHash(), 0));
        txStrangerCoin.vout.emplace_back(CoinbaseAt(2).vout[0].nValue, scriptStranger);
        ASSERT_TRUE(SignSignature(CoinbaseAt(2), txStrangerCoin, 0));
        ASSERT_TRUE(CommitTransactionSpent(CWalletTx(txStrangerCoin)));
        ASSERT_NE(Extend(Best(), {txStrangerCoin}), nullptr);
    }

    // The stranger's payment of nToWallet to this wallet from his coin, the
    // rest back to him less nFee, signed with his key (which this wallet
    // never holds); nSequence below final lets a newer version replace it.
    CTransaction StrangerPays(unsigned int nSequence, int64 nToWallet, int64 nFee)
    {
        return StrangerSpends(txStrangerCoin, nSequence, nToWallet, nFee);
    }
    // The same from output 0 of txCoin, which pays the stranger.
    CTransaction StrangerSpends(const CTransaction& txCoin, unsigned int nSequence, int64 nToWallet, int64 nFee)
    {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txCoin.GetHash(), 0), CScript(), nSequence);
        if (nToWallet > 0)
            tx.vout.emplace_back(nToWallet, scriptPayToTest);
        tx.vout.emplace_back(txCoin.vout[0].nValue - nToWallet - nFee, scriptStranger);
        uint256 hash = SignatureHash(txCoin.vout[0].scriptPubKey, tx, 0, HASHTYPE_ALL);
        std::vector<unsigned char> vchSig;
        EXPECT_TRUE(keyStranger.Sign(hash, vchSig));
        vchSig.push_back(HASHTYPE_ALL);
        tx.vin[0].scriptSig = CScript() << vchSig << keyStranger.GetPubKey();
        return tx;
    }

    // A send of this wallet spending output 0 of each of vCoins together,
    // nPay to the payee and the rest less nFee back as change: what coin
    // selection used to build from a stranger's unconfirmed payment.
    CWalletTx SendSpending(const std::vector<CTransaction>& vCoins, int64 nPay, int64 nFee)
    {
        CWalletTx wtx;
        int64 nIn = 0;
        for (const CTransaction& tx : vCoins) {
            wtx.vin.emplace_back(COutPoint(tx.GetHash(), 0));
            nIn += tx.vout[0].nValue;
        }
        wtx.vout.emplace_back(nPay, scriptPayee);
        wtx.vout.emplace_back(nIn - nPay - nFee, CScript() << key.GetPubKey() << OP_CHECKSIG);
        for (unsigned int i = 0; i < vCoins.size(); i++)
            EXPECT_TRUE(SignSignature(vCoins[i], wtx, i));
        wtx.fCreatedHere = 1;
        wtx.fOwnTimeIsTxTime = 1;
        return wtx;
    }

    // The stranger's replaceable payment of nIncoming, taken in as from a
    // peer, and the wallet's send of nPay from coin A and that payment
    // together, committed and in the pool.
    void PaymentAndSendOnIt(int64 nIncoming, int64 nPay, CTransaction& txT, CWalletTx& wtxW)
    {
        txT = StrangerPays(1, nIncoming, FEE);
        ASSERT_TRUE(AcceptToPool(txT));
        ASSERT_TRUE(AddToWalletIfMine(txT, nullptr));
        wtxW = SendSpending({txCoinA, txT}, nPay, FEE);
        ASSERT_TRUE(CommitTransactionSpent(wtxW));
        ASSERT_TRUE(AcceptToPool(wtxW));
    }

    // The send will not happen: marked, out of the pool, coin A spendable
    // again, and the balance what it was before the payment and the send,
    // with the rewards that matured since (the height was nHeightBefore).
    void ExpectSendGivenUp(const CWalletTx& wtxW, int64 nBalanceBefore, int nHeightBefore)
    {
        EXPECT_TRUE(Conflicted(wtxW.GetHash()));
        EXPECT_FALSE(InPool(wtxW.GetHash()));
        EXPECT_FALSE(SpentFlag(txCoinA.GetHash()));
        EXPECT_EQ(GetBalance(), nBalanceBefore + RewardsMaturedSince(nHeightBefore));
    }

    // The node's start-up for the wallet after a stop: the chain and the
    // wallet loaded again, the spent flags checked against the chain, the
    // unconfirmed transactions offered to the (empty) pool again.
    void RestartNode()
    {
        ChainNotifications() = CChainNotifications();
        UnloadWallet();
        ASSERT_TRUE(Restart());
        ASSERT_TRUE(LoadWallet());
        InstallWalletHandlers();
        RescanSpentFlags();
        ReacceptWalletTransactions();
    }

    bool Conflicted(const uint256& hash)
    {
        const CWalletTx* pwtx = FindWalletTx(hash);
        return pwtx && pwtx->mapAnnotations.count(CONFLICTED_KEY) != 0;
    }
    bool SpentFlag(const uint256& hash) { return FindWalletTx(hash)->fOutputsSpent != 0; }

    // The rewards that came to count while the best height went from
    // nHeightFrom to the current one.
    int64 RewardsMaturedSince(int nHeightFrom)
    {
        int64 nTotal = 0;
        for (int nHeight = nHeightFrom + 1; nHeight <= Best()->nHeight; nHeight++)
            nTotal += CoinbaseAt(nHeight - WALLET_MATURITY_DEPTH + 1).vout[0].nValue;
        return nTotal;
    }

    // Which transactions the wallet's rebroadcast hands to peers now.
    std::set<uint256> Rebroadcast()
    {
        std::set<uint256> setRelayed;
        auto fnSaved = ChainNotifications().RelayTransaction;
        ChainNotifications().RelayTransaction = [&](const CTransaction& tx) { setRelayed.insert(tx.GetHash()); };
        // Past the rebroadcast interval of any earlier call in this process.
        SetMockTime(GetTime() + 3600);
        {
            std::lock_guard<CCriticalSection> lock(cs_main);
            RelayWalletTransactions();
        }
        ChainNotifications().RelayTransaction = fnSaved;
        return setRelayed;
    }

    // The stranger's payment of nToWallet to this wallet built on his own
    // unconfirmed, replaceable transaction moving txCoin's output 0 back to
    // himself (which the wallet never holds: it pays the wallet nothing);
    // both taken in as from a peer.
    void PaymentOnUnconfirmedParent(const CTransaction& txCoin, int64 nToWallet, CTransaction& txParent,
                                    CTransaction& txPayment)
    {
        txParent = StrangerSpends(txCoin, 1, 0, FEE);
        ASSERT_TRUE(AcceptToPool(txParent));
        txPayment = StrangerSpends(txParent, static_cast<unsigned int>(-1), nToWallet, FEE);
        ASSERT_TRUE(AcceptToPool(txPayment));
        ASSERT_TRUE(AddToWalletIfMine(txPayment, nullptr));
    }

    CKey keyStranger;
    CScript scriptStranger;
    CKey keyPayee;
    CScript scriptPayee;
    CTransaction txCoinA;
    CTransaction txStrangerCoin;
};

} // namespace

TEST_F(ConflictTest, AReplacedPaymentGivesBackTheCoinSpentWithIt)
{
    const int64 nBefore = GetBalance();
    const int nHeightBefore = Best()->nHeight;
    const int64 nIncoming = 10 * UNITS_PER_COIN;
    const int64 nPay = txCoinA.vout[0].nValue + nIncoming / 2;
    CTransaction txT;
    CWalletTx wtxW;
    PaymentAndSendOnIt(nIncoming, nPay, txT, wtxW);
    EXPECT_EQ(GetBalance(), nBefore - txCoinA.vout[0].nValue + wtxW.vout[1].nValue);

    // The stranger's newer version pays everything back to himself.
    size_t nLogFrom = Logged().size();
    CTransaction txT2 = StrangerPays(2, 0, FEE + FEE + GENEROUS_FEE);
    ASSERT_TRUE(AcceptToPool(txT2));

    auto ExpectSettled = [&](const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        EXPECT_TRUE(Conflicted(txT.GetHash()));
        EXPECT_FALSE(InPool(txT.GetHash()));
        ExpectSendGivenUp(wtxW, nBefore, nHeightBefore);
    };
    ExpectSettled("replaced");
    EXPECT_TRUE(InPool(txT2.GetHash()));
    // The log names the payment that did not happen: its hash, what it
    // paid and to whom.
    std::string strLog = Logged().substr(nLogFrom);
    size_t nLine = strLog.find(HashPrefix(wtxW.GetHash(), 10) + " did not happen");
    ASSERT_NE(nLine, std::string::npos) << strLog;
    std::string strLine = strLog.substr(nLine, strLog.find('\n', nLine) - nLine);
    EXPECT_NE(strLine.find(FormatMoney(nPay) + " MRW to " + PubKeyToAddress(keyPayee.GetPubKey())), std::string::npos)
        << strLine;
    EXPECT_NE(strLog.find(HashPrefix(txT.GetHash(), 10) + " did not happen"), std::string::npos);
    EXPECT_EQ(strLog.find(HexStr(key.GetPrivKey())), std::string::npos);

    // Not offered to peers any more.
    std::set<uint256> setRelayed = Rebroadcast();
    EXPECT_EQ(setRelayed.count(wtxW.GetHash()), 0u);
    EXPECT_EQ(setRelayed.count(txT.GetHash()), 0u);

    UnloadWallet();
    ASSERT_TRUE(LoadWallet());
    ExpectSettled("wallet reloaded");

    // The newer version is mined; the node stops and starts again.
    ASSERT_NE(Extend(Best(), {txT2}, FEE + FEE + GENEROUS_FEE), nullptr);
    ExpectSettled("mined");
    RestartNode();
    ExpectSettled("restarted");

    // The freed coin pays a send again, and the pool takes that send.
    CWalletTx wtxAgain;
    ASSERT_TRUE(SendMoney(scriptPayee, GetBalance() - FEE, wtxAgain));
    EXPECT_TRUE(InPool(wtxAgain.GetHash()));
}

TEST_F(ConflictTest, AWalletThatForgotTheReplacedPaymentFreesItsCoinAtTheNextStart)
{
    // What an older build left: it erased the replaced payment from the
    // wallet and kept the send built on it, and its coin flagged spent.
    const int64 nBefore = GetBalance();
    const int nHeightBefore = Best()->nHeight;
    CTransaction txT;
    CWalletTx wtxW;
    PaymentAndSendOnIt(10 * UNITS_PER_COIN, txCoinA.vout[0].nValue, txT, wtxW);
    ChainNotifications().SyncWalletConflicts = nullptr;
    CTransaction txT2 = StrangerPays(2, 0, FEE + FEE + GENEROUS_FEE);
    ASSERT_TRUE(AcceptToPool(txT2));
    EraseFromWallet(txT.GetHash());
    ASSERT_NE(Extend(Best(), {txT2}, FEE + FEE + GENEROUS_FEE), nullptr);
    ASSERT_TRUE(SpentFlag(txCoinA.GetHash()));

    // While the chain lacks the block the wallet recorded the coin in (a
    // chain being downloaded again), the send is kept as it is.
    CWalletTx wtxElsewhere(txCoinA);
    wtxElsewhere.hashContainingBlock = uint256(4242);
    wtxElsewhere.nPosInBlock = 0;
    ASSERT_TRUE(AddToWallet(wtxElsewhere));
    size_t nLogFrom = Logged().size();
    RestartNode();
    EXPECT_NE(Logged().substr(nLogFrom).find(HashPrefix(wtxW.GetHash(), 10) + " is kept"), std::string::npos);
    EXPECT_FALSE(Conflicted(wtxW.GetHash()));
    EXPECT_TRUE(SpentFlag(txCoinA.GetHash()));
    Scan(); // the chain has the block after all

    // The send's parent is gone from the wallet, the pool and the chain: it
    // cannot enter the pool again, and the coin it held comes back.
    RestartNode();
    ExpectSendGivenUp(wtxW, nBefore, nHeightBefore);
    // Settled once: the next start finds nothing to do.
    nLogFrom = Logged().size();
    RestartNode();
    EXPECT_EQ(Logged().substr(nLogFrom).find("did not happen"), std::string::npos);
    EXPECT_EQ(GetBalance(), nBefore + RewardsMaturedSince(nHeightBefore));
}

TEST_F(ConflictTest, CoinSelectionTakesOwnChangeButNoStrangersUnconfirmedPayment)
{
    // Own unconfirmed change: a send from the reward of block 1.
    CWalletTx wtxOwn;
    ASSERT_TRUE(SendMoney(scriptPayee, txCoinA.vout[0].nValue / 4, wtxOwn));
    ASSERT_EQ(wtxOwn.vout.size(), 2u);
    const int64 nChange = wtxOwn.vout[1].nValue;
    // A stranger's unconfirmed payment of exactly a fifth of that.
    const int64 nIncoming = nChange / 5;
    const int64 nShown = GetBalance();
    CTransaction txT = StrangerPays(1, nIncoming, FEE);
    ASSERT_TRUE(AcceptToPool(txT));
    ASSERT_TRUE(AddToWalletIfMine(txT, nullptr));
    // Shown in the balance while unconfirmed, but not to be spent.
    EXPECT_EQ(GetBalance(), nShown + nIncoming);
    // Every reward that counts is spent, so only these two are left.
    for (int nHeight = 1; nHeight <= Best()->nHeight - WALLET_MATURITY_DEPTH + 1; nHeight++) {
        CWalletTx wtx(CoinbaseAt(nHeight));
        wtx.fOutputsSpent = 1;
        ASSERT_TRUE(AddToWallet(wtx));
    }

    struct Case {
        const char* pszName;
        int64 nTarget;
        std::vector<uint256> vExpected; // empty: refused
    };
    auto Check = [&](const std::vector<Case>& vCases) {
        for (const Case& c : vCases) {
            SCOPED_TRACE(c.pszName);
            std::lock_guard<CCriticalSection> lockMain(cs_main);
            std::lock_guard<CCriticalSection> lock(cs_mapWallet);
            std::vector<const CWalletTx*> vCoins;
            EXPECT_EQ(SelectCoins(c.nTarget, vCoins), !c.vExpected.empty());
            std::vector<uint256> vChosen;
            for (const CWalletTx* pcoin : vCoins)
                vChosen.push_back(pcoin->GetHash());
            EXPECT_EQ(vChosen, c.vExpected);
        }
    };
    Check({
        {"exactly the stranger's payment", nIncoming, {wtxOwn.GetHash()}},
        {"the change", nChange, {wtxOwn.GetHash()}},
        {"more than the change", nChange + 1, {}},
    });
    // Through a send too: the pool takes a spend of the change.
    CWalletTx wtxNext;
    ASSERT_TRUE(SendMoney(scriptPayee, nChange / 2, wtxNext));
    EXPECT_TRUE(InPool(wtxNext.GetHash()));
    const int64 nNextChange = wtxNext.vout.at(1).nValue;

    // Mined, the stranger's payment is a coin like any other.
    ASSERT_NE(Extend(Best(), {txT}, FEE), nullptr);
    Check({{"the stranger's payment, mined", nIncoming, {txT.GetHash()}},
           {"the change and the payment", nNextChange + nIncoming, {wtxNext.GetHash(), txT.GetHash()}}});
}

TEST_F(ConflictTest, ADoubleSpendInABlockAndTheReorganisationThatUndoesIt)
{
    const int64 nBefore = GetBalance();
    const int nHeightBefore = Best()->nHeight;
    const CBlockIndex* pindexFork = Best();
    CTransaction txT;
    CWalletTx wtxW;
    PaymentAndSendOnIt(10 * UNITS_PER_COIN, txCoinA.vout[0].nValue, txT, wtxW);

    // The stranger mines a double spend of his coin that the pool never
    // saw (an older version, even).
    CTransaction txDouble = StrangerPays(0, 0, FEE);
    const CBlockIndex* pindexDouble = Extend(pindexFork, {txDouble}, FEE);
    ASSERT_NE(pindexDouble, nullptr);
    ASSERT_EQ(Best(), pindexDouble);
    EXPECT_TRUE(Conflicted(txT.GetHash()));
    EXPECT_FALSE(InPool(txT.GetHash()));
    ExpectSendGivenUp(wtxW, nBefore, nHeightBefore);

    // A longer branch from before that block mines the payment and the
    // send after all: both are confirmed, and the coin is spent again.
    const CBlockIndex* pindexB = Extend(pindexFork, {txT, wtxW}, 2 * FEE);
    ASSERT_NE(pindexB, nullptr);
    pindexB = Extend(pindexB);
    ASSERT_NE(pindexB, nullptr);
    ASSERT_EQ(Best(), pindexB);
    EXPECT_FALSE(Conflicted(txT.GetHash()));
    EXPECT_FALSE(Conflicted(wtxW.GetHash()));
    EXPECT_TRUE(SpentFlag(txCoinA.GetHash()));
    EXPECT_TRUE(SpentFlag(txT.GetHash()));
    EXPECT_EQ(FindWalletTx(wtxW.GetHash())->GetDepthInMainChain(), 2);
    EXPECT_EQ(GetBalance(), nBefore - txCoinA.vout[0].nValue + wtxW.vout[1].nValue +
                                RewardsMaturedSince(nHeightBefore));
    RestartNode();
    EXPECT_FALSE(Conflicted(wtxW.GetHash()));
    EXPECT_TRUE(SpentFlag(txCoinA.GetHash()));
}

// A stranger's payment that spends his own unconfirmed transaction cannot
// be mined once a newer version of that parent takes its place in the
// pool, or a block spends the parent's coin otherwise: it is marked and
// leaves the balance, across a restart, instead of being shown as coming.
TEST_F(ConflictTest, APaymentWhoseUnconfirmedParentIsDisplacedLeavesTheBalance)
{
    const int64 nBefore = GetBalance();
    const int64 nIncoming = 10 * UNITS_PER_COIN;
    CTransaction txParent;
    CTransaction txPayment;
    PaymentOnUnconfirmedParent(txStrangerCoin, nIncoming, txParent, txPayment);
    ASSERT_EQ(GetBalance(), nBefore + nIncoming);

    const CTransaction txParentNewer = StrangerPays(2, 0, FEE + FEE + GENEROUS_FEE);
    ASSERT_TRUE(AcceptToPool(txParentNewer));
    EXPECT_FALSE(InPool(txPayment.GetHash()));
    EXPECT_TRUE(Conflicted(txPayment.GetHash()));
    EXPECT_EQ(GetBalance(), nBefore);
    RestartNode();
    EXPECT_TRUE(Conflicted(txPayment.GetHash()));
    EXPECT_EQ(GetBalance(), nBefore);

    // The newer version is mined; on its coin the stranger builds the same
    // again, and then mines a spend of that coin the pool never saw.
    ASSERT_NE(Extend(Best(), {txParentNewer}, FEE + FEE + GENEROUS_FEE), nullptr);
    const int64 nMinedBefore = GetBalance();
    CTransaction txParentB;
    CTransaction txPaymentB;
    PaymentOnUnconfirmedParent(txParentNewer, nIncoming, txParentB, txPaymentB);
    ASSERT_EQ(GetBalance(), nMinedBefore + nIncoming);
    const int nHeightBefore = Best()->nHeight;
    const CTransaction txDouble = StrangerSpends(txParentNewer, 0, 0, FEE);
    ASSERT_NE(Extend(Best(), {txDouble}, FEE), nullptr);
    EXPECT_FALSE(InPool(txPaymentB.GetHash()));
    EXPECT_TRUE(Conflicted(txPaymentB.GetHash()));
    EXPECT_EQ(GetBalance(), nMinedBefore + RewardsMaturedSince(nHeightBefore));
}
