#include "mining/miner.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "chain/blockindex.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "net/node.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "chain/pow.h"
#include "compat/platform.h"
#include "compat/sync.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "wallet/keypool.h"

CCriticalSection cs_nMinersRunning(ELock::cs_nMinersRunning);
int nMinersRunning = 0;

namespace {

// Nonces between two looks at what may end an attempt.
const unsigned int CHECK_EVERY_NONCES = 256;
// A changed memory pool is worth a new template only after this long.
const int64 POOL_CHANGE_SECONDS = 60;
// A full transaction count field, so the template's size never runs short.
const size_t TX_COUNT_FIELD_BYTES = 5;
// Below this many transactions in the block, a small one pays no fee.
const size_t FREE_BLOCK_TRANSACTIONS = 100;
const size_t FREE_TX_BYTES = 10000;
const int64 FEE_PER_KILOBYTE = UNITS_PER_COIN / 100;
const int64 VM_RETRY_MS = 1000;
const int64 PEER_WAIT_MS = 1000;
const int64 ATTEMPT_PAUSE_MS = 50;
const int MB_DATASET = 2080;
const int MB_PER_THREAD = 2;
// Where the time and the nonce sit in the 80 header bytes.
const size_t HEADER_TIME_OFFSET = 68;
const size_t HEADER_NONCE_OFFSET = 76;

// Peers this miner can tell about a block: without any, only /solomine
// mines (a block nobody hears of is likely to be orphaned).
int ConnectedPeers()
{
    return GetConnectionCount();
}

int SigOps(const CTransaction& tx)
{
    int n = 0;
    for (const CTxIn& txin : tx.vin)
        n += txin.scriptSig.GetSigOpCount();
    for (const CTxOut& txout : tx.vout)
        n += txout.scriptPubKey.GetSigOpCount();
    return n;
}

int64 MinerMinimumFee(size_t nBlockTransactions, size_t nTxBytes)
{
    if (nBlockTransactions < FREE_BLOCK_TRANSACTIONS && nTxBytes < FREE_TX_BYTES)
        return 0;
    return static_cast<int64>(nTxBytes / 1000 + 1) * FEE_PER_KILOBYTE;
}

void PutLE32(unsigned char* pch, unsigned int n)
{
    for (int i = 0; i < 4; i++)
        pch[i] = static_cast<unsigned char>(n >> (8 * i));
}

unsigned int HeaderTime(unsigned int nMedianTimePast)
{
    return static_cast<unsigned int>(std::max<int64>(nMedianTimePast + 1, GetAdjustedTime()));
}

// What a template holds so far, against the block's caps.
struct CTemplateTotals {
    size_t nBytes = 0;
    int nLegacySigOps = 0;
    uint64 nSigOps = 0;
    uint64 nSigHashBytes = 0;

