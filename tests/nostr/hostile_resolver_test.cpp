// Exchanges with a hostile Nostr relay: a relay that keeps the connection
// busy with pings, and one that hands out unsigned events.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "common/testutil.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "nostr/directory.h"
#include "nostr/event.h"
#include "nostr/nostrkey.h"
#include "nostr/resolver.h"
#include "nostr/websocket.h"
#include "scriptedserver.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/schnorr.h"

namespace {

std::string UrlOf(const CScriptedServer& server)
{
    return "ws://127.0.0.1:" + std::to_string(server.Port()) + "/";
}

class CRelayListGuard
{
public:
    explicit CRelayListGuard(const std::string& strUrl) : vOld(vNostrRelays) { vNostrRelays = {strUrl}; }
    ~CRelayListGuard() { vNostrRelays = vOld; }

private:
    std::vector<std::string> vOld;
};

// Whether MrwResolve finds a usable descriptor of the key when the only
// relay answers the lookup with event.
bool ResolvesFromRelayAnswering(const nlohmann::json& event, const unsigned char* pchKey, std::string& strMeeting)
{
    CScriptedServer server([&](CScriptedPeer& peer) {
        if (peer.ReadRequest().empty())
            return;
        peer.Write(std::string(WS_ANSWER_101) +
                   ServerFrame(0x81, nlohmann::json::array({"EVENT", "mrw-resolve", event}).dump()) +
                   ServerFrame(0x81, "[\"EOSE\",\"mrw-resolve\"]"));
        peer.ClosedWithin(5000);
    });
    CRelayListGuard relays(UrlOf(server));
    unsigned char vchEnc[32];
    return MrwResolve(Address(pchKey), strMeeting, vchEnc);
}

} // namespace

