// Tunnels become peers: dialling a .mrw address at its rendezvous relay,
// and waiting at a relay for others to dial this node.
//
// Every tunnel connection gets a pseudo-address in 10.0.0.0/8 whose other
// bytes and port come from the peer's identity key (outbound) or from
// random bytes (inbound, since the dialler's key is not revealed), so the
// duplicate rule and FindNode work per peer.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "compat/socket.h"
#include "core/netaddress.h"

class CNode;

// The pseudo-address of an outbound tunnel to the 32-byte identity key.
CAddress MrwOutboundPseudoAddress(const unsigned char* pchKey);
// A pseudo-address for an inbound tunnel, from random bytes.
CAddress MrwInboundPseudoAddress();

// Dials strAddr at strMeeting with the channel key pchEnc (32 bytes). An
// address already connected gives that node, dialling nothing; the own
// address, a banned one (net/misbehaviour.h) and bad input give null
// without any network activity. The node returned carries one reference
// for the caller.
CNode* ConnectNodeMrwResolved(const std::string& strAddr, const std::string& strMeeting, const unsigned char* pchEnc);
// The common tail with the parsed key.
CNode* ConnectNodeMrwTail(const std::string& strAddr, const unsigned char* pchKey, const std::string& strMeeting,
                          const unsigned char* pchEnc);

// Makes the reference a dial returned the node's managed one (held until
// the node leaves the list), or drops it when the node already has a
// manager or has left the list.
void KeepDialledNode(CNode* pnode);

// Looks strAddr up in the directory and dials it (see
// ConnectNodeMrwResolved).
CNode* ConnectNodeMrw(const std::string& strAddr);

// Keeps strAddr (/connectmrw) connected: dials it, and again within 30 s of
// a drop. Runs until shutdown.
void ThreadMrwConnect(const std::string& strAddr);

// Once at start: dials up to 8 remembered peers, or, with none remembered,
// the bootstrap seeds.
void ThreadReconnectCachedMrwPeers();

// Makes a node of a tunnel's app end and appends it to vNodes; the node
// carries one reference for the caller. strPeerEnc: see CNode::strPeerEnc.
CNode* AddTunnelNode(SOCKET hAppEnd, const CAddress& addr, bool fIncoming, const std::string& strPeerAddress,
                     const std::string& strMeetingRelay, const std::string& strPeerEnc = std::string());

// Paired inbound tunnels whose channel is still being set up, at most: each
// waits up to the handshake limit (RvHandshakeTimeoutMs) for its dialler's
// key; with this many, the next pairing cuts the oldest wait short.
static const size_t MAX_INBOUND_SETUPS = 8;

// Inbound: registers at a rendezvous relay under the identity key, waits
// for a dial (300 s, then registers again), turns each paired tunnel into an
// inbound node on a thread of its own (see MAX_INBOUND_SETUPS), and
// registers again for the next at once. Configured relays come
// first; relays learned from others only while none of those accepts. While
// the node holds as many peers as it accepts directly, it does not register.
// Runs until shutdown.
void ThreadMrwAccept();

// Where paired inbound tunnels go. Registering at a relay and handing off a
// tunnel are kept apart because the relay keeps one registration per key:
// the pool service, serving under the same identity key, installs a handler
// here and shares the node's registration instead of evicting it. The
// handler gets the app end and the relay, and returns true when it took the
// socket; otherwise (or with none installed) the tunnel becomes an inbound
// peer. It may be called from several threads at once.
void SetInboundTunnelHandler(std::function<bool(SOCKET hApp, const std::string& strRelay)> fnHandler);
