/*
 * Counts sockets by the site that opened them: tagging enters a handle in the live map, and the
 * counted close takes it out again. Tagging, closing and reporting share one lazily created record
 * behind one mutex. A handle has to be tagged before it reaches the close, or that close is
 * counted as untagged.
 */
#include "compat/sockaccount.h"

#include <mutex>

#include "compat/sync.h"

const char* const pszSockSite[SOCK_SITE_COUNT] = {
    "external-ip probe",      "listen socket",          "inbound accept",         "rendezvous dial",
    "rendezvous listen",      "rendezvous accept",      "loopback pair listener", "loopback pair app end",
    "loopback pair pump end", "nostr relay",
};

namespace {

struct CSockRecord {
    CMutex cs_sockAccount{ELock::cs_sockAccount};
    CSockAccountingSnapshot counts; // guarded by cs_sockAccount
};

// Never destroyed: detached threads (tunnel pumps winding down) may close
// sockets while the process exits, after static objects are gone.
CSockRecord& Record()
{
    static CSockRecord* precord = new CSockRecord;
    return *precord;
}

} // namespace

SOCKET MrwSocketTag(SOCKET hSocket, int nSite)
{
    if (hSocket == INVALID_SOCKET || nSite < 0 || nSite >= SOCK_SITE_COUNT)
        return hSocket;
    CSockRecord& record = Record();
    std::lock_guard<CMutex> lock(record.cs_sockAccount);
    auto it = record.counts.mapLive.find(hSocket);
    // A handle still listed was tagged before with no counted close since. The reuse is charged to
    // the site that held it, then the handle moves to nSite.
    if (it != record.counts.mapLive.end())
        record.counts.vSites[it->second].nReused++;
    record.counts.mapLive[hSocket] = nSite;
    record.counts.vSites[nSite].nOpened++;
    return hSocket;
}

void MrwCloseSocket(SOCKET hSocket)
{
    if (hSocket == INVALID_SOCKET)
        return;
    CSockRecord& record = Record();
    int nSite = -1;
    {
        std::lock_guard<CMutex> lock(record.cs_sockAccount);
        auto it = record.counts.mapLive.find(hSocket);
        if (it == record.counts.mapLive.end()) {
            record.counts.nCloseUntagged++;
        } else {
            nSite = it->second;
            record.counts.vSites[nSite].nClosed++;
            // Forgotten before the close: once closed, the number may go to a new socket in
            // another thread, and erasing afterwards would drop that socket's tag.
            record.counts.mapLive.erase(it);
        }
    }
    // The close itself may block (a lingering socket): never under the lock.
    if (closesocket(hSocket) == SOCKET_ERROR && nSite >= 0) {
        // Read before taking the lock, since later library calls may overwrite errno.
        const int nError = WSAGetLastError();
        std::lock_guard<CMutex> lock(record.cs_sockAccount);
        record.counts.vSites[nSite].nCloseFailed++;
        record.counts.vSites[nSite].mapCloseErrors[nError]++;
    }
}

CSockAccountingSnapshot MrwSockAccounting()
{
    CSockRecord& record = Record();
    std::lock_guard<CMutex> lock(record.cs_sockAccount);
    return record.counts;
}
