// The way in for new blocks: known-invalid blocks refused at once, context-
// free checks, the orphan pool within its memory bounds, the side-branch
// bounds, then AcceptBlock for the block and every orphan that was waiting
// on it.

#include <algorithm>
#include <deque>

#include "chain/block.h"
#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "chain/notify.h"
#include "chain/pow.h"
#include "core/log.h"
#include "core/memusage.h"
#include "core/random.h"
#include "core/timedata.h"

// Owns every orphan by its hash, while mapOrphanBlocksByPrev holds raw pointers to the same
// objects under the parent's hash. Both maps and the budget must change together, so removals go
// through TakeOrphanBlock; erasing here alone would leave a dangling pointer in the other map.
std::map<uint256, std::unique_ptr<CBlock>> mapOrphanBlocks;
std::multimap<uint256, CBlock*> mapOrphanBlocksByPrev;
// Counted before any check, so duplicates and refused blocks are included; blocks handed in
// without a sender are not.
std::atomic<int> nBlocksReceived(0);
std::atomic<int> nBlocksWithoutParent(0);

namespace {

// Senders whose side-branch windows are kept at most; the oldest window
// goes first past it.
const size_t MAX_SIDE_BRANCH_PEERS = 1000;

// Removes an orphan from both maps and its budget, and returns it.
std::unique_ptr<CBlock> TakeOrphanBlock(std::map<uint256, std::unique_ptr<CBlock>>::iterator it)
{
    // The budget entry goes first, while it->first is still valid; the block is moved out before
    // the map node that held it is erased.
    OrphanBlockBudget().Remove(it->first);
    std::unique_ptr<CBlock> pblock = std::move(it->second);
    mapOrphanBlocks.erase(it);
    // Several orphans can share a parent, so the entry is picked by pointer, not by key. The loop
    // ends right after the erase because itPrev is invalid from then on.
    auto range = mapOrphanBlocksByPrev.equal_range(pblock->hashPrevBlock);
    for (auto itPrev = range.first; itPrev != range.second; ++itPrev) {
        if (itPrev->second == pblock.get()) {
            mapOrphanBlocksByPrev.erase(itPrev);
            break;
        }
    }
    return pblock;
}

// The pointer serves as a key and is not dereferenced. A null sender gives 0, which the
// side-branch budget exempts from its limits.
uintptr_t SenderKey(const CNode* pfrom)
{
    return reinterpret_cast<uintptr_t>(pfrom);
}

// Whether a block whose parent is indexed may be stored: on the best chain
// always; on a side branch within its sender's budget, the far one when the
// branch's work is far below the best chain's (*pfFarOffChain set when not).
bool WithinSideBranchBounds(const CBlock& block, uintptr_t nPeer, bool* pfFarOffChain)
{
    if (block.hashPrevBlock == hashBestChain || !pindexBest)
        return true;
    auto itPrev = mapBlockIndex.find(block.hashPrevBlock);
    // An unknown parent is not this check's business: AcceptBlock refuses the block itself.
    if (itPrev == mapBlockIndex.end())
        return true;
    const uint256 nWork = itPrev->second->nChainWork + GetBlockWork(block.nBits);
    // The window is 2^nWorkShift blocks of the tip's difficulty. With a shift of 4 and 1000 work
    // per block it is 16000: against a best chain of 1000000, a branch reaching 983999 is far and
    // one reaching 984000 is still near.
    uint256 nWindow = GetBlockWork(pindexBest->nBits);
    nWindow <<= SideBranchBudget().nWorkShift;
    const bool fFar = nWork + nWindow < pindexBest->nChainWork;
    // Allow charges the block's serialized size as soon as it agrees, so this must be asked once
    // per block, right before the attempt to store it.
    if (SideBranchBudget().Allow(nPeer, GetSerializeSize(block, SERIAL_NET), fFar, GetTime()))
        return true;
    if (pfFarOffChain)
        *pfFarOffChain = true;
    return error("ProcessBlock() : %s: its sender has written its share of %s side branches for now",
                 HashPrefix(block.GetHash(), 14).c_str(), fFar ? "deep" : "near");
}

// Drops orphans until their sender (then everyone) is within the bounds.
void LimitOrphanBlockMemory(uintptr_t nPeer)
{
    uint256 hashDrop;
    // Each round takes one entry out of the budget, so the loop ends. An entry whose block is no
    // longer in the map is removed too, or NextToDrop would name it again without end.
    while (OrphanBlockBudget().NextToDrop(nPeer, hashDrop)) {
        auto it = mapOrphanBlocks.find(hashDrop);
        if (it == mapOrphanBlocks.end()) {
            OrphanBlockBudget().Remove(hashDrop);
            continue;
        }
        TakeOrphanBlock(it);
    }
}

// Orphans that were waiting on an invalid block are invalid too, and so are
// theirs.
void DropOrphansOfInvalid(const uint256& hashInvalid)
{
    // Works through the descendants breadth first: each dropped orphan's hash is queued so that
    // its own children are looked up next.
    std::deque<uint256> vQueue(1, hashInvalid);
    while (!vQueue.empty()) {
        const uint256 hashPrev = vQueue.front();
        vQueue.pop_front();
        auto range = mapOrphanBlocksByPrev.equal_range(hashPrev);
        // The children's hashes are collected first, because TakeOrphanBlock erases from the
        // multimap that the range iterates.
        std::vector<uint256> vChildren;
        for (auto it = range.first; it != range.second; ++it)
            vChildren.push_back(it->second->GetHash());
        for (const uint256& hash : vChildren) {
            auto it = mapOrphanBlocks.find(hash);
            if (it != mapOrphanBlocks.end())
                TakeOrphanBlock(it);
            InvalidBlocks().Add(hash);
            vQueue.push_back(hash);
        }
    }
}

} // namespace

