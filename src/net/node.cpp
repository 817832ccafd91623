/*
 * Holds the list of live connections, frames their outgoing messages and supplies the loop that
 * restarts failed threads. A message is built in place: BeginMessage locks the send buffer and
 * writes a header with size 0, the payload follows, and EndMessage fills in the size or
 * AbortMessage cuts the bytes off. The lock stays in lockMessage from begin to end, so messages of
 * different threads never mix. AddNode puts a node on the list with one reference, and
 * CNodesSnapshot adds its own so that threads can work without the list lock.
 */
#include "net/node.h"

#include <algorithm>

#include "chain/blockindex.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "compat/platform.h"
#include "compat/sockaccount.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timedata.h"

std::vector<CNode*> vNodes;
CCriticalSection cs_vNodes(ELock::cs_vNodes);
uint64 nLocalServices = SERVICE_FULL_NODE;
CAddress addrLocalHost;
CMutex cs_addrLocalHost(ELock::cs_addrLocalHost);
std::atomic<int64> nNodeStartTime{0};
std::atomic<int> nPeersWatched{0};

namespace {

// A peer's broken messages print their exception this often per minute.
const int MAX_EXCEPTIONS_PER_WINDOW = 5;
const int64 EXCEPTION_WINDOW_SECONDS = 60;
const int THREAD_RESTART_PAUSE_MS = 5000;

int OwnBestHeight()
{
    return nBestHeightAtomic.load();
}

} // namespace

// The version message is queued before the node is on the list, so no other thread can put a
// message ahead of it.
CNode::CNode(SOCKET hSockIn, const CAddress& addrIn, bool fIncomingIn)
    : hSock(hSockIn), vSendBuf(SERIAL_NET, PROTOCOL_VERSION), vRecvBuf(SERIAL_NET, PROTOCOL_VERSION), addr(addrIn),
      fIncoming(fIncomingIn)
{
    nConnectTime = GetTime();
    nSendIdleSince = nConnectTime;
    int64 nTime = fIncoming ? GetAdjustedTime() : GetTime();
    PushMessage("version", PROTOCOL_VERSION, nLocalServices, nTime, addr, OwnBestHeight());
}

CNode::~CNode()
{
    if (hSock != INVALID_SOCKET)
        MrwCloseSocket(hSock);
}

// A hold counts as one more reference until its time is up, and a negative count is taken as 0: -1
// gives 0, or 1 during a hold.
int CNode::GetRefCount() const
{
    return std::max(nRefs.load(), 0) + (GetTime() < nHoldUntil ? 1 : 0);
}

void CNode::Disconnect()
{
    LogPrintCategory("net", "disconnecting node %s\n", addr.ToString().c_str());
    if (hSock != INVALID_SOCKET)
        MrwCloseSocket(hSock);
    // Marks the socket as closed so the destructor does not close it again. The node itself stays
    // on the list.
    hSock = INVALID_SOCKET;
}

void CNode::BeginMessage(const char* pszCommand)
{
    std::unique_lock<CCriticalSection> lockNew(cs_vSendBuf);
    // A message still open here was left by this same thread, since another would be waiting for
    // the lock. AbortMessage drops its bytes and its lock, while lockNew keeps the buffer held.
    if (nMsgStartPos != NO_MESSAGE)
        AbortMessage();
    lockMessage = std::move(lockNew);
    // An offset, not a pointer, because the buffer may move as it grows.
    nMsgStartPos = static_cast<unsigned int>(vSendBuf.size());
    vSendBuf << CMessageHeader(pszCommand, 0);
}

void CNode::EndMessage()
{
    if (nMsgStartPos == NO_MESSAGE)
        return;
    // Counts the payload only: 50 bytes written after the header give 50, wherever the message
    // starts.
    unsigned int nSize = static_cast<unsigned int>(vSendBuf.size() - nMsgStartPos - CMessageHeader::HEADER_SIZE);
    char* pchSize = vSendBuf.data() + nMsgStartPos + CMessageHeader::SIZE_OFFSET;
    // Lowest byte first on any machine: 300 is stored as 44, 1, 0, 0.
    for (int i = 0; i < 4; i++)
        pchSize[i] = static_cast<char>((nSize >> (8 * i)) & 0xff);
    LogPrintCategory("net", "sending: %-12s (%u bytes)\n",
                     CMessageHeader(vSendBuf.data() + nMsgStartPos + 4, 0).GetCommand().c_str(), nSize);
    // Cleared under the lock, because the next BeginMessage tests it.
    nMsgStartPos = NO_MESSAGE;
    // Moved out while held: the next thread's BeginMessage writes
    // lockMessage as soon as the lock is free.
    std::unique_lock<CCriticalSection> lockEnded(std::move(lockMessage));
}

