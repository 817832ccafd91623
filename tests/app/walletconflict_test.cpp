// A stranger's replaced payment through a real wallet: the marrowin node on
// the private test chain hears the payment, then its replacement and the
// block that mines it, from a raw peer on loopback, and is stopped and
// started between the steps as a user would. The chain is built in this
// process and handed to the node as its data directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "chain/chainstate.h"
#include "common/chainfixture.h"
#include "common/testutil.h"
#include "core/base58.h"
#include "core/format.h"
#include "core/hash.h"
#include "core/money.h"
#include "core/settings.h"
#include "core/strencodings.h"
#include "storage/db.h"
#include "syncnode.h"
#include "wallet/send.h"
#include "wallet/sign.h"
#include "wallet/wallet.h"
#include "common/wirepeer.h"

namespace {

const std::chrono::seconds TIMEOUT(60);
// How long a raw peer may take to connect, say "version" and send.
const std::chrono::milliseconds WIRE_TIMEOUT(10000);
// The node re-checks only its newest block at each start: the chain was
// checked as it was built.
const char* const CHECK_ONE_BLOCK = "/checkblocks=1";
const int64 FEE = COIN_HUNDREDTH;
// Far above what the pool asks of a replacement.
const int64 GENEROUS_FEE = 10 * COIN_HUNDREDTH;

CScript PayToKeyHash(const CKey& key)
{
    return CScript() << OP_DUP << OP_HASH160 << Hash160(key.GetPubKey()) << OP_EQUALVERIFY << OP_CHECKSIG;
}

class WalletConflictProcessTest : public ChainTest
{
protected:
    // Starts the node and waits for its port.
    void StartNode() { ASSERT_TRUE(node.Start({CHECK_ONE_BLOCK})); }

    // A wallet tool run on the stopped node: its exit code, and its output
    // in *pstrStdout.
    int RunTool(const std::string& strTool, std::string* pstrStdout = nullptr)
    {
        int nExit = node.RunTool({CHECK_ONE_BLOCK, strTool});
        if (pstrStdout)
            *pstrStdout = ReadFileText(node.dirOut.File("stdout"));
        return nExit;
    }

    // Runs fn on the node's wallet.dat in this process while the node is
    // stopped.
    template <typename Fn>
    void WithNodeWallet(Fn fn)
    {
        std::string strSaved = strSetDataDir;
        strSetDataDir = node.dirData.File("regtest");
        // Only the node's keys: not the ones this process built the chain with.
        UnloadWallet();
        ASSERT_TRUE(LoadWallet());
        fn();
        UnloadWallet();
        DBFlush(true);
        strSetDataDir = strSaved;
    }

    // The node's debug.log from byte nFrom on.
    std::string NodeLog(size_t nFrom = 0) const { return ReadFileText(node.Log()).substr(nFrom); }

    CSyncNode node;
};

} // namespace

