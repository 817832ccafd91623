/*
 * Keeps the transactions waiting for a block, and decides which new ones may join them, which may
 * replace others, and which leave when memory runs short. A new transaction passes through
 * Prepare, CheckScripts and Commit, in that order: the first checks it against chain, pool and
 * policy, the second runs its signature checks, the third stores it. Three structures describe the
 * pool together, the transactions, the spender of each outpoint and the fee and memory budget, so
 * AddToMemoryPool and ErasePoolEntry change all three under cs_mapTransactions. Blocks remove
 * entries through RemoveForBlock, and a reorganisation sends doubtful entries through admission
 * again.
 */
#include "chain/mempool.h"

#include <algorithm>
#include <cmath>

#include "chain/blockconnect.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/notify.h"
#include "chain/policy.h"
#include "core/log.h"
#include "core/memusage.h"
#include "core/timedata.h"

// Has to be re-entrant: RemoveForBlock and TrimPoolToBudget call RemovePoolTxWithDescendants,
// which locks it again while they hold it.
CCriticalSection cs_mapTransactions(ELock::cs_mapTransactions);
// Map nodes do not move when others come or go, so the pointers mapNextTx keeps into this map hold
// until their own entry is erased.
std::map<uint256, CTransaction> mapTransactions;
// Maps a spent outpoint to the pool transaction and input spending it. Entries must go before the
// transaction they point at.
std::map<COutPoint, CInPoint> mapNextTx;

namespace {

// Outpoints whose replacement times are kept at most; past it, records
// older than a minute are dropped, then the oldest outpoints.
const size_t MAX_REPLACEMENT_RECORDS = 10000;
// A replacement exactly this old no longer counts.
const int64 REPLACEMENT_WINDOW_SECONDS = 60;

// The pool transaction this one may replace, or null when it conflicts with
// none. False when it conflicts in a way that cannot be a replacement: not at
// input 0, not newer, or not spending exactly the old one's outpoints.
bool FindReplaced(const CTransaction& tx, const CTransaction*& ptxOld)
{
    // On a false return this may already point at the conflicting transaction; only a true result
    // gives it a meaning.
    ptxOld = nullptr;
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        auto it = mapNextTx.find(tx.vin[i].prevout);
        if (it == mapNextTx.end())
            continue;
        // The first conflict found at a later input means input 0 is free in the pool, so the two
        // cannot spend the same set of outpoints.
        if (i != 0)
            return false;
        ptxOld = it->second.ptx;
        if (!tx.SupersedesPoolTx(*ptxOld))
            return false;
        // SupersedesPoolTx has compared the outpoints of the two transactions; this makes sure
        // that mapNextTx names the old one as spender of each of them.
        for (const CTxIn& txin : tx.vin) {
            auto itOther = mapNextTx.find(txin.prevout);
            if (itOther == mapNextTx.end() || itOther->second.ptx != ptxOld)
                return false;
        }
        return true;
    }
    return true;
}

// Whether an input names a transaction that is neither indexed nor in the
// pool: only then can waiting for it as an orphan ever help.
bool HasUnknownParent(CTxIndexDB& txdb, const CTransaction& tx)
{
    for (const CTxIn& txin : tx.vin) {
        {
            // The lock covers only the pool lookup and is released before the index is read.
            std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
            if (mapTransactions.count(txin.prevout.hash))
                continue;
        }
        if (!txdb.ContainsTx(txin.prevout.hash))
            return true;
    }
    return false;
}

// The height of the block holding the coinbase hashCoinbase when it lies
// within twice the maturity depth of the best block; -1 when deeper (no
// reorganisation a pool entry needs to survive brings it back to youth).
int RecentCoinbaseHeight(CTxIndexDB& txdb, const uint256& hashCoinbase)
{
    CTxIndex txindex;
    // A coinbase missing from the index gives -1 as well.
    if (!txdb.ReadTxIndex(hashCoinbase, txindex))
        return -1;
    // The coinbase is recognised by the file and position of its block. With a best block at
    // height H the walk covers H down to H - 2 * REWARD_MATURITY_DEPTH + 1, or stops at the start
    // of the chain.
    const CBlockIndex* pindex = pindexBest;
    for (int i = 0; pindex && i < 2 * REWARD_MATURITY_DEPTH; i++, pindex = pindex->pprev)
        if (pindex->nFile == txindex.pos.nFile && pindex->nBlockPos == txindex.pos.nBlockPos)
            return pindex->nHeight;
    return -1;
}

