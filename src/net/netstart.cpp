/*
 * Brings the peer network up and down, and runs the thread that processes and sends messages.
 * StartNode binds the listening socket, then collects its threads in vNetThreads; StopNode signals
 * shutdown and joins them before it closes the socket and frees the nodes they work on. When
 * StartNode fails late, the threads and the socket it already has stay in these variables, and
 * StopNode releases them too. In between, the message thread goes over a snapshot of the nodes
 * about every 100 ms, handling each one's received data before sending, and then checks whether
 * the chain lags behind the peers.
 */
#include "net/netstart.h"

#include <thread>
#include <vector>

#include "chain/blockindex.h"
#include "chain/chainstate.h"
#include "chain/notify.h"
#include "chain/transaction.h"
#include "compat/platform.h"
#include "compat/sockaccount.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "net/externalip.h"
#include "net/message.h"
#include "net/mrwconnect.h"
#include "net/nostrseed.h"
#include "transport/tunnel.h"
#include "net/node.h"
#include "net/relay.h"
#include "net/sockethandler.h"

namespace {

// How long the stop waits for .mrw dials still setting up their tunnels.
const int DIAL_STOP_WAIT_MS = 30000;
// How long the stop waits for tunnel pumps once their app ends are closed.
const int PUMP_STOP_WAIT_MS = 5000;

// This thread's index in vfThreadRunning, the table StopNode polls.
const int SLOT_MESSAGE_HANDLER = 2;
const int MESSAGE_PASS_MS = 100;
const int STOP_POLL_MS = 10;
const int STOP_WAIT_MS = 60000;
const int64 BEHIND_WARNING_SECONDS = 300;

// Not guarded by a lock, so StartNode and StopNode must not overlap.
std::vector<std::thread> vNetThreads;
SOCKET hListenSocket = INVALID_SOCKET;

// When the present lag began; 0 means the node is not behind. Only WarnIfBehind uses this and the
// next variable, without a lock, so it belongs to one thread.
int64 nBehindSince = 0;
// Not reset on catching up, so warnings from two separate lags also stay five minutes apart.
int64 nLastBehindWarning = 0;

// Returns false so that a caller can report and leave in one statement.
bool Fail(std::string& strError, const std::string& strText)
{
    strError = strText;
    OutputDebugStringF("%s\n", strError.c_str());
    return false;
}

// Each failure closes the socket again, so the caller has nothing to release.
bool OpenListenSocket(std::string& strError)
{
    SOCKET hSocket = MrwSocketTag(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP), 1);
    if (hSocket == INVALID_SOCKET)
        return Fail(strError, strprintf("Error: Couldn't open socket for incoming connections (socket returned "
                                        "error %d)", WSAGetLastError()));
    if (!SetSocketNonBlocking(hSocket, true)) {
        // Read before the close, which may overwrite the last error.
        int nErr = WSAGetLastError();
        MrwCloseSocket(hSocket);
        return Fail(strError, strprintf("Error: Couldn't set properties on socket for incoming connections "
                                        "(ioctlsocket returned error %d)", nErr));
    }
    // A restart must not wait for the last run's closed connections to time
    // out; a port another process listens on is still refused.
    int nOne = 1;
    setsockopt(hSocket, SOL_SOCKET, SO_REUSEADDR, &nOne, sizeof(nOne));

    sockaddr_in sockaddr{};
    sockaddr.sin_family = AF_INET;
    // Address and port are copied without conversion: CAddress holds both in network byte order,
    // as sockaddr_in needs them.
    sockaddr.sin_addr.s_addr = addrLocalHost.ip;
    sockaddr.sin_port = addrLocalHost.port;
    if (bind(hSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), sizeof(sockaddr)) == SOCKET_ERROR) {
        int nErr = WSAGetLastError();
        MrwCloseSocket(hSocket);
        if (nErr == WSAEADDRINUSE)
            return Fail(strError, strprintf("Error: Unable to bind to port %s on this computer. The program is "
                                            "probably already running.", addrLocalHost.ToString().c_str()));
        return Fail(strError, strprintf("Error: Unable to bind to port %s on this computer (bind returned error %d)",
                                        addrLocalHost.ToString().c_str(), nErr));
    }
    // With port 0 the system picked one: report and announce the real one.
    socklen_t nLen = sizeof(sockaddr);
    // Works only after bind. If the call fails, the requested port stays.
    if (getsockname(hSocket, reinterpret_cast<struct sockaddr*>(&sockaddr), &nLen) == 0)
        addrLocalHost.port = sockaddr.sin_port;
    OutputDebugStringF("bound to addrLocalHost = %s\n\n", addrLocalHost.ToString().c_str());
    if (listen(hSocket, SOMAXCONN) == SOCKET_ERROR) {
        int nErr = WSAGetLastError();
        MrwCloseSocket(hSocket);
        return Fail(strError, strprintf("Error: Listening for incoming connections failed (listen returned error %d)",
                                        nErr));
    }
    // Published only once listening works, so after any failure above StopNode finds
    // INVALID_SOCKET and closes nothing.
    hListenSocket = hSocket;
    return true;
}

