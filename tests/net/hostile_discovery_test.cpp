// Discovery and tunnel peers against hostile parties: diallers that pair
// and say nothing, one that redials again and again with a skewed clock,
// descriptors naming a relay that never pairs or signed by the wrong key;
// and the seeding loop's back-off from a Nostr relay that does not answer.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tempdir.h"
#include "compat/netio.h"
#include "compat/socket.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/churn.h"
#include "net/misbehaviour.h"
#include "net/mrwconnect.h"
#include "net/netstart.h"
#include "net/nettestutil.h"
#include "net/node.h"
#include "net/nostrseed.h"
#include "net/sockethandler.h"
#include "nostr/directory.h"
#include "nostr/event.h"
#include "nostr/nostrkey.h"
#include "nostr/websocket.h"
#include "nostrrelayprocess.h"
#include "relayprocess.h"
#include "transport/address.h"
#include "transport/descriptor.h"
#include "transport/relayservice.h"
#include "common/loopback.h"
#include "transport/rendezvous.h"
#include "transport/tunnel.h"

namespace {

int ProcessThreads()
{
    std::ifstream status("/proc/self/status");
    std::string strLine;
    while (std::getline(status, strLine))
        if (strLine.compare(0, 8, "Threads:") == 0)
            return std::stoi(strLine.substr(8));
    return -1;
}

int HandshakenNodes()
{
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    int n = 0;
    for (const CNode* pnode : vNodes)
        n += pnode->nVersion != 0;
    return n;
}

// A node on the network threads, waiting at an in-process rendezvous relay
// and told of no Nostr relay.
class TunnelPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(relay.nPort, 0);
        ASSERT_TRUE(EnsureNostrKey());
        strRelay = "127.0.0.1:" + std::to_string(relay.nPort);
        vNostrRelays.clear();
        vMrwMeetingRelays = {strRelay};
        nListenPort = htons(static_cast<unsigned short>(FreeLoopbackPort()));
        std::string strError;
        ASSERT_TRUE(StartNode(strError)) << strError;
        ASSERT_TRUE(Registered());
    }
    void TearDown() override
    {
        StopNode();
        fShutdown = false;
    }

    static bool Registered(int nMs = 5000)
    {
        return Eventually([] { return RvRelayGetStats().nParked == 1; }, std::chrono::milliseconds(nMs));
    }

    // Every caller here is on 127.0.0.1: no cap per address.
    static CRvRelayOptions NoAddressCap()
    {
        CRvRelayOptions options;
        options.nMaxPerAddress = 0;
        return options;
    }

    CInProcessRelay relay{NoAddressCap()};
    std::string strRelay;
};

TEST_F(TunnelPeerTest, SilentDiallersCannotKeepHonestOnesOut)
{
    // Longer than the test: only the node's own choices end a silent wait.
    SetRvHandshakeTimeout(30000);
    CLogWatch log;
    std::vector<SOCKET> vSilent;
    // The relay answers the dialler once it took the node's registration.
    auto fnPairSilently = [&] {
        SOCKET h = RvClientConnect("127.0.0.1", relay.nPort, g_nostrKey.vchIdentityPublic);
        vSilent.push_back(h);
        return h != INVALID_SOCKET;
    };
    auto fnDialHonestly = [&] {
        const int nBefore = GetConnectionCount();
        SOCKET hApp =
            MrwClientTunnel("127.0.0.1", relay.nPort, g_nostrKey.vchIdentityPublic, g_nostrKey.vchChannelPublic);
        const bool fServed = hApp != INVALID_SOCKET && Eventually([&] { return GetConnectionCount() > nBefore; });
        RvClose(hApp);
        return fServed;
    };
    auto fnFailedSetUps = [&] {
        const std::string strText = log.Text();
        const std::string strLine = "rendezvous: paired at " + strRelay + " but channel setup failed";
        size_t nLines = 0;
        for (size_t nAt = strText.find(strLine); nAt != std::string::npos; nAt = strText.find(strLine, nAt + 1))
            nLines++;
        return nLines;
    };

    // A dialler that pairs and says nothing: the node waits at the relay
    // again at once, and serves an honest dialler meanwhile.
    ASSERT_TRUE(fnPairSilently());
    EXPECT_TRUE(Registered(2000));
    EXPECT_TRUE(fnDialHonestly());

    // Silent diallers in every set-up slot: the node still waits at the
    // relay, and the next pairing cuts the oldest silent one short.
    for (size_t i = 1; i < MAX_INBOUND_SETUPS; i++) {
        ASSERT_TRUE(Registered(2000)) << i;
        ASSERT_TRUE(fnPairSilently()) << i;
    }
    EXPECT_TRUE(Registered(2000));
    EXPECT_EQ(fnFailedSetUps(), 0u);
    EXPECT_TRUE(fnDialHonestly());
    EXPECT_TRUE(Eventually([&] { return fnFailedSetUps() == 1; }));
    for (SOCKET h : vSilent)
        RvClose(h);
    SetRvHandshakeTimeout(0);
}

