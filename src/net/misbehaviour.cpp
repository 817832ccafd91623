/*
 * Keeps a timed refusal list and turns a connection's points into an entry on it. The list is one
 * map from a prefixed identity to its expiry, mirrored by a set sorted by expiry; each change
 * touches both under cs_banList, so they always hold the same entries. Misbehaving adds the points
 * and, on crossing the threshold, bans by address or .mrw key, while the IsBanned queries answer
 * from the same process-wide list.
 */
#include "net/misbehaviour.h"

#include <climits>

#include "core/format.h"
#include "core/log.h"
#include "core/timedata.h"
#include "net/node.h"

namespace {

std::string AddressKey(unsigned int ip)
{
    return "ip:" + std::to_string(ip);
}

std::string MrwKey(const std::string& strMrwAddress)
{
    return "mrw:" + strMrwAddress;
}

// Who the peer is for the log: its address, and the .mrw address a dialled
// tunnel reached.
std::string PeerText(const CNode* pnode)
{
    std::string str = pnode->addr.ToString();
    if (!pnode->strPeerAddress.empty())
        str += " (" + pnode->strPeerAddress + ")";
    return str;
}

} // namespace

// Caller holds cs_banList. The set is sorted by expiry, so the loop stops at the first entry still
// running.
void CBanList::PruneExpiredLocked(int64 nNow)
{
    while (!setByExpiry.empty() && setByExpiry.begin()->first <= nNow) {
        // The map goes first: the key passed to it lives in the set element that the next line
        // destroys.
        mapBannedUntil.erase(setByExpiry.begin()->second);
        setByExpiry.erase(setByExpiry.begin());
    }
}

void CBanList::Ban(const std::string& strKey, int64 nNow)
{
    const int64 nUntil = nNow + BAN_SECONDS;
    std::lock_guard<CMutex> lock(cs_banList);
    PruneExpiredLocked(nNow);
    auto it = mapBannedUntil.find(strKey);
    if (it != mapBannedUntil.end()) {
        // Reached with an equal or later expiry when the clock stood still or went back.
        if (it->second >= nUntil)
            return;
        // The old pair is found by the old expiry, so it must go before that is overwritten; left
        // behind, it would later erase the extended refusal from the map.
        setByExpiry.erase({it->second, strKey});
        it->second = nUntil;
        setByExpiry.emplace(nUntil, strKey);
        return;
    }
    // With a limit of 0 the loop below would read begin() of an empty set.
    if (nMaxEntries == 0)
        return;
    while (mapBannedUntil.size() >= nMaxEntries) {
        mapBannedUntil.erase(setByExpiry.begin()->second);
        setByExpiry.erase(setByExpiry.begin());
    }
    mapBannedUntil.emplace(strKey, nUntil);
    setByExpiry.emplace(nUntil, strKey);
}

bool CBanList::IsBanned(const std::string& strKey, int64 nNow)
{
    std::lock_guard<CMutex> lock(cs_banList);
    auto it = mapBannedUntil.find(strKey);
    if (it == mapBannedUntil.end())
        return false;
    // A ban made at 1000 ends at 87400: refused at 87399, free at 87400, the same boundary pruning
    // uses.
    if (it->second > nNow)
        return true;
    setByExpiry.erase({it->second, strKey});
    mapBannedUntil.erase(it);
    return false;
}

void CBanList::BanAddress(unsigned int ip, int64 nNow)
{
    Ban(AddressKey(ip), nNow);
}

void CBanList::BanMrwAddress(const std::string& strMrwAddress, int64 nNow)
{
    Ban(MrwKey(strMrwAddress), nNow);
}

bool CBanList::IsAddressBanned(unsigned int ip, int64 nNow)
{
    return IsBanned(AddressKey(ip), nNow);
}

bool CBanList::IsMrwAddressBanned(const std::string& strMrwAddress, int64 nNow)
{
    return IsBanned(MrwKey(strMrwAddress), nNow);
}

void CBanList::PruneExpired(int64 nNow)
{
    std::lock_guard<CMutex> lock(cs_banList);
    PruneExpiredLocked(nNow);
}

size_t CBanList::Size() const
{
    std::lock_guard<CMutex> lock(cs_banList);
    return mapBannedUntil.size();
}

void CBanList::Clear()
{
    std::lock_guard<CMutex> lock(cs_banList);
    mapBannedUntil.clear();
    setByExpiry.clear();
}

CBanList& BanList()
{
    static CBanList banList;
    return banList;
}

bool IsBannedAddress(unsigned int ip)
{
    return BanList().IsAddressBanned(ip, GetTime());
}

bool IsBannedMrwAddress(const std::string& strMrwAddress)
{
    return BanList().IsMrwAddressBanned(strMrwAddress, GetTime());
}

void Misbehaving(CNode* pfrom, int nPoints, const char* pszReason)
{
    if (nPoints <= 0)
        return;
    const int nBefore = pfrom->nMisbehaviour;
    // Saturates at INT_MAX; the test subtracts because the sum itself could overflow.
    pfrom->nMisbehaviour = nBefore > INT_MAX - nPoints ? INT_MAX : nBefore + nPoints;
    if (pfrom->nMisbehaviour < MISBEHAVIOUR_BAN_THRESHOLD)
        return;
    pfrom->fCloseRequested = true;
    // Only the crossing call goes on: 90 + 20 bans and logs, a later 110 + 20 stops here.
    if (nBefore >= MISBEHAVIOUR_BAN_THRESHOLD)
        return;

    const int64 nNow = GetTime();
    std::string strRefused = strprintf("refused for %d hours", static_cast<int>(BAN_SECONDS / 3600));
    if (pfrom->strMeetingRelay.empty())
        BanList().BanAddress(pfrom->addr.ip, nNow);
    else if (!pfrom->fIncoming)
        BanList().BanMrwAddress(pfrom->strPeerAddress, nNow);
    else
        strRefused = "not refused: an inbound tunnel has no lasting identity";
    OutputDebugStringF("misbehaviour: %s reached %d points (last: %s), disconnected, %s\n", PeerText(pfrom).c_str(),
                       pfrom->nMisbehaviour, pszReason, strRefused.c_str());
}
