// The socket thread: one thread moves bytes between every peer socket and
// its buffers, accepts direct connections, enforces the connection
// time-outs and removes and destroys finished nodes. It only ever tries the
// per-node locks, so a busy node is skipped for a pass instead of stalling
// the others.
#pragma once

#include <list>

#include "compat/socket.h"
#include "core/types.h"

class CNode;

// Direct connections accepted at most.
static const size_t MAX_INBOUND_DIRECT = 125;
// Node sockets watched per pass: with the listening socket, 1,024 poll()
// entries at most.
static const size_t MAX_WATCHED_SOCKETS = 1023;

// What the socket thread keeps from one pass to the next.
class CSocketHandlerState
{
public:
    std::list<CNode*> vNodesDisconnected;
    size_t nPrevNodeCount = 0;
    int64 nLastWatchWarning = 0;
    int64 nLastReport = 0;

    // Destroys the removed nodes still held (after the threads stopped).
    ~CSocketHandlerState();
};

// Steps of one pass, separated so tests can drive them with a mock clock.
// Marks the extra connection of two to the same address.
void DisconnectDuplicates();
// Takes finished nodes out of vNodes (drained, or stuck for 61 seconds).
void RemoveFinishedNodes(CSocketHandlerState& state);
// Destroys removed nodes nobody references any more.
void DeleteDisconnectedNodes(CSocketHandlerState& state);
// Accepts one waiting direct connection, up to MAX_INBOUND_DIRECT nodes; a
// caller whose address is banned (net/misbehaviour.h) is closed at once.
void AcceptConnection(SOCKET hListenSocket);
// Receives into and sends from the node's buffers as poll() reported.
void ReceiveFromNode(CNode* pnode);
void SendToNode(CNode* pnode);
// Marks the node when it broke one of the three connection time-outs.
void CheckNodeTimeouts(CNode* pnode, int64 nNow);

// One whole pass: the three removal steps above, a poll() wait of up to
// nWaitMs, then accepting, receiving and sending as poll() reported, and the
// time-outs of every node. False when shutdown was noticed.
bool SocketHandlerPass(SOCKET hListenSocket, CSocketHandlerState& state, int nWaitMs);

// Thread bodies: run until shutdown, restarting after an exception.
void ThreadSocketHandler(SOCKET hListenSocket);
void ThreadSocketHandler2(SOCKET hListenSocket, CSocketHandlerState& state);