// Takes a pool entry out of every map: the outpoints it spends (only where
// it is the spender, so a conflicting transaction stays findable) and the
// budget. Caller holds cs_mapTransactions.
void ErasePoolEntry(std::map<uint256, CTransaction>::iterator it)
{
    // Copied, because erasing the entry destroys the key, and the budget still needs the hash
    // afterwards.
    const uint256 hash = it->first;
    for (const CTxIn& txin : it->second.vin) {
        auto itNext = mapNextTx.find(txin.prevout);
        // Compares addresses, not hashes: the pointer was taken from the pool's own copy in
        // AddToMemoryPool.
        if (itNext != mapNextTx.end() && itNext->second.ptx == &it->second)
            mapNextTx.erase(itNext);
    }
    mapTransactions.erase(it);
    MemPoolBudget().Remove(hash);
    ++nTransactionsUpdated;
}

// What WasDisplaced answers from: each hash with the number of its latest
// record, and the records in order (an entry whose number is not the
// hash's latest is stale). Guarded by cs_mapTransactions.
std::map<uint256, uint64> mapDisplaced;
// Also holds stale records, so the limit on its length bounds mapDisplaced too.
std::deque<std::pair<uint64, uint256>> dqDisplaced;
// Grows across ClearMemoryPool as well, so a number is not given out twice.
uint64 nDisplacedRecords = 0;

// Caller holds cs_mapTransactions.
void RememberDisplaced(const std::vector<uint256>& vHashes)
{
    for (const uint256& hash : vHashes) {
        mapDisplaced[hash] = nDisplacedRecords;
        dqDisplaced.emplace_back(nDisplacedRecords++, hash);
    }
    // Trims from the oldest record. If A is recorded as 0, B as 1 and A again as 2, dropping
    // record 0 leaves A known, because its latest number is 2; A is forgotten when record 2 goes.
    // A hash that AddToMemoryPool took out of mapDisplaced is simply not found.
    while (dqDisplaced.size() > MAX_DISPLACED_RECORDS) {
        auto it = mapDisplaced.find(dqDisplaced.front().second);
        if (it != mapDisplaced.end() && it->second == dqDisplaced.front().first)
            mapDisplaced.erase(it);
        dqDisplaced.pop_front();
    }
}

// Counts only what the transaction's own scripts contain, so it needs none of the spent outputs,
// unlike nSigOps, which ConnectInputs adds up over both sides of each input.
int LegacySigOps(const CTransaction& tx)
{
    int n = 0;
    for (const CTxIn& txin : tx.vin)
        n += txin.scriptSig.GetSigOpCount();
    for (const CTxOut& txout : tx.vout)
        n += txout.scriptPubKey.GetSigOpCount();
    return n;
}

} // namespace

int64 CPoolEntryInfo::FeeRate() const
{
    // The leading :: picks the free function; without it the name would find this member.
    return ::FeeRate(nFee, nBytes);
}

// Adds up what one entry costs across the containers: its node in mapTransactions with the heap
// memory behind it, one mapNextTx node per input, and one node each in the budget's mapInfo and
// setByFeeRate. A new container keyed by pool entry needs its share here, or the budget
// undercounts.
size_t PoolEntryMemory(const CTransaction& tx)
{
    size_t n = TreeNodeBytes(sizeof(uint256) + sizeof(CTransaction)) + TransactionHeapBytes(tx);
    n += tx.vin.size() * TreeNodeBytes(sizeof(COutPoint) + sizeof(CInPoint));
    n += TreeNodeBytes(sizeof(uint256) + sizeof(CPoolEntryInfo));
    n += TreeNodeBytes(sizeof(std::pair<int64, uint256>));
    return n;
}

void CMemPoolBudget::Add(const uint256& hash, const CPoolEntryInfo& info)
{
    // Adding a known hash replaces its record. Without this, its memory would be counted twice and
    // a second fee rate would stay in the set.
    Remove(hash);
    mapInfo[hash] = info;
    setByFeeRate.emplace(info.FeeRate(), hash);
    nPoolMemory += info.nMemory;
}

// Unknown hashes are ignored, so callers need not check first.
void CMemPoolBudget::Remove(const uint256& hash)
{
    auto it = mapInfo.find(hash);
    if (it == mapInfo.end())
        return;
    // The set key is computed again from the stored record, so nFee and nBytes must not change
    // while the record is in mapInfo; otherwise the old key would stay behind.
    setByFeeRate.erase(std::make_pair(it->second.FeeRate(), hash));
    nPoolMemory -= it->second.nMemory;
    mapInfo.erase(it);
}

// The pointer holds only until the entry is removed, so use it under the same hold of
// cs_mapTransactions.
const CPoolEntryInfo* CMemPoolBudget::Find(const uint256& hash) const
{
    auto it = mapInfo.find(hash);
    return it == mapInfo.end() ? nullptr : &it->second;
}

