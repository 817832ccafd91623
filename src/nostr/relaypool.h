// The process-wide pool of relay connections: one reusable CWebSocket per
// relay URL, and the lease through which a thread uses one.
//
// cs_relayPool guards only the map lookup and insertion and is never held
// while a connection's lock is taken or awaited. A connection's cs_exchange
// is held for a whole request/answer exchange (a CRelayLease), so one relay
// serves one exchange at a time across all threads.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "compat/sync.h"
#include "nostr/websocket.h"

// URLs may come from outside (descriptors, announcements), so the pool
// refuses new ones beyond this many instead of growing without bound.
static const size_t RELAY_POOL_MAX_URLS = 64;
static const int RELAY_CONNECT_SECONDS = 10;

// Map from relay URL to its connection. Entries are never removed, so the
// pointers handed out stay valid for the life of the pool.
class CRelayPool
{
public:
    explicit CRelayPool(size_t nMaxUrlsIn = RELAY_POOL_MAX_URLS) : nMaxUrls(nMaxUrlsIn) {}
    CRelayPool(const CRelayPool&) = delete;
    CRelayPool& operator=(const CRelayPool&) = delete;

    // The connection for strUrl, created unconnected when new. Null when
    // the pool already holds nMaxUrls others (logged on the first refusal
    // only). Safe from any thread.
    CWebSocket* Get(const std::string& strUrl);

private:
    const size_t nMaxUrls;
    CMutex cs_relayPool{ELock::cs_relayPool};
    std::map<std::string, std::unique_ptr<CWebSocket>> mapConns; // guarded by cs_relayPool
    bool fFullLogged = false;                                      // guarded by cs_relayPool
};

// The process's pool, created at start-up and never destroyed before exit.
extern CRelayPool g_relayPool;

// g_relayPool.Get(strUrl).
CWebSocket* GetRelayConn(const std::string& strUrl);

// One use of a pooled connection: holds the connection's lock while it
// lives. Ending it with keep set only releases the lock; without keep (the
// default, so an early return or an exception closes) it first closes the
// connection, which the next lease then reconnects.
class CRelayLease
{
public:
    // Blocks until the connection's lock is free.
    explicit CRelayLease(CWebSocket& connIn);
    ~CRelayLease();
    CRelayLease(const CRelayLease&) = delete;
    CRelayLease& operator=(const CRelayLease&) = delete;

    // Set once the exchange went through, so the connection stays open.
    void SetKeep(bool fKeepIn) { fKeep = fKeepIn; }
    CWebSocket& Conn() { return conn; }

private:
    CWebSocket& conn;
    std::lock_guard<CMutex> lock;
    bool fKeep = false;
};

// The pattern every relay exchange starts with: lease the pooled connection
// for strUrl and, when it is not connected, close what is left of it and
// connect with RELAY_CONNECT_SECONDS. Returns whether the connection is up
// (a failed connect was logged). pLeaseOut holds the lease either way, null
// only when the pool refused the URL; dropping it without SetKeep(true)
// closes the connection.
bool LeaseRelay(const std::string& strUrl, std::unique_ptr<CRelayLease>& pLeaseOut, CRelayPool& pool = g_relayPool);