TEST_F(TunnelPeerTest, InstalledHandlerTakesPairedTunnelsBeforeThePeers)
{
    std::atomic<int> nTaken{0};
    std::atomic<SOCKET> hTaken{INVALID_SOCKET};
    SetInboundTunnelHandler([&](SOCKET hApp, const std::string& strFrom) {
        if (strFrom != strRelay || nTaken++ > 0)
            return false;
        hTaken = hApp;
        return true;
    });
    // The first goes to the handler, the second (declined) becomes a peer.
    SOCKET hFirst =
        MrwClientTunnel("127.0.0.1", relay.nPort, g_nostrKey.vchIdentityPublic, g_nostrKey.vchChannelPublic);
    ASSERT_NE(hFirst, INVALID_SOCKET);
    ASSERT_TRUE(Eventually([&] { return hTaken.load() != INVALID_SOCKET; }));
    EXPECT_EQ(GetConnectionCount(), 0);
    const std::string strHello = "not a peer";
    ASSERT_TRUE(WriteExactly(hFirst, strHello.data(), strHello.size()));
    std::string strRead(strHello.size(), '\0');
    ASSERT_TRUE(ReadExactlyWithin(hTaken, &strRead[0], strRead.size(), 5000));
    EXPECT_EQ(strRead, strHello);

    ASSERT_TRUE(Registered());
    SOCKET hSecond =
        MrwClientTunnel("127.0.0.1", relay.nPort, g_nostrKey.vchIdentityPublic, g_nostrKey.vchChannelPublic);
    ASSERT_NE(hSecond, INVALID_SOCKET);
    EXPECT_TRUE(Eventually([] { return GetConnectionCount() == 1; }));
    EXPECT_EQ(nTaken.load(), 2);
    SetInboundTunnelHandler(nullptr);
    RvClose(hTaken);
    RvClose(hFirst);
    RvClose(hSecond);
}

TEST_F(TunnelPeerTest, RedialsWithASkewedClockMoveNothingAndStopAtTheCap)
{
    ResetTimeData();
    const int nDials = 200;
    std::vector<SOCKET> vTunnels;
    int nRefused = 0;
    for (int i = 0; i < nDials; i++) {
        // Each dial waits for the node to register again, until it stops.
        if (nRefused == 0 && !Registered(3000)) {
            nRefused++;
            continue;
        }
        SOCKET hApp = MrwClientTunnel("127.0.0.1", relay.nPort, g_nostrKey.vchIdentityPublic,
                                           g_nostrKey.vchChannelPublic);
        if (hApp == INVALID_SOCKET) {
            nRefused++;
            continue;
        }
        // Two hours ahead, every time, under a new pseudo-address each time.
        const CAddress addrMe(htonl(0x7f000001), htons(18433));
        const std::string strVersion = Frame("version", PROTOCOL_VERSION, SERVICE_FULL_NODE,
                                             static_cast<int64>(GetTime() + 2 * 60 * 60), addrMe, 3);
        ASSERT_TRUE(WriteExactly(hApp, strVersion.data(), strVersion.size()));
        vTunnels.push_back(hApp);
    }
    EXPECT_EQ(vTunnels.size(), MAX_INBOUND_DIRECT);
    EXPECT_EQ(nRefused, nDials - static_cast<int>(MAX_INBOUND_DIRECT));
    EXPECT_TRUE(Eventually([] { return HandshakenNodes() == static_cast<int>(MAX_INBOUND_DIRECT); }, std::chrono::seconds(30)))
        << HandshakenNodes();
    EXPECT_EQ(GetConnectionCount(), static_cast<int>(MAX_INBOUND_DIRECT));
    EXPECT_EQ(RvRelayGetStats().nParked, 0u) << "a full node does not wait at the relay";
    EXPECT_EQ(GetTimeOffset(), 0);
    EXPECT_EQ(GetTimeSampleCount(), 1u) << "inbound tunnels are not clock samples";

    // One leaving makes room, and the node waits at the relay again.
    RvClose(vTunnels.back());
    vTunnels.pop_back();
    EXPECT_TRUE(Registered(20000));
    for (SOCKET h : vTunnels)
        RvClose(h);
}