size_t BlockMemory(const CBlock& block)
{
    // Counts the capacity of the vectors, not their size, since the budget is about memory held.
    size_t n = HeapBytes(sizeof(CBlock)) + HeapBytes(block.vtx.capacity() * sizeof(CTransaction)) +
               HeapBytes(block.vMerkleTree.capacity() * sizeof(uint256));
    for (const CTransaction& tx : block.vtx)
        n += TransactionHeapBytes(tx);
    // Its entries in the two orphan maps and the budget.
    return n + 3 * TreeNodeBytes(sizeof(uint256) + 3 * sizeof(uint64));
}

void COrphanBlockBudget::Add(const uint256& hash, uintptr_t nPeer, size_t nBytes)
{
    // Adding a hash again replaces its entry; without this the old bytes would stay in the
    // sender's sum and in the total.
    Remove(hash);
    CEntry& entry = mapEntries[hash];
    entry.nPeer = nPeer;
    entry.nBytes = nBytes;
    // The number grows with each arrival and keys the sender's entries, so the front one, which
    // NextToDrop picks, is the sender's oldest.
    entry.nSequence = nNextSequence++;
    mapByPeer[nPeer][entry.nSequence] = hash;
    mapPeerBytes[nPeer] += nBytes;
    nTotalBytes += nBytes;
}

void COrphanBlockBudget::Remove(const uint256& hash)
{
    auto it = mapEntries.find(hash);
    if (it == mapEntries.end())
        return;
    // entry refers into mapEntries, so that map is erased from last, after the sender and byte
    // count have been used for the other sums.
    const CEntry& entry = it->second;
    auto itPeer = mapByPeer.find(entry.nPeer);
    itPeer->second.erase(entry.nSequence);
    if (itPeer->second.empty())
        mapByPeer.erase(itPeer);
    auto itBytes = mapPeerBytes.find(entry.nPeer);
    itBytes->second -= entry.nBytes;
    if (itBytes->second == 0)
        mapPeerBytes.erase(itBytes);
    nTotalBytes -= entry.nBytes;
    mapEntries.erase(it);
}

