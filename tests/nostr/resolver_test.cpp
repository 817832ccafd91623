// Publishing, looking up and seeding against a real Nostr relay on
// loopback, and against a hostile scripted one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "common/tempdir.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "nostr/directory.h"
#include "nostr/event.h"
#include "nostr/nostrkey.h"
#include "nostr/relaypool.h"
#include "nostr/resolver.h"
#include "nostr/seedpolicy.h"
#include "nostr/websocket.h"
#include "nostrrelayprocess.h"
#include "scriptedserver.h"
#include "transport/address.h"
#include "transport/descriptor.h"

namespace {

// Gives each test a relay process of its own, so events published by one test are not there for
// the next. The settings and the key are process globals: SetUp points them at this relay, and
// TearDown clears the active and the announced relay again.
class ResolverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with port 0.
        ASSERT_GT(relay.Port(), 0) << "the Nostr relay did not start";
        ASSERT_TRUE(EnsureNostrKey());
        vNostrRelays = {relay.Url()};
        // This is the meeting point that the own descriptor is expected to name in
        // OwnDescriptorIsPublishedAndResolved.
        MrwSetActiveRelay("127.0.0.1:8434");
    }
    void TearDown() override
    {
        MrwSetActiveRelay("");
        strMrwAnnounceRelay.clear();
    }

    // Publishes an event signed by another node's key straight to the relay.
    bool PublishAs(const CNostrKey& key, int nKind, const NostrTags& vTags, const std::string& strContent)
    {
        // Uses a socket of its own instead of the pool, so the connection that the tested code
        // leases is not touched. The relay's reply to an EVENT carries true when it took the
        // event, and the search for that word tells acceptance from refusal.
        CWebSocket conn;
        nlohmann::json event;
        if (!conn.Connect(relay.Url(), 5) || !BuildSignedEvent(key, nKind, vTags, strContent, event) ||
            !conn.SendText(nlohmann::json::array({"EVENT", event}).dump()))
            return false;
        std::string strAnswer;
        return conn.RecvText(strAnswer) && strAnswer.find("true") != std::string::npos;
    }

    CNostrRelayProcess relay;
};

TEST_F(ResolverTest, OwnDescriptorIsPublishedAndResolved)
{
    // The test itself publishes nothing, so the lookup below depends on the seeding pass having
    // put the own descriptor on the relay.
    ASSERT_TRUE(SeedFromRelay(g_nostrKey, relay.Url()));
    std::string strMeeting;
    unsigned char vchEnc[32];
    ASSERT_TRUE(MrwResolve(MrwLocalAddress(), strMeeting, vchEnc));
    EXPECT_EQ(strMeeting, "127.0.0.1:8434");
    EXPECT_EQ(std::memcmp(vchEnc, g_nostrKey.vchChannelPublic, 32), 0);
    EXPECT_EQ(GetDiscoveredPeerCount(), 0) << "the own key is never a discovered peer";

    // Unknown and unparsable addresses resolve to nothing.
    const unsigned char vchOther[32] = {9};
    // An address built from 32 bytes that no descriptor was published for: well formed but
    // unknown, while the next one cannot be parsed at all.
    EXPECT_FALSE(MrwResolve(Address(vchOther), strMeeting, vchEnc));
    EXPECT_FALSE(MrwResolve("junk.mrw", strMeeting, vchEnc));
}

