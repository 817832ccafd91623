/*
 * Builds the plain-text health report by joining sections, each made by its own helper from
 * counters kept elsewhere. GetDiagnosticsText takes one snapshot of the nodes and one clock
 * reading, then appends the summary lines, the socket and churn sections and a line per peer.
 * Socket and churn figures are copied first and formatted from the copy. The number of miner
 * threads comes through a callback that SetMinerThreadsReporter installs.
 */
#include "net/diagnostics.h"

#include <mutex>
#include <vector>

#include "chain/chainstate.h"
#include "chain/pow.h"
#include "compat/sockaccount.h"
#include "compat/sync.h"
#include "core/format.h"
#include "core/timedata.h"
#include "net/churn.h"
#include "net/node.h"
#include "net/sockethandler.h"

namespace {

CMutex cs_minerReporter(ELock::cs_minerReporter);
std::function<int()> fnMinerThreads;  // guarded by cs_minerReporter

// Must match the %-28s of the peer line: printf's width pads short text but does not cut long
// text.
const size_t COLUMN_TEXT = 28;
const int FAST_DATASET_MB = 2080;
const int LIGHT_CACHE_MB = 256;

// The callback runs with cs_minerReporter held, so replacing it waits for a call in progress. The
// callback must therefore not call SetMinerThreadsReporter itself.
int MinerThreads()
{
    std::lock_guard<CMutex> lock(cs_minerReporter);
    return fnMinerThreads ? fnMinerThreads() : 0;
}

// A time of zero means it has not happened; without this test the age would be counted from the
// epoch.
std::string AgeSince(int64 nThen, int64 nNow)
{
    return nThen == 0 ? "never" : FormatAge(nNow - nThen);
}

// A negative median means no height is known from peers. With height 100 and median 103 the line
// says "behind by 3"; an equal or lower median gives "level or ahead".
std::string HeightLine(int nHeight, int nPeerMedian)
{
    if (nPeerMedian < 0)
        return strprintf("  height            %d  (no peer has said where it is)\n", nHeight);
    const std::string strWhere =
        nHeight < nPeerMedian ? strprintf("behind by %d", nPeerMedian - nHeight) : std::string("level or ahead");
    return strprintf("  height            %d  (peers report %d, %s)\n", nHeight, nPeerMedian, strWhere.c_str());
}

std::string BlocksLine()
{
    // The two counters are read one after the other, not as a pair, so the share can be slightly
    // off while blocks arrive.
    const long long nReceived = nBlocksReceived.load();
    const long long nOrphan = nBlocksWithoutParent.load();
    // Returning here also keeps the percentage below from dividing by zero. With 200 received and
    // 3 orphans it prints 1.5%.
    if (nReceived == 0)
        return "  blocks received   0\n";
    return strprintf("  blocks received   %lld  (%lld arrived without a parent, %.1f%%)\n", nReceived, nOrphan,
                     100.0 * static_cast<double>(nOrphan) / static_cast<double>(nReceived));
}

std::string PowLine()
{
    const bool fFast = RandomXFastReady();
    const int nThreads = MinerThreads();
    // The memory figure is the dataset or cache, counted once because threads share it, plus 2 MB
    // per thread: three threads in light mode give 256 + 6 = 262 MB.
    const std::string strMining =
        nThreads == 0 ? std::string(", not mining")
                      : strprintf(", mining on %d thread(s), about %d MB", nThreads,
                                  (fFast ? FAST_DATASET_MB : LIGHT_CACHE_MB) + 2 * nThreads);
    return strprintf("  proof of work     %s mode%s\n", fFast ? "fast (2 GB dataset)" : "light (256 MB cache)",
                     strMining.c_str());
}

// Live sockets of a site that have no peer address any more.
std::vector<long long> LiveUnconnected(const CSockAccountingSnapshot& snap)
{
    std::vector<long long> vCount(SOCK_SITE_COUNT, 0);
    for (const auto& entry : snap.mapLive) {
        struct sockaddr_storage addr;
        socklen_t nLen = sizeof(addr);
        // getpeername fails on a socket with no peer, which includes a listening one, and on a
        // handle closed since the snapshot was taken. The map's value is the site number and
        // indexes vCount directly.
        if (getpeername(entry.first, reinterpret_cast<struct sockaddr*>(&addr), &nLen) != 0)
            vCount[entry.second]++;
    }
    return vCount;
}

std::string SocketSection()
{
    const CSockAccountingSnapshot snap = MrwSockAccounting();
    const std::vector<long long> vUnconnected = LiveUnconnected(snap);
    std::string str = "\n  sockets by where they were created\n"
                      "  site                       opened   closed     live  close failed  live unconn\n";
    long long nOpened = 0, nClosed = 0, nFailed = 0, nUnconnected = 0;
    for (int i = 0; i < SOCK_SITE_COUNT; i++) {
        const CSockSiteCounts& site = snap.vSites[i];
        nOpened += site.nOpened;
        nClosed += site.nClosed;
        nFailed += site.nCloseFailed;
        nUnconnected += vUnconnected[i];
        // A site that opened nothing gets no row, but its figures are already in the totals above.
        if (site.nOpened != 0)
            str += strprintf("  %-24s %8lld %8lld %8lld %13lld %12lld\n", pszSockSite[i],
                             static_cast<long long>(site.nOpened), static_cast<long long>(site.nClosed),
                             static_cast<long long>(site.nOpened - site.nClosed),
                             static_cast<long long>(site.nCloseFailed), vUnconnected[i]);
    }
    // These closes belong to no site, so they have a row of their own and are not part of TOTAL.
    str += strprintf("  %-24s %8s %8lld %8s %13s %12s\n", "closed but never tagged", "-",
                     static_cast<long long>(snap.nCloseUntagged), "-", "-", "-");
    str += strprintf("  %-24s %8lld %8lld %8lld %13lld %12lld\n", "TOTAL", nOpened, nClosed, nOpened - nClosed, nFailed,
                     nUnconnected);
    if (nFailed > 0) {
        str += "  close failures by code\n";
        for (int i = 0; i < SOCK_SITE_COUNT; i++) {
            const CSockSiteCounts& site = snap.vSites[i];
            if (site.nCloseFailed == 0)
                continue;
            // Joins the codes as "code xcount" with commas between: code 9 seen twice reads "9
            // x2".
            std::string strCodes;
            for (const auto& code : site.mapCloseErrors)
                strCodes += strprintf("%s%d x%lld", strCodes.empty() ? "" : ", ", code.first,
                                      static_cast<long long>(code.second));
            str += strprintf("  %-24s %s\n", pszSockSite[i], strCodes.c_str());
        }
    }
    for (int i = 0; i < SOCK_SITE_COUNT; i++)
        if (snap.vSites[i].nReused != 0)
            str += strprintf("  handle reused while %s still claimed it: %lld\n", pszSockSite[i],
                             static_cast<long long>(snap.vSites[i].nReused));
    return str;
}

std::string ChurnSection()
{
    const CMrwChurn churn = MrwChurnSnapshot();
    std::string str = "\n  .mrw churn\n";
    str += strprintf("  resolves          %lld attempts, %lld ok, %lld no descriptor\n", churn.nResolveAttempts,
                     churn.nResolveOk, churn.nResolveMiss);
    str += strprintf("  outbound dials    %lld attempts, %lld ok, %lld failed\n", churn.nDialAttempts, churn.nDialOk,
                     churn.nDialFailed);
    str += strprintf("  rendezvous local  register ok/fail %lld/%lld, pair ok/drop %lld/%lld\n", churn.nRegisterOk,
                     churn.nRegisterFailed, churn.nPairOk, churn.nPairDropped);
    str += strprintf("  handshake grace   silent %lld, no recv %lld, no send %lld\n", churn.nHandshakeSilent,
                     churn.nHandshakeNoRecv, churn.nHandshakeNoSend);
    if (!churn.strMrwLastDialFail.empty())
        str += strprintf("  last dial failure %s\n", churn.strMrwLastDialFail.c_str());
    if (!churn.strMrwLastHandshakeTimeout.empty())
        str += strprintf("  last handshake    %s\n", churn.strMrwLastHandshakeTimeout.c_str());
    return str;
}

std::string PeerLine(CNode* pnode, int64 nNow)
{
    long long nUnsent = 0;
    {
        // Only tries the lock, so a peer whose send buffer is in use cannot stall the report. Such
        // a peer shows 0 unsent, which therefore means either empty or busy.
        std::unique_lock<CCriticalSection> lock(pnode->cs_vSendBuf, std::try_to_lock);
        if (lock)
            nUnsent = static_cast<long long>(pnode->vSendBuf.size());
    }
    return strprintf("  %-28s %-4s %6d  %10s  %10s  %7lld  %s\n", pnode->addr.ToString().substr(0, COLUMN_TEXT).c_str(),
                     pnode->fIncoming ? "in" : "out", pnode->nPeerHeight.load(),
                     AgeSince(pnode->nLastRecvTime, nNow).c_str(), AgeSince(pnode->nLastSendTime, nNow).c_str(),
                     nUnsent, pnode->strMeetingRelay.substr(0, COLUMN_TEXT).c_str());
}

} // namespace

