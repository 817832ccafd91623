/*
 * Runs the socket thread: it accepts peers, moves bytes between their sockets and buffers, and
 * retires peers that are finished. Problems found while polling, receiving or checking time-outs
 * only set fCloseRequested; a later pass takes the node off vNodes, parks it in the state's
 * vNodesDisconnected and deletes it once nobody refers to it. Each pass does this housekeeping
 * before it builds the poll set, so the set's plain pointers outlive the pass's own deletions. The
 * nodes' buffer locks are only tried here, so one busy peer delays its own traffic and not the
 * others'.
 */
#include "net/sockethandler.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

#include "chain/notify.h"
#include "compat/platform.h"
#include "compat/sockaccount.h"
#include "core/log.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/churn.h"
#include "net/diagnostics.h"
#include "net/message.h"
#include "net/misbehaviour.h"
#include "net/node.h"
#include "net/pex.h"

namespace {

const int SLOT_SOCKET_HANDLER = 0;
// The most read from one peer in a pass. With the 10 ms pause between passes that is at most about
// 6.5 million bytes a second for each peer.
const size_t RECV_CHUNK = 65536;
const int64 STUCK_NODE_SECONDS = 61;
const int64 REMOVED_NODE_HOLD_SECONDS = 300;
const int64 WATCH_WARNING_SECONDS = 60;
const int64 REPORT_SECONDS = 600;
const int64 FIRST_REPORT_SECONDS = 60;
const int64 HANDSHAKE_SECONDS = 60;
const int64 NOT_SENDING_SECONDS = 600;
const int64 INACTIVITY_SECONDS = 1800;
const int PASS_PAUSE_MS = 10;
const int POLL_WAIT_MS = 50;

// The four address bytes read as a little-endian number, whatever the
// host's byte order: the order in which duplicate connections are resolved.
uint32_t AddressOrder(unsigned int ip)
{
    const unsigned char* pch = reinterpret_cast<const unsigned char*>(&ip);
    return pch[0] | (pch[1] << 8) | (pch[2] << 16) | (static_cast<uint32_t>(pch[3]) << 24);
}

// The references a node holds for its roles (its manager's, the list's);
// any beyond these is someone using it. Socket thread only (fListRef).
int RoleReferences(const CNode* pnode)
{
    return (pnode->fManaged ? 1 : 0) + (pnode->fListRef ? 1 : 0);
}

// Whether the node, ready for removal, has nothing left to send. What it
// sent and was not processed is dropped: nothing more is handled from a
// node marked for closing.
bool Drained(CNode* pnode)
{
    // A busy lock counts as not drained; the caller asks again next pass until its patience of
    // STUCK_NODE_SECONDS ends.
    std::unique_lock<CCriticalSection> lockRecv(pnode->cs_vRecvBuf, std::try_to_lock);
    std::unique_lock<CCriticalSection> lockSend(pnode->cs_vSendBuf, std::try_to_lock);
    if (!lockRecv || !lockSend)
        return false;
    if (pnode->fCloseRequested)
        pnode->vRecvBuf.clear();
    return pnode->vRecvBuf.empty() && pnode->vSendBuf.empty();
}

size_t UnsentBytesTry(CNode* pnode)
{
    // Serves a log line only: a busy lock reads as 0 bytes rather than making the thread wait.
    std::unique_lock<CCriticalSection> lock(pnode->cs_vSendBuf, std::try_to_lock);
    return lock ? pnode->vSendBuf.size() : 0;
}

bool IsTransientSocketError(int nErr)
{
    // After these the connection is kept and the call is tried again in a later pass; anything
    // else from recv closes the node.
    return nErr == WSAEINTR || nErr == WSAEWOULDBLOCK || nErr == EAGAIN || nErr == WSAEINPROGRESS ||
           nErr == WSAEMSGSIZE;
}

// The poll() entries of one pass: the listening socket first (when there
// is one), then the watched nodes in vNodes order.
struct CPollSet {
    // With a listener vNodesWatched[i] belongs to vfds[i + 1], without one to vfds[i]. Whoever
    // adds entries must keep the two in step.
    std::vector<pollfd> vfds;
    std::vector<CNode*> vNodesWatched;
    bool fListen = false;
};

CPollSet BuildPollSet(SOCKET hListenSocket, CSocketHandlerState& state)
{
    CPollSet set;
    if (hListenSocket != INVALID_SOCKET) {
        set.vfds.push_back(pollfd{hListenSocket, POLLIN, 0});
        set.fListen = true;
    }
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    for (CNode* pnode : vNodes) {
        if (pnode->hSock == INVALID_SOCKET)
            continue;
        // Nodes past the limit are neither read nor written this pass, yet their time-outs still
        // run.
        if (set.vNodesWatched.size() >= MAX_WATCHED_SOCKETS)
            break;
        // An entry with no events is still worth adding: poll() reports hang-ups, errors and
        // invalid descriptors unasked.
        short nEvents = 0;
        {
            // A node whose messages wait to be processed is not read further
            // than the message it waits for plus some slack.
            std::unique_lock<CCriticalSection> lockRecv(pnode->cs_vRecvBuf, std::try_to_lock);
            if (lockRecv && pnode->vRecvBuf.size() < RecvBufferAllowance(pnode->vRecvBuf))
                nEvents |= POLLIN;
        }
        {
            std::unique_lock<CCriticalSection> lockSend(pnode->cs_vSendBuf, std::try_to_lock);
            // Asked for only when bytes wait, since an idle socket is nearly always writable and
            // poll() would return at once every time.
            if (lockSend && !pnode->vSendBuf.empty())
                nEvents |= POLLOUT;
        }
        set.vfds.push_back(pollfd{pnode->hSock, nEvents, 0});
        set.vNodesWatched.push_back(pnode);
    }
    nPeersWatched = static_cast<int>(set.vNodesWatched.size());
    int64 nNow = GetTime();
    if (vNodes.size() > MAX_WATCHED_SOCKETS && nNow - state.nLastWatchWarning >= WATCH_WARNING_SECONDS) {
        state.nLastWatchWarning = nNow;
        OutputDebugStringF("WARNING: %d peers but poll() can only watch %d -- %d are not being read\n",
                           static_cast<int>(vNodes.size()), static_cast<int>(MAX_WATCHED_SOCKETS),
                           static_cast<int>(vNodes.size() - MAX_WATCHED_SOCKETS));
    }
    return set;
}

void ReportIfDue(CSocketHandlerState& state)
{
    int64 nNow = GetTime();
    // Backdates the first report: at time 10000 the stamp becomes 9460, so the text comes out once
    // the clock passes 10060, and later ones more than 600 seconds apart.
    if (state.nLastReport == 0)
        state.nLastReport = nNow - (REPORT_SECONDS - FIRST_REPORT_SECONDS);
    if (nNow - state.nLastReport <= REPORT_SECONDS)
        return;
    state.nLastReport = nNow;
    // Passed as an argument, so a percent sign in the text is not read as a format.
    OutputDebugStringF("%s", GetDiagnosticsText().c_str());
}

// Whether none of the node's four locks is held by anyone. The locks are
// released again before returning: a mutex must not be destroyed while held.
bool NodeLocksFree(CNode* pnode)
{
    std::unique_lock<CCriticalSection> lockSend(pnode->cs_vSendBuf, std::try_to_lock);
    if (!lockSend)
        return false;
    std::unique_lock<CCriticalSection> lockRecv(pnode->cs_vRecvBuf, std::try_to_lock);
    if (!lockRecv)
        return false;
    std::unique_lock<CCriticalSection> lockReplies(pnode->cs_mapPendingReplies, std::try_to_lock);
    if (!lockReplies)
        return false;
    std::unique_lock<CCriticalSection> lockInv(pnode->cs_inv, std::try_to_lock);
    return static_cast<bool>(lockInv);
}

void DropInvalidSockets(const CPollSet& set)
{
    // Used when poll() failed as a whole and its revents say nothing. Asking for the socket type
    // moves no data but fails on a dead descriptor, which singles out the node to close.
    for (size_t i = 0; i < set.vNodesWatched.size(); i++) {
        CNode* pnode = set.vNodesWatched[i];
        int nType = 0;
        socklen_t nLen = sizeof(nType);
        if (getsockopt(pnode->hSock, SOL_SOCKET, SO_TYPE, &nType, &nLen) != 0) {
            OutputDebugStringF("dropping node %s: its socket is no longer valid\n", pnode->addr.ToString().c_str());
            pnode->fCloseRequested = true;
        }
    }
}

} // namespace

