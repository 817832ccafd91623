// The memory pool: loose transactions that passed their checks and wait for
// a block. mapTransactions and mapNextTx are guarded by cs_mapTransactions,
// which is held only for short lookups and changes (its place in the lock
// order: compat/lockorder.h). Every change to the pool is made by a thread
// holding cs_main; cs_mapTransactions alone only keeps readers without cs_main (miners
// building work, the window) from seeing the maps half changed. A CInPoint's
// pointer is valid while cs_mapTransactions is held, or cs_main is held and
// the pool is not changed.
//
// Everything in the pool has been checked in full (inputs, fee, limits and
// signatures), so block templates take it without checking scripts again;
// the pool stays consistent with the chain: a block removes what it holds
// and what conflicts with it (with their descendants), and a reorganisation
// re-checks what spent the outputs it took away.
//
// The pool is bounded (CMemPoolBudget): a byte budget shared with the relay
// cache, a fee rate that rises when the pool is full and decays back, a rate
// for free transactions from peers, chains of unconfirmed transactions of
// limited length and size, and replacements that pay for what they displace.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "chain/consensus.h"
#include "chain/transaction.h"
#include "compat/sync.h"
#include "core/settings.h"

class CBlockConnectContext;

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

// The position that marks a transaction index entry of a pool transaction.
static const CDiskTxPos MEMPOOL_TX_POS(1, 1, 1);

// Pool transactions one transaction may descend from (itself counted), and
// their bytes together: a chain longer than this waits for a block.
static const size_t MAX_POOL_CHAIN_COUNT = 25;
static const size_t MAX_POOL_CHAIN_BYTES = 101000;
// Replacements of one outpoint's spender per minute.
static const size_t MAX_REPLACEMENTS_PER_MINUTE = 3;
// Free transactions (fee rate under MIN_RELAY_FEE_PER_KB) peers may add:
// bytes per minute, and how many minutes of them may come at once.
static const double FREE_BYTES_PER_MINUTE = 15000;
static const double FREE_BURST_MINUTES = 10;
// Seconds in which the raised minimum fee rate halves.
static const int64 MIN_FEE_HALF_LIFE = 600;

// What the pool keeps about each of its transactions.
struct CPoolEntryInfo {
    int64 nFee = 0;
    unsigned int nBytes = 0;   // network encoding
    size_t nMemory = 0;        // what the entry holds in memory, all maps counted
    int64 nTime = 0;
    uint64 nSigOps = 0;        // GetSigOpBound over unlocking and spent scripts
    uint64 nSigHashBytes = 0;  // bound on its signature hashing
    int nLegacySigOps = 0;     // GetSigOpCount of its own scripts (CheckBlock's count)
    int nCoinbaseHeight = -1;  // the highest coinbase it spends, -1 for none

    int64 FeeRate() const;
};

// What a transaction costs the pool in memory, its maps' entries included.
size_t PoolEntryMemory(const CTransaction& tx);

// The pool's bounds and the state behind them. Guarded by
// cs_mapTransactions, except nRelayCacheBytes (atomic: the relay cache,
// under its own lock, reports its size).
class CMemPoolBudget
{
public:
    std::map<uint256, CPoolEntryInfo> mapInfo;
    // (fee rate, hash): the cheapest first, the first to leave when full.
    std::set<std::pair<int64, uint256>> setByFeeRate;
    size_t nPoolMemory = 0;
    std::atomic<size_t> nRelayCacheBytes{0};
    // Set from /maxpool at start.
    size_t nMaxBytes = static_cast<size_t>(DEFAULT_MAX_POOL_MB) * 1000000;

    void Add(const uint256& hash, const CPoolEntryInfo& info);
    void Remove(const uint256& hash);
    const CPoolEntryInfo* Find(const uint256& hash) const;
    bool OverBudget() const { return nPoolMemory + nRelayCacheBytes.load() > nMaxBytes; }

    // The fee rate a transaction needs while the pool has recently been
    // full: raised past what left, halving every MIN_FEE_HALF_LIFE, gone
    // once below MIN_RELAY_FEE_PER_KB / 2.
    int64 MinFeeRate(int64 nNow);
    void RaiseMinFeeRate(int64 nFeeRate, int64 nNow);

    // Whether a free transaction of nBytes from a peer fits the rate now;
    // with fCount it is counted when it does.
    bool AllowFree(size_t nBytes, int64 nNow, bool fCount);

    // Whether the spender of outpoint may be replaced now; with fCount the
    // replacement is counted when it may. The record keeps the last minute
    // per outpoint, for at most 10,000 outpoints.
    bool AllowReplacement(const COutPoint& outpoint, int64 nNow, bool fCount);