// Works out the decay on demand, so even a query changes state. A minimum of 8000 reads as 4000
// after one MIN_FEE_HALF_LIFE and 2000 after two, as long as that is not below half of
// MIN_RELAY_FEE_PER_KB, where it drops to zero. A clock that steps back causes no decay.
int64 CMemPoolBudget::MinFeeRate(int64 nNow)
{
    if (dMinFeeRate <= 0)
        return 0;
    if (nNow > nMinFeeRateTime) {
        dMinFeeRate *= std::pow(0.5, static_cast<double>(nNow - nMinFeeRateTime) / MIN_FEE_HALF_LIFE);
        nMinFeeRateTime = nNow;
        if (dMinFeeRate < MIN_RELAY_FEE_PER_KB / 2.0)
            dMinFeeRate = 0;
    }
    return static_cast<int64>(dMinFeeRate);
}

void CMemPoolBudget::RaiseMinFeeRate(int64 nFeeRate, int64 nNow)
{
    // Brings the old minimum up to date first, so that the new rate is compared with its decayed
    // value.
    MinFeeRate(nNow);
    // The added relay fee puts the minimum above the rate just evicted, so a transaction paying
    // that same rate is not let straight back in.
    dMinFeeRate = std::max(dMinFeeRate, static_cast<double>(nFeeRate + MIN_RELAY_FEE_PER_KB));
    // MinFeeRate leaves the time alone while the minimum is zero; without this the next decay
    // would count from long ago and wipe out the new value.
    nMinFeeRateTime = nNow;
}

// Limits low-fee traffic with a leaking bucket. With fCount false it only asks, as CheckPolicy
// does; Commit passes true and uses up the allowance. Thirty seconds drain half of
// FREE_BYTES_PER_MINUTE, and the level does not fall below zero. A transaction that fills the
// bucket exactly still passes.
bool CMemPoolBudget::AllowFree(size_t nBytes, int64 nNow, bool fCount)
{
    // The bytes let in drain away at the rate; what has not drained yet is
    // the burst already used.
    if (nNow > nFreeTime) {
        dFreeBytes = std::max(0.0, dFreeBytes - FREE_BYTES_PER_MINUTE * static_cast<double>(nNow - nFreeTime) / 60);
        nFreeTime = nNow;
    }
    if (dFreeBytes + static_cast<double>(nBytes) > FREE_BYTES_PER_MINUTE * FREE_BURST_MINUTES)
        return false;
    if (fCount)
        dFreeBytes += static_cast<double>(nBytes);
    return true;
}

