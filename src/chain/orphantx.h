// Orphan transactions: loose transactions whose parents are not known yet,
// kept as their raw message bytes until a parent arrives. At most 100 are
// held; one with more than 10,000 inputs is never stored. Guarded by cs_main.
#pragma once

#include <map>
#include <memory>

#include "core/streams.h"
#include "core/uint256.h"

static const unsigned int MAX_ORPHAN_TRANSACTIONS = 100;
static const unsigned int MAX_ORPHAN_TX_INPUTS = 10000;

extern std::map<uint256, std::unique_ptr<CDataStream>> mapOrphanTransactions;
// Parent hash -> the orphans spending it (owned by mapOrphanTransactions).
extern std::multimap<uint256, CDataStream*> mapOrphanTransactionsByPrev;

// Stores the transaction encoded in vMsg (a copy of it), then trims the set
// to its limit. A malformed message throws stream_failure.
void AddOrphanTx(const CDataStream& vMsg);
void EraseOrphanTx(const uint256& hash);
// Drops random orphans until at most nMax are left.
void LimitOrphanTx(unsigned int nMax);
