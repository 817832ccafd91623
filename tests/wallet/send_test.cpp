// Sending on a real test chain: what a send spends, pays and keeps as change,
// its fee, and that every refusal or failure leaves the wallet as it was.

#include <gtest/gtest.h>

#include <limits>

#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "core/base58.h"
#include "core/hash.h"
#include "storage/db.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/ledger.h"
#include "wallet/send.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"
#include "common/walletchain.h"

namespace {

const char* const ZERO_PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

CScript PayToKeyHash(const std::vector<unsigned char>& vchPubKey)
{
    return CScript() << OP_DUP << OP_HASH160 << Hash160(vchPubKey) << OP_EQUALVERIFY << OP_CHECKSIG;
}

CScript SomeoneElse()
{
    CKey keyOther;
    keyOther.MakeNewKey();
    return PayToKeyHash(keyOther.GetPubKey());
}

class SendTest : public WalletChainTest
{
protected:
    // A transaction spending txFrom's output n into nOutputs equal outputs
    // to the wallet's key, signed: one coin of many outputs.
    CTransaction FanOut(const CTransaction& txFrom, unsigned int n, int nOutputs)
    {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txFrom.GetHash(), n));
        int64 nEach = txFrom.vout[n].nValue / nOutputs;
        for (int i = 0; i < nOutputs; i++)
            tx.vout.emplace_back(nEach, scriptPayToTest);
        EXPECT_TRUE(SignSignature(txFrom, tx, 0));
        return tx;
    }

    // What the wallet holds: its entries and its records.
    struct CState {
        std::map<uint256, unsigned char> mapSpent;
        unsigned int nNext = 0;
        bool operator==(const CState& b) const { return mapSpent == b.mapSpent && nNext == b.nNext; }
    };
    CState Now()
    {
        CState state;
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        for (const auto& item : mapWallet)
            state.mapSpent[item.first] = item.second.fOutputsSpent;
        state.nNext = nHDNext;
        return state;
    }
};

} // namespace

TEST_F(SendTest, PaymentWithChangeToTheFirstCoinsKey)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH + 2); // three rewards count
    int64 nBefore = GetBalance();
    ASSERT_EQ(nBefore, 3 * CoinbaseAt(1).vout[0].nValue);

    CWalletTx wtx;
    const int64 nAmount = 10 * UNITS_PER_COIN;
    ASSERT_TRUE(SendMoney(SomeoneElse(), nAmount, wtx));
    ASSERT_EQ(wtx.vout.size(), 2u);
    // No seed: the change goes back to the chosen coin's own key.
    EXPECT_EQ(wtx.vout[1].scriptPubKey, CScript() << key.GetPubKey() << OP_CHECKSIG);
    EXPECT_EQ(GetBalance(), nBefore - nAmount);
    EXPECT_TRUE(InPool(wtx.GetHash()));
    EXPECT_TRUE(wtx.fOwnTimeIsTxTime);

    // The next block holds it, and the wallet sees it confirmed.
    ASSERT_NE(Extend(Best(), {wtx}), nullptr);
    EXPECT_EQ(FindWalletTx(wtx.GetHash())->GetDepthInMainChain(), 1);
}

TEST_F(SendTest, SelectionPrefersTheLowestLargerCoinOnATie)
{
    // Coins of 5, 3 and 2: the wallet's own change, unconfirmed, so their
    // depth does not matter here.
    std::vector<uint256> vHashes;
    for (int64 nValue : {5, 3, 2}) {
        CWalletTx wtx;
        wtx.vin.emplace_back(COutPoint(uint256(static_cast<uint64>(100 + nValue)), 0), CScript() << OP_1);
        wtx.vout.emplace_back(nValue, scriptPayToTest);
        wtx.fCreatedHere = 1;
        ASSERT_TRUE(AddToWallet(wtx));
        vHashes.push_back(wtx.GetHash());
    }
    struct Case {
        int64 nTarget;
        std::vector<int64> vExpected; // chosen coin values, in order
    };
    const Case vCases[] = {{4, {5}}, {3, {3}}, {5, {5}}, {8, {5, 3}}, {10, {5, 3, 2}}, {11, {}}, {1, {2}}};
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.nTarget);
        std::lock_guard<CCriticalSection> lockMain(cs_main);
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        std::vector<const CWalletTx*> vCoins;
        EXPECT_EQ(SelectCoins(c.nTarget, vCoins), !c.vExpected.empty());
        std::vector<int64> vValues;
        for (const CWalletTx* pcoin : vCoins)
            vValues.push_back(pcoin->vout[0].nValue);
        EXPECT_EQ(vValues, c.vExpected);
    }
}