TEST_F(ResolverTest, SeedingLearnsNodesAndRelays)
{
    // Two further identities, each with its own directory, play other nodes beside g_nostrKey.
    CTempDir dirOther, dirPending;
    CNostrKey other, pending;
    ASSERT_TRUE(other.Init(dirOther.Path()));
    ASSERT_TRUE(pending.Init(dirPending.Path()));
    const std::string strOtherEnc = HexEncode(other.vchChannelPublic, 32);
    const std::string strDesc =
        SignDescriptor(other.Context(), other.vchIdentitySecret, strOtherEnc, "10.9.8.7:8434", GetTime());
    // This node names a meeting point and the next one only RENDEZVOUS_PENDING. Both should be
    // learned as peers, but only this one can be resolved.
    ASSERT_TRUE(PublishAs(other, NOSTR_KIND_DESCRIPTOR, {{"d", MRW_DESC_DTAG}}, strDesc));
    // A node registered nowhere yet.
    ASSERT_TRUE(PublishAs(pending, NOSTR_KIND_DESCRIPTOR, {{"d", MRW_DESC_DTAG}},
                          SignDescriptor(pending.Context(), pending.vchIdentitySecret,
                                         HexEncode(pending.vchChannelPublic, 32), RENDEZVOUS_PENDING, GetTime())));
    ASSERT_TRUE(PublishAs(other, NOSTR_KIND_RELAY, {{"d", MRW_RELAY_DTAG}}, "relay-x.example:8434"));
    // The relay accepts this event, since it does not judge the content. The underscore in the
    // host must make the reading side drop it, as the RelayAdvertisements table in
    // seedpolicy_test.cpp also expects.
    ASSERT_TRUE(PublishAs(pending, NOSTR_KIND_RELAY, {{"d", MRW_RELAY_DTAG}}, "bad_host:8434"));

    // Has to be set before the seeding pass, which publishes it and then reads it back with the
    // others. TearDown clears it.
    strMrwAnnounceRelay = "own-relay.example:8434";
    ASSERT_TRUE(SeedFromRelay(g_nostrKey, relay.Url()));
    const std::map<std::string, int64_t> mapPeers = MrwDiscoveredPeers();
    EXPECT_EQ(mapPeers.count(Address(other.vchIdentityPublic)), 1u);
    EXPECT_EQ(mapPeers.count(Address(pending.vchIdentityPublic)), 1u);
    EXPECT_EQ(mapPeers.count(MrwLocalAddress()), 0u);
    const std::vector<std::string> vRelays = MrwDiscoveredRelays();
    // A count of exactly 1 also shows that an advertisement is not listed twice.
    EXPECT_EQ(std::count(vRelays.begin(), vRelays.end(), "relay-x.example:8434"), 1);
    EXPECT_EQ(std::count(vRelays.begin(), vRelays.end(), "bad_host:8434"), 0);
    EXPECT_EQ(std::count(vRelays.begin(), vRelays.end(), "own-relay.example:8434"), 1)
        << "the own advertisement was published and read back";

    // Looked up together: the pending one names no relay.
    std::map<std::string, MrwResolvedPeer> mapResolved;
    // Four addresses go in and two come out, the other node's and the own one. The pending and the
    // unparsable address are left out of the map without making the whole call fail.
    ASSERT_TRUE(MrwResolveMany(
        {Address(other.vchIdentityPublic), Address(pending.vchIdentityPublic), MrwLocalAddress(), "junk"},
        mapResolved));
    EXPECT_EQ(mapResolved.size(), 2u);
    ASSERT_EQ(mapResolved.count(Address(other.vchIdentityPublic)), 1u);
    EXPECT_EQ(mapResolved[Address(other.vchIdentityPublic)].meeting_node, "10.9.8.7:8434");
    EXPECT_EQ(std::memcmp(mapResolved[Address(other.vchIdentityPublic)].enc, other.vchChannelPublic, 32), 0);
    EXPECT_EQ(mapResolved.count(Address(pending.vchIdentityPublic)), 0u);
}

TEST_F(ResolverTest, PoolAnnouncementsReachThePoolCode)
{
    const nlohmann::json jContent = {{"name", "test pool"}, {"fee", 1.5}};
    ASSERT_TRUE(MrwPublishPoolAnnouncement(jContent.dump(), {{"t", "mrw-pool"}}));
    std::vector<nlohmann::json> vSeen;
    // The handler writes to the local vSeen by reference, so it is removed again before the test
    // ends.
    SetPoolAnnouncementHandler([&](const nlohmann::json& event) { vSeen.push_back(event); });
    ASSERT_TRUE(SeedFromRelay(g_nostrKey, relay.Url()));
    SetPoolAnnouncementHandler(nullptr);
    ASSERT_EQ(vSeen.size(), 1u);
    EXPECT_EQ(vSeen[0]["content"], jContent.dump());
    EXPECT_EQ(vSeen[0]["pubkey"], HexEncode(g_nostrKey.vchIdentityPublic, 32));
    // The d tag comes first although the caller passed only the t tag: the publishing code puts it
    // in front.
    EXPECT_EQ(vSeen[0]["tags"], nlohmann::json::parse(R"([["d",")" + std::string(MRW_POOL_DTAG) + R"("],["t","mrw-pool"]])"));
}

