// The memory pool: loose transactions that passed their checks and wait for
// a block. mapTransactions and mapNextTx are guarded by cs_mapTransactions,
// which is held only for short lookups and changes and always taken after
// cs_main (callers of AcceptTransaction hold cs_main).
//
// AcceptTransaction releases cs_mapTransactions while it checks the inputs
// and takes it again to store the transaction. What it saw in between (the
// pool transaction a newer version replaces, the absence of its own hash)
// stays true only because every change to the pool is made by a thread
// holding cs_main, which the caller holds throughout: cs_mapTransactions
// alone only keeps readers without cs_main (miners building work, the
// window) from seeing the maps half changed. A CInPoint's pointer is valid
// while cs_mapTransactions is held, or cs_main is held and the pool is not
// changed.
#pragma once

#include <map>

#include "chain/consensus.h"
#include "chain/transaction.h"
#include "compat/sync.h"

// The pool transaction spending an outpoint, and which of its inputs does.
class CInPoint
{
public:
    CTransaction* ptx = nullptr;
    unsigned int n = 0;

    CInPoint() = default;
    CInPoint(CTransaction* ptxIn, unsigned int nIn) : ptx(ptxIn), n(nIn) {}
};

extern CCriticalSection cs_mapTransactions;
extern std::map<uint256, CTransaction> mapTransactions; // guarded by cs_mapTransactions
extern std::map<COutPoint, CInPoint> mapNextTx;         // guarded by cs_mapTransactions

// The largest loose transaction the pool takes: one that leaves no room in
// a block for the header and a coinbase could never be mined.
static const unsigned int MAX_POOL_TX_BYTES = BLOCK_BYTES_CAP - 1000;

// The position that marks a transaction index entry of a pool transaction.
static const CDiskTxPos MEMPOOL_TX_POS(1, 1, 1);

// Removes the pool transaction hash (when there) and every pool transaction
// that spends its outputs, theirs after them: what can no longer be mined
// once hash cannot. Returns how many left the pool. Caller holds cs_main.
int RemoveFromMemoryPoolWithDescendants(const uint256& hash);