// std::thread throws when the system cannot give a thread; here that becomes false, for a thread
// the node cannot do without.
bool StartThread(void (*pfn)())
{
    try {
        vNetThreads.emplace_back(pfn);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// Caller holds a reference to the node.
void ServiceNode(CNode* pnode)
{
    {
        // Only tried: when another thread is using this buffer, the node is passed over until the
        // next pass and the other peers need not wait. The inner block frees the lock before
        // cs_main is requested.
        std::unique_lock<CCriticalSection> lock(pnode->cs_vRecvBuf, std::try_to_lock);
        if (lock)
            ProcessMessages(pnode);
    }
    {
        // cs_main first: messages are sent under it (compat/lockorder.h).
        std::lock_guard<CCriticalSection> lockMain(cs_main);
        // cs_main is waited for, but this lock is again only tried, so a busy send buffer never
        // keeps cs_main held.
        std::unique_lock<CCriticalSection> lock(pnode->cs_vSendBuf, std::try_to_lock);
        if (lock)
            SendMessages(pnode);
    }
}

// A thread the node can run without: a failed start is logged and the
// node goes on.
void StartOptionalThread(const char* pszName, std::function<void()> fnBody)
{
    try {
        vNetThreads.emplace_back(std::move(fnBody));
    } catch (const std::system_error&) {
        OutputDebugStringF("Error: _beginthread(%s) failed\n", pszName);
    }
}

} // namespace

// The order counts: the socket library comes before any socket call, and the bind before the
// threads, because it may still change the port in addrLocalHost.
bool StartNode(std::string& strError)
{
    strError.clear();
    nNodeStartTime = GetTime();
    RaiseOpenFileLimit();

    int nRet = SocketStartup();
    if (nRet != 0)
        return Fail(strError, strprintf("Error: TCP/IP socket library failed to start (WSAStartup returned error %d)",
                                        nRet));
    char pszHostName[255];
    if (gethostname(pszHostName, sizeof(pszHostName)) == SOCKET_ERROR)
        return Fail(strError, strprintf("Error: Unable to get IP address of this computer (gethostname returned "
                                        "error %d)", WSAGetLastError()));
    // Direct connections are for this computer only: its tunnel ends and
    // local tools. Other hosts reach the node through tunnels.
    addrLocalHost = CAddress(htonl(INADDR_LOOPBACK), nListenPort, nLocalServices);
    addrLocalHost.nTime = static_cast<unsigned int>(GetAdjustedTime());
    OutputDebugStringF("addrLocalHost = %s\n", addrLocalHost.ToString().c_str());

    if (!OpenListenSocket(strError))
        return false;
    // Done after the bind, so the socket stays on the loopback address while the node gives
    // addrIncoming as its own.
    if (addrIncoming.ip != 0)
        addrLocalHost.ip = addrIncoming.ip;

    // The probe tells four outside services that this address runs a node:
    // only when the user asked for it.
    if (fExternalIpProbe) {
        // A failed start is ignored, since the node runs without the probe.
        try {
            vNetThreads.emplace_back([] { ThreadGetMyExternalIP(addrLocalHost); });
        } catch (const std::system_error&) {
        }
    }


    StartOptionalThread("ThreadReconnectCachedMrwPeers", ThreadReconnectCachedMrwPeers);
    StartOptionalThread("ThreadNostrSeed", ThreadNostrSeed);
    if (vMrwMeetingRelays.empty())
        OutputDebugStringF("No rendezvous relay is configured (/rvrelay=HOST:PORT): this node can dial out, but "
                           "nobody can reach it\n");
    else
        StartOptionalThread("ThreadMrwAccept", ThreadMrwAccept);
    if (!strMrwConnect.empty()) {
        // A lambda does not capture a global, so the thread would read the setting whenever it got
        // there. The local copy fixes the address now.
        const std::string strAddr = strMrwConnect;
        StartOptionalThread("ThreadMrwConnect", [strAddr] { ThreadMrwConnect(strAddr); });
    }

    SOCKET hListen = hListenSocket;
    // Unlike the optional threads above, the socket and message threads are required, so a failure
    // here ends the start.
    try {
        vNetThreads.emplace_back([hListen] { ThreadSocketHandler(hListen); });
    } catch (const std::system_error&) {
        return Fail(strError, "Error: _beginthread(ThreadSocketHandler) failed");
    }
    if (!StartThread(ThreadMessageHandler))
        return Fail(strError, "Error: _beginthread(ThreadMessageHandler) failed");
    return true;
}

// Whatever uses the nodes has to end before they are freed, since deleting them does not look at
// reference counts.
bool StopNode()
{
    OutputDebugStringF("StopNode()\n");
    ShutdownSignal().Stop();
    ++nTransactionsUpdated;
    // join has no time limit: each thread body must notice the shutdown and return, or the stop
    // hangs here.
    for (std::thread& thread : vNetThreads)
        if (thread.joinable())
            thread.join();
    vNetThreads.clear();
    // The miners notice the flag too; a slot still marked after a minute
    // belongs to a thread that ended without clearing it.
    for (int nWaited = 0; nWaited < STOP_WAIT_MS; nWaited += STOP_POLL_MS) {
        // Every poll reads all slots afresh, for at most 60000 / 10 = 6000 polls.
        bool fRunning = false;
        for (int i = 0; i < THREAD_SLOTS; i++)
            fRunning = fRunning || vfThreadRunning[i];
        if (!fRunning)
            break;
        Sleep(STOP_POLL_MS);
    }
    for (int i = 0; i < THREAD_SLOTS; i++)
        if (vfThreadRunning[i])
            OutputDebugStringF("StopNode: thread slot %d still marked running\n", i);
    Sleep(50);
    // Closed after the joins because the socket thread was given this handle. The reset keeps a
    // second StopNode from closing it twice.
    if (hListenSocket != INVALID_SOCKET) {
        MrwCloseSocket(hListenSocket);
        hListenSocket = INVALID_SOCKET;
    }
    // Comes before the nodes are deleted, because a dial that finished later could append a node
    // to the emptied list.
    if (!WaitForDiscoveryDials(DIAL_STOP_WAIT_MS))
        OutputDebugStringF("StopNode: a .mrw dial is still running\n");
    // Deleting a node closes its socket, which is what lets the pumps awaited below finish.
    DeleteAllNodes();
    // Closed app ends end their tunnels' pumps within moments.
    for (int nWaited = 0; TunnelPumpsRunning() > 0 && nWaited < PUMP_STOP_WAIT_MS; nWaited += STOP_POLL_MS)
        Sleep(STOP_POLL_MS);
    return true;
}

void InstallNetHandlers()
{
    CChainNotifications& notify = ChainNotifications();
    notify.RelayBlockInventory = [](const uint256& hash) { RelayInventory(CInv(INV_BLOCK, hash)); };
    notify.RelayTransaction = [](const CTransaction& tx) { RelayMessage(CInv(INV_TX, tx.GetHash()), tx); };
    // Uses pfrom without taking a reference, so the caller must keep the node alive during the
    // call.
    notify.PushGetBlocks = [](CNode* pfrom, const CBlockIndex* pindexBegin, const uint256& hashEnd) {
        pfrom->PushGetBlocks(pindexBegin, hashEnd);
    };
}

// One block behind counts as level. With a median of 100, height 99 clears the timer, while height
// 98 starts it.
void WarnIfBehind(int64 nNow)
{
    int nMedian = GetPeerMedianHeight();
    int nHeight = nBestHeightAtomic.load();
    // A negative height means unknown. The timer is left running, so losing the peers for a moment
    // does not restart the five minutes.
    if (nMedian < 0 || nHeight < 0)
        return;
    if (nHeight >= nMedian - 1) {
        nBehindSince = 0;
        return;
    }
    if (nBehindSince == 0)
        nBehindSince = nNow;
    // A lag that began at 1000 is first reported at 1300 and, if it lasts, again at 1600.
    if (nNow - nBehindSince >= BEHIND_WARNING_SECONDS && nNow - nLastBehindWarning >= BEHIND_WARNING_SECONDS) {
        OutputDebugStringF("WARNING: %d blocks behind the network (height %d, peers report %d) for %d minutes\n",
                           nMedian - nHeight, nHeight, nMedian, static_cast<int>((nNow - nBehindSince) / 60));
        nLastBehindWarning = nNow;
    }
}

void ThreadMessageHandler2()
{
    OutputDebugStringF("ThreadMessageHandler started\n");
    SetThreadPriorityBelowNormal();
    while (true) {
        {
            // Its references keep the nodes alive without holding cs_vNodes during the work. The
            // block ends before the pause, so no node is held while the thread sleeps.
            CNodesSnapshot snapshot;
            for (CNode* pnode : snapshot.vNodesHeld) {
                ServiceNode(pnode);
                // Asked after every node, so a long list does not delay the stop. Returning also
                // releases the snapshot.
                if (CheckForShutdown(SLOT_MESSAGE_HANDLER))
                    return;
            }
        }
        WarnIfBehind(GetTime());
        // The slot counts as idle during the pause. It is marked again before the check, which
        // clears it if the thread is to end.
        vfThreadRunning[SLOT_MESSAGE_HANDLER] = false;
        Sleep(MESSAGE_PASS_MS);
        vfThreadRunning[SLOT_MESSAGE_HANDLER] = true;
        if (CheckForShutdown(SLOT_MESSAGE_HANDLER))
            return;
    }
}

// An exception that ends a pass is logged and the loop starts again after a pause.
void ThreadMessageHandler()
{
    RunThreadRestarting(SLOT_MESSAGE_HANDLER, "ThreadMessageHandler()", ThreadMessageHandler2);
}
