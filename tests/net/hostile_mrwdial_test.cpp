// Dialling a .mrw address while a hostile node is already connected whose
// identity key was ground to share its first three bytes with the target's.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>

#include "compat/sync.h"
#include "net/mrwconnect.h"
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
    const std::string strTarget = mrw::Address(vchTarget);
    ASSERT_NE(strTarget, mrw::Address(vchAttacker));

    int vfd[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, vfd), 0);
    CNode* pnodeAttacker = AddTunnelNode(vfd[0], MrwOutboundPseudoAddress(vchAttacker), false,
                                         mrw::Address(vchAttacker), "127.0.0.1:1");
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
