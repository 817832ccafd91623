// Two real nodes on the private test chain that meet only through an
// encrypted tunnel at a real marrowin-relay: the test parks one node's
// side at the relay under a key, dials it for the other, and carries each
// tunnel's app end to its node.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "relayprocess.h"
#include "splice.h"
#include "syncnode.h"
#include "common/testutil.h"
#include "transport/address.h"
#include "transport/channel.h"
#include "transport/rendezvous.h"
#include "transport/schnorr.h"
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
    ASSERT_TRUE(ChanKeypair(vchPublic.data(), vchSecret.data()));
    SOCKET hParked = RvServiceRegister("127.0.0.1", relay.Port(), vchIdentity.data());
    ASSERT_NE(hParked, INVALID_SOCKET);
    std::future<SOCKET> served = std::async(std::launch::async, [&] {
        return RvServiceWaitPaired(hParked, 30) ? MrwServiceWrap(hParked, vchSecret.data()) : INVALID_SOCKET;
    });
    // Registering has no answer: dial until the relay has parked it.
    SOCKET hDialled = INVALID_SOCKET;
    for (int i = 0; i < 50 && hDialled == INVALID_SOCKET; i++) {
        hDialled = MrwClientTunnel("127.0.0.1", relay.Port(), vchIdentity.data(), vchPublic.data());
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

// The node itself waits at the relay (/rvrelay): the test dials it by the
// keys in its data directory, as any peer that learned its name would, and
// carries the tunnel to a follower.
TEST(SyncProcess, NodeWaitingAtItsRelayIsDialledAndSyncs)
{
    CRelayProcess relay;
    ASSERT_GT(relay.Port(), 0);
    const std::string strRelay = "127.0.0.1:" + std::to_string(relay.Port());
    CSyncNode miner;
    CSyncNode follower;
    ASSERT_TRUE(miner.Start({"/gen", "/solomine", "/genproclimit=1", "/rvrelay=" + strRelay}));
    ASSERT_TRUE(WaitForText(miner.Log(), "rendezvous: registered at " + strRelay, CSyncNode::TIMEOUT));
    ASSERT_TRUE(miner.WaitHeight(2));
    ASSERT_TRUE(follower.Start({}));

    // Its identity and channel keys, from the files it made.
    std::unique_ptr<secp256k1_context, void (*)(secp256k1_context*)> ctx(
        secp256k1_context_create(SECP256K1_CONTEXT_NONE), secp256k1_context_destroy);
    unsigned char vchSecret[32], vchIdentity[32], vchChannelSecret[32], vchChannel[32];
    ASSERT_TRUE(HexDecode(ReadFileText(miner.dirData.File("regtest/nostr.key")), vchSecret, 32));
    ASSERT_TRUE(SchnorrPublicKey(ctx.get(), vchSecret, vchIdentity));
    ASSERT_TRUE(HexDecode(ReadFileText(miner.dirData.File("regtest/mrw_enc.key")), vchChannelSecret, 32));
    ASSERT_TRUE(ChanPublicFromSecret(vchChannel, vchChannelSecret));

    SOCKET hDialled = MrwClientTunnel("127.0.0.1", relay.Port(), vchIdentity, vchChannel);
    ASSERT_NE(hDialled, INVALID_SOCKET);
    {
        CSplice toFollower(hDialled, follower.nPort);
        ASSERT_TRUE(toFollower.Ok());
        EXPECT_TRUE(WaitForText(miner.Log(), "accepted .mrw connection via rendezvous " + strRelay, CSyncNode::TIMEOUT));
        const int nTarget = miner.Height() + 1;
        ASSERT_TRUE(miner.WaitHeight(nTarget));
        EXPECT_TRUE(follower.WaitHeight(nTarget, CSyncNode::TIMEOUT)) << "the follower did not reach the tip";
        // The node registered again for the next dialler.
        EXPECT_TRUE(WaitForText(miner.Log(), "mrwchurn: pair ok meeting=" + strRelay, CSyncNode::TIMEOUT));
    }
    EXPECT_EQ(follower.Stop(), 0);
    EXPECT_EQ(miner.Stop(), 0) << "a node waiting at a relay stops promptly";
    EXPECT_EQ(relay.Stop(SIGTERM), 0);
}

} // namespace