CSocketHandlerState::~CSocketHandlerState()
{
    // Nodes still parked when the state goes are deleted without the reference and lock checks of
    // DeleteDisconnectedNodes, so their users must have finished by then.
    for (CNode* pnode : vNodesDisconnected)
        DeleteNode(pnode);
}

namespace {

// What makes two connections the same peer: the address for direct ones,
// the whole .mrw address for dialled tunnels. An inbound tunnel does not
// say who dialled it, so it is never taken for a duplicate.
std::string PeerIdentity(const CNode* pnode)
{
    // The port is left out: two connections with one IP address and different ports count as the
    // same peer.
    if (pnode->strMeetingRelay.empty())
        return "ip:" + std::to_string(pnode->addr.ip);
    // The object's own address is unique among living nodes, so this identity matches nothing else
    // in the list.
    if (pnode->fIncoming)
        return "in:" + std::to_string(reinterpret_cast<uintptr_t>(pnode));
    return "mrw:" + pnode->strPeerAddress;
}

} // namespace

void DisconnectDuplicates()
{
    const unsigned int ipLocal = GetLocalHostAddress().ip;
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    std::map<std::string, CNode*> mapFirst;
    for (CNode* pnode : vNodes) {
        // A closing node must not stand for its peer, or a fresh reconnection would be dropped in
        // its favour.
        if (pnode->fCloseRequested)
            continue;
        const std::string strIdentity = PeerIdentity(pnode);
        auto it = mapFirst.find(strIdentity);
        // The address order decides which end of a direct pair drops its
        // side; both dials of one .mrw peer are this node's own, and a
        // pseudo-address has no order against the local one.
        const bool fOrdered = strIdentity.compare(0, 3, "ip:") == 0;
        if (it == mapFirst.end() || (fOrdered && !(AddressOrder(ipLocal) < AddressOrder(pnode->addr.ip)))) {
            if (it == mapFirst.end())
                mapFirst.emplace(strIdentity, pnode);
            else
                it->second = pnode;
            continue;
        }
        CNode* pnodeExtra = it->second;
        CNode* pnodeKeep = pnode;
        // The older connection is the one to go unless someone is using it; then the newer one is
        // tried instead.
        if (pnodeExtra->GetRefCount() > RoleReferences(pnodeExtra))
            std::swap(pnodeExtra, pnodeKeep);
        // When both are in use neither is closed, and the next pass looks again.
        if (pnodeExtra->GetRefCount() <= RoleReferences(pnodeExtra)) {
            OutputDebugStringF("(%d nodes) disconnecting duplicate: %s\n", static_cast<int>(vNodes.size()),
                               pnodeExtra->addr.ToString().c_str());
            // The manager's reference moves with its flag. The kept node gains both before the
            // spare one loses them, so each count still matches RoleReferences and
            // RemoveFinishedNodes will not release the spare one for the manager a second time.
            if (pnodeExtra->fManaged && !pnodeKeep->fManaged) {
                pnodeKeep->AddRef();
                pnodeKeep->fManaged = true;
                pnodeExtra->fManaged = false;
                pnodeExtra->Release();
            }
            pnodeExtra->fCloseRequested = true;
        }
        it->second = pnodeKeep;
    }
}

