// Dialling a .mrw address while a hostile node is already connected whose
// identity key was ground to share its first three bytes with the target's.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>

#include "compat/sync.h"
#include "net/mrwconnect.h"
#include "net/nettestutil.h"
#include "net/node.h"
#include "net/sockethandler.h"
#include "nostr/nostrkey.h"
#include "transport/address.h"

// The "already connected" check of a .mrw dial compares only the IPv4 part
// of the pseudo-address, i.e. the first three bytes of the identity key
// (2^24 keys to grind). A node connected under a key sharing those bytes is
// handed back as the peer that was asked for: the real peer is never dialled
// and the caller (ThreadMrwConnect, the discovery dials) counts the attacker
// as that peer.
TEST(HostileMrwDial, AKeySharingThreeBytesIsNotTakenForThePeerDialled)
{
    ASSERT_TRUE(EnsureNostrKey());
    unsigned char vchAttacker[32], vchTarget[32];
    for (int i = 0; i < 32; i++) {
        vchAttacker[i] = static_cast<unsigned char>(0x30 + i);
        vchTarget[i] = static_cast<unsigned char>(0x90 + i);
    }
    vchAttacker[0] = vchTarget[0] = 0x5a;
    vchAttacker[1] = vchTarget[1] = 0x11;
    vchAttacker[2] = vchTarget[2] = 0x22;
    const std::string strTarget = Address(vchTarget);
    ASSERT_NE(strTarget, Address(vchAttacker));

    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    CNode* pnodeAttacker =
        AddTunnelNode(vfd[0], MrwOutboundPseudoAddress(vchAttacker), false, Address(vchAttacker), "127.0.0.1:1");
    ASSERT_NE(pnodeAttacker, nullptr);

    // The target's relay is a closed loopback port: a real dial fails at once.
    const unsigned char vchEnc[32] = {1};
    CNode* pnode = ConnectNodeMrwResolved(strTarget, "127.0.0.1:1", vchEnc);
    EXPECT_NE(pnode, pnodeAttacker) << "the node connected as " << pnodeAttacker->strPeerAddress
                                    << " was returned as " << strTarget;
    if (pnode) {
        EXPECT_EQ(pnode->strPeerAddress, strTarget);
        pnode->Release();
    }

    pnodeAttacker->Release();
    DeleteAllNodes();
    close(vfd[1]);
}

// Two dials of one .mrw address that overlap (the remembered-peer
// reconnect and discovery, or /connectmrw) both get past the "already
// connected" check and both add a node. The duplicate rule is what then
// drops one; here each node is held the way its dialler leaves it: the
// reconnect thread's node only by the list, discovery's also as managed.
TEST(HostileMrwDial, OverlappingDialsOfOneAddressLeaveOneConnection)
{
    const CAddress addrLocalOld = addrLocalHost;
    addrLocalHost.ip = htonl(0x7f000001);
    unsigned char vchKey[32];
    for (int i = 0; i < 32; i++)
        vchKey[i] = static_cast<unsigned char>(0x70 + i);
    // A third byte of 0 puts the pseudo-address before 127.0.0.1 in the
    // order that decides which end of a direct pair drops its side.
    vchKey[2] = 0;
    const std::string strAddr = Address(vchKey);
    int vfdFirst[2], vfdSecond[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfdFirst), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfdSecond), 0);

    CNode* pnodeReconnect =
        AddTunnelNode(vfdFirst[0], MrwOutboundPseudoAddress(vchKey), false, strAddr, "127.0.0.1:1");
    pnodeReconnect->Release();
    CNode* pnodeDiscovery =
        AddTunnelNode(vfdSecond[0], MrwOutboundPseudoAddress(vchKey), false, strAddr, "127.0.0.1:1");
    ASSERT_FALSE(pnodeDiscovery->fManaged.exchange(true));

    DisconnectDuplicates();
    EXPECT_NE(pnodeReconnect->fCloseRequested.load(), pnodeDiscovery->fCloseRequested.load())
        << "two connections to " << strAddr << " both stay";
    CNode* pnodeKept = pnodeReconnect->fCloseRequested ? pnodeDiscovery : pnodeReconnect;
    EXPECT_TRUE(pnodeKept->fManaged) << "the kept connection is the one still redialled after a drop";

    // Once the dropped one is gone, each node holds exactly its roles.
    TakeSent(*pnodeReconnect);
    TakeSent(*pnodeDiscovery);
    CSocketHandlerState state;
    RemoveFinishedNodes(state);
    EXPECT_EQ(pnodeKept->nRefs, 2) << "list and manager";
    for (CNode* pnode : state.vNodesDisconnected)
        EXPECT_EQ(pnode->nRefs, 0);

    DeleteAllNodes();
    close(vfdFirst[1]);
    close(vfdSecond[1]);
    addrLocalHost = addrLocalOld;
}
