// A peer met through a tunnel: the app end of a dialled tunnel becomes a
// node of the peer list, and the handshake, messages and the far side's leaving run over
// the relay like over any connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "compat/netio.h"
#include "compat/platform.h"
#include "compat/socket.h"
#include "compat/sockaccount.h"
#include "core/appdir.h"
#include "net/churn.h"
#include "net/message.h"
#include "net/mrwconnect.h"
#include "net/mrwpeers.h"
#include "net/nettestutil.h"
#include "net/sockethandler.h"
#include "nostr/directory.h"
#include "relayprocess.h"
#include "transport/address.h"
#include "transport/channel.h"
#include "transport/relayservice.h"
#include "transport/rendezvous.h"
#include "transport/tunnel.h"

namespace {

// Runs socket and message passes until fnDone holds (at most 200 passes).
template <typename F>
bool PassUntil(CSocketHandlerState& state, CNode* pnode, F fnDone)
{
    for (int i = 0; i < 200 && !fnDone(); i++) {
        SocketHandlerPass(INVALID_SOCKET, state, 10);
        std::lock_guard<CCriticalSection> lock(pnode->cs_vRecvBuf);
        ProcessMessages(pnode);
    }
    return fnDone();
}

TEST(TunnelNode, DialledTunnelBecomesAPeer)
{
    CInProcessRelay relay;
    ASSERT_GT(relay.nPort, 0);
    std::vector<unsigned char> vchIdentity(32, 0x5a), vchPublic(32), vchSecret(32);
    ASSERT_TRUE(ChanKeypair(vchPublic.data(), vchSecret.data()));

    // The far side: a service parked at the relay, wrapped once paired.
    SOCKET hParked = RvServiceRegister("127.0.0.1", relay.nPort, vchIdentity.data());
    ASSERT_NE(hParked, INVALID_SOCKET);
    Eventually([] { return RvRelayGetStats().nParked != 0; });
    std::future<SOCKET> served = std::async(std::launch::async, [&] {
        return RvServiceWaitPaired(hParked, 10) ? MrwServiceWrap(hParked, vchSecret.data())
                                                      : INVALID_SOCKET;
    });

    // This side: the dialled app end as an outbound node.
    SOCKET hApp = MrwClientTunnel("127.0.0.1", relay.nPort, vchIdentity.data(), vchPublic.data());
    ASSERT_NE(hApp, INVALID_SOCKET);
    SOCKET hFar = served.get();
    ASSERT_NE(hFar, INVALID_SOCKET);
    ASSERT_TRUE(SetSocketNonBlocking(hApp, true));
    auto pnodeNew = std::make_unique<CNode>(hApp, CAddress(htonl(0x0a000001), htons(8433)), false);
    pnodeNew->strPeerAddress = Address(vchIdentity.data());
    pnodeNew->strMeetingRelay = "127.0.0.1:" + std::to_string(relay.nPort);
    CNode* pnode = AddNode(std::move(pnodeNew));
    // Held by the test, so the passes cannot destroy it under its feet.
    pnode->AddRef();

    // Its "version" crosses the tunnel; the far side answers.
    CSocketHandlerState state;
    std::string strFarRead;
    ASSERT_TRUE(PassUntil(state, pnode, [&] {
        strFarRead += ReadUntilClosed(hFar, 4096, 10);
        return strFarRead.find("version") != std::string::npos;
    }));
    CAddress addrMe(htonl(0x7f000001), htons(18433));
    const std::string strAnswer =
        Frame("version", PROTOCOL_VERSION, SERVICE_FULL_NODE, static_cast<int64>(1700000000), addrMe, 3);
    ASSERT_TRUE(WriteExactly(hFar, strAnswer.data(), strAnswer.size()));
    EXPECT_TRUE(PassUntil(state, pnode, [&] { return pnode->nVersion == PROTOCOL_VERSION; }));
    pnode->PushMessage("ping");
    EXPECT_TRUE(PassUntil(state, pnode, [&] {
        strFarRead += ReadUntilClosed(hFar, 4096, 10);
        return strFarRead.find("ping") != std::string::npos;
    }));

    // The far side leaving closes the node's connection.
    RvClose(hFar);
    EXPECT_TRUE(PassUntil(state, pnode, [&] { return pnode->fCloseRequested.load(); }));
    pnode->Release();
    DeleteAllNodes();
}

} // namespace

namespace {

class MrwDialTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        MrwChurnReset();
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
        remove(PathJoin(GetAppDir(), MRW_PEERS_FILE).c_str());
    }
    void TearDown() override { DeleteAllNodes(); }
};