// Takes nodes that are ready for removal off vNodes, closes them and hands them to the state for
// deletion. It walks a copy, so the list can shrink on the way and cs_vNodes is not held while a
// node is drained or disconnected.
void RemoveFinishedNodes(CSocketHandlerState& state)
{
    std::vector<CNode*> vNodesCopy;
    {
        std::lock_guard<CCriticalSection> lock(cs_vNodes);
        vNodesCopy = vNodes;
    }
    int64 nNow = GetTime();
    for (CNode* pnode : vNodesCopy) {
        if (!pnode->ReadyForRemoval()) {
            // A node that is no longer ready gets the full waiting time again if it becomes ready
            // later.
            pnode->nStuckSince = 0;
            continue;
        }
        if (pnode->nStuckSince == 0)
            pnode->nStuckSince = nNow;
        bool fDrained = Drained(pnode);
        // A node first found ready at time 1000 that still has unsent bytes is given until 1061,
        // then dropped with them.
        if (!fDrained && nNow - pnode->nStuckSince < STUCK_NODE_SECONDS)
            continue;
        if (!fDrained)
            OutputDebugStringF("dropping stuck node %s after %d s with %d bytes unsent\n",
                               pnode->addr.ToString().c_str(), static_cast<int>(nNow - pnode->nStuckSince),
                               static_cast<int>(UnsentBytesTry(pnode)));
        {
            std::lock_guard<CCriticalSection> lock(cs_vNodes);
            // Off the list before the socket is closed, so threads that walk vNodes from here on
            // do not meet it.
            vNodes.erase(std::remove(vNodes.begin(), vNodes.end(), pnode), vNodes.end());
        }
        pnode->Disconnect();
        // Taking the larger value means a longer hold set earlier is never shortened.
        pnode->nHoldUntil = std::max(pnode->nHoldUntil.load(), nNow + REMOVED_NODE_HOLD_SECONDS);
        if (pnode->fManaged)
            pnode->Release();
        // Once the role references are gone, what is left in the count belongs to others still
        // using the node. The flag is cleared first so this one is given back once.
        if (pnode->fListRef) {
            pnode->fListRef = false;
            pnode->Release();
        }
        // From here the state owns the node.
        state.vNodesDisconnected.push_back(pnode);
    }
}

