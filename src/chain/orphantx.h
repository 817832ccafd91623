// Orphan transactions: loose transactions whose parents are not known yet,
// kept as their raw message bytes until a parent arrives. At most 100 are
// held, of at most MAX_ORPHAN_TX_BYTES_TOTAL bytes together, so peers cannot
// make the node hold more than a few megabytes of transactions it cannot
// check yet. One with more than 10,000 inputs, or too large for the pool, is
// never stored. Guarded by cs_main.
#pragma once

#include <map>
#include <memory>

#include "chain/mempool.h"
#include "chain/policy.h"
#include "core/streams.h"
#include "core/uint256.h"

static const unsigned int MAX_ORPHAN_TRANSACTIONS = 100;
static const unsigned int MAX_ORPHAN_TX_INPUTS = 10000;
static const size_t MAX_ORPHAN_TX_BYTES = MAX_STANDARD_TX_BYTES;
static const size_t MAX_ORPHAN_TX_BYTES_TOTAL = 5000000;

extern std::map<uint256, std::unique_ptr<CDataStream>> mapOrphanTransactions;
// Parent hash -> the orphans spending it (owned by mapOrphanTransactions).
extern std::multimap<uint256, CDataStream*> mapOrphanTransactionsByPrev;

// Stores the transaction encoded in vMsg (a copy of it), then trims the set
// to its limit. A malformed message throws stream_failure.
void AddOrphanTx(const CDataStream& vMsg);
void EraseOrphanTx(const uint256& hash);
// Drops random orphans until at most nMax are left, holding at most
// MAX_ORPHAN_TX_BYTES_TOTAL bytes.
void LimitOrphanTx(unsigned int nMax);
// Forgets every orphan.
void ClearOrphanTx();
// Bytes of the orphans held.
size_t OrphanTxBytes();
