// CBlockIndex: what the node keeps in memory about every block it knows, on
// the best chain or off it. Entries live in mapBlockIndex, which owns them;
// pBlockHash points at the entry's own key there. Guarded by cs_main.
#pragma once

#include "core/serialize.h"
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
    // The work of this block and all before it (see GetBlockWork); kept in
    // memory only and computed again at load.
    uint256 nChainWork;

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

// The stored form of a CBlockIndex, the value of a ("blockindex", hash)
// record: the entry's position, height and header, with its parent and
// main-chain successor by hash instead of by pointer.
class CDiskBlockIndex
{
public:
    uint256 hashSuccessor;
    unsigned int nFile = 0;
    unsigned int nBlockPos = 0;
    int nHeight = 0;
    int nVersion = 0;
    uint256 hashPrev;
    uint256 hashMerkleRoot;
    unsigned int nTime = 0;
    unsigned int nBits = 0;
    unsigned int nNonce = 0;

    CDiskBlockIndex() = default;
    // hashPrev from pprev, hashSuccessor from pNextOnChain (0 when null).
    explicit CDiskBlockIndex(const CBlockIndex* pindex);

    SERIALIZE_METHODS(CDiskBlockIndex)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        if (!(nType & SERIAL_HASH)) {
            int nVersionStored = nVersion;
            READWRITE(nVersionStored);
        }
        READWRITE(hashSuccessor);
        READWRITE(nFile);
        READWRITE(nBlockPos);
        READWRITE(nHeight);
        READWRITE(this->nVersion);
        READWRITE(hashPrev);
        READWRITE(hashMerkleRoot);
        READWRITE(nTime);
        READWRITE(nBits);
        READWRITE(nNonce);
    }

    // Double SHA-256 of the six header fields: the block's own hash.
    uint256 GetBlockHash() const;
};
