// The node's view of the block tree and of its best chain, and the path a new
// block takes into it. The best chain is the one with the most work (the sum
// of GetBlockWork over its blocks); of branches with equal work the one that
// arrived first stays best.
//
// Everything here is guarded by cs_main, which callers hold (the lock order:
// compat/lockorder.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "chain/blockindex.h"
#include "compat/sync.h"
#include "core/types.h"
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
// nBestHeight for threads without cs_main (the diagnostics report, a new
// connection's "version"): a block index may be erased, its height may not.
extern std::atomic<int> nBestHeightAtomic;

// Makes pindex (null: none) the tip: pindexBest, hashBestChain, nBestHeight,
// pindexBestAtomic and nBestHeightAtomic together.
void SetBestChain(CBlockIndex* pindex);

// Bumped on every new best block and every memory-pool change, so miners
// know when to rebuild their work. Read without cs_main.
extern std::atomic<unsigned int> nTransactionsUpdated;

// Blocks whose parent is not known yet, by hash and by parent hash; the
// first map owns them. At most MAX_ORPHAN_BLOCKS (one at random leaves past
// that), and at most the memory below, in all and per sender: a sender over
// its share loses its own oldest first; past the total, the sender holding
// the most loses its oldest. Proof of work at the chain's limit is all an
// orphan needs, so memory, not count or wire size, is what bounds them.
static const unsigned int MAX_ORPHAN_BLOCKS = 200;
static const size_t MAX_ORPHAN_BLOCK_BYTES = 32 * 1000 * 1000;
static const size_t MAX_ORPHAN_BLOCK_BYTES_PER_PEER = 8 * 1000 * 1000;
extern std::map<uint256, std::unique_ptr<CBlock>> mapOrphanBlocks;
extern std::multimap<uint256, CBlock*> mapOrphanBlocksByPrev;

// What a block holds in memory, its transactions' heap included.
size_t BlockMemory(const CBlock& block);

// Who sent each orphan block and what it holds, for the bounds above. A
// sender is an opaque key (its connection's address in memory; 0 for this
// node), never followed. Guarded by cs_main.
class COrphanBlockBudget
{
public:
    void Add(const uint256& hash, uintptr_t nPeer, size_t nBytes);
    void Remove(const uint256& hash);
    // The orphan to drop next to bring nPeer (then everyone) within the
    // bounds; false when all are within them.
    bool NextToDrop(uintptr_t nPeer, uint256& hashRet) const;
    size_t TotalBytes() const { return nTotalBytes; }
    size_t PeerBytes(uintptr_t nPeer) const;
    uintptr_t Sender(const uint256& hash) const;
    void Clear();

private:
    struct CEntry {
        uintptr_t nPeer = 0;
        size_t nBytes = 0;
        uint64 nSequence = 0;
    };
    std::map<uint256, CEntry> mapEntries;
    // Each sender's orphans by arrival, and their bytes.
    std::map<uintptr_t, std::map<uint64, uint256>> mapByPeer;
    std::map<uintptr_t, size_t> mapPeerBytes;
    size_t nTotalBytes = 0;
    uint64 nNextSequence = 0;
};
COrphanBlockBudget& OrphanBlockBudget();

// Blocks known to be invalid for what they carry (they failed to connect,
// or failed a check against their parent, which their header names), so
// that sending one again costs no work. Not kept: blocks whose failure may
// lie in the store or the clock, or in transactions a header does not
// bind (a merkle root is only checked after the proof of work). At most
// MAX_INVALID_BLOCKS, the oldest forgotten first. Guarded by cs_main.
static const size_t MAX_INVALID_BLOCKS = 10000;
class CInvalidBlockSet
{
public:
    bool Contains(const uint256& hash) const { return setHashes.count(hash) != 0; }
    void Add(const uint256& hash);
    size_t Size() const { return setHashes.size(); }
    void Clear();

private:
    std::set<uint256> setHashes;
    std::deque<uint256> dqOrder;
};
CInvalidBlockSet& InvalidBlocks();

// What a sender may make the node write to side branches, per
// SIDE_BRANCH_WINDOW seconds, in two budgets: branches within
// SIDE_BRANCH_WORK_SHIFT doublings of a block's work (256 blocks at the
// tip's difficulty) of the best chain, where competing miners fork, and a
// far smaller one for branches below that, which a low-difficulty fork from
// an early height can be for a few hashes a megabyte. A deep branch with
// more work still gets through, slowly; nothing fills the disk. This node's
// own blocks are never held back.
static const unsigned int SIDE_BRANCH_WORK_SHIFT = 8; // 256 blocks
static const size_t SIDE_BRANCH_BYTES_PER_PEER = 16 * 1000 * 1000;
static const size_t SIDE_BRANCH_BYTES = 64 * 1000 * 1000;
static const size_t FAR_BRANCH_BYTES_PER_PEER = 2 * 1000 * 1000;
static const size_t FAR_BRANCH_BYTES = 8 * 1000 * 1000;
static const int64 SIDE_BRANCH_WINDOW = 24 * 60 * 60;
class CSideBranchBudget
{
public:
    // Whether nPeer (0: this node) may store nBytes more of side branches
    // (fFar: far below the best chain's work) now; counts them when it may.
    bool Allow(uintptr_t nPeer, size_t nBytes, bool fFar, int64 nNow);
    void Clear();

    // The bounds, settable for tests.
    unsigned int nWorkShift = SIDE_BRANCH_WORK_SHIFT;
    size_t nMaxPeerBytes = SIDE_BRANCH_BYTES_PER_PEER;
    size_t nMaxBytes = SIDE_BRANCH_BYTES;
    size_t nMaxFarPeerBytes = FAR_BRANCH_BYTES_PER_PEER;
    size_t nMaxFarBytes = FAR_BRANCH_BYTES;

private:
    struct CWindow {
        int64 nStart = 0;
        size_t nBytes = 0;
    };
    struct CPeerWindows {
        CWindow near, far;
    };
    std::map<uintptr_t, CPeerWindows> mapPeers;
    CWindow totalNear, totalFar;
};
CSideBranchBudget& SideBranchBudget();

// Blocks handed in by peers, and how many of them were orphans.
extern std::atomic<int> nBlocksReceived;
extern std::atomic<int> nBlocksWithoutParent;

// The entry for hash, created empty when it is not known yet; null for the
// hash 0 (no block).
CBlockIndex* InsertBlockIndex(const uint256& hash);

// Takes a block from a peer (pfrom) or from this node (null): refuses one
// known to be invalid (or built on one) without work, checks it, holds it as
// an orphan while its parent is missing, otherwise accepts it and then every
// orphan waiting on it. False when it is refused (logged); *pfInvalid (when
// given) then tells whether the block itself is invalid, which no honest
// sender would relay, rather than merely known already; *pfFarOffChain
// whether it was a side-branch block over its sender's side-branch budget.
bool ProcessBlock(CNode* pfrom, std::unique_ptr<CBlock> pblock, bool* pfInvalid = nullptr,
                  bool* pfFarOffChain = nullptr);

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
