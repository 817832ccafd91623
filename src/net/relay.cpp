#include "net/relay.h"

#include <algorithm>
#include <set>

#include "chain/blockindex.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/mempool.h"
#include "chain/transaction.h"
#include "core/log.h"
#include "core/timedata.h"
#include "net/node.h"

CCriticalSection cs_mapRelay(ELock::cs_mapRelay);
std::map<CInv, std::shared_ptr<const CDataStream>> mapRelay;
std::deque<std::pair<int64, CInv>> vRelayExpiration;

namespace {
// The latest expiry of each cached item (cs_mapRelay).
std::map<CInv, int64> mapRelayExpiry;
// Bytes the cached payloads hold, with their map entries (cs_mapRelay).
size_t nRelayBytes = 0;

size_t RelayEntryBytes(const CDataStream& ss)
{
    // The payload, its stream and shared owner, and the map nodes.
    return ss.size() + 256;
}

// The memory pool's budget counts the relay cache too: it may take a
// quarter of it, the oldest items leaving first past that.
size_t RelayCacheCap()
{
    return MemPoolBudget().nMaxBytes / 4;
}

// Drops the oldest cached item (cs_mapRelay); an entry of the queue that a
// later relay of the same item outdated goes without touching the item.
void PopOldestRelayed()
{
    const auto& front = vRelayExpiration.front();
    auto it = mapRelayExpiry.find(front.second);
    if (it != mapRelayExpiry.end() && it->second == front.first) {
        auto itRelay = mapRelay.find(front.second);
        if (itRelay != mapRelay.end()) {
            nRelayBytes -= RelayEntryBytes(*itRelay->second);
            mapRelay.erase(itRelay);
        }
        mapRelayExpiry.erase(it);
    }
    vRelayExpiration.pop_front();
}
} // namespace

std::map<CInv, int64> mapAlreadyAskedFor;

namespace {

// When each asked-for entry was first made, oldest first; an entry here
// whose item was erased or scheduled again since is skipped when it comes
// up. Same owner as mapAlreadyAskedFor.
std::deque<std::pair<int64, CInv>> dqAskedForOrder;
std::map<CInv, int64> mapAskedForSince;

int64 nLastAskStamp = 0;

const int64 MICROS = 1000000;
const int64 ASK_AGAIN_MICROS = 120 * MICROS;

void PruneAskedFor(int64 nNow)
{
    while (!dqAskedForOrder.empty()) {
        const auto& front = dqAskedForOrder.front();
        auto it = mapAskedForSince.find(front.second);
        bool fCurrent = it != mapAskedForSince.end() && it->second == front.first;
        if (fCurrent && nNow - front.first < ASKED_FOR_SECONDS && mapAskedForSince.size() <= MAX_ASKED_FOR)
            break;
        if (fCurrent) {
            mapAskedForSince.erase(it);
            mapAlreadyAskedFor.erase(front.second);
        }
        dqAskedForOrder.pop_front();
    }
}

void RememberAskedFor(const CInv& inv, int64 nNow)
{
    if (mapAskedForSince.emplace(inv, nNow).second)
        dqAskedForOrder.emplace_back(nNow, inv);
    PruneAskedFor(nNow);
    // Entries of requests forgotten since stay behind a current one at the
    // front; rebuild before they outnumber the current ones by much.
    if (dqAskedForOrder.size() > 2 * mapAskedForSince.size() + 1000) {
        // An item forgotten and asked for again within the same second has
        // entries that all look current: keep the first.
        std::deque<std::pair<int64, CInv>> dqKept;
        std::set<CInv> setKept;
        for (const auto& entry : dqAskedForOrder) {
            auto it = mapAskedForSince.find(entry.second);
            if (it != mapAskedForSince.end() && it->second == entry.first && setKept.insert(entry.second).second)
                dqKept.push_back(entry);
        }
        dqAskedForOrder.swap(dqKept);
    }
}

} // namespace

bool CNode::AddInventoryKnown(const CInv& inv)
{
    std::lock_guard<CCriticalSection> lock(cs_inv);
    if (!setKnownInv.insert(inv).second)
        return false;
    dqKnownInvOrder.push_back(inv);
    while (setKnownInv.size() > MAX_KNOWN_INV && !dqKnownInvOrder.empty()) {
        setKnownInv.erase(dqKnownInvOrder.front());
        dqKnownInvOrder.pop_front();
    }
    // Entries erased out of order (a "getblocks" answer) leave stale names
    // behind; rebuild before the queue outgrows the set by much.
    if (dqKnownInvOrder.size() > 2 * MAX_KNOWN_INV) {
        std::deque<CInv> dqKept;
        for (const CInv& item : dqKnownInvOrder)
            if (setKnownInv.count(item))
                dqKept.push_back(item);
        dqKnownInvOrder.swap(dqKept);
    }
    return true;
}

void CNode::NoteTxAsked(const uint256& hash, int64 nNow)
{
    mapTxAsked[hash] = nNow;
    dqTxAskedOrder.emplace_back(nNow, hash);
    // The oldest requests go first, by age or when the record is full.
    while (!dqTxAskedOrder.empty() &&
           (dqTxAskedOrder.front().first + TX_ASKED_SECONDS < nNow || dqTxAskedOrder.size() > MAX_GETDATA_DUE)) {
        auto it = mapTxAsked.find(dqTxAskedOrder.front().second);
        // Asked again since: the newer record stays.
        if (it != mapTxAsked.end() && it->second == dqTxAskedOrder.front().first)
            mapTxAsked.erase(it);
        dqTxAskedOrder.pop_front();
    }
}

