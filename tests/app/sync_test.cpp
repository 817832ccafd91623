// Two real nodes on the private test chain, joined by a splice between
// their listening ports: one mines, the other follows its chain, a payment
// travels from the follower into the miner's block, and a restarted or far
// behind follower catches up.

#include <gtest/gtest.h>

#include "common/walletchain.h"
#include "splice.h"
#include "syncnode.h"

namespace {

const auto TIMEOUT = CSyncNode::TIMEOUT;
const auto MINING_TIMEOUT = CSyncNode::MINING_TIMEOUT;

// The follower's chain is made in this process from the wallet's template
// chain, instead of being mined by the node.
class SyncProcessFromTemplate : public WalletChainTest
{
};

TEST_F(SyncProcessFromTemplate, FollowerSyncsPaysAndResyncsAfterARestart)
{
    CSyncNode follower;
    CSyncNode miner;

    // The follower holds coins of its own (its first two rewards count at
    // this height), then makes a payment.
    const int nFollowerHeight = WALLET_MATURITY_DEPTH + 1;
    ExtendTo(nFollowerHeight);
    HandOverTo(follower.dirData.Path());
    ASSERT_EQ(follower.RunTool({"/sendto=" + FreshAddress() + ",1"}), 0);

    // The miner starts from nothing; met through the splice, it takes the
    // follower's longer chain and mines on it, and the follower follows.
    ASSERT_TRUE(miner.Start({"/gen", "/solomine", "/genproclimit=1"}));
    ASSERT_TRUE(follower.Start({}));
    {
        CSplice splice(miner.nPort, follower.nPort);
        ASSERT_TRUE(splice.Ok());
        ASSERT_TRUE(miner.WaitHeight(nFollowerHeight + 2, MINING_TIMEOUT)) << "miner never built on the follower's chain";
        // The follower's pending payment reaches the miner's pool and a block.
        ASSERT_TRUE(WaitForText(miner.Log(), "Running HaldrunMiner with 2 transactions in block", MINING_TIMEOUT));
        int nPaid = miner.Height() + 1;
        ASSERT_TRUE(miner.WaitHeight(nPaid));
        ASSERT_TRUE(follower.WaitHeight(nPaid, TIMEOUT)) << "follower did not reach the miner's tip";
    }

    // Stopped, the follower misses blocks; started again it catches up.
    ASSERT_EQ(follower.Stop(), 0);
    int nMissed = miner.Height() + 3;
    ASSERT_TRUE(miner.WaitHeight(nMissed));
    ASSERT_TRUE(follower.Start({}));
    {
        CSplice splice(miner.nPort, follower.nPort);
        ASSERT_TRUE(splice.Ok());
        EXPECT_TRUE(follower.WaitHeight(nMissed, TIMEOUT));
    }
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(miner.Stop(), 0);
}

} // namespace

namespace {

// Mined apart, two nodes hold branches of different work; met, both end on
// the heavier one.
TEST(SyncProcess, BranchesOfDifferentWorkEndOnTheHeavier)
{
    CSyncNode light;
    CSyncNode heavy;
    for (auto* pnode : {&light, &heavy}) {
        ASSERT_TRUE(pnode->Start({"/gen", "/solomine", "/genproclimit=1"}));
        ASSERT_TRUE(pnode->WaitHeight(pnode == &light ? 3 : 6));
        ASSERT_EQ(pnode->Stop(), 0);
    }
    ASSERT_LT(light.Height(), heavy.Height());
    std::string strHeavyTip = heavy.Tip();

    ASSERT_TRUE(light.Start({}));
    ASSERT_TRUE(heavy.Start({}));
    {
        CSplice splice(light.nPort, heavy.nPort);
        ASSERT_TRUE(splice.Ok());
        EXPECT_TRUE(WaitForText(light.Log(), "new best=" + strHeavyTip, TIMEOUT)) << "the light node kept its branch";
    }
    EXPECT_EQ(heavy.Tip(), strHeavyTip);
    EXPECT_EQ(light.Stop(), 0);
    EXPECT_EQ(heavy.Stop(), 0);
}

} // namespace