void CNode::AbortMessage()
{
    if (nMsgStartPos == NO_MESSAGE)
        return;
    // Read before the resize removes the header it comes from.
    std::string strCommand = CMessageHeader(vSendBuf.data() + nMsgStartPos + 4, 0).GetCommand();
    vSendBuf.resize(nMsgStartPos);
    nMsgStartPos = NO_MESSAGE;
    {
        // The inner block frees the lock before the log line is written.
        std::unique_lock<CCriticalSection> lockEnded(std::move(lockMessage));
    }
    LogPrintCategory("net", "sending: %-12s (aborted)\n", strCommand.c_str());
}

// The window opens with the first exception after the last one ran out. If that is at 1000, five
// are printed and the rest are silent until 1060.
bool CNode::AllowExceptionLog(int64 nNow)
{
    if (nNow - nExceptionWindowStart >= EXCEPTION_WINDOW_SECONDS) {
        nExceptionWindowStart = nNow;
        nExceptionsInWindow = 0;
    }
    return ++nExceptionsInWindow <= MAX_EXCEPTIONS_PER_WINDOW;
}

CAddress GetLocalHostAddress()
{
    std::lock_guard<CMutex> lock(cs_addrLocalHost);
    return addrLocalHost;
}

// Adds no reference, so the caller needs another assurance that the node stays alive.
CNode* FindNode(unsigned int ip)
{
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    for (CNode* pnode : vNodes)
        if (pnode->addr.ip == ip)
            return pnode;
    return nullptr;
}

CNode* AddNode(std::unique_ptr<CNode> pnode, bool fManagedIn)
{
    // The reference and flags are set before the node is listed, since other threads can see it
    // from then on.
    pnode->AddRef();
    pnode->fManaged = fManagedIn;
    pnode->fListRef = !fManagedIn;
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    vNodes.push_back(pnode.release());
    return vNodes.back();
}

CNodesSnapshot::CNodesSnapshot()
{
    // Copying and counting under one lock means no node can leave the list in between.
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    vNodesHeld = vNodes;
    for (CNode* pnode : vNodesHeld)
        pnode->AddRef();
}

CNodesSnapshot::~CNodesSnapshot()
{
    for (CNode* pnode : vNodesHeld)
        pnode->Release();
}

int GetConnectionCount()
{
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    return static_cast<int>(vNodes.size());
}

bool CheckForShutdown(int n)
{
    if (!fShutdown)
        return false;
    // An index outside the table only asks about shutdown.
    if (n >= 0 && n < THREAD_SLOTS)
        vfThreadRunning[n] = false;
    return true;
}

int GetPeerMedianHeight()
{
    std::vector<int> vHeights;
    {
        std::lock_guard<CCriticalSection> lock(cs_vNodes);
        for (const CNode* pnode : vNodes)
            if (pnode->nPeerHeight >= 0)
                vHeights.push_back(pnode->nPeerHeight);
    }
    if (vHeights.empty())
        return -1;
    std::sort(vHeights.begin(), vHeights.end());
    // An even count gives the upper middle: 10, 20, 30, 40 yields 30.
    return vHeights[vHeights.size() / 2];
}

// A normal return restarts the body too; only shutdown ends the loop.
void RunThreadRestarting(int nSlot, const char* pszLabel, const std::function<void()>& fnBody)
{
    while (!fShutdown) {
        vfThreadRunning[nSlot] = true;
        try {
            fnBody();
        } catch (const std::exception& e) {
            PrintException(&e, pszLabel);
        } catch (...) {
            PrintException(nullptr, pszLabel);
        }
        vfThreadRunning[nSlot] = false;
        // Sleeps in 10 ms steps, so a shutdown cuts the five seconds short.
        for (int i = 0; i < THREAD_RESTART_PAUSE_MS / 10 && !fShutdown; i++)
            Sleep(10);
    }
    vfThreadRunning[nSlot] = false;
}

void DeleteAllNodes()
{
    std::vector<CNode*> vNodesLeft;
    {
        std::lock_guard<CCriticalSection> lock(cs_vNodes);
        // Taking the list out first lets the sockets be closed without holding the lock.
        vNodesLeft.swap(vNodes);
    }
    for (CNode* pnode : vNodesLeft)
        DeleteNode(pnode);
}

// Takes ownership; the node must already be off the list.
void DeleteNode(CNode* pnode)
{
    std::unique_ptr<CNode> owner(pnode);
}
