// A follower more than 500 blocks behind: each answer announces at most
// 500 blocks, and the follower asks again until it has them all.

#include <gtest/gtest.h>

#include "splice.h"
#include "syncnode.h"

namespace {

TEST(SyncProcessSlow, FollowerFarBehindCatchesUp)
{
    CSyncNode miner;
    CSyncNode follower;
    ASSERT_TRUE(miner.Start({"/gen", "/solomine", "/genproclimit=1"}));
    ASSERT_TRUE(miner.WaitHeight(520, std::chrono::seconds(1200)));
    ASSERT_EQ(miner.Stop(), 0);
    int nTip = miner.Height();

    ASSERT_TRUE(miner.Start({}));
    ASSERT_TRUE(follower.Start({}));
    CSplice splice(miner.nPort, follower.nPort);
    ASSERT_TRUE(splice.Ok());
    EXPECT_TRUE(follower.WaitHeight(nTip, std::chrono::seconds(600)));
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(miner.Stop(), 0);
}

} // namespace
