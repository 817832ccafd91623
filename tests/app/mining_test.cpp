// A node that earns and pays, run as a user runs it on the private test
// chain: it mines until its first rewards count, stops on SIGTERM with its
// chain and wallet intact, sends with /sendto, and mines the payment.

#include <gtest/gtest.h>

#include <csignal>
#include <regex>
#include <sstream>

#include "common/testutil.h"
#include "core/base58.h"
#include "core/format.h"
#include "core/key.h"
#include "core/money.h"
#include "core/settings.h"
#include "nodeprocess.h"
#include "storage/db.h"
#include "wallet/wallettx.h"

namespace {

const std::chrono::seconds TIMEOUT(60);
const std::chrono::seconds MINING_TIMEOUT(400);

class MiningProcessTest : public ::testing::Test
{
protected:
    std::vector<std::string> Args(const std::vector<std::string>& vExtra) const
    {
        std::vector<std::string> vArgs = {"/regtest", "/datadir=" + dirData.Path(), FreePortArg(), SMALL_CHECK_WINDOW_ARG};
        vArgs.insert(vArgs.end(), vExtra.begin(), vExtra.end());
        return vArgs;
    }
    int Run(const std::vector<std::string>& vArgs)
    {
        pprocess = std::make_unique<CNodeProcess>(Args(vArgs), dirOut.Path());
        return pprocess->Wait(TIMEOUT);
    }
    std::string DebugLog() const { return ReadFileText(dirData.File("regtest/debug.log")); }

    // Runs a mining node until the log shows a best block at nHeight, then
    // stops it with SIGTERM; its exit code.
    int MineTo(int nHeight)
    {
        CTempDir dirNodeOut;
        CNodeProcess node(Args({"/nogui", FreePortArg(), "/gen", "/solomine", "/genproclimit=1", "/debug"}), dirNodeOut.Path());
        EXPECT_TRUE(WaitForText(dirData.File("regtest/debug.log"), strprintf("  height=%d\n", nHeight),
                                MINING_TIMEOUT));
        node.Signal(SIGTERM);
        return node.Wait(TIMEOUT);
    }

    // The highest "height=N" the node has logged.
    int LoggedHeight() const
    {
        std::string strLog = DebugLog();
        std::regex re("height=(\\d+)");
        int nMax = -1;
        for (auto it = std::sregex_iterator(strLog.begin(), strLog.end(), re); it != std::sregex_iterator(); ++it)
            nMax = std::max(nMax, std::stoi((*it)[1]));
        return nMax;
    }

    // The wallet's record of a transaction, read from the file.
    bool ReadWalletTx(const uint256& hash, CWalletTx& wtx)
    {
        std::string strSaved = strSetDataDir;
        strSetDataDir = dirData.File("regtest");
        bool fFound = false;
        {
            CDB db("wallet.dat", "r");
            fFound = db.Read(std::make_pair(std::string("tx"), hash), wtx);
        }
        DBFlush(true);
        strSetDataDir = strSaved;
        return fFound;
    }

    CTempDir dirData;
    CTempDir dirOut;
    std::unique_ptr<CNodeProcess> pprocess;
};

} // namespace

TEST_F(MiningProcessTest, MinesSendsAndMinesThePayment)
{
    // A fresh chain has nothing to send from.
    EXPECT_EQ(Run({"/sendto=B7kQ,1"}), 1);
    CKey keyPayee;
    keyPayee.MakeNewKey();
    const std::string strPayee = PubKeyToAddress(keyPayee.GetPubKey());
    EXPECT_EQ(Run({"/sendto=" + strPayee + ",1"}), 1);
    EXPECT_EQ(pprocess->Stderr(), "The block chain is not loaded, so this wallet cannot tell which coins it still "
                                  "has. Start the node and let it sync first.\n");

    // Mine until the first reward counts (depth 120), then stop.
    EXPECT_EQ(MineTo(121), 0);
    int nHeight = LoggedHeight();
    ASSERT_GE(nHeight, 121);
    EXPECT_NE(DebugLog().find("Mining with 1 thread(s)"), std::string::npos);
    EXPECT_NE(DebugLog().find("HaldrunMiner: thread 1 hashing with RandomX (light 256MB)"), std::string::npos);

    // Bad requests are refused with their texts.
    const std::pair<std::string, std::string> vBad[] = {
        {"no-comma", "Usage: -sendto=ADDRESS,AMOUNT   (for example -sendto=B7kQ...,1.5)\n"},
        {"notanaddress,1", "Not a valid address: notanaddress\n"},
        {strPayee + ",0", "Not a valid amount: 0\n"},
        {strPayee + ",lots", "Not a valid amount: lots\n"},
        {strPayee + ",100000000", "The transaction was not created. Usually that means the balance is too low once "
                                  "the fee is counted.\n"},
    };
    for (const auto& bad : vBad) {
        SCOPED_TRACE(bad.first);
        EXPECT_EQ(Run({"/sendto=" + bad.first}), 1);
        EXPECT_EQ(pprocess->Stderr(), bad.second);
        EXPECT_EQ(pprocess->Stdout(), "");
    }

    // A space after the comma is fine. The chain was kept across the stop.
    ASSERT_EQ(Run({"/sendto=" + strPayee + ", 1.50"}), 0) << pprocess->Stderr();
    std::istringstream ssOut(pprocess->Stdout());
    std::string strLine1, strLine2, strLine3;
    std::getline(ssOut, strLine1);
    std::getline(ssOut, strLine2);
    std::getline(ssOut, strLine3);
    EXPECT_EQ(strLine1, "Sent " + FormatMoney(150000000) + " to " + strPayee);
    ASSERT_EQ(strLine2.rfind("  transaction ", 0), 0u);
    EXPECT_EQ(strLine3, "  it needs to be relayed and mined before the other side sees it.");
    uint256 hashSent(strLine2.substr(14));
    CWalletTx wtx;
    ASSERT_TRUE(ReadWalletTx(hashSent, wtx));
    EXPECT_EQ(wtx.hashContainingBlock, uint256(0));
    EXPECT_NE(DebugLog().find(strprintf("Height=%d\n", nHeight)), std::string::npos);

    // The next node run offers it to its pool again and mines it.
    EXPECT_EQ(MineTo(nHeight + 2), 0);
    ASSERT_TRUE(ReadWalletTx(hashSent, wtx));
    EXPECT_NE(wtx.hashContainingBlock, uint256(0));
}