    bool Fits(const CPoolEntryInfo& info) const
    {
        return nBytes + info.nBytes <= BLOCK_BYTES_CAP &&
               nLegacySigOps + info.nLegacySigOps <= static_cast<int>(BLOCK_SIGOPS_CAP) &&
               nSigOps + info.nSigOps <= BLOCK_SIGOPS_CAP && nSigHashBytes + info.nSigHashBytes <= MAX_BLOCK_SIGHASH_BYTES;
    }
    void Add(const CPoolEntryInfo& info)
    {
        nBytes += info.nBytes;
        nLegacySigOps += info.nLegacySigOps;
        nSigOps += info.nSigOps;
        nSigHashBytes += info.nSigHashBytes;
    }
};

// Candidates after which a template stops looking once none fits.
const size_t TEMPLATE_MISSES_BEFORE_FULL = 1000;

// Adds the pool's transactions to block at nHeight, highest fee rate
// first, each after the pool transactions it spends. The pool has checked
// them in full and keeps them consistent with the chain, so what is checked
// here is only what this block adds: its caps, the miner's fee rule,
// finality and the maturity of spent rewards at nHeight. No script runs and
// nothing is read from disk. Caller holds cs_main and cs_mapTransactions.
void SelectPoolTransactions(CBlock& block, int nHeight, int64& nFeesRet)
{
    nFeesRet = 0;
    CTemplateTotals totals;
    totals.nBytes = BLOCK_HEADER_SIZE + TX_COUNT_FIELD_BYTES + GetSerializeSize(block.vtx[0], SERIAL_NET);
    totals.nLegacySigOps = SigOps(block.vtx[0]);
    const CMemPoolBudget& budget = MemPoolBudget();

    std::set<uint256> setAdded;
    // Transactions waiting for a pool parent, by that parent.
    std::multimap<uint256, uint256> mapWaiting;
    size_t nMisses = 0;
    // Tries hash; once added, tries what waited on it.
    auto TryAdd = [&](const uint256& hashFirst) {
        std::vector<uint256> vStack{hashFirst};
        while (!vStack.empty()) {
            const uint256 hash = vStack.back();
            vStack.pop_back();
            auto itTx = mapTransactions.find(hash);
            const CPoolEntryInfo* pinfo = budget.Find(hash);
            if (itTx == mapTransactions.end() || !pinfo || setAdded.count(hash))
                continue;
            const CTransaction& tx = itTx->second;
            if (!tx.IsFinal() || (pinfo->nCoinbaseHeight >= 0 && nHeight - pinfo->nCoinbaseHeight < REWARD_MATURITY_DEPTH) ||
                pinfo->nFee < MinerMinimumFee(block.vtx.size(), pinfo->nBytes))
                continue;
            if (!totals.Fits(*pinfo)) {
                nMisses++;
                continue;
            }
            const CTxIn* ptxinWaiting = nullptr;
            for (const CTxIn& txin : tx.vin) {
                if (mapTransactions.count(txin.prevout.hash) && !setAdded.count(txin.prevout.hash)) {
                    ptxinWaiting = &txin;
                    break;
                }
            }
            if (ptxinWaiting) {
                mapWaiting.emplace(ptxinWaiting->prevout.hash, hash);
                continue;
            }
            block.vtx.push_back(tx);
            totals.Add(*pinfo);
            nFeesRet += pinfo->nFee;
            setAdded.insert(hash);
            nMisses = 0;
            auto range = mapWaiting.equal_range(hash);
            for (auto it = range.first; it != range.second; ++it)
                vStack.push_back(it->second);
            mapWaiting.erase(range.first, range.second);
        }
    };
    for (auto it = budget.setByFeeRate.rbegin(); it != budget.setByFeeRate.rend(); ++it) {
        if (nMisses >= TEMPLATE_MISSES_BEFORE_FULL)
            break;
        TryAdd(it->second);
    }
}

// A machine for this attempt: light when mining light or while the
// dataset is not built.
MinerVMPtr CreateAttemptVM()
{
    return MinerVMPtr(fMineLight ? RandomXCreateVerifierVM() : RandomXCreateMinerVM());
}

bool MiningFast()
{
    return !fMineLight && RandomXFastReady();
}

// One miner thread fewer: it ended, or it never started.
void CountMinerStopped()
{
    std::lock_guard<CCriticalSection> lock(cs_nMinersRunning);
    if (nMinersRunning <= 1) {
        nMinersRunning = 0;
        vfThreadRunning[THREAD_SLOT_MINER] = false;
    } else {
        nMinersRunning--;
    }
}

} // namespace

int MinersRunning()
{
    std::lock_guard<CCriticalSection> lock(cs_nMinersRunning);
    return nMinersRunning;
}

