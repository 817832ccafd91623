// A peer met through a tunnel: the app end of a dialled tunnel becomes a
// node of the peer list, and the handshake, messages and the far side's leaving run over
// the relay like over any connection.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "compat/socket.h"
#include "net/message.h"
#include "net/nettestutil.h"
#include "net/sockethandler.h"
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
    ASSERT_TRUE(mrw::ChanKeypair(vchPublic.data(), vchSecret.data()));

    // The far side: a service parked at the relay, wrapped once paired.
    SOCKET hParked = mrw::RvServiceRegister("127.0.0.1", relay.nPort, vchIdentity.data());
    ASSERT_NE(hParked, INVALID_SOCKET);
    for (int i = 0; i < 250 && mrw::RvRelayGetStats().nParked == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::future<SOCKET> served = std::async(std::launch::async, [&] {
        return mrw::RvServiceWaitPaired(hParked, 10) ? mrw::MrwServiceWrap(hParked, vchSecret.data())
                                                      : INVALID_SOCKET;
    });

    // This side: the dialled app end as an outbound node.
    SOCKET hApp = mrw::MrwClientTunnel("127.0.0.1", relay.nPort, vchIdentity.data(), vchPublic.data());
    ASSERT_NE(hApp, INVALID_SOCKET);
    SOCKET hFar = served.get();
    ASSERT_NE(hFar, INVALID_SOCKET);
    ASSERT_TRUE(SetSocketNonBlocking(hApp, true));
    auto pnodeNew = std::make_unique<CNode>(hApp, CAddress(htonl(0x0a000001), htons(8433)), false);
    pnodeNew->strPeerAddress = mrw::Address(vchIdentity.data());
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
    ASSERT_TRUE(mrw::RvWriteN(hFar, strAnswer.data(), strAnswer.size()));
    EXPECT_TRUE(PassUntil(state, pnode, [&] { return pnode->nVersion == PROTOCOL_VERSION; }));
    pnode->PushMessage("ping");
    EXPECT_TRUE(PassUntil(state, pnode, [&] {
        strFarRead += ReadUntilClosed(hFar, 4096, 10);
        return strFarRead.find("ping") != std::string::npos;
    }));

    // The far side leaving closes the node's connection.
    mrw::RvClose(hFar);
    EXPECT_TRUE(PassUntil(state, pnode, [&] { return pnode->fCloseRequested.load(); }));
    pnode->Release();
    DeleteAllNodes();
}

} // namespace