TEST_F(SendTest, FeesAndDerivedChangeAcrossRebuilds)
{
    EXPECT_EQ(GetMinimumFee(9999), 0);
    EXPECT_EQ(GetMinimumFee(10000), 11000000);
    EXPECT_EQ(GetMinimumFee(10999), 11000000);
    EXPECT_EQ(GetMinimumFee(11000), 12000000);

    std::string strReason;
    ASSERT_TRUE(SetHDSeedFromMnemonic(SecureString(ZERO_PHRASE), strReason)) << strReason;
    // One coin of 60 outputs: spending it takes 60 inputs, over 10,000 bytes.
    CTransaction txFan = FanOut(CoinbaseAt(1), 0, 60);
    ExtendTo(REWARD_MATURITY_DEPTH);
    ASSERT_NE(Extend(Best(), {txFan}), nullptr);
    unsigned int nNextBefore = nHDNext;

    CWalletTx wtx;
    int64 nFeeRequired = 0;
    const int64 nAmount = txFan.GetValueOut() - UNITS_PER_COIN;
    ASSERT_TRUE(CreateTransaction(SomeoneElse(), nAmount, wtx, nFeeRequired));
    EXPECT_EQ(wtx.vin.size(), 60u);
    size_t nBytes = GetSerializeSize(static_cast<const CTransaction&>(wtx), SERIAL_NET);
    ASSERT_GE(nBytes, 10000u);
    EXPECT_EQ(nFeeRequired, GetMinimumFee(nBytes));
    EXPECT_EQ(txFan.GetValueOut() - wtx.GetValueOut(), nFeeRequired);
    // Built twice (without, then with the fee): two derived change keys.
    EXPECT_EQ(nHDNext, nNextBefore + 2);
    CKey keyChange;
    ASSERT_TRUE(DeriveHDKey(nNextBefore + 1, keyChange, strReason));
    EXPECT_EQ(wtx.vout[1].scriptPubKey, CScript() << keyChange.GetPubKey() << OP_CHECKSIG);
    unsigned int nStored = 0;
    ASSERT_TRUE(CWalletDB("r").Read(std::string("hdnext"), nStored));
    EXPECT_EQ(nStored, nHDNext);
}

TEST_F(SendTest, AnExactCoinMakesNoChange)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH);
    CWalletTx wtx;
    int64 nFeeRequired = 0;
    ASSERT_TRUE(CreateTransaction(SomeoneElse(), CoinbaseAt(1).vout[0].nValue, wtx, nFeeRequired));
    EXPECT_EQ(wtx.vout.size(), 1u);
    EXPECT_EQ(wtx.vin.size(), 1u);
}

TEST_F(SendTest, RefusedSendsChangeNothing)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH);
    // A coin of 6,000 outputs, worth more than a block can spend at once
    // (the wallet's own, so it may be spent unconfirmed).
    CWalletTx wtxTiny;
    wtxTiny.vin.emplace_back(COutPoint(uint256(999), 0), CScript() << OP_1);
    for (int i = 0; i < 6000; i++)
        wtxTiny.vout.emplace_back(1, scriptPayToTest);
    wtxTiny.fCreatedHere = 1;
    ASSERT_TRUE(AddToWallet(wtxTiny));

    CState before = Now();
    struct Case {
        const char* pszName;
        CScript scriptPayee;
        int64 nAmount;
        int64 nFee;
    };
    const int64 nBalance = GetBalance();
    const Case vCases[] = {
        {"zero", SomeoneElse(), 0, 0},
        {"negative", SomeoneElse(), -5, 0},
        {"above the balance", SomeoneElse(), nBalance + 1, 0},
        {"above the cap", SomeoneElse(), MONEY_SUPPLY_CAP + 1, 0},
        {"near 2^63 with a fee", SomeoneElse(), std::numeric_limits<int64>::max() - 10, UNITS_PER_COIN},
        {"tiny coins for their sum", SomeoneElse(), 6000, 0},
        {"an empty payee script", CScript(), UNITS_PER_COIN, 0},
    };
    for (const Case& c : vCases) {
        SCOPED_TRACE(c.pszName);
        nTransactionFee = c.nFee;
        CWalletTx wtx;
        EXPECT_FALSE(SendMoney(c.scriptPayee, c.nAmount, wtx));
        EXPECT_TRUE(Now() == before);
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        EXPECT_TRUE(mapTransactions.empty());
    }
    nTransactionFee = 0;
}

TEST_F(SendTest, APoolRefusalUndoesTheSend)
{
    // A coin of the wallet's own that the chain has never seen: the wallet
    // can build the send, the pool cannot find what it spends.
    CWalletTx wtxCoin;
    wtxCoin.vin.emplace_back(COutPoint(uint256(4242), 0), CScript() << OP_1);
    wtxCoin.vout.emplace_back(5 * UNITS_PER_COIN, scriptPayToTest);
    wtxCoin.fCreatedHere = 1;
    ASSERT_TRUE(AddToWallet(wtxCoin));
    CState before = Now();
    size_t nLogBefore = Logged().size();

    CWalletTx wtx;
    EXPECT_FALSE(SendMoney(SomeoneElse(), UNITS_PER_COIN, wtx));
    EXPECT_NE(Logged().substr(nLogBefore).find("ERROR: SendMoney() : wtxNew.AcceptTransaction() failed"),
              std::string::npos);
    EXPECT_TRUE(Now() == before);
    EXPECT_EQ(FindWalletTx(wtx.GetHash()), nullptr);
    EXPECT_FALSE(FindWalletTx(wtxCoin.GetHash())->fOutputsSpent);
}

