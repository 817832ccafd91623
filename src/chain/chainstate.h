// The node's view of the block tree and of its best chain, and the path a new
// block takes into it. The best chain is the one with the most work (the sum
// of GetBlockWork over its blocks); of branches with equal work the one that
// arrived first stays best.
//
// Everything here is guarded by cs_main, which callers hold. The lock order
// is cs_main, then cs_mapWallet, then cs_mapTransactions; cs_main is taken
// before cs_db.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "chain/blockindex.h"
#include "compat/sync.h"
#include "core/uint256.h"

class CBlock;
class CNode;
class CTxIndexDB;

extern CCriticalSection cs_main;

// Every known block by hash; owns its entries.
extern std::map<uint256, std::unique_ptr<CBlockIndex>> mapBlockIndex;
extern CBlockIndex* pindexGenesisBlock;
extern CBlockIndex* pindexBest;
extern uint256 hashBestChain;
// Height of pindexBest; -1 before the genesis block.
extern int nBestHeight;
// pindexBest for threads that only watch for a new tip without cs_main
// (miners): compare it, never follow it without cs_main.
extern std::atomic<const CBlockIndex*> pindexBestAtomic;

// Makes pindex (null: none) the tip: pindexBest, hashBestChain, nBestHeight
// and pindexBestAtomic together.
void SetBestChain(CBlockIndex* pindex);

// Bumped on every new best block and every memory-pool change, so miners
// know when to rebuild their work. Read without cs_main.
extern std::atomic<unsigned int> nTransactionsUpdated;

// Blocks whose parent is not known yet (at most MAX_ORPHAN_BLOCKS), by hash
// and by parent hash; the first map owns them.
static const unsigned int MAX_ORPHAN_BLOCKS = 200;
extern std::map<uint256, std::unique_ptr<CBlock>> mapOrphanBlocks;
extern std::multimap<uint256, CBlock*> mapOrphanBlocksByPrev;

// Blocks handed in by peers, and how many of them were orphans.
extern std::atomic<int> nBlocksReceived;
extern std::atomic<int> nBlocksWithoutParent;

// The entry for hash, created empty when it is not known yet; null for the
// hash 0 (no block).
CBlockIndex* InsertBlockIndex(const uint256& hash);

// Takes a block from a peer (pfrom) or from this node (null): checks it,
// holds it as an orphan while its parent is missing, otherwise accepts it and
// then every orphan waiting on it. False when it is refused (logged);
// *pfInvalid (when given) then tells whether the block itself is invalid,
// which no honest sender would relay (it fails CheckBlock other than by a
// timestamp ahead of this node's clock, a check against its own parent, or
// its transactions on the tip it extends), rather than merely known
// already or not storable here.
bool ProcessBlock(CNode* pfrom, std::unique_ptr<CBlock> pblock, bool* pfInvalid = nullptr);

// The hash of the oldest missing-parent ancestor of an orphan block.
uint256 GetOrphanRoot(const CBlock* pblock);

// Drops random orphan blocks until at most nMax are left.
void LimitOrphanBlocks(unsigned int nMax);

// Makes pindexNew the best block by disconnecting the best chain down to the
// fork and connecting the new branch, in txdb's open transaction, which it
// commits. A branch block whose stored record is damaged or that fails to
// connect is removed from the index and its file with everything built on
// it (the open transaction is aborted first), and the old chain stays. The
// caller moves the tip globals afterwards.
bool Reorganize(CTxIndexDB& txdb, CBlockIndex* pindexNew);

// Blocks that are to leave the index: vBlocks and every indexed block built
// on any of them.
std::vector<CBlockIndex*> WithDescendants(std::vector<CBlockIndex*> vBlocks);
// Erases the index records of vBranch in a transaction of its own (nested
// in txdb's open one, if any): all of them, or none and false (logged).
bool EraseBranchRecords(CTxIndexDB& txdb, const std::vector<CBlockIndex*>& vBranch);
// Overwrites vBranch's records in the block files and frees their entries.
// Call only once their index records are gone and nothing points at them.
void ForgetBranch(const std::vector<CBlockIndex*>& vBranch);

// Logs the block tree.
void PrintBlockTree();

// Forgets the in-memory chain state (index, tip, orphans, memory pool), as
// before LoadBlockIndex.
void UnloadBlockIndex();
