// CTxDB: the block index file blkindex.dat, a CDB of these records
// (keys and values encoded with SERIAL_DISK, version 101):
//
//   "version"                  -> int 101
//   "hashBestChain"            -> uint256, the best block
//   ("blockindex", block hash) -> CDiskBlockIndex
//   ("tx", transaction hash)   -> CTxIndex
//
// Keys sort bytewise, so every "blockindex" record is contiguous. Writes go
// into the caller's open transaction, so a failed connection or
// reorganisation leaves no partial records. Callers hold cs_main.
#pragma once

#include "chain/chainstore.h"
#include "storage/db.h"

class CTxDB : public CDB, public CTxIndexDB
{
public:
    // pszMode: "cr" at start-up, "r+" to add or roll back blocks, "r" to read.
    explicit CTxDB(const char* pszMode = "r+") : CDB("blkindex.dat", pszMode) {}

    bool TxnBegin() override { return BeginDbTxn(); }
    bool TxnCommit() override { return CommitDbTxn(); }
    bool TxnAbort() override { return AbortDbTxn(); }

    bool ReadHashBestChain(uint256& hashBestChainRet) override;
    bool WriteHashBestChain(const uint256& hashBestChainIn) override;
    bool WriteBlockIndex(const CDiskBlockIndex& blockindex) override;
    bool EraseBlockIndex(const uint256& hash) override;

    bool ReadTxIndex(const uint256& hash, CTxIndex& txindex) override;
    bool UpdateTxIndex(const uint256& hash, const CTxIndex& txindex) override;
    bool AddTxIndex(const CTransaction& tx, const CDiskTxPos& pos, int nHeight) override;
    bool EraseTxIndex(const CTransaction& tx) override;
    bool ContainsTx(const uint256& hash) override;

    // Walks the "blockindex" records into mapBlockIndex, links parents and
    // main-chain successors, finds the genesis block, and sets the best
    // chain from "hashBestChain". True on an empty index. A stored value
    // that does not decode throws stream_failure.
    bool LoadBlockIndex() override;
};