// Publishes an event signed by key straight to the relay at strUrl.
bool PublishAs(const std::string& strUrl, const CNostrKey& key, const std::string& strDescriptor)
{
    CWebSocket conn;
    nlohmann::json event;
    if (!conn.Connect(strUrl, 5) ||
        !BuildSignedEvent(key, NOSTR_KIND_DESCRIPTOR, {{"d", MRW_DESC_DTAG}}, strDescriptor, event) ||
        !conn.SendText(nlohmann::json::array({"EVENT", event}).dump()))
        return false;
    std::string strAnswer;
    return conn.RecvText(strAnswer) && strAnswer.find("true") != std::string::npos;
}

// A rendezvous relay that takes connections, reads nothing and never
// answers: a meeting node that never pairs.
class CSilentRelay
{
public:
    // fPairEveryDial: answer each caller's 33 bytes with the pairing byte,
    // joined to nobody.
    explicit CSilentRelay(bool fPairEveryDial = false)
    {
        hListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(addr);
        bind(hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(hListen, 64);
        getsockname(hListen, reinterpret_cast<sockaddr*>(&addr), &nLen);
        nPort = ntohs(addr.sin_port);
        thread = std::thread([this, fPairEveryDial] {
            for (;;) {
                SOCKET h = accept(hListen, nullptr, nullptr);
                if (h == INVALID_SOCKET)
                    return;
                unsigned char vchHello[RV_HELLO_SIZE];
                if (fPairEveryDial && ReadExactlyWithin(h, vchHello, sizeof(vchHello), 5000))
                    WriteExactly(h, &RV_PAIRED, 1);
                vAccepted.push_back(h);
                nAccepted++;
            }
        });
    }
    ~CSilentRelay()
    {
        shutdown(hListen, SHUT_RDWR);
        thread.join();
        close(hListen);
        for (SOCKET h : vAccepted)
            close(h);
    }
    int nPort = 0;
    std::atomic<int> nAccepted{0};

private:
    SOCKET hListen;
    std::vector<SOCKET> vAccepted;
    std::thread thread;
};

class DiscoveryDialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(nostr.Port(), 0) << "the Nostr relay did not start";
        ASSERT_TRUE(EnsureNostrKey());
        vNostrRelays = {nostr.Url()};
    }
    void TearDown() override { DeleteAllNodes(); }

    // Publishes a descriptor for a new key (kept in dir) that meets at the
    // loopback port nPort; returns its .mrw address, empty on failure.
    std::string PublishNewPeer(const CTempDir& dir, CNostrKey& key, int nPort, int64_t nNow)
    {
        if (!key.Init(dir.Path()))
            return "";
        const std::string strDescriptor =
            SignDescriptor(key.Context(), key.vchIdentitySecret, HexEncode(key.vchChannelPublic, 32),
                                "127.0.0.1:" + std::to_string(nPort), nNow);
        return PublishAs(nostr.Url(), key, strDescriptor) ? Address(key.vchIdentityPublic) : "";
    }

    CNostrRelayProcess nostr;
};