TEST_F(SendTest, AFailedCommitChangesNothing)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH + 1);
    CWalletTx wtx;
    int64 nFeeRequired = 0;
    ASSERT_TRUE(CreateTransaction(SomeoneElse(), 70 * UNITS_PER_COIN, wtx, nFeeRequired));
    ASSERT_EQ(wtx.vin.size(), 2u);
    CState before = Now();

    // The new record, two spent marks, the commit: fail each in turn.
    int nFailures = 0;
    for (int n = 1;; n++) {
        SCOPED_TRACE(n);
        FailDbOperationForTest(n);
        if (CommitTransactionSpent(wtx))
            break;
        nFailures++;
        EXPECT_TRUE(Now() == before);
        UnloadWallet();
        ASSERT_TRUE(LoadWallet());
        EXPECT_TRUE(Now() == before);
        ASSERT_LT(n, 100);
    }
    FailDbOperationForTest(0);
    EXPECT_GE(nFailures, 4);
    EXPECT_TRUE(FindWalletTx(wtx.GetHash()) != nullptr);
    for (const CTxIn& txin : wtx.vin)
        EXPECT_TRUE(FindWalletTx(txin.prevout.hash)->fOutputsSpent);
}

TEST_F(SendTest, AFailedUndoLeavesTheFileAsMemorySaysItIs)
{
    // The send's record, its spent mark and the commit come first; then the
    // pool refuses it and the undo writes. Fail each write of the undo.
    for (int n : {4, 5, 6}) {
        SCOPED_TRACE(n);
        // A coin of the wallet's own that the chain has never seen, so the
        // pool refuses the send.
        CWalletTx wtxCoin;
        wtxCoin.vin.emplace_back(COutPoint(uint256(static_cast<uint64>(4242 + n)), 0), CScript() << OP_1);
        wtxCoin.vout.emplace_back(5 * UNITS_PER_COIN, scriptPayToTest);
        wtxCoin.fCreatedHere = 1;
        ASSERT_TRUE(AddToWallet(wtxCoin));

        FailDbOperationForTest(n);
        CWalletTx wtx;
        EXPECT_FALSE(SendMoney(SomeoneElse(), UNITS_PER_COIN, wtx));
        FailDbOperationForTest(0);
        // The failure fell in the undo: the send is still recorded.
        EXPECT_NE(FindWalletTx(wtx.GetHash()), nullptr);
        CState inMemory = Now();
        const int64 nBalance = GetBalance();

        // What the next start finds is what this one believed.
        UnloadWallet();
        ASSERT_TRUE(LoadWallet());
        EXPECT_TRUE(Now() == inMemory);
        EXPECT_EQ(GetBalance(), nBalance);
    }
}

TEST_F(SendTest, ACoinFiledUnderAnotherHashCountsOnce)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH); // the reward of block 1 counts
    const int64 nBalance = GetBalance();
    ASSERT_EQ(nBalance, CoinbaseAt(1).vout[0].nValue);
    // wallet.dat files that reward under a hash that is not its own.
    const uint256 hashCoin = CoinbaseAt(1).GetHash();
    CWalletTx wtxCoin = *FindWalletTx(hashCoin);
    {
        CWalletDB walletdb;
        ASSERT_TRUE(walletdb.EraseTx(hashCoin));
        ASSERT_TRUE(walletdb.WriteTx(uint256(777), wtxCoin));
    }
    UnloadWallet();
    ASSERT_TRUE(LoadWallet());

    // A scan of the chain finds the reward again: it is still one coin.
    Scan();
    EXPECT_EQ(GetBalance(), nBalance);
    // Spent, it is gone from the balance, now and after a restart.
    const int64 nAmount = 10 * UNITS_PER_COIN;
    CWalletTx wtx;
    ASSERT_TRUE(SendMoney(SomeoneElse(), nAmount, wtx));
    EXPECT_EQ(GetBalance(), nBalance - nAmount);
    UnloadWallet();
    ASSERT_TRUE(LoadWallet());
    EXPECT_EQ(GetBalance(), nBalance - nAmount);
}

TEST_F(SendTest, AWalletTransactionTheChainContradictsIsNotOfferedAgain)
{
    Scan();
    ExtendTo(WALLET_MATURITY_DEPTH);
    // The wallet's payment to itself from the reward of block 1, never
    // mined: a wallet.dat from before the chain moved on.
    CWalletTx wtxOld(Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue));
    ASSERT_TRUE(AddToWallet(wtxOld));
    // The chain spends the same reward elsewhere.
    CTransaction txAway = Spend(CoinbaseAt(1), 0, CoinbaseAt(1).vout[0].nValue);
    txAway.vout[0].scriptPubKey = CScript() << OP_TRUE;
    ASSERT_TRUE(SignSignature(CoinbaseAt(1), txAway, 0));
    ASSERT_NE(Extend(Best(), {txAway}), nullptr);

    // A start offers the wallet's unconfirmed transactions again: one whose
    // input the chain has spent is a double spend and stays out of the pool.
    ReacceptWalletTransactions();
    EXPECT_FALSE(InPool(wtxOld.GetHash()));
}