std::unique_ptr<CBlock> CreateNewBlock(const std::vector<unsigned char>& vchPubKey, CBigNum& bnExtraNonce,
                                       const CBlockIndex*& pindexPrevRet)
{
    auto pblock = std::make_unique<CBlock>();
    std::lock_guard<CCriticalSection> lockMain(cs_main);
    const CBlockIndex* pindexPrev = pindexBest;
    pindexPrevRet = pindexPrev;
    const int nHeight = pindexPrev ? pindexPrev->nHeight + 1 : 0;
    const unsigned int nBits = GetNextWorkRequired(pindexPrev);

    bnExtraNonce += CBigNum(1);
    CTransaction txCoinbase;
    txCoinbase.vin.emplace_back(COutPoint(), CScript().push_int64(nHeight).push_int64(nBits) << bnExtraNonce.getvch());
    txCoinbase.vout.emplace_back(0, CScript() << vchPubKey << OP_CHECKSIG);
    pblock->vtx.push_back(txCoinbase);

    int64 nFees = 0;
    {
        std::lock_guard<CCriticalSection> lockPool(cs_mapTransactions);
        SelectPoolTransactions(*pblock, nHeight, nFees);
    }
    pblock->vtx[0].vout[0].nValue = GetBlockValue(nHeight, nFees);

    pblock->nVersion = 1;
    pblock->hashPrevBlock = pindexPrev ? pindexPrev->GetBlockHash() : uint256(0);
    pblock->hashMerkleRoot = pblock->BuildMerkleTree();
    pblock->nTime = HeaderTime(pindexPrev ? pindexPrev->GetMedianTimePast() : 0);
    pblock->nBits = nBits;
    pblock->nNonce = 1;
    return pblock;
}

CMinerAttempt::CMinerAttempt(CBlock& blockIn, const CBlockIndex* pindexPrevIn, PoWHashFn fnHashIn)
    : block(blockIn), pindexPrev(pindexPrevIn), fnHash(std::move(fnHashIn)),
      nTransactionsUpdatedAtStart(nTransactionsUpdated.load()), nStartTime(GetTime())
{
}

bool CMinerAttempt::MustEnd(unsigned int nNonce) const
{
    return fShutdown || !fGenerateHaldruns || nNonce == 0 || pindexBestAtomic.load() != pindexPrev ||
           (nTransactionsUpdated.load() != nTransactionsUpdatedAtStart && GetTime() - nStartTime > POOL_CHANGE_SECONDS);
}

bool CMinerAttempt::Run()
{
    CBigNum bnTarget;
    bnTarget.SetCompact(block.nBits);
    const uint256 hashTarget = bnTarget.getuint256();
    // The parent never changes within an attempt, so neither does its
    // median time.
    const unsigned int nMedianTimePast = pindexPrev ? pindexPrev->GetMedianTimePast() : 0;

    std::array<unsigned char, BLOCK_HEADER_SIZE> header = block.GetHeaderBytes();
    unsigned int nNonce = 1;
    while (true) {
        PutLE32(&header[HEADER_NONCE_OFFSET], nNonce);
        uint256 hash = fnHash(header.data());
        nHashesDone++;
        if (hash <= hashTarget) {
            block.nNonce = nNonce;
            hashFound = hash;
            return true;
        }
        if ((++nNonce & (CHECK_EVERY_NONCES - 1)) != 0)
            continue;
        if (MustEnd(nNonce))
            return false;
        block.nTime = HeaderTime(nMedianTimePast);
        PutLE32(&header[HEADER_TIME_OFFSET], block.nTime);
    }
}

void SubmitFoundBlock(std::unique_ptr<CBlock> pblock, const CBlockIndex* pindexPrev, int nThread,
                      std::vector<unsigned char>& vchPubKey)
{
    SetThreadPriorityNormal();
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        if (pindexBest == pindexPrev) {
            // The found block pays this key: the next one gets its own.
            vchPubKey = GetKeyFromPool();
            if (!ProcessBlock(nullptr, std::move(pblock)))
                OutputDebugStringF("ERROR in HaldrunMiner, ProcessBlock, block not accepted\n");
        } else {
            OutputDebugStringF("HaldrunMiner: thread %d solved for a parent that is no longer the tip, discarding\n",
                               nThread);
        }
    }
    SetThreadPriorityLowest();
}