// Callers pass the outpoint of input 0, which successive versions share, so they are counted
// together. With fCount false nothing is recorded, though expired times are still dropped.
bool CMemPoolBudget::AllowReplacement(const COutPoint& outpoint, int64 nNow, bool fCount)
{
    auto it = mapReplaceTimes.find(outpoint);
    if (it != mapReplaceTimes.end()) {
        std::deque<int64>& dqTimes = it->second;
        // Times are stored in order of arrival, so expired ones sit at the front. With times 10,
        // 30 and 65 and nNow at 70, the 10 goes and two remain to be counted.
        while (!dqTimes.empty() && nNow - dqTimes.front() >= REPLACEMENT_WINDOW_SECONDS)
            dqTimes.pop_front();
        if (dqTimes.size() >= MAX_REPLACEMENTS_PER_MINUTE)
            return false;
    }
    if (!fCount)
        return true;
    // Space is needed only for an outpoint without a record; a known one just gains a time.
    if (it == mapReplaceTimes.end() && mapReplaceTimes.size() >= MAX_REPLACEMENT_RECORDS) {
        for (auto itOld = mapReplaceTimes.begin(); itOld != mapReplaceTimes.end();) {
            // Empty records occur, since the pruning above can take a record's last time; testing
            // for them first keeps back() off an empty deque.
            if (itOld->second.empty() || nNow - itOld->second.back() >= REPLACEMENT_WINDOW_SECONDS)
                itOld = mapReplaceTimes.erase(itOld);
            else
                ++itOld;
        }
        // Every record is recent: the caps stay, the oldest outpoint goes.
        if (mapReplaceTimes.size() >= MAX_REPLACEMENT_RECORDS) {
            // The sweep has removed the empty records, so back() is valid here. The outpoint whose
            // latest replacement lies furthest back is given up.
            auto itOldest = std::min_element(mapReplaceTimes.begin(), mapReplaceTimes.end(),
                                             [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
            mapReplaceTimes.erase(itOldest);
        }
    }
    mapReplaceTimes[outpoint].push_back(nNow);
    return true;
}

// Zero times do no harm: with the minimum and the used bytes at zero too, there is nothing for the
// first decay or drain to reduce.
void CMemPoolBudget::Clear()
{
    mapInfo.clear();
    setByFeeRate.clear();
    nPoolMemory = 0;
    dMinFeeRate = 0;
    nMinFeeRateTime = 0;
    dFreeBytes = 0;
    nFreeTime = 0;
    mapReplaceTimes.clear();
}

// Constructed on first use. It has no lock of its own; the code here uses it while holding
// cs_mapTransactions.
CMemPoolBudget& MemPoolBudget()
{
    static CMemPoolBudget budget;
    return budget;
}

// Caller holds cs_mapTransactions. Walks outwards from hash, which is itself left out, and lists
// each descendant once: if B and C spend A and D spends both, the result holds B, C and D.
std::vector<uint256> PoolDescendants(const uint256& hash)
{
    std::vector<uint256> vDescendants;
    std::set<uint256> setSeen{hash};
    std::vector<uint256> vQueue{hash};
    // Goes by index because the queue grows during the loop, which could invalidate iterators.
    for (size_t i = 0; i < vQueue.size(); i++) {
        // mapNextTx is ordered by outpoint: the spent outputs of one
        // transaction sit together.
        for (auto it = mapNextTx.lower_bound(COutPoint(vQueue[i], 0));
             it != mapNextTx.end() && it->first.hash == vQueue[i]; ++it) {
            uint256 hashChild = it->second.ptx->GetHash();
            if (setSeen.insert(hashChild).second) {
                vQueue.push_back(hashChild);
                vDescendants.push_back(hashChild);
            }
        }
    }
    return vDescendants;
}

// Returns hash itself first, then its descendants, or nothing when it is not in the pool.
std::vector<uint256> RemovePoolTxWithDescendants(const uint256& hash)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    std::vector<uint256> vRemoved;
    if (!mapTransactions.count(hash))
        return vRemoved;
    vRemoved.push_back(hash);
    std::vector<uint256> vDescendants = PoolDescendants(hash);
    vRemoved.insert(vRemoved.end(), vDescendants.begin(), vDescendants.end());
    // Children first, so that no parent leaves while a child still names it.
    for (auto it = vRemoved.rbegin(); it != vRemoved.rend(); ++it) {
        auto itTx = mapTransactions.find(*it);
        if (itTx != mapTransactions.end())
            ErasePoolEntry(itTx);
    }
    return vRemoved;
}

std::vector<uint256> RemoveForBlock(const CTransaction& tx)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    std::vector<uint256> vRemoved;
    auto itTx = mapTransactions.find(tx.GetHash());
    if (itTx != mapTransactions.end()) {
        // The transaction is now in the block, so its pool children stay: their parent is found in
        // the index from here on. As the pool's own spender of its inputs it leaves no rivals to
        // look for.
        ErasePoolEntry(itTx);
        return vRemoved;
    }
    // Not in the pool itself, it may still spend outpoints that pool transactions claim; those
    // lose, along with their descendants. A rival sharing several inputs is removed at the first,
    // so it is not listed twice.
    for (const CTxIn& txin : tx.vin) {
        auto it = mapNextTx.find(txin.prevout);
        if (it == mapNextTx.end())
            continue;
        std::vector<uint256> vGone = RemovePoolTxWithDescendants(it->second.ptx->GetHash());
        vRemoved.insert(vRemoved.end(), vGone.begin(), vGone.end());
    }
    RememberDisplaced(vRemoved);
    return vRemoved;
}

// Remembers only the latest MAX_DISPLACED_RECORDS records, and forgets a hash sooner if it returns
// to the pool.
bool WasDisplaced(const uint256& hash)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    return mapDisplaced.count(hash) != 0;
}

void RecheckPoolAfterReorganize(CTxIndexDB& txdb, const std::set<uint256>& setGone)
{
    std::vector<CTransaction> vAgain;
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        std::set<uint256> setHit;
        // The names in setGone need not be in the pool themselves; mapNextTx still finds who
        // spends their outputs.
        for (const uint256& hashGone : setGone)
            for (auto it = mapNextTx.lower_bound(COutPoint(hashGone, 0));
                 it != mapNextTx.end() && it->first.hash == hashGone; ++it)
                setHit.insert(it->second.ptx->GetHash());
        for (const uint256& hash : setHit) {
            auto itTx = mapTransactions.find(hash);
            // Already taken out as the descendant of an earlier hit.
            if (itTx == mapTransactions.end())
                continue;
            // Copied before the removal below, which destroys the pool's own copies.
            vAgain.push_back(itTx->second);
            for (const uint256& hashDescendant : PoolDescendants(hash))
                vAgain.push_back(mapTransactions.find(hashDescendant)->second);
            RemovePoolTxWithDescendants(hash);
        }
    }
    // Their signatures were checked when they came in; only whether they
    // still connect is in question. A parent may come after its child in
    // the list: passes repeat while any goes back in.
    for (bool fProgress = true; fProgress && !vAgain.empty();) {
        // With child C listed before parent P, the first pass keeps C as missing its inputs and
        // accepts P; the second accepts C. A pass that accepts nothing ends the loop, and what
        // still waits is dropped.
        fProgress = false;
        for (auto it = vAgain.begin(); it != vAgain.end();) {
            bool fMissingInputs = false;
            // False skips the signature checks; the rest of the admission, policy included,
            // applies.
            if (it->AcceptTransaction(txdb, false, &fMissingInputs)) {
                it = vAgain.erase(it);
                fProgress = true;
            } else if (fMissingInputs) {
                ++it;
            } else {
                it = vAgain.erase(it);
            }
        }
    }
}