void DeleteDisconnectedNodes(CSocketHandlerState& state)
{
    for (auto it = state.vNodesDisconnected.begin(); it != state.vNodesDisconnected.end();) {
        CNode* pnode = *it;
        // Someone outside the list still holds the node; it stays parked and is looked at again
        // next pass.
        if (pnode->GetRefCount() > 0) {
            ++it;
            continue;
        }
        if (!NodeLocksFree(pnode)) {
            ++it;
            continue;
        }
        // Out of the list before it is deleted, so the state's destructor cannot delete it twice.
        it = state.vNodesDisconnected.erase(it);
        DeleteNode(pnode);
    }
}

// Takes one waiting connection for each call; others stay in the system's queue, and poll()
// reports the listener again next pass. Until AddNode takes over, no node owns the socket, so
// every early return after a successful accept has to close it.
void AcceptConnection(SOCKET hListenSocket)
{
    sockaddr_in sockaddr;
    socklen_t nLen = sizeof(sockaddr);
    SOCKET hSocket = accept(hListenSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen);
    if (hSocket == INVALID_SOCKET) {
        int nErr = WSAGetLastError();
        // The caller may hang up between poll() and accept(), leaving nothing to take; that is no
        // error.
        if (nErr != WSAEWOULDBLOCK && nErr != EAGAIN)
            OutputDebugStringF("ERROR ThreadSocketHandler accept failed: %d\n", nErr);
        return;
    }
    MrwSocketTag(hSocket, 2);
    CAddress addr(sockaddr.sin_addr.s_addr, sockaddr.sin_port, 0);
    // Closed before anything is made for it: a banned peer reconnecting in
    // a loop costs an accept and a close.
    if (IsBannedAddress(addr.ip)) {
        LogPrintCategory("net", "refusing connection from banned %s\n", addr.ToString().c_str());
        MrwCloseSocket(hSocket);
        return;
    }
    size_t nNodes = static_cast<size_t>(GetConnectionCount());
    if (nNodes >= MAX_INBOUND_DIRECT) {
        OutputDebugStringF("refusing connection from %s, already at %u\n", addr.ToString().c_str(),
                           static_cast<unsigned int>(nNodes));
        MrwCloseSocket(hSocket);
        return;
    }
    // A peer that stops reading must never block the thread serving all.
    if (!SetSocketNonBlocking(hSocket, true)) {
        OutputDebugStringF("ERROR ThreadSocketHandler accept failed: %d\n", WSAGetLastError());
        MrwCloseSocket(hSocket);
        return;
    }
    OutputDebugStringF("accepted connection from %s\n", addr.ToString().c_str());
    // The node joins the polling next pass, as this pass's set is already built.
    AddNode(std::make_unique<CNode>(hSocket, addr, true));
}