// The exchange deadline is checked only between whole messages, and a ping
// is not a message: a relay that answers a lookup with nothing but a ping
// every 200 ms (each well inside the per-read time-out) holds the caller,
// and the pooled connection's lock, for as long as it likes. Here it stops
// 5 s after the deadline; the lookup must have given up at the deadline
// (shortened from RELAY_EXCHANGE_SECONDS, which would only make the wait
// longer).
TEST(HostileRelayExchange, PingsDoNotHoldALookupPastItsDeadline)
{
    ASSERT_TRUE(EnsureNostrKey());
    const int nDeadlineSeconds = 3;
    SetRelayExchangeDeadline(nDeadlineSeconds);
    const auto tRelayStops = std::chrono::steady_clock::now() + std::chrono::seconds(nDeadlineSeconds + 5);
    CScriptedServer server([&](CScriptedPeer& peer) {
        if (peer.ReadRequest().empty() || !peer.Write(WS_ANSWER_101))
            return;
        while (std::chrono::steady_clock::now() < tRelayStops) {
            if (!peer.Write(ServerFrame(0x89, "p")))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    CRelayListGuard relays(UrlOf(server));
    const unsigned char vchOther[32] = {7};
    std::string strMeeting;
    unsigned char vchEnc[32];
    const auto tStart = std::chrono::steady_clock::now();
    EXPECT_FALSE(MrwResolve(Address(vchOther), strMeeting, vchEnc));
    const auto nSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - tStart).count();
    EXPECT_LT(nSeconds, nDeadlineSeconds + 3)
        << "the lookup outlived its deadline; it ended only when the relay stopped pinging";
    SetRelayExchangeDeadline(0);
}

// Node discovery notes the author of any descriptor-kind event the relay
// sends, signed or not: the relay can put any key (a victim's, a node long
// gone) into the discovered peers, dated as fresh as it likes. The same
// holds for pool announcements handed to the pool code.
TEST(HostileRelayExchange, UnsignedDiscoveryEventsAreNotBelieved)
{
    ASSERT_TRUE(EnsureNostrKey());
    unsigned char vchKey[32] = {};
    vchKey[0] = 0x42;
    vchKey[31] = 0x24;
    const std::string strAddr = Address(vchKey);
    const nlohmann::json event = {{"kind", NOSTR_KIND_DESCRIPTOR},
                                  {"pubkey", HexEncode(vchKey, 32)},
                                  {"created_at", GetTime()},
                                  {"tags", nlohmann::json::array({nlohmann::json::array({"d", MRW_DESC_DTAG})})},
                                  {"content", "{}"}};
    nlohmann::json poolEvent = event;
    poolEvent["kind"] = NOSTR_KIND_POOL;
    poolEvent["tags"] = nlohmann::json::array({nlohmann::json::array({"d", MRW_POOL_DTAG})});
    CScriptedServer server([&](CScriptedPeer& peer) {
        if (peer.ReadRequest().empty())
            return;
        peer.Write(std::string(WS_ANSWER_101) +
                   ServerFrame(0x81, nlohmann::json::array({"EVENT", "mrw-disc", event}).dump()) +
                   ServerFrame(0x81, "[\"EOSE\",\"mrw-disc\"]") + ServerFrame(0x81, "[\"EOSE\",\"mrw-relays\"]") +
                   ServerFrame(0x81, nlohmann::json::array({"EVENT", "mrw-pools", poolEvent}).dump()) +
                   ServerFrame(0x81, "[\"EOSE\",\"mrw-pools\"]"));
        peer.ClosedWithin(5000);
    });
    std::atomic<int> nPoolEvents{0};
    SetPoolAnnouncementHandler([&](const nlohmann::json&) { nPoolEvents++; });
    MrwSetActiveRelay("");
    SeedFromRelay(g_nostrKey, UrlOf(server));
    SetPoolAnnouncementHandler(nullptr);
    EXPECT_EQ(MrwDiscoveredPeers().count(strAddr), 0u)
        << "an event without id or signature made its claimed author a discovered peer";
    EXPECT_EQ(nPoolEvents.load(), 0) << "an unsigned pool announcement reached the pool code";
}

// A lookup takes the first descriptor that verifies, whatever its date: a
// relay can answer with a descriptor the node signed a year ago (at a relay
// it left long since), and the caller dials there.
TEST(HostileRelayExchange, YearOldDescriptorIsNotResolved)
{
    ASSERT_TRUE(EnsureNostrKey());
    unsigned char vchSecret[32] = {}, vchKey[32];
    vchSecret[31] = 99;
    ASSERT_TRUE(SchnorrPublicKey(MrwSecpContext(), vchSecret, vchKey));
    const int64_t nYearAgo = GetTime() - 365 * 86400;
    const std::string strDesc =
        SignDescriptor(MrwSecpContext(), vchSecret, std::string(64, 'c'), "left-long-ago:8434", nYearAgo);
    ASSERT_FALSE(strDesc.empty());
    const nlohmann::json event = {{"kind", NOSTR_KIND_DESCRIPTOR},
                                  {"pubkey", HexEncode(vchKey, 32)},
                                  {"created_at", nYearAgo},
                                  {"content", strDesc}};
    std::string strMeeting;
    EXPECT_FALSE(ResolvesFromRelayAnswering(event, vchKey, strMeeting))
        << "a descriptor signed a year ago was resolved to " << strMeeting;
}

// A descriptor's meeting node is whatever its signer wrote: relay
// advertisements must be a plain host:port, but the node that a descriptor
// names is taken as any text with a colon and a port. It is then dialled
// (a name of any length goes to the resolver), written to the log as it is
// (line breaks make up log lines), and kept in mrwpeers.json.
TEST(HostileRelayExchange, MeetingNodeOutsideTheRelayRulesIsNotResolved)
{
    ASSERT_TRUE(EnsureNostrKey());
    const std::string vMeetings[] = {
        "127.0.0.1:1\n2030-01-01 00:00:00 forged log line",
        std::string(300, 'a') + ".example:8434",
        "relay host:8434",
        "127.0.0.1:8434/../",
    };
    unsigned char vchSecret[32] = {}, vchKey[32];
    vchSecret[31] = 98;
    ASSERT_TRUE(SchnorrPublicKey(MrwSecpContext(), vchSecret, vchKey));
    for (const std::string& strBad : vMeetings) {
        SCOPED_TRACE(strBad.substr(0, 40));
        const std::string strDesc =
            SignDescriptor(MrwSecpContext(), vchSecret, std::string(64, 'c'), strBad, GetTime());
        ASSERT_FALSE(strDesc.empty());
        const nlohmann::json event = {{"kind", NOSTR_KIND_DESCRIPTOR},
                                      {"pubkey", HexEncode(vchKey, 32)},
                                      {"created_at", GetTime()},
                                      {"content", strDesc}};
        std::string strMeeting;
        EXPECT_FALSE(ResolvesFromRelayAnswering(event, vchKey, strMeeting))
            << "resolved to a meeting node no relay advertisement could name";
    }
}

// A relay's refusal text goes into the log: with line breaks in it, the
// relay could write lines of its own choosing there.
TEST(HostileRelayExchange, RefusalTextCannotForgeLogLines)
{
    ASSERT_TRUE(EnsureNostrKey());
    MrwSetActiveRelay("127.0.0.1:8434");
    CScriptedServer server([&](CScriptedPeer& peer) {
        CClientFrame frame;
        if (peer.ReadRequest().empty() || !peer.Write(WS_ANSWER_101) || !peer.ReadFrame(frame))
            return;
        const nlohmann::json j = nlohmann::json::parse(frame.strPayload, nullptr, false);
        if (!j.is_array() || j.size() < 2 || !j[1].is_object())
            return;
        peer.Write(ServerFrame(
            0x81, nlohmann::json::array({"OK", j[1]["id"], false, "blocked\nNostr: forged line\r"}).dump()));
        peer.ClosedWithin(5000);
    });
    CWebSocket conn;
    ASSERT_TRUE(conn.Connect(UrlOf(server), 5));
    CLogWatch log;
    EXPECT_TRUE(PublishDescriptor(conn));
    const std::string strLog = log.Text();
    EXPECT_NE(strLog.find("Nostr: relay refused our descriptor: blocked?Nostr: forged line?\n"), std::string::npos)
        << strLog;
    MrwSetActiveRelay("");
}


// A pool announcement counts as published only when a relay says it took
// it: reaching a relay that refuses is not publishing.
TEST(HostileRelayExchange, ARefusedPoolAnnouncementIsNotPublished)
{
    ASSERT_TRUE(EnsureNostrKey());
    for (const bool fTaken : {false, true}) {
        SCOPED_TRACE(fTaken ? "taken" : "refused");
        std::string strKind;
        CScriptedServer server([&](CScriptedPeer& peer) {
            CClientFrame frame;
            if (peer.ReadRequest().empty() || !peer.Write(WS_ANSWER_101) || !peer.ReadFrame(frame))
                return;
            const nlohmann::json j = nlohmann::json::parse(frame.strPayload, nullptr, false);
            if (!j.is_array() || j.size() < 2 || !j[1].is_object())
                return;
            strKind = j[1].value("kind", nlohmann::json()).dump();
            peer.Write(ServerFrame(0x81, nlohmann::json::array({"OK", j[1]["id"], fTaken, "blocked: no pools"}).dump()));
        });
        CRelayListGuard relays(UrlOf(server));
        EXPECT_EQ(MrwPublishPoolAnnouncement("{\"name\":\"p\"}", {{"t", MRW_POOL_DTAG}}), fTaken);
        server.Join();
        EXPECT_EQ(strKind, std::to_string(NOSTR_KIND_POOL));
    }
}