TEST_F(MrwDialTest, DialsRemembersAndReusesTheConnection)
{
    CInProcessRelay relay;
    ASSERT_GT(relay.nPort, 0);
    std::vector<unsigned char> vchIdentity(32, 0x61), vchPublic(32), vchSecret(32);
    ASSERT_TRUE(ChanKeypair(vchPublic.data(), vchSecret.data()));
    const std::string strAddr = Address(vchIdentity.data());
    const std::string strMeeting = "127.0.0.1:" + std::to_string(relay.nPort);
    SOCKET hParked = RvServiceRegister("127.0.0.1", relay.nPort, vchIdentity.data());
    ASSERT_NE(hParked, INVALID_SOCKET);
    ASSERT_TRUE(Eventually([] { return RvRelayGetStats().nParked == 1; }));
    std::future<SOCKET> served = std::async(std::launch::async, [&] {
        return RvServiceWaitPaired(hParked, 10) ? MrwServiceWrap(hParked, vchSecret.data())
                                                      : INVALID_SOCKET;
    });

    CNode* pnode = ConnectNodeMrwResolved(strAddr, strMeeting, vchPublic.data());
    ASSERT_NE(pnode, nullptr);
    SOCKET hFar = served.get();
    ASSERT_NE(hFar, INVALID_SOCKET);
    EXPECT_FALSE(pnode->fIncoming);
    EXPECT_EQ(pnode->strPeerAddress, strAddr);
    EXPECT_EQ(pnode->strMeetingRelay, strMeeting);
    EXPECT_EQ(pnode->addr.ToString(), MrwOutboundPseudoAddress(vchIdentity.data()).ToString());
    EXPECT_EQ(pnode->addr.ToString().compare(0, 3, "10."), 0);
    auto FrontPeer = [] {
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
        std::vector<CachedMrwPeer> vPeers;
        LoadCachedMrwPeers(vPeers);
        return vPeers.empty() ? CachedMrwPeer() : vPeers[0];
    };
    EXPECT_NE(FrontPeer().addr, strAddr) << "remembered before the peer said anything";
    // Remembered once its "version" came through the channel.
    CAddress addrMe(htonl(0x7f000001), htons(18433));
    const std::string strVersion =
        Frame("version", PROTOCOL_VERSION, SERVICE_FULL_NODE, static_cast<int64>(1700000000), addrMe, 3);
    ASSERT_TRUE(WriteExactly(hFar, strVersion.data(), strVersion.size()));
    CSocketHandlerState state;
    EXPECT_TRUE(PassUntil(state, pnode, [&] { return pnode->nVersion == PROTOCOL_VERSION; }));
    EXPECT_EQ(FrontPeer().addr, strAddr);
    EXPECT_EQ(FrontPeer().meeting, strMeeting);
    EXPECT_EQ(FrontPeer().enc, HexEncode(vchPublic.data(), 32));

    // Dialled again: the same node with one more reference, nothing dialled.
    const int nRefs = pnode->GetRefCount();
    CNode* pagain = ConnectNodeMrwResolved(strAddr, strMeeting, vchPublic.data());
    EXPECT_EQ(pagain, pnode);
    EXPECT_EQ(pnode->GetRefCount(), nRefs + 1);
    EXPECT_EQ(MrwChurnSnapshot().nDialAttempts, 1);
    pagain->Release();
    pnode->Release();
    RvClose(hFar);
}

