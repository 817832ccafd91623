// Two real nodes on the private test chain that meet only through an
// encrypted tunnel at a real marrowin-relay: the test parks one node's
// side at the relay under a key, dials it for the other, and carries each
// tunnel's app end to its node.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

#include "relayprocess.h"
#include "splice.h"
#include "syncnode.h"
#include "transport/channel.h"
#include "transport/rendezvous.h"
#include "transport/tunnel.h"

namespace {

TEST(SyncProcess, NodesSyncThroughATunnelAtARelay)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    CSyncNode miner;
    CSyncNode follower;
    ASSERT_TRUE(miner.Start({"/gen", "/solomine", "/genproclimit=1"}));
    ASSERT_TRUE(miner.WaitHeight(2));
    ASSERT_TRUE(follower.Start({}));

    std::vector<unsigned char> vchIdentity(32, 0x3c), vchPublic(32), vchSecret(32);
    ASSERT_TRUE(mrw::ChanKeypair(vchPublic.data(), vchSecret.data()));
    SOCKET hParked = mrw::RvServiceRegister("127.0.0.1", relay.Port(), vchIdentity.data());
    ASSERT_NE(hParked, INVALID_SOCKET);
    std::future<SOCKET> served = std::async(std::launch::async, [&] {
        return mrw::RvServiceWaitPaired(hParked, 30) ? mrw::MrwServiceWrap(hParked, vchSecret.data())
                                                      : INVALID_SOCKET;
    });
    // Registering has no answer: dial until the relay has parked it.
    SOCKET hDialled = INVALID_SOCKET;
    for (int i = 0; i < 50 && hDialled == INVALID_SOCKET; i++) {
        hDialled = mrw::MrwClientTunnel("127.0.0.1", relay.Port(), vchIdentity.data(), vchPublic.data());
        if (hDialled == INVALID_SOCKET)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(hDialled, INVALID_SOCKET);
    SOCKET hServed = served.get();
    ASSERT_NE(hServed, INVALID_SOCKET);

    {
        CSplice toMiner(hServed, miner.nPort);
        CSplice toFollower(hDialled, follower.nPort);
        ASSERT_TRUE(toMiner.Ok());
        ASSERT_TRUE(toFollower.Ok());
        const int nTarget = miner.Height() + 1;
        ASSERT_TRUE(miner.WaitHeight(nTarget));
        EXPECT_TRUE(follower.WaitHeight(nTarget, CSyncNode::TIMEOUT)) << "the follower did not reach the tip";
    }
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(miner.Stop(), 0);
    EXPECT_EQ(relay.Stop(SIGTERM), 0);
}

} // namespace