// Evicts the entry with the lowest fee rate together with its descendants, even those paying more,
// since they cannot stand without it. The minimum rises with each eviction, so that newcomers must
// beat what was thrown out.
std::vector<uint256> TrimPoolToBudget(int64 nNow)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    CMemPoolBudget& budget = MemPoolBudget();
    std::vector<uint256> vEvicted;
    while (budget.OverBudget() && !budget.setByFeeRate.empty()) {
        // A copy, because the removal below erases this element from the set.
        const std::pair<int64, uint256> lowest = *budget.setByFeeRate.begin();
        budget.RaiseMinFeeRate(lowest.first, nNow);
        std::vector<uint256> vGone = RemovePoolTxWithDescendants(lowest.second);
        vEvicted.insert(vEvicted.end(), vGone.begin(), vGone.end());
    }
    if (!vEvicted.empty())
        LogPrintCategory("net", "memory pool full: %u transaction(s) evicted, minimum fee rate now %lld per 1000 bytes\n",
                         static_cast<unsigned int>(vEvicted.size()),
                         static_cast<long long>(budget.MinFeeRate(nNow)));
    return vEvicted;
}

void ClearMemoryPool()
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    // Goes first, as its entries point into mapTransactions.
    mapNextTx.clear();
    mapTransactions.clear();
    MemPoolBudget().Clear();
    mapDisplaced.clear();
    dqDisplaced.clear();
    ++nTransactionsUpdated;
}

CPoolAdmission::CPoolAdmission(const CTransaction& txIn, bool fLocalIn)
    : tx(txIn), fLocal(fLocalIn), hash(txIn.GetHash())
{
}

// Defined where blockconnect.h is included, because destroying pctx needs the complete
// CBlockConnectContext.
CPoolAdmission::~CPoolAdmission() = default;

// Returns false so that a check can end with it directly. Clearing fPrepared makes a later Commit
// give up before it touches the pool.
bool CPoolAdmission::Refuse(PoolRefusal nRefusalIn)
{
    nRefusal = nRefusalIn;
    fPrepared = false;
    return false;
}

// Can run more than once, as Commit may repeat it, so it first clears what an earlier run left. On
// failure nRefusal holds the reason.
bool CPoolAdmission::Prepare(CTxIndexDB& txdb)
{
    nRefusal = POOL_ACCEPTED;
    fPrepared = false;
    fReplaces = false;
    pctx.reset();

    if (tx.IsCoinbaseTx()) {
        error("AcceptTransaction() : coinbase as individual tx");
        return Refuse(POOL_INVALID);
    }
    if (!tx.CheckTransaction()) {
        error("AcceptTransaction() : CheckTransaction failed");
        return Refuse(POOL_INVALID);
    }
    std::string strReason;
    if (!IsStandardTx(tx, strReason)) {
        LogPrintCategory("net", "AcceptTransaction() : %s is not standard: %s\n", HashPrefix(hash, 6).c_str(),
                         strReason.c_str());
        return Refuse(POOL_NONSTANDARD);
    }
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        if (mapTransactions.count(hash))
            return Refuse(POOL_ALREADY_HAVE);
    }
    if (txdb.ContainsTx(hash))
        return Refuse(POOL_ALREADY_HAVE);

    const CTransaction* ptxOld = nullptr;
    // ConnectInputs sees only the spends recorded in the index; a pool transaction claiming the
    // same outpoint has to be caught here.
    if (!FindReplaced(tx, ptxOld))
        return Refuse(POOL_CONFLICT);
    if (ptxOld) {
        fReplaces = true;
        hashReplaced = ptxOld->GetHash();
    }
    if (!PrepareInputs(txdb) || !CheckPolicy())
        return false;
    fPrepared = true;
    // Commit skips a second Prepare while the counter still has this value.
    nUpdatedAtPrepare = nTransactionsUpdated.load();
    return true;
}

