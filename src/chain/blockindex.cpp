/*
 * Answers questions about a block's place in the chain by following the index entries' links, and
 * converts an entry to its stored form. That form replaces pointers with hashes, and can work out
 * its own block hash from the header fields alone.
 */
#include "chain/blockindex.h"

#include <algorithm>
#include <vector>

#include "chain/block.h"
#include "chain/chainstate.h"

bool CBlockIndex::OnBestChain() const
{
    return pNextOnChain != nullptr || this == pindexBest;
}

unsigned int CBlockIndex::GetMedianTimePast() const
{
    static const int MEDIAN_TIME_SPAN = 11;
    std::vector<unsigned int> vTimes;
    vTimes.reserve(MEDIAN_TIME_SPAN);
    for (const CBlockIndex* pindex = this; pindex && vTimes.size() < MEDIAN_TIME_SPAN; pindex = pindex->pprev)
        vTimes.push_back(pindex->nTime);
    std::sort(vTimes.begin(), vTimes.end());
    // Near the start of the chain there are fewer than eleven times; with an even count this takes
    // the upper middle one, so four sorted times give index 2.
    return vTimes[vTimes.size() / 2];
}

CDiskBlockIndex::CDiskBlockIndex(const CBlockIndex* pindex)
    : hashSuccessor(pindex->pNextOnChain ? pindex->pNextOnChain->GetBlockHash() : uint256(0)),
      nFile(pindex->nFile), nBlockPos(pindex->nBlockPos), nHeight(pindex->nHeight), nVersion(pindex->nVersion),
      hashPrev(pindex->pprev ? pindex->pprev->GetBlockHash() : uint256(0)), hashMerkleRoot(pindex->hashMerkleRoot),
      nTime(pindex->nTime), nBits(pindex->nBits), nNonce(pindex->nNonce)
{
}

uint256 CDiskBlockIndex::GetBlockHash() const
{
    // The transactions stay empty, since the header commits to them through hashMerkleRoot.
    CBlock block;
    block.nVersion = nVersion;
    block.hashPrevBlock = hashPrev;
    block.hashMerkleRoot = hashMerkleRoot;
    block.nTime = nTime;
    block.nBits = nBits;
    block.nNonce = nNonce;
    return block.GetHash();
}