// The sender just heard from pays first if it is above its own bound. Otherwise, if the total is
// too high, the sender holding the most bytes loses its oldest orphan. A total above the bound
// means mapPeerBytes has an entry, so max_element finds one.
bool COrphanBlockBudget::NextToDrop(uintptr_t nPeer, uint256& hashRet) const
{
    uintptr_t nVictim = nPeer;
    if (PeerBytes(nPeer) <= MAX_ORPHAN_BLOCK_BYTES_PER_PEER) {
        if (nTotalBytes <= MAX_ORPHAN_BLOCK_BYTES)
            return false;
        nVictim = std::max_element(mapPeerBytes.begin(), mapPeerBytes.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; })
                      ->first;
    }
    auto it = mapByPeer.find(nVictim);
    if (it == mapByPeer.end() || it->second.empty())
        return false;
    hashRet = it->second.begin()->second;
    return true;
}

size_t COrphanBlockBudget::PeerBytes(uintptr_t nPeer) const
{
    auto it = mapPeerBytes.find(nPeer);
    return it == mapPeerBytes.end() ? 0 : it->second;
}

// An unknown hash gives 0, the same value as a block without a sender, so this must be asked
// before the entry is removed.
uintptr_t COrphanBlockBudget::Sender(const uint256& hash) const
{
    auto it = mapEntries.find(hash);
    return it == mapEntries.end() ? 0 : it->second.nPeer;
}

void COrphanBlockBudget::Clear()
{
    mapEntries.clear();
    mapByPeer.clear();
    mapPeerBytes.clear();
    nTotalBytes = 0;
}

COrphanBlockBudget& OrphanBlockBudget()
{
    static COrphanBlockBudget budget;
    return budget;
}

void CInvalidBlockSet::Add(const uint256& hash)
{
    // A repeated hash keeps its place in the order. The set and the queue therefore hold the same
    // hashes, and the oldest leaves both once the bound is passed.
    if (!setHashes.insert(hash).second)
        return;
    dqOrder.push_back(hash);
    while (dqOrder.size() > MAX_INVALID_BLOCKS) {
        setHashes.erase(dqOrder.front());
        dqOrder.pop_front();
    }
}

void CInvalidBlockSet::Clear()
{
    setHashes.clear();
    dqOrder.clear();
}

CInvalidBlockSet& InvalidBlocks()
{
    static CInvalidBlockSet set;
    return set;
}

bool CSideBranchBudget::Allow(uintptr_t nPeer, size_t nBytes, bool fFar, int64 nNow)
{
    if (nPeer == 0)
        return true;
    // Windows are fixed, not sliding: the first check after SIDE_BRANCH_WINDOW has passed restarts
    // the count at zero. With a cap of 100 and 80 used, a block of 30 is refused until then, while
    // one of 20 still fits.
    auto Fits = [&](CWindow& window, size_t nCap) {
        if (nNow - window.nStart >= SIDE_BRANCH_WINDOW) {
            window.nStart = nNow;
            window.nBytes = 0;
        }
        return window.nBytes + nBytes <= nCap;
    };
    // A sender's age is the later start of its two windows. Room is made before mapPeers[nPeer]
    // adds the new sender, so the map stays within its bound.
    if (!mapPeers.count(nPeer) && mapPeers.size() >= MAX_SIDE_BRANCH_PEERS) {
        auto itOldest = std::min_element(mapPeers.begin(), mapPeers.end(), [](const auto& a, const auto& b) {
            return std::max(a.second.near.nStart, a.second.far.nStart) <
                   std::max(b.second.near.nStart, b.second.far.nStart);
        });
        mapPeers.erase(itOldest);
    }
    CPeerWindows& windows = mapPeers[nPeer];
    CWindow& peer = fFar ? windows.far : windows.near;
    CWindow& total = fFar ? totalFar : totalNear;
    if (!Fits(peer, fFar ? nMaxFarPeerBytes : nMaxPeerBytes) || !Fits(total, fFar ? nMaxFarBytes : nMaxBytes))
        return false;
    // Charged only after both the sender's window and the shared one had room, so a refusal uses
    // up nothing.
    peer.nBytes += nBytes;
    total.nBytes += nBytes;
    return true;
}

