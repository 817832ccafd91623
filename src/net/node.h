// CNode: one live peer connection with its send and receive buffers, and
// the list of them (vNodes) the socket and message threads share.
//
// A connection's socket is either a directly accepted TCP socket or the app
// end of a tunnel; both are non-blocking and treated alike. Every node in
// vNodes carries one creation reference, held by its connection manager
// (fManaged) or, for the others, by the list itself; the socket thread drops
// it when it takes the node out of the list. A node is destroyed once no
// reference is left, its 300-second hold has run out and none of its four
// locks is in use.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "compat/socket.h"
#include "compat/sync.h"
#include "core/netaddress.h"
#include "core/streams.h"
#include "core/types.h"
#include "core/uint256.h"
#include "market/ratelimit.h"
#include "net/protocol.h"

class CBlockIndex;

// A reply the order protocol waits for; the node never registers one, so
// replies are consumed without effect.
class CRequestTracker
{
public:
    std::function<void(CDataStream&)> fn;
};

// Bounds on what one peer can make a node remember.
// Items a peer is remembered to have: enough for a few full "inv" rounds.
static const size_t MAX_KNOWN_INV = 20000;
// Requests waiting to be sent to one peer.
static const size_t MAX_GETDATA_DUE = 20000;
// How long an unanswered transaction request is remembered (CNode::mapTxAsked).
static const int64 TX_ASKED_SECONDS = 900;
// Items a peer asked for that wait until its send buffer drains.
static const size_t MAX_GETDATA_PENDING = 50000;
// Unsent bytes above which a peer is served nothing more until it reads.
static const size_t SEND_BUFFER_SOFT_LIMIT = 4 * 1024 * 1024;
// Bytes a node may hold unread beyond the message it is waiting for.
static const size_t RECV_BUFFER_SLACK = 64 * 1024;

class CNode
{
public:
    static constexpr unsigned int NO_MESSAGE = 0xFFFFFFFF;

    // Who owns each field. The threads are the socket thread
    // (sockethandler.cpp), the message-handler thread (message.cpp and the
    // handlers it calls) and the others that look at a node they hold a
    // reference to: dialling and seeding threads, the diagnostics report,
    // the window. "Fixed" fields are set before the node enters vNodes (its
    // publication, under cs_vNodes) and never change, so any thread reads
    // them; "atomic" ones any thread reads and writes.

    uint64 nServices = 0;            // message-handler thread
    SOCKET hSock = INVALID_SOCKET;   // socket thread (Disconnect closes it there)
    CDataStream vSendBuf;            // cs_vSendBuf
    CDataStream vRecvBuf;            // cs_vRecvBuf
    CCriticalSection cs_vSendBuf{ELock::cs_vSendBuf};
    CCriticalSection cs_vRecvBuf{ELock::cs_vRecvBuf};
    unsigned int nMsgStartPos = NO_MESSAGE; // cs_vSendBuf
    CAddress addr;                   // fixed
    std::atomic<int> nVersion{0};    // atomic: written by the handler, read by the seeding thread
    bool fClient = false;            // message-handler thread
    bool fIncoming = false;          // fixed
    std::atomic<bool> fManaged{false};
    std::atomic<bool> fCloseRequested{false};
    std::atomic<int> nRefs{0};
    std::atomic<int64> nHoldUntil{0};
    int64 nStuckSince = 0;           // socket thread
    std::map<uint256, CRequestTracker> mapPendingReplies; // cs_mapPendingReplies
    CCriticalSection cs_mapPendingReplies{ELock::cs_mapPendingReplies};
    std::set<CInv> setKnownInv;      // cs_inv
    std::set<CInv> setBatchInv;      // cs_inv
    std::vector<CInv> vInvQueue;     // cs_inv
    CCriticalSection cs_inv{ELock::cs_inv};
    std::multimap<int64, CInv> mapGetDataDue;    // message-handler thread
    int64 nLastPexRecv = 0;                      // message-handler thread
    // The last "getblocks" sent (PushGetBlocks): message-handler thread,
    // under cs_main.
    const CBlockIndex* pindexLastLocatorFrom = nullptr;
    uint256 hashLastLocatorUntil;
    bool fLocatorSent = false;
    int64 nConnectTime = 0;          // fixed
    std::atomic<int64> nLastSendTime{0};
    std::atomic<int64> nLastRecvTime{0};
    std::atomic<int64> nSendIdleSince{0};
    // A message arriving too slowly (message.cpp): message-handler thread.
    int64 nIncompleteSince = 0;
    unsigned int nIncompleteSize = 0;
    std::string strIncompleteCommand;
    std::string strPeerAddress;      // fixed
    std::string strMeetingRelay;     // fixed
    // The channel key (hex) a dialled tunnel was opened to. The peer is
    // remembered only once its "version" came through: a relay can send the
    // pairing byte for anyone, but cannot speak on the peer's channel. Fixed.
    std::string strPeerEnc;
    std::atomic<int> nPeerHeight{-1};

    // vNodes holds this node's creation reference (not a manager); dropped
    // when the node leaves the list. Set under cs_vNodes as the node enters
    // the list; socket thread only after that.
    bool fListRef = false;

