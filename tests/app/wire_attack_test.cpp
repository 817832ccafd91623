// Strangers who make every relaying node pay for what costs them little,
// sent over the wire to a real node: whatever they send, an honest peer
// beside them keeps being served, the memory pool stays within its bound,
// and a bad block is checked once.
//
// Each run is bounded (see attackrun.h) and ends by itself; a node that has
// not dealt with an attack by then fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>

#include "common/attackchain.h"
#include "common/attackrun.h"
#include "common/tempdir.h"
#include "nodeprocess.h"

namespace {

// How long an honest peer may wait for a block the node has, whatever
// strangers send meanwhile: generous next to the tenth of a second it takes
// on a quiet node.
const double HONEST_BOUND_MS = 5000;
const std::chrono::seconds NODE_START_TIMEOUT{60};
// The pool bound the flood runs with, and what a node may use beyond its
// start-up memory and the pool.
const size_t MAX_POOL_MB = 10;
const size_t MEMORY_SLACK_MB = 50;
const uint64 FLOOD_MIN_BYTES = 100000000;
// Under ThreadSanitizer the node runs several times slower, so an attack
// takes longer to send what it must; the bounds it is checked against stay.
#ifdef __SANITIZE_THREAD__
const int BUDGET_SCALE = 4;
#else
const int BUDGET_SCALE = 1;
#endif
// AddressSanitizer keeps freed memory in quarantine (256 MB) and adds shadow
// memory, so there a node's resident size says more about the sanitizer than
// about the node: the memory bound is checked in the other builds.
#ifdef __SANITIZE_ADDRESS__
const bool RSS_MEASURES_THE_NODE = false;
#else
const bool RSS_MEASURES_THE_NODE = true;
#endif

class WireAttackTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pChain = std::make_unique<CAttackChain>();
        if (!s_pChain->Build(s_strChainError))
            s_pChain.reset();
    }
    static void TearDownTestSuite() { s_pChain.reset(); }

    // A node on a copy of the attacker's chain, ready for peers.
    void StartNode(const std::vector<std::string>& vExtra)
    {
        ASSERT_TRUE(s_pChain) << "the attacker's chain: " << s_strChainError;
        std::string strError;
        ASSERT_TRUE(s_pChain->CopyTo(dirData.Path(), strError)) << strError;
        const std::string strPortArg = FreePortArg();
        target.nPort = static_cast<unsigned short>(std::stoi(strPortArg.substr(strPortArg.find('=') + 1)));
        ASSERT_NE(target.nPort, 0);
        pnode = std::make_unique<CNodeProcess>(AttackNodeArgs(dirData.Path(), target.nPort, vExtra), dirOut.Path());
        target.pid = pnode->Pid();
        target.strDebugLog = dirData.File("regtest/debug.log");
        ASSERT_TRUE(WaitNodeReady(target, NODE_START_TIMEOUT)) << "the node did not start: " << pnode->Stderr();
    }

    // Checks shared by every attack: the run happened, the node lived
    // through it and the honest peer was served all along.
    static void ExpectHonestPeerServed(const CAttackReport& report)
    {
        std::cout << report.Describe() << std::endl;
        ASSERT_TRUE(report.strSetupError.empty()) << report.strSetupError;
        EXPECT_TRUE(report.fNodeAlive);
        EXPECT_FALSE(report.fHonestDropped) << "the node closed the honest peer";
        EXPECT_FALSE(report.fHonestGarbled) << "the node sent the honest peer a malformed frame";
        EXPECT_GE(report.vHonestMs.size(), 5u) << "the honest peer was hardly answered at all";
        EXPECT_LE(report.HonestMaxMs(), HONEST_BOUND_MS) << report.Describe();
        EXPECT_TRUE(report.fAttackHandled) << "the node was still busy with the attacker when the run ended";
    }

    static std::unique_ptr<CAttackChain> s_pChain;
    static std::string s_strChainError;

    CTempDir dirData;
    CTempDir dirOut;
    std::unique_ptr<CNodeProcess> pnode;
    CAttackTarget target;
};

std::unique_ptr<CAttackChain> WireAttackTest::s_pChain;
std::string WireAttackTest::s_strChainError;

// 2,000 inputs, each running 101 signature checks over one SIGHASH_NONE
// signature, then a newer version with only input 0 signed again: a child
// the attacker signs once and the node must not pay for a hundredfold, nor
// pass on to its peers.
TEST_F(WireAttackTest, SigHashHeavyChildAndNewerVersion)
{
    StartNode({});
    if (HasFatalFailure())
        return;
    CAttackOptions options;
    options.budget = std::chrono::seconds(40) * BUDGET_SCALE;
    CAttackReport report = RunSigHashAttack(*s_pChain, target, options);
    ExpectHonestPeerServed(report);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(report.fAnnouncedToHonest) << "the child was relayed";
}

// Over 100 MB of large standard transactions, half of them paying no fee,
// against a 10 MB pool.
TEST_F(WireAttackTest, FloodOfLargeStandardTransactionsStaysWithinThePoolBound)
{
    StartNode({"/maxpool=" + std::to_string(MAX_POOL_MB)});
    if (HasFatalFailure())
        return;
    CAttackOptions options;
    options.budget = std::chrono::seconds(45) * BUDGET_SCALE;
    CAttackReport report = RunPoolFlood(*s_pChain, target, options);
    ExpectHonestPeerServed(report);
    if (HasFatalFailure())
        return;
    EXPECT_GE(report.nBytesSent, FLOOD_MIN_BYTES) << "the flood itself was not sent";
    if (RSS_MEASURES_THE_NODE)
        EXPECT_LE(report.nPeakRssKb, report.nStartRssKb + (MAX_POOL_MB + MEMORY_SLACK_MB) * 1024)
            << "resident memory grew by " << (report.nPeakRssKb - report.nStartRssKb) / 1024 << " MB";
}

// A block with valid work whose last signature is bad, three times on one
// connection and once more from another address: one validation, and its
// sender gone after the first.
TEST_F(WireAttackTest, InvalidBlockIsValidatedOnceAndItsSenderDropped)
{
    StartNode({});
    if (HasFatalFailure())
        return;
    CAttackOptions options;
    options.budget = std::chrono::seconds(50) * BUDGET_SCALE;
    options.firstSenderBudget = std::chrono::seconds(35);
    CAttackReport report = RunInvalidBlockResend(*s_pChain, target, options);
    ExpectHonestPeerServed(report);
    if (HasFatalFailure())
        return;
    EXPECT_FALSE(report.fBlockAccepted);
    EXPECT_TRUE(report.fFirstSenderClosed) << "the sender of an invalid block stayed connected";
    EXPECT_EQ(report.nValidationsFirstSender, 1) << "while its first sender was connected";
    EXPECT_EQ(report.nValidations, 1) << "copies sent again were checked again";
}

} // namespace
