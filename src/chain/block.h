// Blocks: an 80-byte header linked to its parent by hash, and the
// transactions whose merkle root the header commits to.
//
// The block's identifier is the double SHA-256 of the 80 header bytes; its
// proof of work is the RandomX hash of the same bytes (see pow.h).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "chain/transaction.h"

class CBlockIndex;
class CTxIndexDB;
#include "core/serialize.h"
#include "core/uint256.h"

static const size_t BLOCK_HEADER_SIZE = 80;

// The methods live with the part of the chain they belong to: the encoding,
// hashes, context-free checks and disk access in block.cpp; AcceptBlock
// beside ProcessBlock in processblock.cpp; AddToBlockIndex, ConnectBlock and
// DisconnectBlock with the chain state in chainstate.cpp.
class CBlock
{
public:
    // header
    int nVersion = 1;
    uint256 hashPrevBlock;
    uint256 hashMerkleRoot;
    unsigned int nTime = 0;
    unsigned int nBits = 0;
    unsigned int nNonce = 0;

    std::vector<CTransaction> vtx;

    // Built by BuildMerkleTree; memory only, never encoded.
    mutable std::vector<uint256> vMerkleTree;

    SERIALIZE_METHODS(CBlock)
    template <typename Stream, typename Operation>
    void SerializationOp(Stream& s, Operation ser_action, int nType, int nVersion)
    {
        READWRITE(this->nVersion);
        READWRITE(hashPrevBlock);
        READWRITE(hashMerkleRoot);
        READWRITE(nTime);
        READWRITE(nBits);
        READWRITE(nNonce);
        // Header-only records and hashing leave the transactions out.
        if (!(nType & (SERIAL_HEADER_ONLY | SERIAL_HASH)))
            READWRITE(vtx);
        else if (ser_action.fRead)
            vtx.clear();
    }

    // Version 1, every other header field zero, no transactions.
    void SetNull();
    bool IsNull() const { return nBits == 0; }

    uint256 GetHash() const;
    // The 80 header bytes in their encoded order: what RandomX hashes.
    std::array<unsigned char, BLOCK_HEADER_SIZE> GetHeaderBytes() const;
    // The RandomX hash of the header.
    uint256 GetPoWHash() const;

    // Fills vMerkleTree (leaves, then each level up, an odd last node paired
    // with itself) and returns the root; zero without transactions.
    uint256 BuildMerkleTree() const;

    // The sibling hashes from transaction nIndex up to the root, lowest
    // first (builds the tree when needed); empty for an index out of range.
    std::vector<uint256> GetMerkleBranch(int nIndex) const;
    // The root that hash and its branch lead to at position nIndex; zero for
    // nIndex -1.
    static uint256 CheckMerkleBranch(uint256 hash, const std::vector<uint256>& vMerkleBranch, int nIndex);

    // The checks that need no chain, in order: size, time, coinbase
    // placement, each transaction, signature operations, duplicates, target
    // within the limit, RandomX work, merkle root. Failures are logged.
    // fCheckPoW false leaves out the RandomX hash, for a header already known
    // to meet its target (checked when it was accepted, same hash since).
    // fCheckClock false leaves out the time rule, for a stored block that
    // met it when it arrived: the clock may read earlier now (a peer offset
    // or a stepped clock), which does not make the block any less valid.
    bool CheckBlock(bool fCheckPoW = true, bool fCheckClock = true) const;

    // Logs the block and its transactions.
    void print() const;

    // Context checks against the parent (time after the median of the last
    // eleven blocks, the required nBits), then storage and indexing. Caller
    // holds cs_main. On false, *pfInvalid (when given) tells whether the
    // block itself is at fault: it failed a check against its own parent,
    // or its transactions failed to connect on the tip it extends (see
    // AddToBlockIndex); a storage failure leaves it false.
    bool AcceptBlock(bool* pfInvalid = nullptr);

    // Indexes the stored block; connects it when it extends the best chain,
    // or reorganises to it when it gives a side branch the most work. One
    // database transaction; the in-memory links change only after it
    // commits. Caller holds cs_main. *pfInvalid (when given) is set only
    // when the block extends the tip and its transactions fail to connect;
    // a failed reorganisation may be any branch block's fault and leaves it
    // false.
    bool AddToBlockIndex(unsigned int nFile, unsigned int nBlockPos, bool* pfInvalid = nullptr);

    // Connects (or disconnects) the block's transactions in txdb's open
    // transaction and updates the parent's stored successor; the in-memory
    // index is left alone. On false, *pfStorageFailed tells whether the
    // store failed (the block may be valid) rather than the block's own
    // checks. Caller holds cs_main.
    bool ConnectBlock(CTxIndexDB& txdb, CBlockIndex* pindex, bool* pfStorageFailed = nullptr);
    bool DisconnectBlock(CTxIndexDB& txdb, CBlockIndex* pindex);

    // Appends the block (with or without its transactions) to the block
    // files; nFileRet and nBlockPosRet tell where its header starts.
    bool WriteToDisk(bool fWriteTransactions, unsigned int& nFileRet, unsigned int& nBlockPosRet) const;
    // Reads the block stored at a position, refusing a header whose target
    // is above the proof-of-work limit. A damaged record throws
    // stream_failure.
    bool ReadFromDisk(unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions = true);
    bool ReadFromDisk(const CBlockIndex* pindex, bool fReadTransactions = true);
};

// Overwrites a stored block's header with a null header, in place, so the
// record stays in the file but no longer names a block.
bool EraseBlockFromDisk(unsigned int nFile, unsigned int nBlockPos);

// The subsidy of a block at nHeight plus its fees: 50 coins halved every
// 210,000 blocks; zero from the 64th halving on (height 13,440,000).
int64 GetBlockValue(int nHeight, int64 nFees);