// The tests run from the smallest range up, and the smaller unit is cut, not rounded: 59 gives
// "59s", 60 "1m00s" and 3725 "1h02m". Hours are not folded into days, so 90000 gives "25h00m".
std::string FormatAge(int64 nSeconds)
{
    const long long n = nSeconds;
    if (n < 0)
        return "never";
    if (n < 60)
        return strprintf("%llds", n);
    if (n >= 3600)
        return strprintf("%lldh%02lldm", n / 3600, n % 3600 / 60);
    return strprintf("%lldm%02llds", n / 60, n % 60);
}

// An empty function is allowed and makes the report count zero miner threads.
void SetMinerThreadsReporter(std::function<int()> fnThreads)
{
    std::lock_guard<CMutex> lock(cs_minerReporter);
    fnMinerThreads = std::move(fnThreads);
}

std::string GetDiagnosticsText()
{
    // Each node held by a reference while the report reads it.
    const CNodesSnapshot held;
    int nInbound = 0;
    for (const CNode* pnode : held.vNodesHeld)
        nInbound += pnode->fIncoming;
    const int nPeerMedian = GetPeerMedianHeight();
    // One reading serves the uptime and every peer line, so the ages in a report can be compared
    // with each other.
    const int64 nNow = GetTime();
    const int nNodes = static_cast<int>(held.vNodesHeld.size());
    // Zero means the start time is not set yet, and the uptime then reads "never".
    const int64 nStart = nNodeStartTime.load();

    std::string str = "Marrowin node diagnostics\n";
    str += strprintf("  uptime            %s\n", nStart == 0 ? "never" : FormatAge(nNow - nStart).c_str());
    str += HeightLine(nBestHeightAtomic.load(), nPeerMedian);
    str += strprintf("  peers held        %d  (%d inbound, %d outbound)\n", nNodes, nInbound, nNodes - nInbound);
    // The warning compares the watched count with the nodes in this snapshot: with 10 held and 8
    // watched, two peers are not being polled.
    str += strprintf("  peers watched     %d of %d that poll() can hold%s\n", nPeersWatched.load(),
                     static_cast<int>(MAX_WATCHED_SOCKETS),
                     nPeersWatched.load() < nNodes ? "   <-- NOT ALL PEERS ARE BEING READ" : "");
    str += BlocksLine();
    str += PowLine();
    str += SocketSection();
    str += ChurnSection();
    str += "\n  peer                          dir  height   last recv   last send   unsent  via\n";
    for (CNode* pnode : held.vNodesHeld)
        str += PeerLine(pnode, nNow);
    return str;
}