bool HaldrunMiner(int nThread)
{
    if (nMineMode != MINE_MODE_SOLO) {
        if (nMineMode == MINE_MODE_PARTICIPANT)
            OutputDebugStringF("HaldrunMiner: mining for a pool is not part of this build\n");
        return true;
    }
    const bool fLog = LogAcceptsCategory("net");
    if (fLog)
        OutputDebugStringF("HaldrunMiner started\n");
    SetThreadPriorityLowest();
    if (!fMineLight && !RandomXFastReady())
        RandomXInitDataset(std::max(1u, GetHardwareThreadCount()));

    std::vector<unsigned char> vchPubKey = GetKeyFromPool();
    CBigNum bnExtraNonce(0);
    while (fGenerateHaldruns) {
        Sleep(ATTEMPT_PAUSE_MS);
        if (fShutdown)
            return true;
        while (ConnectedPeers() == 0 && !fSoloMineTest) {
            Sleep(PEER_WAIT_MS);
            if (fShutdown)
                return true;
        }

        const CBlockIndex* pindexPrev = nullptr;
        std::unique_ptr<CBlock> pblock = CreateNewBlock(vchPubKey, bnExtraNonce, pindexPrev);
        if (fLog)
            OutputDebugStringF("\n\nRunning HaldrunMiner with %d transactions in block\n",
                               static_cast<int>(pblock->vtx.size()));

        MinerVMPtr pvm = CreateAttemptVM();
        if (!pvm) {
            OutputDebugStringF("HaldrunMiner: failed to create RandomX VM\n");
            Sleep(VM_RETRY_MS);
            continue;
        }
        if (fLog)
            OutputDebugStringF("HaldrunMiner: thread %d hashing with RandomX (%s)\n", nThread,
                               MiningFast() ? "fast 2GB" : "light 256MB");
        randomx_vm* pvmRaw = pvm.get();
        CMinerAttempt attempt(*pblock, pindexPrev, [pvmRaw](const unsigned char* pchHeader) {
            return RandomXHashWithVM(pvmRaw, pchHeader, BLOCK_HEADER_SIZE);
        });
        if (attempt.Run()) {
            CBigNum bnTarget;
            bnTarget.SetCompact(pblock->nBits);
            OutputDebugStringF("HaldrunMiner:\n");
            OutputDebugStringF("RandomX proof-of-work found  \n  powhash: %s  \ntarget: %s\n",
                               attempt.FoundHash().ToString().c_str(), bnTarget.getuint256().ToString().c_str());
            pblock->print();
            SubmitFoundBlock(std::move(pblock), pindexPrev, nThread, vchPubKey);
            // Leaves the cores to the threads that relay the block and hand
            // the wallet its reward (settings.h, nMinerPauseMs).
            Sleep(nMinerPauseMs);
        }
        if (fShutdown)
            return true;
    }
    return true;
}

void ThreadHaldrunMiner(int nThread)
{
    try {
        bool fResult = HaldrunMiner(nThread);
        OutputDebugStringF("HaldrunMiner thread %d returned %s\n", nThread, fResult ? "true" : "false");
    } catch (const std::exception& e) {
        PrintException(&e, "HaldrunMiner()");
    } catch (...) {
        PrintException(nullptr, "HaldrunMiner()");
    }
    CountMinerStopped();
}

int StartMinerThreads()
{
    int n = MinerThreadCount();
    int nStarted = 0;
    for (int i = 1; i <= n; i++) {
        // Counted before it exists: a shutdown that comes before the new
        // thread is first scheduled must still wait for it.
        {
            std::lock_guard<CCriticalSection> lock(cs_nMinersRunning);
            nMinersRunning++;
            vfThreadRunning[THREAD_SLOT_MINER] = true;
        }
        if (StartDetachedThread([i]() { ThreadHaldrunMiner(i); })) {
            nStarted++;
            continue;
        }
        OutputDebugStringF("Error: _beginthread(ThreadHaldrunMiner) failed on thread %d\n", i);
        CountMinerStopped();
    }
    OutputDebugStringF("Mining with %d thread(s) of %u core(s) -- about %d MB (~2080 MB shared RandomX dataset + ~2 "
                       "MB per thread)\n",
                       nStarted, GetHardwareThreadCount(), MB_DATASET + MB_PER_THREAD * nStarted);
    return nStarted;
}