TEST_F(DiscoveryDialTest, MeetingNodeThatNeverPairsAndForgedDescriptorsCostBoundedTime)
{
    CSilentRelay silent, forgedTarget;
    const int64_t nNow = GetTime();
    std::vector<CTempDir> vDirs(12);
    std::vector<CNostrKey> vKeys(12);
    std::map<std::string, int64_t> mapFresh;
    for (size_t i = 0; i < vKeys.size(); i++) {
        ASSERT_TRUE(vKeys[i].Init(vDirs[i].Path()));
        mapFresh[Address(vKeys[i].vchIdentityPublic)] = nNow;
    }
    for (size_t i = 0; i + 1 < vKeys.size(); i++) {
        const CNostrKey& key = vKeys[i];
        ASSERT_TRUE(PublishAs(nostr.Url(), key,
                              SignDescriptor(key.Context(), key.vchIdentitySecret,
                                                  HexEncode(key.vchChannelPublic, 32),
                                                  "127.0.0.1:" + std::to_string(silent.nPort), nNow)));
    }
    // The last node's event carries a descriptor signed by another key.
    const CNostrKey& forger = vKeys[0];
    const std::string strForgedAddr = Address(vKeys.back().vchIdentityPublic);
    ASSERT_TRUE(PublishAs(nostr.Url(), vKeys.back(),
                          SignDescriptor(forger.Context(), forger.vchIdentitySecret,
                                              HexEncode(forger.vchChannelPublic, 32),
                                              "127.0.0.1:" + std::to_string(forgedTarget.nPort), nNow)));

    // A short handshake limit: the default would only make the wait longer.
    SetRvHandshakeTimeout(2000);
    const int nThreadsBefore = ProcessThreads();
    const int nStarted = ConnectDiscoveredMrwPeers(mapFresh);
    EXPECT_EQ(nStarted, 11) << "every verified descriptor is dialled, the forged one is not";
    EXPECT_LE(nStarted, MAX_DIALS_IN_FLIGHT);
    EXPECT_TRUE(WaitForDiscoveryDials(RvHandshakeTimeoutMs() + 3000));
    EXPECT_EQ(silent.nAccepted.load(), 11);
    EXPECT_EQ(forgedTarget.nAccepted.load(), 0);
    for (const auto& peer : mapFresh)
        EXPECT_EQ(MrwPeerFailures(peer.first), 1) << peer.first;
    EXPECT_GT(MrwPeerNextAttempt(strForgedAddr), nNow);
    EXPECT_EQ(GetConnectionCount(), 0);
    EXPECT_TRUE(Eventually([&] { return ProcessThreads() <= nThreadsBefore; }))
        << ProcessThreads() << " threads, " << nThreadsBefore << " before";

    // All in back-off now: the next pass dials nothing.
    EXPECT_EQ(ConnectDiscoveredMrwPeers(mapFresh), 0);
    SetRvHandshakeTimeout(0);
}

TEST_F(DiscoveryDialTest, RelayPairingEveryDialDoesNotMakeAPeerLookReached)
{
    CSilentRelay pairing(true);
    const int64_t nNow = GetTime();
    CTempDir dir;
    CNostrKey key;
    const std::string strAddr = PublishNewPeer(dir, key, pairing.nPort, nNow);
    ASSERT_FALSE(strAddr.empty());
    EXPECT_EQ(ConnectDiscoveredMrwPeers({{strAddr, nNow}}), 1);
    EXPECT_TRUE(WaitForDiscoveryDials(5000));
    EXPECT_EQ(pairing.nAccepted.load(), 1);
    EXPECT_EQ(GetConnectionCount(), 1) << "the pairing gave a tunnel to nobody";
    EXPECT_EQ(MrwPeerFailures(strAddr), 1) << "no version came through it: not reached";
    EXPECT_GT(MrwPeerNextAttempt(strAddr), nNow);
}

