/*
 * Keeps the one installed block store and finds transactions through it: every ReadDiskTx overload
 * ends in the first, which joins index and block files.
 */
#include "chain/chainstore.h"

#include <cassert>

namespace {
CBlockStore* g_pBlockStore = nullptr;
}

void SetBlockStore(CBlockStore* pstore)
{
    g_pBlockStore = pstore;
}

CBlockStore& GetBlockStore()
{
    assert(g_pBlockStore && "SetBlockStore was not called");
    return *g_pBlockStore;
}

bool CTxIndexDB::ReadDiskTx(const uint256& hash, CTransaction& tx, CTxIndex& txindex)
{
    // Cleared first, so a failed index lookup cannot leave the caller's earlier transaction in tx.
    tx.SetNull();
    if (!ReadTxIndex(hash, txindex))
        return false;
    return GetBlockStore().ReadTransaction(tx, txindex.pos);
}

bool CTxIndexDB::ReadDiskTx(const uint256& hash, CTransaction& tx)
{
    CTxIndex txindex;
    return ReadDiskTx(hash, tx, txindex);
}

bool CTxIndexDB::ReadDiskTx(const COutPoint& outpoint, CTransaction& tx, CTxIndex& txindex)
{
    // Only the hash matters here; callers must range-check the outpoint's output index themselves.
    return ReadDiskTx(outpoint.hash, tx, txindex);
}

bool CTxIndexDB::ReadDiskTx(const COutPoint& outpoint, CTransaction& tx)
{
    CTxIndex txindex;
    return ReadDiskTx(outpoint.hash, tx, txindex);
}