    // Order of setKnownInv insertions, so the oldest leave first (cs_inv).
    std::deque<CInv> dqKnownInvOrder;
    // Items this peer asked for, served as its send buffer drains
    // (message-handler thread only).
    std::deque<CInv> dqGetDataPending;
    // The last block of a capped "getblocks" answer: when the peer fetches
    // it, it is told of the tip and asks for the rest (message-handler
    // thread only).
    uint256 hashContinue;
    // Misbehaviour points charged to this connection (net/misbehaviour.h);
    // message-handler thread, under cs_main.
    int nMisbehaviour = 0;
    // Transactions this node asked the peer for in the last
    // TX_ASKED_SECONDS that have not come from it yet (the newest
    // MAX_GETDATA_DUE): one that comes after another peer's copy is an
    // honest race, not a resend. Requests the peer never answers are
    // forgotten with time, so a long connection does not fill the record.
    // Message-handler thread, under cs_main.
    std::map<uint256, int64> mapTxAsked;
    std::deque<std::pair<int64, uint256>> dqTxAskedOrder;
    // Reviews this peer may still send this minute (message-handler thread).
    CReviewRateLimit reviewRateLimit;
    // Failed messages whose exception was already printed in this window
    // (message-handler thread).
    int64 nExceptionWindowStart = 0;
    int nExceptionsInWindow = 0;

    // Queues the "version" message: its time from the adjusted clock for a
    // peer that called us, from the local clock for one we called.
    CNode(SOCKET hSockIn, const CAddress& addrIn, bool fIncomingIn);
    // Closes the socket (counted) when still open.
    ~CNode();
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    int GetRefCount() const;
    void AddRef() { ++nRefs; }
    void Release() { --nRefs; }
    bool ReadyForRemoval() const { return fCloseRequested || GetRefCount() <= 0; }

    // Logs, closes the socket through the counted close and forgets it.
    // Called by the socket thread only.
    void Disconnect();

    // Bytes of vSendBuf not yet sent (caller holds cs_vSendBuf).
    size_t UnsentBytes() const { return vSendBuf.size(); }

    // Message building: BeginMessage takes cs_vSendBuf and keeps it until
    // EndMessage or AbortMessage, so a message is appended as one unit.
    void BeginMessage(const char* pszCommand);
    void EndMessage();
    void AbortMessage();

    template <typename... Args>
    void PushMessage(const char* pszCommand, const Args&... args)
    {
        BeginMessage(pszCommand);
        try {
            if constexpr (sizeof...(args) > 0)
                (vSendBuf << ... << args);
        } catch (...) {
            AbortMessage();
            throw;
        }
        EndMessage();
    }

    // Inventory (relay.cpp).
    // Whether the item was new to setKnownInv.
    bool AddInventoryKnown(const CInv& inv);
    // Records that the transaction was asked for at nNow.
    void NoteTxAsked(const uint256& hash, int64 nNow);
    // Whether the transaction was asked for and not yet received; forgets it.
    bool TakeTxAsked(const uint256& hash);
    void PushInventory(const CInv& inv);
    void AskFor(const CInv& inv);
    void PushGetBlocks(const CBlockIndex* pindexBegin, const uint256& hashEnd);

    // Whether the failure of a message may print its exception: a handful
    // per minute, so a peer sending broken messages cannot fill the log.
    bool AllowExceptionLog(int64 nNow);

private:
    // cs_vSendBuf while a message is being built (BeginMessage to
    // EndMessage), on the thread building it.
    std::unique_lock<CCriticalSection> lockMessage;
};

extern std::vector<CNode*> vNodes;
extern CCriticalSection cs_vNodes;
extern uint64 nLocalServices;
// This node's own address: set at start-up before the network threads run.
// The external-address probe (externalip.h) may change it later from its
// own thread, under cs_addrLocalHost; other threads read it through
// GetLocalHostAddress.
extern CAddress addrLocalHost;
extern CMutex cs_addrLocalHost;
CAddress GetLocalHostAddress();
extern std::atomic<int64> nNodeStartTime;
extern std::atomic<int> nPeersWatched;

// Under cs_vNodes: the first node with this address (network order), else
// null.
CNode* FindNode(unsigned int ip);

// Appends a new connection to vNodes with its creation reference, held by
// its connection manager when fManagedIn, otherwise by the list. Returns the
// node (owned by the network from now on).
CNode* AddNode(std::unique_ptr<CNode> pnode, bool fManagedIn = false);

// The nodes of vNodes with a reference each, taken under cs_vNodes so
// that none is destroyed while a pass uses it; released with the object.
class CNodesSnapshot
{
public:
    CNodesSnapshot();
    ~CNodesSnapshot();
    CNodesSnapshot(const CNodesSnapshot&) = delete;
    CNodesSnapshot& operator=(const CNodesSnapshot&) = delete;

    std::vector<CNode*> vNodesHeld;
};

// Live connections (for the miner's wait and the window).
int GetConnectionCount();

// When fShutdown is set: clears thread slot n (unless n is -1) and returns
// true, so the calling thread unwinds and ends.
bool CheckForShutdown(int n);

// Runs fnBody in thread slot nSlot until shutdown: an exception is printed
// with pszLabel and the body starts again after 5 seconds.
void RunThreadRestarting(int nSlot, const char* pszLabel, const std::function<void()>& fnBody);

// Takes every node out of vNodes and destroys it (after the network
// threads have stopped).
void DeleteAllNodes();

// The upper median of the heights peers reported; -1 when none did.
int GetPeerMedianHeight();

// Destroys a node taken out of vNodes (socket thread, or after every
// network thread stopped).
void DeleteNode(CNode* pnode);
