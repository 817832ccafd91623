// The chain state's window onto persistent storage. The chain code keeps
// blocks in block files and its index in blkindex.dat only through these two
// interfaces; src/storage implements them (Berkeley DB and flat files), and
// the program installs that implementation with SetBlockStore before the
// chain is loaded. Callers hold cs_main.
#pragma once

#include <functional>
#include <memory>

#include "chain/blockindex.h"
#include "chain/transaction.h"
#include "chain/txindex.h"

class CBlock;

// One open handle on the block index file, with its nested transactions:
// every read and write runs inside the innermost open transaction. A false
// result never throws; the reads below say when false only means "absent".
class CTxIndexDB
{
public:
    virtual ~CTxIndexDB() = default;

    // False when the store cannot begin, commit or abort (commit: nothing of
    // the transaction was written). TxnAbort is also false when none is open.
    virtual bool TxnBegin() = 0;
    virtual bool TxnCommit() = 0;
    virtual bool TxnAbort() = 0;

    // False when there is no best-chain record (a new index) or it cannot
    // be read; a value that does not decode throws stream_failure.
    virtual bool ReadHashBestChain(uint256& hashBestChainRet) = 0;
    // Writes and erases: false only on a storage error.
    virtual bool WriteHashBestChain(const uint256& hashBestChainIn) = 0;
    virtual bool WriteBlockIndex(const CDiskBlockIndex& blockindex) = 0;
    // Also true when there was no such record.
    virtual bool EraseBlockIndex(const uint256& hash) = 0;

    // False when the transaction is not indexed or the read fails; txindex
    // is then null. A value that does not decode throws stream_failure.
    virtual bool ReadTxIndex(const uint256& hash, CTxIndex& txindex) = 0;
    virtual bool UpdateTxIndex(const uint256& hash, const CTxIndex& txindex) = 0;
    // A new entry at pos with one unspent slot per output.
    virtual bool AddTxIndex(const CTransaction& tx, const CDiskTxPos& pos, int nHeight) = 0;
    // Also true when there was no such record.
    virtual bool EraseTxIndex(const uint256& hash) = 0;
    bool EraseTxIndex(const CTransaction& tx) { return EraseTxIndex(tx.GetHash()); }
    // False when absent or unreadable.
    virtual bool ContainsTx(const uint256& hash) = 0;

    // Call fn with every stored block-index record, or every transaction
    // record, in key order. False when the records cannot be walked or fn
    // returns false (which stops the walk). A record that does not decode
    // throws stream_failure. fn must not write through this handle.
    virtual bool WalkBlockIndex(const std::function<bool(const CDiskBlockIndex&)>& fn) = 0;
    virtual bool WalkTxIndex(const std::function<bool(const uint256& hash, const CTxIndex& txindex)>& fn) = 0;

    // The index entry, then the transaction from its position. False when
    // either is missing or unreadable.
    bool ReadDiskTx(const uint256& hash, CTransaction& tx, CTxIndex& txindex);
    bool ReadDiskTx(const uint256& hash, CTransaction& tx);
    bool ReadDiskTx(const COutPoint& outpoint, CTransaction& tx, CTxIndex& txindex);
    bool ReadDiskTx(const COutPoint& outpoint, CTransaction& tx);
};

// The block files: whole blocks appended and read back by position. Reads
// may run on several threads at once; writes run under cs_main.
class CBlockStore
{
public:
    virtual ~CBlockStore() = default;

    // Opens the block index with a mode string ("cr" creates, "r+" writes,
    // "r" reads). Throws std::runtime_error when the file cannot be opened.
    virtual std::unique_ptr<CTxIndexDB> OpenTxIndex(const char* pszMode) = 0;

    // False (logged) when the block cannot be appended; nothing then names
    // the partial record.
    virtual bool WriteBlock(const CBlock& block, bool fWriteTransactions, unsigned int& nFileRet,
                            unsigned int& nBlockPosRet) = 0;
    // False (logged) when the file cannot be opened or positioned.
    // Decoding failures of a damaged record throw stream_failure.
    virtual bool ReadBlock(CBlock& block, unsigned int nFile, unsigned int nBlockPos, bool fReadTransactions) = 0;
    virtual bool ReadTransaction(CTransaction& tx, const CDiskTxPos& pos) = 0;
    // Overwrites the stored block's header with a null header, in place.
    // False (logged) when the record cannot be overwritten.
    virtual bool EraseBlock(unsigned int nFile, unsigned int nBlockPos) = 0;
};

// Installs the store the chain state uses (not owned; it outlives every use).
void SetBlockStore(CBlockStore* pstore);
// The installed store. Using the chain state before one is installed is a
// programming error.
CBlockStore& GetBlockStore();
