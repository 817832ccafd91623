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
    using CTxIndexDB::EraseTxIndex;
    bool EraseTxIndex(const uint256& hash) override;
    bool ContainsTx(const uint256& hash) override;

    bool WalkBlockIndex(const std::function<bool(const CDiskBlockIndex&)>& fn) override;
    bool WalkTxIndex(const std::function<bool(const uint256& hash, const CTxIndex& txindex)>& fn) override;

private:
    // Calls fn with the hash and value stream of every (strType, hash)
    // record, in key order.
    bool WalkRecords(const std::string& strType, const std::function<bool(const uint256&, CDataStream&)>& fn);
};