void ReceiveFromNode(CNode* pnode)
{
    // If the buffer is busy the bytes wait in the system and poll() reports them again.
    std::unique_lock<CCriticalSection> lock(pnode->cs_vRecvBuf, std::try_to_lock);
    if (!lock || pnode->hSock == INVALID_SOCKET)
        return;
    CDataStream& vRecv = pnode->vRecvBuf;
    size_t nAllowance = RecvBufferAllowance(vRecv);
    if (vRecv.size() >= nAllowance)
        return;
    size_t nWant = std::min(RECV_CHUNK, nAllowance - vRecv.size());
    size_t nPos = vRecv.size();
    // Grows the buffer, reads straight into its tail and cuts it back: with 1000 bytes held and
    // room for a full chunk it becomes 66536 long, and after 500 bytes arrive it ends at 1500.
    vRecv.resize(nPos + nWant);
    ssize_t nBytes = recv(pnode->hSock, vRecv.data() + nPos, nWant, MSG_DONTWAIT);
    // Saved at once, before another call can overwrite it.
    int nErr = WSAGetLastError();
    // A failed recv returns -1; the floor of 0 restores the old length.
    vRecv.resize(nPos + std::max<ssize_t>(nBytes, 0));
    if (nBytes > 0) {
        pnode->nLastRecvTime = GetTime();
    } else if (nBytes == 0) {
        // At least one byte was asked for, so 0 can only mean that the peer closed its side. The
        // test keeps the log to one line for each node.
        if (!pnode->fCloseRequested)
            OutputDebugStringF("recv: socket closed\n");
        pnode->fCloseRequested = true;
    } else if (!IsTransientSocketError(nErr)) {
        if (!pnode->fCloseRequested)
            OutputDebugStringF("recv failed: %d\n", nErr);
        pnode->fCloseRequested = true;
    }
}

void SendToNode(CNode* pnode)
{
    std::unique_lock<CCriticalSection> lock(pnode->cs_vSendBuf, std::try_to_lock);
    if (!lock || pnode->hSock == INVALID_SOCKET)
        return;
    CDataStream& vSend = pnode->vSendBuf;
    int64 nNow = GetTime();
    if (vSend.empty()) {
        pnode->nSendIdleSince = nNow;
        return;
    }
    // The system may take only part of the buffer. What it took is dropped below and the rest goes
    // out when the socket is writable again.
    ssize_t nBytes = send(pnode->hSock, vSend.data(), vSend.size(), MSG_NOSIGNAL_COMPAT | MSG_DONTWAIT);
    if (nBytes > 0) {
        vSend.ignore(static_cast<size_t>(nBytes));
        vSend.DropConsumedIfLarge();
        // Moves only when the system accepted bytes; queuing a message does not touch it here.
        pnode->nLastSendTime = nNow;
        if (vSend.empty())
            pnode->nSendIdleSince = nNow;
        return;
    }
    int nErr = WSAGetLastError();
    if (nBytes < 0 && !IsTransientSocketError(nErr))
        LogPrintCategory("net", "send error %d\n", nErr);
    // A node on its way out gets no second try: its bytes are discarded so that Drained can
    // succeed. For other nodes they stay queued.
    if (pnode->ReadyForRemoval()) {
        vSend.clear();
        pnode->nSendIdleSince = nNow;
    }
}

void CheckNodeTimeouts(CNode* pnode, int64 nNow)
{
    if (nNow - pnode->nConnectTime <= HANDSHAKE_SECONDS)
        return;
    // Read once, so the tests and the log line below agree on the same values.
    int64 nLastRecv = pnode->nLastRecvTime;
    int64 nLastSend = pnode->nLastSendTime;
    // Bytes must have moved both ways within the first minute; a peer that only listens or only
    // talks is closed too.
    if (nLastRecv == 0 || nLastSend == 0) {
        if (!pnode->strMeetingRelay.empty())
            MrwChurnNoteHandshakeTimeout(pnode->strPeerAddress, pnode->strMeetingRelay, nLastRecv != 0,
                                         nLastSend != 0);
        OutputDebugStringF("socket no message in first %d seconds, recv=%d send=%d\n",
                           static_cast<int>(HANDSHAKE_SECONDS), nLastRecv != 0, nLastSend != 0);
        pnode->fCloseRequested = true;
    } else if (nNow - nLastSend > NOT_SENDING_SECONDS && nNow - pnode->nSendIdleSince > NOT_SENDING_SECONDS) {
        OutputDebugStringF("socket not sending\n");
        pnode->fCloseRequested = true;
    } else if (nNow - nLastRecv > INACTIVITY_SECONDS) {
        // SendMessages pings after 600 quiet seconds, so a peer running this code is heard from
        // well within the 1800.
        OutputDebugStringF("socket inactivity timeout\n");
        pnode->fCloseRequested = true;
    }
}