TEST(HostileNostrRelay, FloodsDeepJsonAndFutureDatesAreBounded)
{
    // This test does not use the fixture, so it has to make sure of the key itself.
    ASSERT_TRUE(EnsureNostrKey());
    const int64_t nNow = GetTime();
    // The relay answers every request with junk, deep nesting, far-future
    // events of unknown nodes, and then more events than a pass reads.
    CScriptedServer server([nNow](CScriptedPeer& peer) {
        if (peer.ReadRequest().empty() || !peer.Write(WS_ANSWER_101))
            return;
        // Three frames that must be passed over: text that is no JSON, 5000 open brackets that
        // would drive a recursive parser deep, and an event for a subscription nobody made.
        std::string strBatch = ServerFrame(0x81, "not json") + ServerFrame(0x81, std::string(5000, '[')) +
                               ServerFrame(0x81, "[\"EVENT\",\"other-sub\",{}]");
        for (int i = 0; i < 100; i++) {
            unsigned char vchKey[32] = {};
            // First bytes 1 to 100 give a hundred different keys, so each event would count as a
            // peer of its own if it were believed. The date lies 86400 s ahead, far beyond the 600
            // s that the Freshness test allows.
            vchKey[0] = static_cast<unsigned char>(i + 1);
            nlohmann::json event = {
                {"kind", NOSTR_KIND_DESCRIPTOR}, {"pubkey", HexEncode(vchKey, 32)}, {"created_at", nNow + 86400}};
            strBatch += ServerFrame(0x81, nlohmann::json::array({"EVENT", "mrw-disc", event}).dump());
        }
        // One batch is 103 frames, so up to 2060 are sent. The loop ends early when the client
        // closes and a write fails.
        for (int i = 0; i < 20 && peer.Write(strBatch); i++) {
        }
    });
    const std::string strUrl = "ws://127.0.0.1:" + std::to_string(server.Port());
    const auto tStart = std::chrono::steady_clock::now();
    MrwSetActiveRelay("");
    EXPECT_FALSE(SeedFromRelay(g_nostrKey, strUrl));
    // The steady clock does not jump when the system time is set. The margin of 12 s over the
    // exchange limit leaves room for connecting and a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - tStart, std::chrono::seconds(RELAY_EXCHANGE_SECONDS + 12));
    EXPECT_EQ(GetDiscoveredPeerCount(), 0) << "events dated a day ahead are not believed";
    CWebSocket* pconn = GetRelayConn(strUrl);
    ASSERT_NE(pconn, nullptr);
    // The lease is built directly on the connection because LeaseRelay() would dial again and hide
    // the state being checked.
    CRelayLease lease(*pconn);
    EXPECT_FALSE(pconn->IsConnected()) << "a broken exchange closes the connection";
}

TEST(SeedBounds, DiscoveredPeersAreCapped)
{
    const int64_t nNow = 1800000000;
    // Dates run from nNow - 100 to nNow - 51, so all are fresh and the ten beyond the cap must not
    // raise the count.
    for (size_t i = 0; i < MAX_DISCOVERED_PEERS + 10; i++)
        MrwNoteDiscoveredPeer("p" + std::to_string(i), nNow - 100 + static_cast<int64_t>(i % 50));
    EXPECT_EQ(GetDiscoveredPeerCount(), static_cast<int>(MAX_DISCOVERED_PEERS));
    MrwNoteDiscoveredPeer("newest", nNow);
    EXPECT_EQ(MrwDiscoveredPeers().count("newest"), 1u) << "a newer peer takes the stalest place";
    // At this time even "newest" is 1000 s past the freshness limit, so everything goes. That the
    // number equals the cap shows "newest" replaced a peer and was not added on top.
    EXPECT_EQ(MrwPruneStalePeers(nNow + PEER_FRESH_SECONDS + 1000).size(), MAX_DISCOVERED_PEERS);
    EXPECT_EQ(GetDiscoveredPeerCount(), 0);
}

} // namespace