TEST(DiscoveryState, RecordsOfPeersNoLongerDiscoveredAreForgotten)
{
    const int64_t nNow = GetTime();
    for (const char* pszAddr : {"a.mrw", "b.mrw", "c.mrw"})
        MrwNotePeerFailure(pszAddr, nNow);
    MrwForgetUndiscoveredPeerState({{"b.mrw", nNow}});
    EXPECT_EQ(MrwPeerFailures("a.mrw"), 0);
    EXPECT_EQ(MrwPeerNextAttempt("a.mrw"), 0);
    EXPECT_EQ(MrwPeerFailures("b.mrw"), 1);
    EXPECT_GT(MrwPeerNextAttempt("b.mrw"), nNow);
    EXPECT_EQ(MrwPeerFailures("c.mrw"), 0);
}

TEST(SeedingLoop, RelayBackOffAndRecoveryAreLogged)
{
    ASSERT_TRUE(EnsureNostrKey());
    MrwSetActiveRelay("127.0.0.1:8434");
    const int nPort = FreeLoopbackPort();
    const std::string strUrl = "ws://127.0.0.1:" + std::to_string(nPort);
    vNostrRelays = {strUrl};
    // In the past, so the relay takes the events dated by this clock.
    const int64_t nStart = GetTime() - 2 * 60 * 60;

    struct CStep {
        int64_t nAt;
        const char* pszLine;  // expected in the log, or null for nothing
    };
    const CStep vDown[] = {
        {0, "unreachable (1 in a row), not retrying for 30s"},
        {29, nullptr},
        {30, "unreachable (2 in a row), not retrying for 60s"},
        {89, nullptr},
        {90, "unreachable (3 in a row), not retrying for 120s"},
    };
    for (const CStep& step : vDown) {
        SetMockTime(nStart + step.nAt);
        CLogWatch log;
        SeedAllRelays();
        if (step.pszLine)
            EXPECT_TRUE(log.Has("Nostr: " + strUrl + " " + step.pszLine)) << step.nAt << "\n" << log.Text();
        else
            EXPECT_FALSE(log.Has("Nostr: " + strUrl)) << step.nAt << "\n" << log.Text();
    }

    CNostrRelayProcess nostr(nPort);
    ASSERT_EQ(nostr.Port(), nPort);
    SetMockTime(nStart + 209);
    {
        CLogWatch log;
        SeedAllRelays();
        EXPECT_FALSE(log.Has("Nostr: " + strUrl)) << "still in back-off";
    }
    SetMockTime(nStart + 210);
    {
        CLogWatch log;
        SeedAllRelays();
        EXPECT_TRUE(log.Has("Nostr: " + strUrl + " answering again after 3 failure(s)")) << log.Text();
    }
    SetMockTime(nStart + 211);
    {
        CLogWatch log;
        SeedAllRelays();
        EXPECT_FALSE(log.Has("answering again")) << "only the first answer after failures";
        EXPECT_FALSE(log.Has("unreachable"));
    }
    SetMockTime(0);
    MrwSetActiveRelay("");
}

// A peer banned for misbehaving is neither looked up nor dialled by
// discovery, however fresh its descriptor; once the ban is lifted it is.
TEST_F(DiscoveryDialTest, BannedKeyIsNotDialled)
{
    CSilentRelay pairing(true);
    const int64_t nNow = GetTime();
    CTempDir dir;
    CNostrKey key;
    const std::string strAddr = PublishNewPeer(dir, key, pairing.nPort, nNow);
    ASSERT_FALSE(strAddr.empty());
    BanList().BanMrwAddress(strAddr, nNow);
    const long long nResolveBefore = MrwChurnSnapshot().nResolveAttempts;
    EXPECT_EQ(ConnectDiscoveredMrwPeers({{strAddr, nNow}}), 0);
    EXPECT_EQ(MrwChurnSnapshot().nResolveAttempts, nResolveBefore);
    EXPECT_EQ(pairing.nAccepted.load(), 0);

    BanList().Clear();
    EXPECT_EQ(ConnectDiscoveredMrwPeers({{strAddr, nNow}}), 1);
    EXPECT_TRUE(WaitForDiscoveryDials(5000));
    EXPECT_EQ(pairing.nAccepted.load(), 1);
}

} // namespace