// A hostile rendezvous relay: answers every dial with the pairing byte and
// then passes nothing on, so no dial through it ever meets a peer.
class CPairAnythingRelay
{
public:
    CPairAnythingRelay()
    {
        hListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLen = sizeof(addr);
        if (bind(hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(hListen, 64) != 0 ||
            getsockname(hListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
            return;
        nPort = ntohs(addr.sin_port);
        thread = std::thread([this] {
            for (;;) {
                const int h = accept(hListen, nullptr, nullptr);
                if (h < 0)
                    return;
                unsigned char vchHello[RV_HELLO_SIZE];
                const unsigned char chPaired = RV_PAIRED;
                if (ReadExactlyWithin(h, vchHello, sizeof(vchHello), 5000))
                    WriteExactly(h, &chPaired, 1);
                vHeld.push_back(h);
            }
        });
    }
    ~CPairAnythingRelay()
    {
        shutdown(hListen, SHUT_RDWR);
        if (thread.joinable())
            thread.join();
        close(hListen);
        for (int h : vHeld)
            close(h);
    }
    std::string Meeting() const { return "127.0.0.1:" + std::to_string(nPort); }

    int nPort = 0;

private:
    int hListen = -1;
    std::thread thread;
    std::vector<int> vHeld;  // the relay thread's until it is joined
};

// A dial counts as reaching the peer, and the peer goes to the front of
// mrwpeers.json, as soon as the relay sends the pairing byte: nothing from
// the peer is waited for. A relay that pairs every dial, named in
// descriptors of keys made for the purpose, then fills the file and pushes
// out the peers this node really met; after a restart only those are
// dialled, and they all "answer".
TEST_F(MrwDialTest, ARelayThatPairsEveryDialDisplacesNoRememberedPeer)
{
    const std::vector<unsigned char> vchEnc(32, 0x33), vchGood(32, 0x64);
    const std::string strGood = Address(vchGood.data());
    RememberMrwPeer(strGood, "good-relay:8434", vchEnc.data(), "");

    CPairAnythingRelay relay;
    ASSERT_GT(relay.nPort, 0);
    std::set<std::string> setSybils;
    for (size_t i = 0; i < MAX_CACHED_MRW_PEERS; i++) {
        std::vector<unsigned char> vchKey(32, 0x80);
        vchKey[0] = static_cast<unsigned char>(i);
        const std::string strAddr = Address(vchKey.data());
        setSybils.insert(strAddr);
        if (CNode* pnode = ConnectNodeMrwResolved(strAddr, relay.Meeting(), vchEnc.data()))
            pnode->Release();
    }

    std::vector<CachedMrwPeer> vPeers;
    {
        std::lock_guard<CMutex> lock(cs_mrwPeerCache);
        LoadCachedMrwPeers(vPeers);
    }
    int nSybils = 0;
    bool fGoodKept = false;
    for (const CachedMrwPeer& peer : vPeers) {
        nSybils += static_cast<int>(setSybils.count(peer.addr));
        fGoodKept = fGoodKept || peer.addr == strGood;
    }
    EXPECT_EQ(nSybils, 0) << "peers that never said a word were remembered as reached";
    EXPECT_TRUE(fGoodKept) << "the peer this node really met was pushed out";
}

TEST_F(MrwDialTest, BadInputDialsNothing)
{
    const std::vector<unsigned char> vchEnc(32, 1), vchIdentity(32, 0x62);
    const std::string strAddr = Address(vchIdentity.data());
    const int nSocketsBefore = static_cast<int>(MrwSockAccounting().vSites[3].nOpened);
    EXPECT_EQ(ConnectNodeMrwResolved("not-an-address.mrw", "127.0.0.1:1", vchEnc.data()), nullptr);
    EXPECT_EQ(ConnectNodeMrwResolved(MrwLocalAddress(), "127.0.0.1:1", vchEnc.data()), nullptr);
    EXPECT_EQ(MrwChurnSnapshot().nDialAttempts, 0) << "the own address is never dialled";
    for (const char* pszMeeting : {"127.0.0.1:0", "127.0.0.1", "127.0.0.1:65536", ""})
        EXPECT_EQ(ConnectNodeMrwResolved(strAddr, pszMeeting, vchEnc.data()), nullptr) << pszMeeting;
    const CMrwChurn churn = MrwChurnSnapshot();
    EXPECT_EQ(churn.nDialAttempts, 4);
    EXPECT_EQ(churn.nDialFailed, 4);
    EXPECT_EQ(churn.strMrwLastDialFail, strAddr + " via ");
    EXPECT_EQ(MrwSockAccounting().vSites[3].nOpened, nSocketsBefore) << "nothing was contacted";
}

// A dialled peer that hangs up at once can be taken out of the list before
// the dialling thread hands its reference over; that reference must then be
// dropped, not kept as the manager's of a node no longer listed.
TEST_F(MrwDialTest, DialledNodeThatLeftBeforeHandOverIsNotKept)
{
    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    const std::vector<unsigned char> vchIdentity(32, 0x63);
    CNode* pnode = AddTunnelNode(vfd[0], MrwOutboundPseudoAddress(vchIdentity.data()), false,
                                 Address(vchIdentity.data()), "127.0.0.1:1");
    close(vfd[1]);
    CSocketHandlerState state;
    ASSERT_TRUE(PassUntil(state, pnode, [&] {
        std::lock_guard<CCriticalSection> lock(cs_vNodes);
        return std::find(vNodes.begin(), vNodes.end(), pnode) == vNodes.end();
    }));
    // (References only: a removed node is also held for a while.)
    EXPECT_EQ(pnode->nRefs.load(), 1) << "only the dial's reference is left";
    KeepDialledNode(pnode);
    EXPECT_EQ(pnode->nRefs.load(), 0);
    EXPECT_FALSE(pnode->fManaged);

    // Still listed: the reference becomes the manager's, once.
    int hOther[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, hOther), 0);
    CNode* plisted = AddTunnelNode(hOther[0], MrwOutboundPseudoAddress(vchIdentity.data()), false,
                                   Address(vchIdentity.data()), "127.0.0.1:1");
    plisted->AddRef();
    const int nRefs = plisted->GetRefCount();
    KeepDialledNode(plisted);
    EXPECT_TRUE(plisted->fManaged);
    EXPECT_EQ(plisted->GetRefCount(), nRefs);
    KeepDialledNode(plisted);
    EXPECT_EQ(plisted->GetRefCount(), nRefs - 1) << "a second hand-over drops its reference";
    close(hOther[1]);
}

} // namespace