bool CNode::TakeTxAsked(const uint256& hash)
{
    return mapTxAsked.erase(hash) != 0;
}

void CNode::PushInventory(const CInv& inv)
{
    std::lock_guard<CCriticalSection> lock(cs_inv);
    if (!setKnownInv.count(inv))
        vInvQueue.push_back(inv);
}

void CNode::AskFor(const CInv& inv)
{
    PruneAskedFor(GetTime());
    auto itAsked = mapAlreadyAskedFor.find(inv);
    int64 nRequestTime = itAsked == mapAlreadyAskedFor.end() ? 0 : itAsked->second;
    LogPrintCategory("net", "askfor %s  %lld\n", inv.ToString().c_str(), static_cast<long long>(nRequestTime));
    if (mapGetDataDue.size() >= MAX_GETDATA_DUE)
        return;

    int64 nNow = (GetTime() - 1) * MICROS;
    nLastAskStamp = std::max(nNow, nLastAskStamp + 1);
    nRequestTime = std::max(nRequestTime + ASK_AGAIN_MICROS, nLastAskStamp);
    mapAlreadyAskedFor[inv] = nRequestTime;
    RememberAskedFor(inv, GetTime());
    mapGetDataDue.emplace(nRequestTime, inv);
}

void CNode::PushGetBlocks(const CBlockIndex* pindexBegin, const uint256& hashEnd)
{
    if (fLocatorSent && pindexBegin == pindexLastLocatorFrom && hashEnd == hashLastLocatorUntil)
        return;
    fLocatorSent = true;
    pindexLastLocatorFrom = pindexBegin;
    hashLastLocatorUntil = hashEnd;
    PushMessage("getblocks", CBlockLocator(pindexBegin), hashEnd);
}

CBlockLocator::CBlockLocator(const CBlockIndex* pindex)
{
    int nStep = 1;
    while (pindex) {
        vHave.push_back(pindex->GetBlockHash());
        for (int i = 0; pindex && i < nStep; i++)
            pindex = pindex->pprev;
        if (vHave.size() > 10)
            nStep *= 2;
    }
    if (pindexGenesisBlock && (vHave.empty() || vHave.back() != pindexGenesisBlock->GetBlockHash()))
        vHave.push_back(pindexGenesisBlock->GetBlockHash());
}

void RelayMessage(const CInv& inv, const CDataStream& ss)
{
    {
        std::lock_guard<CCriticalSection> lock(cs_mapRelay);
        int64 nNow = GetTime();
        // An item relayed again since lives on until its newer expiry.
        while (!vRelayExpiration.empty() && vRelayExpiration.front().first < nNow)
            PopOldestRelayed();
        std::shared_ptr<const CDataStream>& pss = mapRelay[inv];
        if (pss)
            nRelayBytes -= RelayEntryBytes(*pss);
        pss = std::make_shared<const CDataStream>(ss);
        nRelayBytes += RelayEntryBytes(ss);
        vRelayExpiration.emplace_back(nNow + RELAY_CACHE_SECONDS, inv);
        mapRelayExpiry[inv] = nNow + RELAY_CACHE_SECONDS;
        while (nRelayBytes > RelayCacheCap() && vRelayExpiration.size() > 1)
            PopOldestRelayed();
        MemPoolBudget().nRelayCacheBytes = nRelayBytes;
    }
    RelayInventory(inv);
}

void RelayMessage(const CInv& inv, const CTransaction& tx)
{
    CDataStream ss(SERIAL_NET, PROTOCOL_VERSION);
    ss.reserve(10000);
    ss << tx;
    RelayMessage(inv, ss);
}

void RelayInventory(const CInv& inv)
{
    std::lock_guard<CCriticalSection> lock(cs_vNodes);
    for (CNode* pnode : vNodes)
        pnode->PushInventory(inv);
}

std::shared_ptr<const CDataStream> FindRelayed(const CInv& inv)
{
    std::lock_guard<CCriticalSection> lock(cs_mapRelay);
    auto it = mapRelay.find(inv);
    return it == mapRelay.end() ? nullptr : it->second;
}

void EraseAskedFor(const CInv& inv)
{
    mapAlreadyAskedFor.erase(inv);
    mapAskedForSince.erase(inv);
}

bool AlreadyHave(CTxIndexDB& txdb, const CInv& inv)
{
    switch (inv.type) {
    case INV_TX: {
        bool fInPool;
        {
            std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
            fInPool = mapTransactions.count(inv.hash) > 0;
        }
        return fInPool || txdb.ContainsTx(inv.hash);
    }
    case INV_BLOCK:
        return mapBlockIndex.count(inv.hash) > 0 || mapOrphanBlocks.count(inv.hash) > 0;
    default:
        return true;
    }
}

void ResetRelayState()
{
    {
        std::lock_guard<CCriticalSection> lock(cs_mapRelay);
        mapRelay.clear();
        vRelayExpiration.clear();
        mapRelayExpiry.clear();
        nRelayBytes = 0;
        MemPoolBudget().nRelayCacheBytes = 0;
    }
    mapAlreadyAskedFor.clear();
    mapAskedForSince.clear();
    dqAskedForOrder.clear();
    nLastAskStamp = 0;
}
