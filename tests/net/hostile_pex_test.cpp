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
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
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
    ASSERT_TRUE(SchnorrPublicKey(MrwSecpContext(), vchSecret, vchKey));
    const std::string strAddr = Address(vchKey);
    const std::string strOld =
        SignDescriptor(MrwSecpContext(), vchSecret, std::string(64, 'c'), "old-relay:8434", T0 - 6 * 86400);
    ASSERT_FALSE(strOld.empty());

    SetMockTime(T0 - 60);
    RememberMrwPeer(strAddr, "good:8434", ENC, "");
    SetMockTime(T0);
    MrwPexAccept(nullptr, {strOld});

    const std::vector<CachedMrwPeer> v = Load();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].meeting, "good:8434") << "a six-day-old replayed descriptor redirected a peer reached a minute ago";
    EXPECT_EQ(v[0].enc, HexEncode(ENC, 32));
}

// An exchanged descriptor is signed by whoever made it, meeting node and
// all. One naming a relay no advertisement could (a line break forging a
// log line, a name of hundreds of characters) was kept, dialled at the next
// start and offered on to every peer.
TEST_F(HostilePexTest, DescriptorNamingNoPlainRelayIsNotKept)
{
    ASSERT_TRUE(EnsureNostrKey());
    const std::string vMeetings[] = {"127.0.0.1:1\n2030-01-01 00:00:00 forged log line",
                                     std::string(300, 'a') + ":8434", "relay host:8434"};
    unsigned char chSecret = 80;
    for (const std::string& strBad : vMeetings) {
        SCOPED_TRACE(strBad.substr(0, 40));
        unsigned char vchSecret[32] = {}, vchKey[32];
        vchSecret[31] = chSecret++;
        ASSERT_TRUE(SchnorrPublicKey(MrwSecpContext(), vchSecret, vchKey));
        const std::string strDesc = SignDescriptor(MrwSecpContext(), vchSecret, std::string(64, 'c'), strBad, T0);
        ASSERT_FALSE(strDesc.empty());
        EXPECT_EQ(MrwPexAccept(nullptr, {strDesc}), 0);
        EXPECT_TRUE(Load().empty());
    }
}