    void Clear();

private:
    double dMinFeeRate = 0;
    int64 nMinFeeRateTime = 0;
    double dFreeBytes = 0;
    int64 nFreeTime = 0;
    std::map<COutPoint, std::deque<int64>> mapReplaceTimes;
};

// The budget of the node's pool.
CMemPoolBudget& MemPoolBudget();

// Why a transaction was refused, for the peer code to weigh the sender.
enum PoolRefusal {
    POOL_ACCEPTED,
    POOL_ALREADY_HAVE,   // in the pool or the chain already
    POOL_MISSING_INPUTS, // a parent is neither indexed nor in the pool
    POOL_CONFLICT,       // spends what the chain or the pool spends and replaces nothing, or a
                         // reward not spendable yet
    POOL_NONSTANDARD,    // allowed by consensus, but of no form this pool takes (no honest node relays it)
    POOL_POLICY,         // standard, but not taken here now (fee, chain length, replacement rules)
    POOL_INVALID,        // no chain could take it: the sender misbehaved
};

// A loose transaction on its way into the pool in three steps, so that its
// signature checks, the costly part, run without cs_main:
//   Prepare (cs_main held): every check but the signatures, in order of
//     cost, every bound checked before the work it bounds;
//   CheckScripts (no lock needed): the signature checks, against copies of
//     the transactions it spends;
//   Commit (cs_main held): when the chain or the pool changed since
//     Prepare, prepares again (the outputs it spends cannot have changed,
//     only whether they are still there), then stores it, displacing what
//     it replaces with their descendants, and trims the pool to its budget.
// fLocal (the wallet, a reorganisation) exempts it from the rate for free
// transactions. The transaction must outlive the admission.
class CPoolAdmission
{
public:
    CPoolAdmission(const CTransaction& txIn, bool fLocalIn);
    ~CPoolAdmission();
    CPoolAdmission(const CPoolAdmission&) = delete;
    CPoolAdmission& operator=(const CPoolAdmission&) = delete;

    bool Prepare(CTxIndexDB& txdb);
    bool CheckScripts();
    bool Commit(CTxIndexDB& txdb);

    PoolRefusal Refusal() const { return nRefusal; }
    // Set when refused with POOL_MISSING_INPUTS.
    bool MissingInputs() const { return nRefusal == POOL_MISSING_INPUTS; }
    const uint256& Hash() const { return hash; }
    // The pool transactions a committed replacement displaced.
    const std::vector<uint256>& Displaced() const { return vDisplaced; }

private:
    bool Refuse(PoolRefusal nRefusalIn);
    bool PrepareInputs(CTxIndexDB& txdb);
    bool CheckPolicy();
    bool CheckReplacement(int64 nNow);
    bool CheckChainLimits();

    const CTransaction& tx;
    const bool fLocal;
    const uint256 hash;
    PoolRefusal nRefusal = POOL_ACCEPTED;
    std::unique_ptr<CBlockConnectContext> pctx;
    CPoolEntryInfo info;
    uint256 hashReplaced;
    bool fReplaces = false;
    bool fPrepared = false;
    unsigned int nUpdatedAtPrepare = 0;
    std::vector<uint256> vDisplaced;
};

// The pool transactions that descend from hash (spend its outputs, or
// theirs), not hash itself. Caller holds cs_mapTransactions.
std::vector<uint256> PoolDescendants(const uint256& hash);

// Removes a pool transaction and its descendants; returns their hashes.
// Takes cs_mapTransactions.
std::vector<uint256> RemovePoolTxWithDescendants(const uint256& hash);

// A block took tx: it leaves the pool, and so does every pool transaction
// spending what it spends (with their descendants), whose hashes are
// returned and remembered as displaced. Takes cs_mapTransactions; caller holds cs_main.
std::vector<uint256> RemoveForBlock(const CTransaction& tx);

// Whether hash left the pool because another spend of what it, or a pool
// transaction it descends from, spent took that place (a newer version, or
// a block) and has not come back since: it cannot be mined while that spend
// stands. The latest MAX_DISPLACED_RECORDS are kept. Takes
// cs_mapTransactions.
static const size_t MAX_DISPLACED_RECORDS = 10000;
bool WasDisplaced(const uint256& hash);

// After a reorganisation: pool transactions spending an output of a
// transaction in setGone (taken out of the chain and not back in the pool)
// are prepared again and leave, with their descendants, when they no longer
// connect. Caller holds cs_main.
void RecheckPoolAfterReorganize(CTxIndexDB& txdb, const std::set<uint256>& setGone);

// Evicts the lowest fee rates, each with its descendants, while the pool
// and the relay cache are over the budget; raises the minimum fee rate past
// what left. Returns the evicted hashes. Takes cs_mapTransactions.
std::vector<uint256> TrimPoolToBudget(int64 nNow);

// Empties the pool and its budget state (tests, unloading the chain).
void ClearMemoryPool();
