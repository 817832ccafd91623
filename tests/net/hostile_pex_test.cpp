// Peer exchange from a hostile peer: replayed descriptors of peers this node
// really reached.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compat/platform.h"
#include "core/appdir.h"
#include "core/timedata.h"
#include "net/mrwpeers.h"
#include "net/pex.h"
#include "nostr/directory.h"
#include "nostr/nostrkey.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/schnorr.h"

namespace {

const int64 T0 = 1800000000;
const unsigned char ENC[32] = {0xab};

class HostilePexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetMockTime(T0);
        remove(PathJoin(GetAppDir(), MRW_PEERS_FILE).c_str());
        MrwSetActiveRelay("");
    }
    void TearDown() override { SetMockTime(0); }

    static std::vector<CachedMrwPeer> Load()
    {
        std::lock_guard<std::mutex> lock(cs_mrwPeerCache);
        std::vector<CachedMrwPeer> v;
        LoadCachedMrwPeers(v);
        return v;
    }
};

} // namespace

// This node dialled a peer through "good:8434" a minute ago. The peer's
// descriptor from six days ago (then at another relay, with another
// channel key) is still validly signed, and any peer may replay it: since a
// dialled peer is remembered without a descriptor, the replay counts as
// "newer" and replaces the relay and channel key the node just used, so the
// next start dials the old relay.
TEST_F(HostilePexTest, ReplayedOldDescriptorDoesNotRedirectAPeerReachedSince)
{
    ASSERT_TRUE(EnsureNostrKey());
    unsigned char vchSecret[32] = {}, vchKey[32];
    vchSecret[31] = 77;
    ASSERT_TRUE(mrw::SchnorrPublicKey(MrwSecpContext(), vchSecret, vchKey));
    const std::string strAddr = mrw::Address(vchKey);
    const std::string strOld =
        mrw::SignDescriptor(MrwSecpContext(), vchSecret, std::string(64, 'c'), "old-relay:8434", T0 - 6 * 86400);
    ASSERT_FALSE(strOld.empty());

    SetMockTime(T0 - 60);
    RememberMrwPeer(strAddr, "good:8434", ENC, "");
    SetMockTime(T0);
    MrwPexAccept(nullptr, {strOld});

    const std::vector<CachedMrwPeer> v = Load();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].meeting, "good:8434") << "a six-day-old replayed descriptor redirected a peer reached a minute ago";
    EXPECT_EQ(v[0].enc, mrw::HexEncode(ENC, 32));
}
