// The way in for new blocks: context-free checks, the orphan pool, then
// AcceptBlock for the block and every orphan that was waiting on it.

#include <deque>

#include "chain/block.h"
#include "chain/chainstate.h"
#include "chain/consensus.h"
#include "chain/notify.h"
#include "chain/pow.h"
#include "core/log.h"
#include "core/random.h"
#include "core/timedata.h"

std::map<uint256, std::unique_ptr<CBlock>> mapOrphanBlocks;
std::multimap<uint256, CBlock*> mapOrphanBlocksByPrev;
std::atomic<int> nBlocksReceived(0);
std::atomic<int> nBlocksWithoutParent(0);

namespace {

// Removes an orphan from both maps and returns it to the caller.
std::unique_ptr<CBlock> TakeOrphanBlock(std::map<uint256, std::unique_ptr<CBlock>>::iterator it)
{
    std::unique_ptr<CBlock> pblock = std::move(it->second);
    mapOrphanBlocks.erase(it);
    auto range = mapOrphanBlocksByPrev.equal_range(pblock->hashPrevBlock);
    for (auto itPrev = range.first; itPrev != range.second; ++itPrev) {
        if (itPrev->second == pblock.get()) {
            mapOrphanBlocksByPrev.erase(itPrev);
            break;
        }
    }
    return pblock;
}

} // namespace

bool CBlock::AcceptBlock(bool* pfInvalid)
{
    uint256 hash = GetHash();
    if (mapBlockIndex.count(hash))
        return error("AcceptBlock() : block already in mapBlockIndex");

    auto itPrev = mapBlockIndex.find(hashPrevBlock);
    if (itPrev == mapBlockIndex.end())
        return error("AcceptBlock() : prev block not found");
    const CBlockIndex* pindexPrev = itPrev->second.get();

    // Both checks are against the parent the block names: no later chain
    // makes them pass.
    if (nTime <= pindexPrev->GetMedianTimePast()) {
        if (pfInvalid)
            *pfInvalid = true;
        return error("AcceptBlock() : block's timestamp is too early");
    }
    if (nBits != GetNextWorkRequired(pindexPrev)) {
        if (pfInvalid)
            *pfInvalid = true;
        return error("AcceptBlock() : incorrect proof of work");
    }

    unsigned int nFile = 0, nBlockPos = 0;
    if (!WriteToDisk(true, nFile, nBlockPos))
        return error("AcceptBlock() : WriteToDisk failed");
    if (!AddToBlockIndex(nFile, nBlockPos, pfInvalid))
        return error("AcceptBlock() : AddToBlockIndex failed");

    if (hashBestChain == hash && ChainNotifications().RelayBlockInventory)
        ChainNotifications().RelayBlockInventory(hash);
    return true;
}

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
        auto it = mapOrphanBlocks.lower_bound(GetRandHash());
        if (it == mapOrphanBlocks.end())
            it = mapOrphanBlocks.begin();
        TakeOrphanBlock(it);
    }
}

bool ProcessBlock(CNode* pfrom, std::unique_ptr<CBlock> pblock, bool* pfInvalid)
{
    if (pfInvalid)
        *pfInvalid = false;
    if (pfrom)
        ++nBlocksReceived;

    uint256 hash = pblock->GetHash();
    auto itKnown = mapBlockIndex.find(hash);
    if (itKnown != mapBlockIndex.end())
        return error("ProcessBlock() : already have block %d %s", itKnown->second->nHeight,
                     HashPrefix(hash, 14).c_str());
    if (mapOrphanBlocks.count(hash))
        return error("ProcessBlock() : already have block (orphan) %s", HashPrefix(hash, 14).c_str());

    if (!pblock->CheckBlock()) {
        // A block dated too far ahead may only have met a clock behind its
        // sender's; every other check fails wherever the block goes.
        if (pfInvalid)
            *pfInvalid = static_cast<int64>(pblock->nTime) <= GetAdjustedTime() + MAX_FUTURE_BLOCK_TIME;
        return error("ProcessBlock() : CheckBlock FAILED");
    }

    if (!mapBlockIndex.count(pblock->hashPrevBlock)) {
        OutputDebugStringF("ProcessBlock: ORPHAN BLOCK, prev=%s\n", HashPrefix(pblock->hashPrevBlock, 14).c_str());
        if (pfrom)
            ++nBlocksWithoutParent;
        CBlock* pblockOrphan = pblock.get();
        mapOrphanBlocksByPrev.emplace(pblock->hashPrevBlock, pblockOrphan);
        mapOrphanBlocks.emplace(hash, std::move(pblock));
        LimitOrphanBlocks(MAX_ORPHAN_BLOCKS);
        // The orphan may itself have been the one dropped.
        if (pfrom && mapOrphanBlocks.count(hash) && ChainNotifications().PushGetBlocks)
            ChainNotifications().PushGetBlocks(pfrom, pindexBest, GetOrphanRoot(pblockOrphan));
        return true;
    }

    if (!pblock->AcceptBlock(pfInvalid))
        return error("ProcessBlock() : AcceptBlock FAILED");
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
            if (it == mapOrphanBlocks.end())
                continue;
            std::unique_ptr<CBlock> pblockOrphan = TakeOrphanBlock(it);
            if (pblockOrphan->AcceptBlock())
                vWorkQueue.push_back(hashOrphan);
        }
    }

    OutputDebugStringF("ProcessBlock: ACCEPTED\n");
    return true;
}
