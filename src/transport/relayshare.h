// How the rendezvous relay shares one capped pool of slots (connections
// still sending their opening bytes, parked keys, or joined pairs) among the
// source IPv4 addresses holding them, so that a few addresses cannot lock
// everyone else out by filling a cap.
//
// The rule: while the pool has room, any newcomer takes a slot. Once it is
// full, a newcomer whose address holds fewer slots than the largest holder
// takes one of that holder's (the caller closes what the slot held); a
// newcomer whose address holds as many as the largest holder is refused.
//
// What follows from it:
//   - a newcomer from an address holding nothing is never refused;
//   - with k addresses holding slots, a newcomer from an address holding
//     fewer than nCap / k is never refused: were it refused, no address
//     would hold more than it, and the pool would hold fewer than nCap;
//   - an eviction never raises the largest holding, so once others hold
//     their share, further newcomers from the largest holders only take
//     slots from each other.
//
// Entries are ids that the caller hands out in increasing order, so an
// address's smallest id is its oldest entry. The table of addresses keeps
// only addresses that hold something, so it is never larger than the pool.
//
// Not thread-safe: the relay guards its pools with cs_relayService.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>

class CRvSharedPool
{
public:
    explicit CRvSharedPool(size_t nCapIn = 0) : nCap(nCapIn) {}

    enum class Verdict {
        TAKE,    // there is room
        EVICT,   // full: the largest holder gives up one entry first
        REFUSE,  // full, and the newcomer's address holds as many as any
    };
    // What a newcomer from nAddress may do. On EVICT, nVictimOut is the
    // largest holder (the highest such address on a tie); the caller
    // Removes one of its entries, then Adds the newcomer's. Otherwise
    // nVictimOut is unchanged.
    Verdict Judge(uint32_t nAddress, uint32_t& nVictimOut) const;

    // Records entry nId as held by nAddress. The caller has judged it, or
    // replaces an entry it just removed, so the pool never exceeds its cap;
    // nId is not held yet.
    void Add(uint32_t nAddress, uint64_t nId);
    // Forgets entry nId; false when it is not held (removed already).
    bool Remove(uint64_t nId);

    // The ids nAddress holds, oldest first; empty when it holds none.
    const std::set<uint64_t>& HeldBy(uint32_t nAddress) const;
    size_t Size() const { return mapOwner.size(); }
    size_t Cap() const { return nCap; }
    // Addresses holding at least one entry.
    size_t Addresses() const { return mapHeld.size(); }

private:
    size_t nCap;
    std::map<uint64_t, uint32_t> mapOwner;           // id -> address
    std::map<uint32_t, std::set<uint64_t>> mapHeld;  // address -> its ids, never empty
    std::set<std::pair<size_t, uint32_t>> setBySize; // (ids held, address), largest last
};
