// CBlockIndex: what the node keeps in memory about every block it knows, on
// the best chain or off it. Entries live in mapBlockIndex, which owns them;
// pBlockHash points at the entry's own key there. Guarded by cs_main.
#pragma once

#include "core/uint256.h"

class CBlockIndex
{
public:
    const uint256* pBlockHash = nullptr;
    CBlockIndex* pprev = nullptr;
    // The successor on the main chain; null off it and at the tip.
    CBlockIndex* pNextOnChain = nullptr;
    unsigned int nFile = 0;
    unsigned int nBlockPos = 0;
    int nHeight = 0;

    // The header fields other than the previous block's hash.
    int nVersion = 0;
    uint256 hashMerkleRoot;
    unsigned int nTime = 0;
    unsigned int nBits = 0;
    unsigned int nNonce = 0;

    uint256 GetBlockHash() const { return *pBlockHash; }

    // On the main chain: it has a main-chain successor or is the tip.
    bool OnBestChain() const;

    // The median time of this block and up to ten predecessors.
    unsigned int GetMedianTimePast() const;
};
