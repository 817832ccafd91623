// The node's view of the block tree and of its best chain. Everything here is
// guarded by cs_main, which callers hold; the lock order is cs_main, then
// cs_mapWallet, then cs_mapTransactions, and cs_main before cs_db.
#pragma once

#include <atomic>
#include <map>
#include <memory>

#include "chain/blockindex.h"
#include "compat/sync.h"
#include "core/uint256.h"

extern CCriticalSection cs_main;

// Every known block by hash; owns its entries.
extern std::map<uint256, std::unique_ptr<CBlockIndex>> mapBlockIndex;
extern CBlockIndex* pindexGenesisBlock;
extern CBlockIndex* pindexBest;
extern uint256 hashBestChain;
// Height of pindexBest; -1 before the genesis block.
extern int nBestHeight;

// Bumped on every new best block and every memory-pool change, so miners
// know when to rebuild their work. Read without cs_main.
extern std::atomic<unsigned int> nTransactionsUpdated;

// The entry for hash, created empty when it is not known yet; null for the
// hash 0 (no block).
CBlockIndex* InsertBlockIndex(const uint256& hash);