bool CPoolAdmission::PrepareInputs(CTxIndexDB& txdb)
{
    // A context without a block makes ConnectInputs queue the signature checks in vChecks and keep
    // the spent transactions, while the limits for a whole block do not apply.
    pctx = std::make_unique<CBlockConnectContext>(nullptr);
    std::map<uint256, CTxIndex> mapUnused;
    int64 nFees = 0;
    // With fBlock and fMiner both false, index entries are changed only in local copies: mapUnused
    // stays empty and nothing is written.
    if (!tx.ConnectInputs(txdb, mapUnused, MEMPOOL_TX_POS, 0, nFees, false, false, 0, pctx.get())) {
        error("AcceptTransaction() : ConnectInputs failed %s", HashPrefix(hash, 6).c_str());
        if (pctx->fInvalid)
            return Refuse(POOL_INVALID);
        // Tells a transaction worth keeping as an orphan from one that waiting for parents will
        // not help, such as a spend of a used output or of an immature coinbase.
        return Refuse(HasUnknownParent(txdb, tx) ? POOL_MISSING_INPUTS : POOL_CONFLICT);
    }
    info = CPoolEntryInfo();
    info.nFee = nFees;
    info.nBytes = static_cast<unsigned int>(GetSerializeSize(tx, SERIAL_NET));
    info.nTime = GetTime();
    info.nSigOps = pctx->nSigOps;
    info.nSigHashBytes = pctx->nSigHashBytes;
    info.nLegacySigOps = LegacySigOps(tx);
    // Keeps the greatest height, that of the youngest coinbase spent: of 120 and 150 it is 150.
    for (const CScriptCheck& check : pctx->vChecks)
        if (check.ptxFrom->IsCoinbaseTx())
            info.nCoinbaseHeight =
                std::max(info.nCoinbaseHeight, RecentCoinbaseHeight(txdb, tx.vin[check.nIn].prevout.hash));
    return true;
}

bool CPoolAdmission::CheckPolicy()
{
    // ConnectInputs queued one check per input, each naming the spent transaction and the input,
    // so the spent outputs are at hand without another read.
    for (const CScriptCheck& check : pctx->vChecks) {
        if (!IsStandardOutput(check.ptxFrom->vout[tx.vin[check.nIn].prevout.n].scriptPubKey)) {
            LogPrintCategory("net", "AcceptTransaction() : %s spends an output of no standard form\n",
                             HashPrefix(hash, 6).c_str());
            return Refuse(POOL_NONSTANDARD);
        }
    }
    if (info.nSigHashBytes > MAX_STANDARD_TX_SIGHASH_BYTES) {
        LogPrintCategory("net", "AcceptTransaction() : %s: its signature checks could hash %llu bytes\n",
                         HashPrefix(hash, 6).c_str(), static_cast<unsigned long long>(info.nSigHashBytes));
        return Refuse(POOL_NONSTANDARD);
    }
    const int64 nNow = GetTime();
    if (fReplaces && !CheckReplacement(nNow))
        return false;
    if (!CheckChainLimits())
        return false;

    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    CMemPoolBudget& budget = MemPoolBudget();
    const int64 nFeeRate = info.FeeRate();
    const int64 nMinFeeRate = budget.MinFeeRate(nNow);
    // Holds for local transactions too; fLocal only exempts them from the rate for free ones
    // below.
    if (nFeeRate < nMinFeeRate) {
        LogPrintCategory("net", "AcceptTransaction() : %s: the pool is full; its fee rate %lld is below %lld\n",
                         HashPrefix(hash, 6).c_str(), static_cast<long long>(nFeeRate),
                         static_cast<long long>(nMinFeeRate));
        return Refuse(POOL_POLICY);
    }
    // Only asks. The allowance is used up in Commit, so a transaction that fails its signature
    // checks costs none of it.
    if (nFeeRate < MIN_RELAY_FEE_PER_KB && !fLocal && !budget.AllowFree(info.nBytes, nNow, false)) {
        LogPrintCategory("net", "AcceptTransaction() : %s: free transactions are over their rate\n",
                         HashPrefix(hash, 6).c_str());
        return Refuse(POOL_POLICY);
    }
    return true;
}

bool CPoolAdmission::CheckReplacement(int64 nNow)
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    CMemPoolBudget& budget = MemPoolBudget();
    std::vector<uint256> vOut = PoolDescendants(hashReplaced);
    // PoolDescendants leaves out the replaced transaction itself, whose fee counts as well.
    vOut.push_back(hashReplaced);
    int64 nFeesOut = 0;
    for (const uint256& hashOut : vOut)
        if (const CPoolEntryInfo* pinfo = budget.Find(hashOut))
            nFeesOut += pinfo->nFee;
    // It pays for what it displaces, and for its own relay on top: each
    // new version costs the sender, however little the old one paid.
    const int64 nNeeded = nFeesOut + MIN_RELAY_FEE_PER_KB * static_cast<int64>(info.nBytes) / 1000;
    if (info.nFee < nNeeded) {
        LogPrintCategory("net", "AcceptTransaction() : %s: a replacement must pay %lld, pays %lld\n",
                         HashPrefix(hash, 6).c_str(), static_cast<long long>(nNeeded),
                         static_cast<long long>(info.nFee));
        return Refuse(POOL_POLICY);
    }
    if (!budget.AllowReplacement(tx.vin[0].prevout, nNow, false)) {
        LogPrintCategory("net", "AcceptTransaction() : %s: replaced too often this minute\n",
                         HashPrefix(hash, 6).c_str());
        return Refuse(POOL_POLICY);
    }
    return true;
}