TEST_F(WalletConflictProcessTest, AReplacedPaymentGivesTheCoinBackAcrossRestarts)
{
    // The chain: block 1 pays the wallet's key (coin A), block 2 the
    // stranger, the rest a key nobody uses, until A counts (depth 120+).
    ASSERT_TRUE(Load());
    CKey keyWallet = key;
    CKey keyStranger, keyElse, keyPayee;
    keyStranger.MakeNewKey();
    keyElse.MakeNewKey();
    keyPayee.MakeNewKey();
    ASSERT_NE(Extend(Best()), nullptr);
    UseKey(keyStranger.GetPrivKey());
    ASSERT_NE(Extend(Best()), nullptr);
    UseKey(keyElse.GetPrivKey());
    ExtendTo(WALLET_MATURITY_DEPTH + 1);
    const CTransaction txCoinA = CoinbaseAt(1);
    const CTransaction txStrangerCoin = CoinbaseAt(2);
    const int64 nCoinA = txCoinA.vout[0].nValue;

    // T: the stranger pays the wallet 10 coins, replaceable. T2: his newer
    // version pays it all back to himself.
    const int64 nIncoming = 10 * UNITS_PER_COIN;
    CTransaction txT;
    txT.vin.emplace_back(COutPoint(txStrangerCoin.GetHash(), 0), CScript(), 1);
    txT.vout.emplace_back(nIncoming, PayToKeyHash(keyWallet));
    txT.vout.emplace_back(txStrangerCoin.vout[0].nValue - nIncoming - FEE, PayToKeyHash(keyStranger));
    ASSERT_TRUE(SignSignature(txStrangerCoin, txT, 0));
    CTransaction txT2;
    txT2.vin.emplace_back(COutPoint(txStrangerCoin.GetHash(), 0), CScript(), 2);
    txT2.vout.emplace_back(txStrangerCoin.vout[0].nValue - 2 * FEE - GENEROUS_FEE, PayToKeyHash(keyStranger));
    ASSERT_TRUE(SignSignature(txStrangerCoin, txT2, 0));
    // W: the send an older build's coin selection made from A and T
    // together, paying more than A alone holds.
    const int64 nPay = nCoinA + nIncoming / 2;
    CWalletTx wtxW;
    wtxW.vin.emplace_back(COutPoint(txCoinA.GetHash(), 0));
    wtxW.vin.emplace_back(COutPoint(txT.GetHash(), 0));
    wtxW.vout.emplace_back(nPay, PayToKeyHash(keyPayee));
    wtxW.vout.emplace_back(nCoinA + nIncoming - nPay - FEE, CScript() << keyWallet.GetPubKey() << OP_CHECKSIG);
    ASSERT_TRUE(SignSignature(txCoinA, wtxW, 0));
    ASSERT_TRUE(SignSignature(txT, wtxW, 1));
    wtxW.fCreatedHere = 1;
    wtxW.fOwnTimeIsTxTime = 1;
    // The block that mines T2, made now and heard by the node later.
    const CBlock blockT2 = MakeBlock(Best(), {txT2}, 2 * FEE + GENEROUS_FEE);
    const int nHeightT2 = Best()->nHeight + 1;
    Unload();
    std::filesystem::copy(pDir->Path(), node.dirData.File("regtest"), std::filesystem::copy_options::recursive);

    // The wallet learns its key from a dump file and finds A.
    const std::string strDump = node.dirOut.File("keys.txt");
    {
        std::ofstream file(strDump);
        file << HexStr(keyWallet.GetPrivKey()) << " " << PubKeyToAddress(keyWallet.GetPubKey()) << "\n";
    }
    ASSERT_EQ(RunTool("/importwallet=" + strDump), 0);

    // The node hears T from a peer and keeps it.
    StartNode();
    {
        CWirePeer peer;
        ASSERT_TRUE(peer.Connect(node.nPort, "", WIRE_TIMEOUT));
        ASSERT_TRUE(peer.Handshake(nHeightT2 - 1, WIRE_TIMEOUT));
        ASSERT_TRUE(peer.Send("tx", WIRE_TIMEOUT, txT));
        ASSERT_TRUE(WaitForText(node.Log(), "AddToWallet " + HashPrefix(txT.GetHash(), 6) + "  new", TIMEOUT));
    }
    ASSERT_EQ(node.Stop(), 0);

    // A send that only A and T together could pay is not built on T.
    const std::string strPayee = PubKeyToAddress(keyPayee.GetPubKey());
    size_t nLogFrom = NodeLog().size();
    EXPECT_EQ(RunTool("/sendto=" + strPayee + "," + FormatMoney(nPay)), 1);
    EXPECT_EQ(NodeLog(nLogFrom).find("wtxNew.AcceptTransaction() failed"), std::string::npos) << NodeLog(nLogFrom);

    // The wallet as an older build left it after such a send.
    WithNodeWallet([&] { ASSERT_TRUE(CommitTransactionSpent(wtxW)); });

    // At the next start T and W go back into the pool. The stranger's
    // newer version arrives, then the block that mines it.
    StartNode();
    {
        CWirePeer peer;
        ASSERT_TRUE(peer.Connect(node.nPort, "", WIRE_TIMEOUT));
        ASSERT_TRUE(peer.Handshake(nHeightT2 - 1, WIRE_TIMEOUT));
        ASSERT_TRUE(peer.Send("tx", WIRE_TIMEOUT, txT2));
        ASSERT_TRUE(WaitForText(node.Log(), "AcceptTransaction(): accepted " + HashPrefix(txT2.GetHash(), 6), TIMEOUT));
        ASSERT_TRUE(peer.Send("block", WIRE_TIMEOUT, blockT2));
        ASSERT_TRUE(WaitForText(node.Log(), strprintf("  height=%d\n", nHeightT2), TIMEOUT));
    }
    ASSERT_EQ(node.Stop(), 0);

    // One more start and stop: W does not come back.
    nLogFrom = NodeLog().size();
    StartNode();
    ASSERT_EQ(node.Stop(), 0);
    EXPECT_EQ(NodeLog(nLogFrom).find("AcceptTransaction(): accepted " + HashPrefix(wtxW.GetHash(), 6)),
              std::string::npos);

    // A alone is the balance, with no change from W, and it pays a send.
    std::string strAudit;
    EXPECT_EQ(RunTool("/recoveryaudit", &strAudit), 2);
    EXPECT_NE(strAudit.find("total spendable balance:      " + FormatMoney(nCoinA) + " MRW\n"), std::string::npos)
        << strAudit;
    EXPECT_EQ(RunTool("/sendto=" + strPayee + "," + FormatMoney(nCoinA - UNITS_PER_COIN)), 0);

    // The log says which payment did not happen, and no key.
    std::string strLog = NodeLog();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(strLog, match,
                                  std::regex("payment " + HashPrefix(wtxW.GetHash(), 10) + " did not happen[^\n]*")));
    EXPECT_NE(match.str().find(FormatMoney(nPay) + " MRW to " + strPayee), std::string::npos) << match.str();
    EXPECT_EQ(strLog.find(HexStr(keyWallet.GetPrivKey())), std::string::npos);
}