bool SocketHandlerPass(SOCKET hListenSocket, CSocketHandlerState& state, int nWaitMs)
{
    // The order matters: a duplicate marked here can be removed by the next call and deleted by
    // the one after, all before the poll set takes its pointers.
    DisconnectDuplicates();
    RemoveFinishedNodes(state);
    DeleteDisconnectedNodes(state);

    size_t nNodeCount = static_cast<size_t>(GetConnectionCount());
    if (nNodeCount != state.nPrevNodeCount) {
        state.nPrevNodeCount = nNodeCount;
        // The hook may be unset, and calling an empty one would throw.
        if (ChainNotifications().MainFrameRepaint)
            ChainNotifications().MainFrameRepaint();
    }

    CPollSet set = BuildPollSet(hListenSocket, state);
    ReportIfDue(state);

    // The slot reads false during the wait, when this thread touches no node, and true again
    // before any work resumes.
    vfThreadRunning[SLOT_SOCKET_HANDLER] = false;
    int nReady = PollSockets(set.vfds.data(), set.vfds.size(), nWaitMs);
    int nErr = WSAGetLastError();
    vfThreadRunning[SLOT_SOCKET_HANDLER] = true;
    if (fShutdown)
        return false;
    if (nReady < 0) {
        if (nErr != WSAEINTR) {
            LogPrintCategory("net", "poll failed: %d\n", nErr);
            DropInvalidSockets(set);
        }
        // Keeps a poll() that fails at once every time from spinning the thread.
        Sleep(POLL_WAIT_MS);
        return true;
    }
    RandAddSeed();

    if (set.fListen && (set.vfds[0].revents & POLLIN))
        AcceptConnection(hListenSocket);

    // Skips the listener's entry: with one, node 0 is at vfds[1].
    size_t nFirstNode = set.fListen ? 1 : 0;
    for (size_t i = 0; i < set.vNodesWatched.size(); i++) {
        if (CheckForShutdown(SLOT_SOCKET_HANDLER))
            return false;
        CNode* pnode = set.vNodesWatched[i];
        short nRevents = set.vfds[nFirstNode + i].revents;
        if (nRevents & POLLNVAL) {
            OutputDebugStringF("dropping node %s: its socket is no longer valid\n", pnode->addr.ToString().c_str());
            pnode->fCloseRequested = true;
            continue;
        }
        // Hang-ups and errors go through recv as well: it first yields bytes still waiting, then
        // the end or the error that marks the node.
        if (nRevents & (POLLIN | POLLHUP | POLLERR))
            ReceiveFromNode(pnode);
        if (nRevents & POLLOUT)
            SendToNode(pnode);
    }

    // Time-outs apply to every node, watched this pass or not.
    std::vector<CNode*> vNodesCopy;
    {
        std::lock_guard<CCriticalSection> lock(cs_vNodes);
        vNodesCopy = vNodes;
    }
    int64 nNow = GetTime();
    for (CNode* pnode : vNodesCopy)
        if (!pnode->fCloseRequested)
            CheckNodeTimeouts(pnode, nNow);
    return true;
}

void ThreadSocketHandler2(SOCKET hListenSocket, CSocketHandlerState& state)
{
    OutputDebugStringF("ThreadSocketHandler started\n");
    while (SocketHandlerPass(hListenSocket, state, POLL_WAIT_MS))
        Sleep(PASS_PAUSE_MS);
}

void ThreadSocketHandler(SOCKET hListenSocket)
{
    // Lives outside the function handed over, so parked nodes and warning times survive if that
    // function is run again.
    CSocketHandlerState state;
    RunThreadRestarting(SLOT_SOCKET_HANDLER, "ThreadSocketHandler()",
                        [&] { ThreadSocketHandler2(hListenSocket, state); });
}