bool CPoolAdmission::CheckChainLimits()
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    const CMemPoolBudget& budget = MemPoolBudget();
    // What a replacement displaces does not count against it.
    std::set<uint256> setDisplaced;
    if (fReplaces) {
        std::vector<uint256> vDisplacedNow = PoolDescendants(hashReplaced);
        setDisplaced.insert(vDisplacedNow.begin(), vDisplacedNow.end());
        setDisplaced.insert(hashReplaced);
    }
    std::set<uint256> setAncestors;
    // Starts from the new transaction, which is not in the pool yet, and climbs through pool
    // parents only; confirmed parents are not found and end the climb. The pointers stay good
    // because the lock is held throughout.
    std::vector<const CTransaction*> vQueue{&tx};
    size_t nBytes = info.nBytes;
    for (size_t i = 0; i < vQueue.size(); i++) {
        for (const CTxIn& txin : vQueue[i]->vin) {
            auto it = mapTransactions.find(txin.prevout.hash);
            if (it == mapTransactions.end() || !setAncestors.insert(it->first).second)
                continue;
            if (const CPoolEntryInfo* pinfo = budget.Find(it->first))
                nBytes += pinfo->nBytes;
            // The extra one is the new transaction itself. Testing at each ancestor found stops
            // the walk as soon as a limit is passed.
            if (setAncestors.size() + 1 > MAX_POOL_CHAIN_COUNT || nBytes > MAX_POOL_CHAIN_BYTES) {
                LogPrintCategory("net", "AcceptTransaction() : %s: too long a chain of unconfirmed transactions\n",
                                 HashPrefix(hash, 6).c_str());
                nRefusal = POOL_POLICY;
                return false;
            }
            vQueue.push_back(&it->second);
        }
    }
    // Each ancestor gains a descendant: the chain below it is bounded too.
    for (const uint256& hashAncestor : setAncestors) {
        // Starts at one for the new transaction. An ancestor with three descendants, one of them
        // displaced, reaches 1 + 2 = 3, and is compared as 4 once it counts itself.
        size_t nDescendants = 1;
        size_t nDescendantBytes = info.nBytes;
        for (const uint256& hashDescendant : PoolDescendants(hashAncestor)) {
            if (setDisplaced.count(hashDescendant))
                continue;
            nDescendants++;
            if (const CPoolEntryInfo* pinfo = budget.Find(hashDescendant))
                nDescendantBytes += pinfo->nBytes;
        }
        if (nDescendants + 1 > MAX_POOL_CHAIN_COUNT || nDescendantBytes > MAX_POOL_CHAIN_BYTES) {
            LogPrintCategory("net", "AcceptTransaction() : %s: its ancestor %s has too many descendants\n",
                             HashPrefix(hash, 6).c_str(), HashPrefix(hashAncestor, 6).c_str());
            nRefusal = POOL_POLICY;
            return false;
        }
    }
    return true;
}

// Takes no pool lock, since the spent transactions are held through pctx; this keeps the costly
// part from blocking the pool. Before Prepare has set up pctx it returns false and leaves nRefusal
// alone.
bool CPoolAdmission::CheckScripts()
{
    if (!pctx)
        return false;
    for (const CScriptCheck& check : pctx->vChecks) {
        if (!check()) {
            error("AcceptTransaction() : %s VerifySignature failed", HashPrefix(hash, 6).c_str());
            return Refuse(POOL_INVALID);
        }
    }
    return true;
}

