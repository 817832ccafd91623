/*
 * Three tables describe one pool and change together: the owner of each id, the ids of each
 * address, and a ranking of addresses by how many they hold. Judge reads the ranking's last entry,
 * while Add and Remove rewrite an address's entry there as its count changes. A newcomer is
 * judged, a victim's id removed if need be, then its own added.
 */
#include "transport/relayshare.h"

#include <cassert>

CRvSharedPool::Verdict CRvSharedPool::Judge(uint32_t nAddress, uint32_t& nVictimOut) const
{
    if (mapOwner.size() < nCap)
        return Verdict::TAKE;
    // A full pool of cap 0 holds nobody to take a slot from.
    if (setBySize.empty())
        return Verdict::REFUSE;
    const std::pair<size_t, uint32_t>& largest = *setBySize.rbegin();
    // In a full pool held 5 and 3, the holder of 3 may evict; the holder of 5 is refused.
    if (HeldBy(nAddress).size() >= largest.first)
        return Verdict::REFUSE;
    nVictimOut = largest.second;
    return Verdict::EVICT;
}

void CRvSharedPool::Add(uint32_t nAddress, uint64_t nId)
{
    assert(mapOwner.size() < nCap);
    if (!mapOwner.emplace(nId, nAddress).second)
        return;
    std::set<uint64_t>& setIds = mapHeld[nAddress];
    // A first id finds no {0, address} pair here, so nothing is erased.
    setBySize.erase({setIds.size(), nAddress});
    setIds.insert(nId);
    setBySize.insert({setIds.size(), nAddress});
}

bool CRvSharedPool::Remove(uint64_t nId)
{
    auto itOwner = mapOwner.find(nId);
    if (itOwner == mapOwner.end())
        return false;
    const uint32_t nAddress = itOwner->second;
    mapOwner.erase(itOwner);
    auto itHeld = mapHeld.find(nAddress);
    assert(itHeld != mapHeld.end());
    setBySize.erase({itHeld->second.size(), nAddress});
    itHeld->second.erase(nId);
    if (itHeld->second.empty())
        mapHeld.erase(itHeld);
    else
        setBySize.insert({itHeld->second.size(), nAddress});
    return true;
}

const std::set<uint64_t>& CRvSharedPool::HeldBy(uint32_t nAddress) const
{
    static const std::set<uint64_t> setNone;
    auto it = mapHeld.find(nAddress);
    return it == mapHeld.end() ? setNone : it->second;
}