void CSideBranchBudget::Clear()
{
    mapPeers.clear();
    totalNear = CWindow();
    totalFar = CWindow();
}

CSideBranchBudget& SideBranchBudget()
{
    static CSideBranchBudget budget;
    return budget;
}

bool CBlock::AcceptBlock()
{
    uint256 hash = GetHash();
    if (mapBlockIndex.count(hash))
        return error("AcceptBlock() : block already in mapBlockIndex");

    auto itPrev = mapBlockIndex.find(hashPrevBlock);
    if (itPrev == mapBlockIndex.end())
        return error("AcceptBlock() : prev block not found");
    const CBlockIndex* pindexPrev = itPrev->second.get();

    // Both rules are against the parent the header names: a block failing
    // them fails them for good.
    if (nTime <= pindexPrev->GetMedianTimePast()) {
        InvalidBlocks().Add(hash);
        return error("AcceptBlock() : block's timestamp is too early");
    }
    if (nBits != GetNextWorkRequired(pindexPrev)) {
        InvalidBlocks().Add(hash);
        return error("AcceptBlock() : incorrect proof of work");
    }

    unsigned int nFile = 0, nBlockPos = 0;
    // The block is written first because the index entry needs the file number and position that
    // the write returns.
    if (!WriteToDisk(true, nFile, nBlockPos))
        return error("AcceptBlock() : WriteToDisk failed");
    if (!AddToBlockIndex(nFile, nBlockPos))
        return error("AcceptBlock() : AddToBlockIndex failed");

    // The hash equals hashBestChain only when this block became the tip, so blocks stored on a
    // side branch are not announced.
    if (hashBestChain == hash && ChainNotifications().RelayBlockInventory)
        ChainNotifications().RelayBlockInventory(hash);
    return true;
}

// Climbs from orphan to orphan until a parent is not held. If C waits on B, B on A, and A's parent
// is not an orphan, the result for C is A's hash.
uint256 GetOrphanRoot(const CBlock* pblock)
{
    for (auto it = mapOrphanBlocks.find(pblock->hashPrevBlock); it != mapOrphanBlocks.end();
         it = mapOrphanBlocks.find(pblock->hashPrevBlock))
        pblock = it->second.get();
    return pblock->GetHash();
}

void LimitOrphanBlocks(unsigned int nMax)
{
    while (mapOrphanBlocks.size() > nMax) {
        // Evicts the first orphan at or after a random hash, wrapping to the start of the map when
        // none follows.
        auto it = mapOrphanBlocks.lower_bound(GetRandHash());
        if (it == mapOrphanBlocks.end())
            it = mapOrphanBlocks.begin();
        TakeOrphanBlock(it);
    }
}

