/*
 * Finds or creates the connection for a URL and turns it into an exclusive lease. LeaseRelay asks
 * the pool first, then locks the connection, and only then tests or connects it.
 */
#include "nostr/relaypool.h"

#include "core/log.h"

CRelayPool g_relayPool;

CWebSocket* CRelayPool::Get(const std::string& strUrl)
{
    std::lock_guard<CMutex> lock(cs_relayPool);
    auto it = mapConns.find(strUrl);
    if (it != mapConns.end())
        return it->second.get();
    if (mapConns.size() >= nMaxUrls) {
        if (!fFullLogged)
            error("Nostr: relay pool full (%zu URLs), refusing %s", nMaxUrls, strUrl.c_str());
        fFullLogged = true;
        return nullptr;
    }
    return mapConns.emplace(strUrl, std::make_unique<CWebSocket>()).first->second.get();
}

CWebSocket* GetRelayConn(const std::string& strUrl)
{
    return g_relayPool.Get(strUrl);
}

CRelayLease::CRelayLease(CWebSocket& connIn) : conn(connIn), lock(connIn.cs_exchange) {}

CRelayLease::~CRelayLease()
{
    // The lock member is released after this body, so Close runs with cs_exchange still held.
    if (!fKeep)
        conn.Close();
}

bool LeaseRelay(const std::string& strUrl, std::unique_ptr<CRelayLease>& pLeaseOut, CRelayPool& pool)
{
    // An old lease might hold this same connection, and the thread would then wait for itself
    // below.
    pLeaseOut.reset();
    CWebSocket* pConn = pool.Get(strUrl);
    if (!pConn)
        return false;
    pLeaseOut = std::make_unique<CRelayLease>(*pConn);
    return pConn->IsConnected() || pConn->Connect(strUrl, RELAY_CONNECT_SECONDS);
}
