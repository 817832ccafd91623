// The chain state's window onto persistent storage. The chain code keeps
// blocks in block files and its index in blkindex.dat only through these two
// interfaces; src/storage implements them (Berkeley DB and flat files), and
// the program installs that implementation with SetBlockStore before the
// chain is loaded. Callers hold cs_main.
#pragma once

#include <memory>

#include "chain/blockindex.h"
#include "chain/transaction.h"
#include "chain/txindex.h"

class CBlock;

// One open handle on the block index file, with its nested transactions:
// every read and write runs inside the innermost open transaction.
class CTxIndexDB
{
public:
    virtual ~CTxIndexDB() = default;

    virtual bool TxnBegin() = 0;
    virtual bool TxnCommit() = 0;
    // Discards the innermost transaction; false when none is open.
    virtual bool TxnAbort() = 0;

    virtual bool ReadHashBestChain(uint256& hashBestChainRet) = 0;
    virtual bool WriteHashBestChain(const uint256& hashBestChainIn) = 0;
    virtual bool WriteBlockIndex(const CDiskBlockIndex& blockindex) = 0;
    virtual bool EraseBlockIndex(const uint256& hash) = 0;

    virtual bool ReadTxIndex(const uint256& hash, CTxIndex& txindex) = 0;
    virtual bool UpdateTxIndex(const uint256& hash, const CTxIndex& txindex) = 0;
    // A new entry at pos with one unspent slot per output.
    virtual bool AddTxIndex(const CTransaction& tx, const CDiskTxPos& pos, int nHeight) = 0;
    virtual bool EraseTxIndex(const CTransaction& tx) = 0;
    virtual bool ContainsTx(const uint256& hash) = 0;

    // Builds mapBlockIndex and the best-chain globals from the stored
    // records, then re-verifies the newest blocks.
    virtual bool LoadBlockIndex() = 0;

    // The index entry, then the transaction from its position.
    bool ReadDiskTx(const uint256& hash, CTransaction& tx, CTxIndex& txindex);
    bool ReadDiskTx(const uint256& hash, CTransaction& tx);
    bool ReadDiskTx(const COutPoint& outpoint, CTransaction& tx, CTxIndex& txindex);
    bool ReadDiskTx(const COutPoint& outpoint, CTransaction& tx);
};

// The block files: whole blocks appended and read back by position.
class CBlockStore
{
public:
    virtual ~CBlockStore() = default;

    // Opens the block index with a mode string ("cr" creates, "r+" writes,
    // "r" reads). Throws std::runtime_error when the file cannot be opened.
    virtual std::unique_ptr<CTxIndexDB> OpenTxIndex(const char* pszMode) = 0;

    virtual bool WriteBlock(const CBlock& block, bool fWriteTransactions, unsigned int& nFileRet,
                            unsigned int& nBlockPosRet) = 0;
    // Decoding failures of a damaged record throw stream_failure.
    virtual bool ReadBlock(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions) = 0;
    virtual bool ReadTransaction(CTransaction& tx, const CDiskTxPos& pos) = 0;
    // Overwrites the stored block's header with a null header, in place.
    virtual bool EraseBlock(unsigned int nFile, unsigned int nBlockPos) = 0;
};

// Installs the store the chain state uses (not owned; it outlives every use).
void SetBlockStore(CBlockStore* pstore);
// The installed store. Using the chain state before one is installed is a
// programming error.
CBlockStore& GetBlockStore();