bool CPoolAdmission::Commit(CTxIndexDB& txdb)
{
    if (!fPrepared)
        return false;
    // What the inputs spend is fixed by their outpoints, so the signature
    // verdicts stand; whether the inputs are still there, and the pool's
    // state, are checked again.
    if (nTransactionsUpdated.load() != nUpdatedAtPrepare && !Prepare(txdb))
        return false;

    const int64 nNow = GetTime();
    {
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        CMemPoolBudget& budget = MemPoolBudget();
        // Asks again and counts this time: others may have used the allowance since Prepare.
        if (info.FeeRate() < MIN_RELAY_FEE_PER_KB && !fLocal && !budget.AllowFree(info.nBytes, nNow, true))
            return Refuse(POOL_POLICY);
        if (fReplaces) {
            budget.AllowReplacement(tx.vin[0].prevout, nNow, true);
            if (LogAcceptsCategory("net"))
                OutputDebugStringF("mapTransaction.erase(%s) replacing with new version\n",
                                   hashReplaced.ToString().c_str());
            // The old version leaves before the new one enters, which frees the shared outpoints
            // in mapNextTx. Its descendants go too, as they spend outputs that no longer exist.
            vDisplaced = RemovePoolTxWithDescendants(hashReplaced);
            RememberDisplaced(vDisplaced);
        }
        tx.AddToMemoryPool(&info);
    }
    // The newcomer may itself be among those evicted, directly or as a descendant, so the result
    // is searched for its hash.
    std::vector<uint256> vEvicted = TrimPoolToBudget(nNow);
    fPrepared = false;
    const bool fEvicted = std::find(vEvicted.begin(), vEvicted.end(), hash) != vEvicted.end();
    if (fEvicted) {
        // What it displaced left for a spend that does not stand: other
        // pools may still mine it.
        std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
        for (const uint256& hashDisplaced : vDisplaced)
            mapDisplaced.erase(hashDisplaced);
    }
    // Runs after the locks taken here are released, and also when the newcomer was evicted,
    // because the old version has left the pool either way.
    if (fReplaces && ChainNotifications().SyncWalletConflicts)
        ChainNotifications().SyncWalletConflicts();
    if (fEvicted) {
        LogPrintCategory("net", "AcceptTransaction() : %s: the pool is full\n", HashPrefix(hash, 6).c_str());
        return Refuse(POOL_POLICY);
    }
    if (LogAcceptsCategory("net"))
        OutputDebugStringF("AcceptTransaction(): accepted %s\n", HashPrefix(hash, 6).c_str());
    nRefusal = POOL_ACCEPTED;
    return true;
}

// Runs the whole admission in one call, as a local transaction. With fCheckInputs false only
// CheckScripts is left out; the inputs are still looked up and the policy applied.
bool CTransaction::AcceptTransaction(CTxIndexDB& txdb, bool fCheckInputs, bool* pfMissingInputs) const
{
    if (pfMissingInputs)
        *pfMissingInputs = false;
    CPoolAdmission admission(*this, true);
    bool fAccepted = admission.Prepare(txdb) && (!fCheckInputs || admission.CheckScripts()) && admission.Commit(txdb);
    if (pfMissingInputs)
        *pfMissingInputs = admission.MissingInputs();
    return fAccepted;
}

// Stores without checking, so admission must come first. Without pinfo the fee and the signature
// cost keep the defaults of CPoolEntryInfo.
bool CTransaction::AddToMemoryPool(const CPoolEntryInfo* pinfo) const
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    uint256 hash = GetHash();
    CTransaction& txPool = mapTransactions[hash];
    txPool = *this;
    // Points at the pool's copy, not at this object, which may be gone long before the entry is.
    for (unsigned int i = 0; i < txPool.vin.size(); i++)
        mapNextTx[txPool.vin[i].prevout] = CInPoint(&txPool, i);
    CPoolEntryInfo info;
    if (pinfo) {
        info = *pinfo;
    } else {
        info.nBytes = static_cast<unsigned int>(GetSerializeSize(*this, SERIAL_NET));
        info.nTime = GetTime();
        info.nLegacySigOps = LegacySigOps(*this);
    }
    // Measured on the stored copy, and replaces whatever pinfo carried.
    info.nMemory = PoolEntryMemory(txPool);
    MemPoolBudget().Add(hash, info);
    // Back in the pool, it no longer counts as displaced. Its record in dqDisplaced stays and is
    // recognised as stale when trimmed.
    mapDisplaced.erase(hash);
    ++nTransactionsUpdated;
    return true;
}

// Removes this transaction alone and leaves its descendants in the pool; also true when it was not
// there.
bool CTransaction::RemoveFromMemoryPool() const
{
    std::lock_guard<CCriticalSection> lock(cs_mapTransactions);
    auto it = mapTransactions.find(GetHash());
    if (it != mapTransactions.end())
        ErasePoolEntry(it);
    return true;
}

bool CTransaction::SupersedesPoolTx(const CTransaction& old) const
{
    if (vin.size() != old.vin.size())
        return false;
    // Position matters: the same outpoints in another order do not count as a new version.
    for (size_t i = 0; i < vin.size(); i++)
        if (vin[i].prevout != old.vin[i].prevout)
            return false;

    // Among the inputs whose sequences differ, the side holding the lowest number is the older
    // one. Old {5, 9} against new {7, 8}: the 5 belongs to the old, so the new one wins. Old {5,
    // 9} against new {7, 5}: the tie at 5 goes against the new one. With no difference at all the
    // result is false.
    bool fNewer = false;
    unsigned int nLowest = static_cast<unsigned int>(-1);
    for (size_t i = 0; i < vin.size(); i++) {
        if (vin[i].nSequence == old.vin[i].nSequence)
            continue;
        if (vin[i].nSequence <= nLowest) {
            fNewer = false;
            nLowest = vin[i].nSequence;
        }
        if (old.vin[i].nSequence < nLowest) {
            fNewer = true;
            nLowest = old.vin[i].nSequence;
        }
    }
    return fNewer;
}
