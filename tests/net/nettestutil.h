// Peers without sockets for message tests: bytes go straight into a node's
// receive buffer, and what it would send is read back from its send buffer.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/logwatch.h"
#include "core/streams.h"
#include "net/node.h"

// A node for 127.0.0.1 with no socket.
std::unique_ptr<CNode> MakeTestNode(bool fIncoming = true, unsigned int nIpLastByte = 1);

// The frame of a message: header and payload.
template <typename... Args>
std::string Frame(const char* pszCommand, const Args&... args)
{
    CDataStream ssPayload(SERIAL_NET, PROTOCOL_VERSION);
    if constexpr (sizeof...(args) > 0)
        (ssPayload << ... << args);
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss << CMessageHeader(pszCommand, static_cast<unsigned int>(ssPayload.size()));
    return ss.str() + ssPayload.str();
}

// Appends bytes to the node's receive buffer and runs the message loop on
// it (with its receive lock held, as the message thread does).
void Feed(CNode& node, const std::string& strBytes);
// Feeds the peer's "version" (full node unless nServices says otherwise).
void Handshake(CNode& node, uint64 nServices = SERVICE_FULL_NODE, int nHeight = 10);

// A handshaken peer in vNodes with nothing waiting to be sent.
CNode* AddHandshakenPeer(unsigned int nIpLastByte);

// The messages waiting in the node's send buffer, in order, and empties it.
std::vector<std::pair<std::string, std::string>> TakeSent(CNode& node);
std::vector<std::string> TakeSentCommands(CNode& node);

// The nodes in vNodes now.
size_t NodeCount();

// How often strNeedle occurs in strText, not overlapping.
size_t CountOf(const std::string& strText, const std::string& strNeedle);

// A listening socket on 127.0.0.1 (on a port the system picks) that tests
// dial from any loopback address, as direct callers reach the node.
class CLoopbackListener
{
public:
    CLoopbackListener();
    ~CLoopbackListener();
    CLoopbackListener(const CLoopbackListener&) = delete;
    CLoopbackListener& operator=(const CLoopbackListener&) = delete;

    // A connected socket from 127.0.0.nIpLastByte (the caller closes it).
    SOCKET Dial(unsigned int nIpLastByte = 1) const;
    // Whether a connection waits to be accepted.
    bool HasPending() const;
    // Whether the other end closed h within nMs (nothing read before).
    static bool ClosedWithin(SOCKET h, int nMs);

    SOCKET hSock = INVALID_SOCKET;
    unsigned short nPort = 0;
};