bool ProcessBlock(CNode* pfrom, std::unique_ptr<CBlock> pblock, bool* pfInvalid, bool* pfFarOffChain)
{
    if (pfInvalid)
        *pfInvalid = false;
    if (pfFarOffChain)
        *pfFarOffChain = false;
    if (pfrom)
        ++nBlocksReceived;

    uint256 hash = pblock->GetHash();
    auto itKnown = mapBlockIndex.find(hash);
    if (itKnown != mapBlockIndex.end())
        return error("ProcessBlock() : already have block %d %s", itKnown->second->nHeight,
                     HashPrefix(hash, 14).c_str());
    if (mapOrphanBlocks.count(hash))
        return error("ProcessBlock() : already have block (orphan) %s", HashPrefix(hash, 14).c_str());
    // Known to be invalid, or built on one: refused without work.
    if (InvalidBlocks().Contains(hash) || InvalidBlocks().Contains(pblock->hashPrevBlock)) {
        // Remembering this hash as well lets a later block built on it be refused just as early.
        InvalidBlocks().Add(hash);
        if (pfInvalid)
            *pfInvalid = true;
        return error("ProcessBlock() : %s is known to be invalid", HashPrefix(hash, 14).c_str());
    }

    // A block ahead of this node's clock may be fine later, or the clock is
    // off: refused without holding it against its sender.
    if (static_cast<int64>(pblock->nTime) > GetAdjustedTime() + MAX_FUTURE_BLOCK_TIME)
        return error("ProcessBlock() : %s is too far in the future", HashPrefix(hash, 14).c_str());
    if (!pblock->CheckBlock()) {
        if (pfInvalid)
            *pfInvalid = true;
        return error("ProcessBlock() : CheckBlock FAILED");
    }

    const uintptr_t nPeer = SenderKey(pfrom);
    if (!mapBlockIndex.count(pblock->hashPrevBlock)) {
        OutputDebugStringF("ProcessBlock: ORPHAN BLOCK, prev=%s\n", HashPrefix(pblock->hashPrevBlock, 14).c_str());
        if (pfrom)
            ++nBlocksWithoutParent;
        // The raw pointer outlives the move into the map, but may be used only while the map still
        // holds the hash, as tested below.
        CBlock* pblockOrphan = pblock.get();
        OrphanBlockBudget().Add(hash, nPeer, BlockMemory(*pblock));
        mapOrphanBlocksByPrev.emplace(pblock->hashPrevBlock, pblockOrphan);
        mapOrphanBlocks.emplace(hash, std::move(pblock));
        LimitOrphanBlockMemory(nPeer);
        LimitOrphanBlocks(MAX_ORPHAN_BLOCKS);
        // The orphan may itself have been the one dropped.
        if (pfrom && mapOrphanBlocks.count(hash) && ChainNotifications().PushGetBlocks)
            ChainNotifications().PushGetBlocks(pfrom, pindexBest, GetOrphanRoot(pblockOrphan));
        return true;
    }

    if (!WithinSideBranchBounds(*pblock, nPeer, pfFarOffChain))
        return false;
    if (!pblock->AcceptBlock()) {
        // AcceptBlock also fails for reasons that say nothing about the block, such as a failed
        // write. Only a hash it put in the invalid set is blamed and takes its waiting orphans
        // with it.
        if (InvalidBlocks().Contains(hash)) {
            if (pfInvalid)
                *pfInvalid = true;
            DropOrphansOfInvalid(hash);
        }
        return error("ProcessBlock() : AcceptBlock FAILED");
    }
    pblock.reset();

    // Orphans waiting on an accepted block can follow it now, and theirs
    // after them.
    std::deque<uint256> vWorkQueue(1, hash);
    while (!vWorkQueue.empty()) {
        uint256 hashPrev = vWorkQueue.front();
        vWorkQueue.pop_front();
        auto range = mapOrphanBlocksByPrev.equal_range(hashPrev);
        std::vector<uint256> vWaiting;
        for (auto it = range.first; it != range.second; ++it)
            vWaiting.push_back(it->second->GetHash());
        for (const uint256& hashOrphan : vWaiting) {
            auto it = mapOrphanBlocks.find(hashOrphan);
            // An earlier round may already have removed this orphan.
            if (it == mapOrphanBlocks.end())
                continue;
            // Read before TakeOrphanBlock, which deletes the budget entry that names the sender.
            const uintptr_t nOrphanPeer = OrphanBlockBudget().Sender(hashOrphan);
            std::unique_ptr<CBlock> pblockOrphan = TakeOrphanBlock(it);
            // An orphan over its sender's budget is freed without being marked invalid, so it can
            // be received again later.
            if (!WithinSideBranchBounds(*pblockOrphan, nOrphanPeer, nullptr))
                continue;
            if (pblockOrphan->AcceptBlock())
                vWorkQueue.push_back(hashOrphan);
            else if (InvalidBlocks().Contains(hashOrphan))
                DropOrphansOfInvalid(hashOrphan);
        }
    }

    OutputDebugStringF("ProcessBlock: ACCEPTED\n");
    return true;
}
