// What the limits on signature checks let a transaction or a block cost, on
// one core: the most costly transaction the memory pool takes (target: at
// most 100 ms), the most costly valid blocks of several shapes (target: at
// most 10 s), the most costly block of standard transactions, and how long
// a block template holds cs_main when the pool holds more than a block
// (target: at most 50 ms).
//
// Every check starts cold: the signature cache is emptied first. The chain
// is built once (a minute or two: a few hundred blocks, some of them
// megabyte blocks of long scripts, and thousands of signatures over large
// transactions).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench.h"
#include "benchchain.h"
#include "chain/block.h"
#include "chain/blockconnect.h"
#include "chain/chainload.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/mempool.h"
#include "chain/policy.h"
#include "chain/sigcache.h"
#include "mining/miner.h"
#include "storage/txdb.h"
#include "wallet/sign.h"

namespace {

typedef std::chrono::steady_clock Clock;

double SecondsSince(Clock::time_point tStart)
{
    return std::chrono::duration<double>(Clock::now() - tStart).count();
}

// A lock checked many times for one signature that never verifies: each
// check is a full verification, since failures are not cached.
CScript FailingChecks(const valtype& vchPubKey, int nChecks)
{
    CScript script = CScript() << vchPubKey;
    for (int i = 0; i < nChecks; i++)
        script << OP_2DUP << OP_CHECKSIG << OP_DROP;
    return script << OP_2DROP << OP_1;
}

// A lock of about a megabyte that nothing runs (a branch never taken)
// before nChecks checks of signatures of distinct hash types: each check
// hashes the whole lock again.
CScript LongLock(const valtype& vchPubKey, int nChecks)
{
    CScript script = CScript() << OP_0 << OP_IF;
    const valtype vchFiller(520, 0x5a);
    while (script.size() < BLOCK_BYTES_CAP - 20000)
        script << vchFiller;
    script << OP_ENDIF;
    for (int i = 0; i < nChecks; i++)
        script << vchPubKey << OP_CHECKSIGVERIFY;
    return script << OP_1;
}

const int LONG_LOCK_CHECKS = 199;
const int COPIED_LOCK_CHECKS = 99; // with the branch's IF and ENDIF, 200 operations

// A signature that never verifies, of hash type nHashType.
valtype JunkSignature(int nHashType)
{
    valtype vchSig = {0x30, 0x44, 0x02, 0x20};
    vchSig.insert(vchSig.end(), 32, 0x11);
    vchSig.insert(vchSig.end(), {0x02, 0x20});
    vchSig.insert(vchSig.end(), 32, 0x22);
    vchSig.push_back(static_cast<unsigned char>(nHashType));
    return vchSig;
}

// A lock of about a megabyte that nothing runs, holding the pushes of the
// signatures it then checks (of distinct hash types): the signed code of
// each check is the lock without that signature's push, a copy of it made
// anew for every check.
CScript CopiedLock(const valtype& vchPubKey, int nChecks)
{
    CScript script = CScript() << OP_0 << OP_IF;
    const valtype vchFiller(520, 0x5a);
    while (script.size() < BLOCK_BYTES_CAP - 30000)
        script << vchFiller;
    for (int i = 0; i < nChecks; i++)
        script << JunkSignature(i + 1);
    script << OP_ENDIF;
    for (int i = 0; i < nChecks; i++)
        script << vchPubKey << OP_CHECKSIG << OP_DROP;
    return script << OP_1;
}

class CLimitsChain
{
public:
    CLimitsChain()
    {
        LoadBlockIndex(true);
        scriptPayToPubKey = CScript() << chain.key.GetPubKey() << OP_CHECKSIG;
        while (nBestHeight < REWARD_MATURITY_DEPTH + 130)
            chain.Extend();
    }

    // The coinbase at nHeight (mature), whose output pays the key.
    CTransaction Coinbase(int nHeight)
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        const CBlockIndex* pindex = pindexBest;
        while (pindex->nHeight > nHeight)
            pindex = pindex->pprev;
        CBlock block;
        block.ReadFromDisk(pindex);
        return block.vtx[0];
    }

    // A mined transaction of nOutputs outputs of script, from the coinbase
    // at nHeight.
    CTransaction Fan(int nHeight, unsigned int nOutputs, const CScript& script)
    {
        CTransaction txCoinbase = Coinbase(nHeight);
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txCoinbase.GetHash(), 0));
        for (unsigned int i = 0; i < nOutputs; i++)
            tx.vout.emplace_back(txCoinbase.vout[0].nValue / nOutputs, script);
        SignSignature(txCoinbase, tx, 0);
        chain.Extend({tx});
        return tx;
    }

    // Spends outputs [nFirst, nFirst + nCount) of txFrom (paid to the key)
    // into one output less nFee, then pads the transaction with an output
    // of nPadBytes of script; signed.
    CTransaction Gather(const CTransaction& txFrom, unsigned int nFirst, unsigned int nCount, size_t nPadBytes = 0,
                        int64 nFee = 0)
    {
        CTransaction tx;
        int64 nValue = -nFee;
        for (unsigned int i = nFirst; i < nFirst + nCount; i++) {
            tx.vin.emplace_back(COutPoint(txFrom.GetHash(), i));
            nValue += txFrom.vout[i].nValue;
        }
        tx.vout.emplace_back(nValue, scriptPayToPubKey);
        if (nPadBytes > 0) {
            CScript scriptPad;
            while (scriptPad.size() < nPadBytes)
                scriptPad << valtype(520, 0);
            tx.vout.emplace_back(0, scriptPad);
        }
        for (unsigned int i = 0; i < tx.vin.size(); i++)
            SignSignature(txFrom, tx, i);
        return tx;
    }

    CBenchChain chain;
    CScript scriptPayToPubKey;
};

CLimitsChain& LimitsChain()
{
    static CLimitsChain chain;
    return chain;
}

// A block of vtx on the tip, stored and indexed but not connected, and how
// long connecting it takes on one core (connected in a database transaction
// that is then aborted).
class CUnconnectedBlock
{
public:
    explicit CUnconnectedBlock(const std::vector<CTransaction>& vtx)
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        block = LimitsChain().chain.MakeBlock(pindexBest, vtx);
        unsigned int nFile = 0, nBlockPos = 0;
        block.WriteToDisk(true, nFile, nBlockPos);
        pindex = InsertBlockIndex(block.GetHash());
        pindex->pprev = pindexBest;
        pindex->nHeight = nBestHeight + 1;
        pindex->nFile = nFile;
        pindex->nBlockPos = nBlockPos;
    }
    ~CUnconnectedBlock()
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        mapBlockIndex.erase(block.GetHash());
    }

    // False when the block does not connect.
    bool TimeConnect(double& dSeconds)
    {
        SignatureCache().Clear();
        SetValidationThreads(1);
        std::lock_guard<CCriticalSection> lock(cs_main);
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r+");
        ptxdb->TxnBegin();
        Clock::time_point tStart = Clock::now();
        bool fConnected = block.ConnectBlock(*ptxdb, pindex);
        dSeconds = SecondsSince(tStart);
        ptxdb->TxnAbort();
        SetValidationThreads(0);
        return fConnected;
    }

    CBlock block;
    CBlockIndex* pindex = nullptr;
};

void ReportBlock(benchmark::State& state, CUnconnectedBlock& block, uint64 nHashedBefore)
{
    double dTotal = 0;
    for (auto _ : state) {
        double dSeconds = 0;
        if (!block.TimeConnect(dSeconds)) {
            state.SkipWithError("the block does not connect");
            return;
        }
        state.SetIterationTime(dSeconds);
        dTotal += dSeconds;
    }
    const double dSeconds = dTotal / static_cast<double>(state.iterations());
    state.counters["check_s"] = dSeconds;
    state.counters["vs_10s"] = dSeconds / 10;
    state.counters["block_kb"] = static_cast<double>(GetSerializeSize(block.block, SERIAL_NET)) / 1000;
    state.counters["hashed_mb_per_check"] =
        static_cast<double>(ScriptCosts().nSignatureHashBytes - nHashedBefore) / 1e6 /
        static_cast<double>(state.iterations());
}

// The transaction the pool takes that costs most to check: the most
// pay-to-public-key inputs (the smallest, so the most verifications per
// byte) whose signature hashing stays within the pool's budget. Timed
// through the three steps a peer's transaction takes, then taken out again.
void PoolWorstTransaction(benchmark::State& state)
{
    CLimitsChain& chain = LimitsChain();
    const unsigned int nCoins = 900;
    CTransaction txFan = chain.Fan(1, nCoins, chain.scriptPayToPubKey);
    unsigned int nInputs = 100;
    CTransaction tx;
    // It pays the relay fee, as a transaction that gets in when the pool
    // is busy would.
    const int64 nFee = UNITS_PER_COIN / 100;
    while (nInputs + 10 <= nCoins) {
        CTransaction txNext = chain.Gather(txFan, 0, nInputs + 10, 0, nFee);
        if ((nInputs + 10) * SigHashBytesBound(UnsignedTxBytes(txNext), 80) > MAX_STANDARD_TX_SIGHASH_BYTES ||
            GetSerializeSize(txNext, SERIAL_NET) > MAX_STANDARD_TX_BYTES)
            break;
        tx = txNext;
        nInputs += 10;
    }
    double dTotal = 0;
    for (auto _ : state) {
        SignatureCache().Clear();
        Clock::time_point tStart = Clock::now();
        bool fAccepted;
        {
            std::unique_lock<CCriticalSection> lockMain(cs_main);
            CPoolAdmission admission(tx, false);
            {
                std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
                fAccepted = admission.Prepare(*ptxdb);
            }
            fAccepted = fAccepted && admission.CheckScripts();
            std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
            fAccepted = fAccepted && admission.Commit(*ptxdb);
        }
        const double dSeconds = SecondsSince(tStart);
        if (!fAccepted) {
            state.SkipWithError("the pool refused the transaction");
            return;
        }
        tx.RemoveFromMemoryPool();
        state.SetIterationTime(dSeconds);
        dTotal += dSeconds;
    }
    const double dSeconds = dTotal / static_cast<double>(state.iterations());
    state.counters["inputs"] = nInputs;
    state.counters["tx_kb"] = static_cast<double>(GetSerializeSize(tx, SERIAL_NET)) / 1000;
    state.counters["check_ms"] = dSeconds * 1000;
    state.counters["vs_100ms"] = dSeconds / 0.1;
}
BENCHMARK(PoolWorstTransaction)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// A block whose one transaction, of nearly a megabyte, spends as many
// outputs as one transaction may check, each with the shortest unlocking
// script that starts a check (a one-byte signature, which fails at once and
// is dropped): every input's check hashes the whole transaction.
void BlockWorstHashing(benchmark::State& state)
{
    CLimitsChain& chain = LimitsChain();
    const CScript scriptLock = CScript() << chain.chain.key.GetPubKey() << OP_CHECKSIG << OP_DROP << OP_1;
    CTransaction txFan = chain.Fan(2, MAX_TX_SIGOPS, scriptLock);
    CTransaction tx;
    for (unsigned int i = 0; i < MAX_TX_SIGOPS; i++)
        tx.vin.emplace_back(COutPoint(txFan.GetHash(), i), CScript() << valtype(1, HASHTYPE_ALL));
    tx.vout.emplace_back(0, chain.scriptPayToPubKey);
    CScript scriptPad;
    const size_t nRoom = BLOCK_BYTES_CAP - 2000 - GetSerializeSize(tx, SERIAL_NET);
    while (scriptPad.size() + 523 < nRoom && MAX_TX_SIGOPS * SigHashBytesBound(UnsignedTxBytes(tx) + scriptPad.size() + 523,
                                                                               scriptLock.size()) <= MAX_BLOCK_SIGHASH_BYTES)
        scriptPad << valtype(520, 0);
    tx.vout.emplace_back(0, scriptPad);
    CUnconnectedBlock block({tx});
    ReportBlock(state, block, ScriptCosts().nSignatureHashBytes);
}
BENCHMARK(BlockWorstHashing)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A block spending outputs whose locks are about a megabyte each and check
// 199 signatures of distinct hash types: each check hashes the whole lock.
// As many inputs as the block's hashing limit allows.
void BlockWorstLongLocks(benchmark::State& state)
{
    CLimitsChain& chain = LimitsChain();
    const CScript scriptLock = LongLock(chain.chain.key.GetPubKey(), LONG_LOCK_CHECKS);
    // As many inputs as keep the spending transaction's bound within the
    // limit (its unsigned bytes are about 41 an input).
    unsigned int nInputs = 1;
    auto Bound = [&](unsigned int n) {
        return n * LONG_LOCK_CHECKS * SigHashBytesBound(100 + n * 41, scriptLock.size());
    };
    while (Bound(nInputs + 1) <= MAX_BLOCK_SIGHASH_BYTES)
        nInputs++;
    std::vector<CTransaction> vLocks;
    for (unsigned int i = 0; i < nInputs; i++)
        vLocks.push_back(chain.Fan(3 + static_cast<int>(i), 1, scriptLock));

    CTransaction tx;
    for (const CTransaction& txLock : vLocks)
        tx.vin.emplace_back(COutPoint(txLock.GetHash(), 0));
    tx.vout.emplace_back(vLocks[0].vout[0].nValue, chain.scriptPayToPubKey);
    for (unsigned int i = 0; i < tx.vin.size(); i++) {
        CScript scriptSig;
        for (int n = 0; n < LONG_LOCK_CHECKS; n++) {
            // Types 1..199: each its own hash. Pushed so that the first
            // check finds the first signature on top.
            const int nHashType = n + 1;
            valtype vchSig;
            chain.chain.key.Sign(SignatureHash(scriptLock, tx, i, nHashType), vchSig);
            vchSig.push_back(static_cast<unsigned char>(nHashType));
            scriptSig = (CScript() << vchSig) + scriptSig;
        }
        tx.vin[i].scriptSig = scriptSig;
    }
    CUnconnectedBlock block({tx});
    state.counters["inputs"] = nInputs;
    ReportBlock(state, block, ScriptCosts().nSignatureHashBytes);
}
BENCHMARK(BlockWorstLongLocks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A block spending locks of about a megabyte whose checks each sign a copy
// of the lock (their signatures' pushes are in it), all distinct
// copies per input (99): as many inputs as the block's hashing limit allows.
void BlockWorstCopiedLocks(benchmark::State& state)
{
    CLimitsChain& chain = LimitsChain();
    const CScript scriptLock = CopiedLock(chain.chain.key.GetPubKey(), COPIED_LOCK_CHECKS);
    unsigned int nInputs = 1;
    auto Bound = [&](unsigned int n) {
        return n * COPIED_LOCK_CHECKS * SigHashBytesBound(100 + n * 41, scriptLock.size());
    };
    while (Bound(nInputs + 1) <= MAX_BLOCK_SIGHASH_BYTES && (nInputs + 1) * COPIED_LOCK_CHECKS <= MAX_TX_SIGOPS)
        nInputs++;
    std::vector<CTransaction> vLocks;
    for (unsigned int i = 0; i < nInputs; i++)
        vLocks.push_back(chain.Fan(80 + static_cast<int>(i), 1, scriptLock));

    CTransaction tx;
    CScript scriptSig;
    for (int n = COPIED_LOCK_CHECKS - 1; n >= 0; n--)
        scriptSig << JunkSignature(n + 1);
    for (const CTransaction& txLock : vLocks)
        tx.vin.emplace_back(COutPoint(txLock.GetHash(), 0), scriptSig);
    tx.vout.emplace_back(vLocks[0].vout[0].nValue, chain.scriptPayToPubKey);
    CUnconnectedBlock block({tx});
    state.counters["inputs"] = nInputs;
    ReportBlock(state, block, ScriptCosts().nSignatureHashBytes);
}
BENCHMARK(BlockWorstCopiedLocks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A block whose inputs spend locks that check one bad signature 66 times
// each: as many verifications as the block's signature-operation cap allows,
// none of them cached.
void BlockWorstVerifications(benchmark::State& state)
{
    CLimitsChain& chain = LimitsChain();
    const int nChecks = 66;
    const CScript scriptLock = FailingChecks(chain.chain.key.GetPubKey(), nChecks);
    const unsigned int nInputs = BLOCK_SIGOPS_CAP / nChecks;
    CTransaction txFan = chain.Fan(60, nInputs, scriptLock);
    valtype vchBadSig;
    chain.chain.key.Sign(uint256(1), vchBadSig);
    vchBadSig.push_back(HASHTYPE_ALL);
    std::vector<CTransaction> vtx;
    const unsigned int nPerTx = MAX_TX_SIGOPS / nChecks;
    for (unsigned int nFirst = 0; nFirst < nInputs; nFirst += nPerTx) {
        CTransaction tx;
        for (unsigned int i = nFirst; i < std::min(nInputs, nFirst + nPerTx); i++)
            tx.vin.emplace_back(COutPoint(txFan.GetHash(), i), CScript() << vchBadSig);
        tx.vout.emplace_back(0, chain.scriptPayToPubKey);
        vtx.push_back(tx);
    }
    CUnconnectedBlock block(vtx);
    state.counters["verifications"] = nInputs * nChecks;
    ReportBlock(state, block, ScriptCosts().nSignatureHashBytes);
}
BENCHMARK(BlockWorstVerifications)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The most costly block of standard transactions, whatever the pool's
// hashing budget: ten of nearly 100 kB, each spending as many
// pay-to-public-key outputs as fit.
void BlockWorstStandard(benchmark::State& state)
{
    CLimitsChain& chain = LimitsChain();
    std::vector<CTransaction> vtx;
    for (int h = 61; h < 71; h++) {
        CTransaction txFan = chain.Fan(h, 880, chain.scriptPayToPubKey);
        unsigned int nInputs = 800;
        CTransaction tx = chain.Gather(txFan, 0, nInputs);
        while (true) {
            CTransaction txNext = chain.Gather(txFan, 0, nInputs + 10);
            if (GetSerializeSize(txNext, SERIAL_NET) > MAX_STANDARD_TX_BYTES)
                break;
            tx = txNext;
            nInputs += 10;
        }
        vtx.push_back(tx);
    }
    CUnconnectedBlock block(vtx);
    ReportBlock(state, block, ScriptCosts().nSignatureHashBytes);
}
BENCHMARK(BlockWorstStandard)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// A block template from a pool holding more than a block of standard
// transactions (6,000 one-input spends): the time CreateNewBlock holds
// cs_main.
void TemplateFromFullPool(benchmark::State& state)
{
    CLimitsChain& chain = LimitsChain();
    std::vector<CTransaction> vFans;
    for (int h = 71; h < 77; h++)
        vFans.push_back(chain.Fan(h, 1000, chain.scriptPayToPubKey));
    size_t nPoolBytes = 0;
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
        for (const CTransaction& txFan : vFans) {
            for (unsigned int i = 0; i < txFan.vout.size(); i++) {
                CTransaction tx = chain.chain.Sign(txFan, i, {txFan.vout[i].nValue - UNITS_PER_COIN / 100});
                if (tx.AcceptTransaction(*ptxdb))
                    nPoolBytes += GetSerializeSize(tx, SERIAL_NET);
            }
        }
    }
    double dTotal = 0;
    size_t nTxs = 0;
    for (auto _ : state) {
        CBigNum bnExtraNonce(0);
        const CBlockIndex* pindexPrev = nullptr;
        Clock::time_point tStart = Clock::now();
        std::unique_ptr<CBlock> pblock = CreateNewBlock(chain.chain.key.GetPubKey(), bnExtraNonce, pindexPrev);
        const double dSeconds = SecondsSince(tStart);
        nTxs = pblock->vtx.size();
        state.SetIterationTime(dSeconds);
        dTotal += dSeconds;
    }
    const double dSeconds = dTotal / static_cast<double>(state.iterations());
    state.counters["pool_kb"] = static_cast<double>(nPoolBytes) / 1000;
    state.counters["template_txs"] = static_cast<double>(nTxs);
    state.counters["template_ms"] = dSeconds * 1000;
    state.counters["vs_50ms"] = dSeconds / 0.05;
    ClearMemoryPool();
}
BENCHMARK(TemplateFromFullPool)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

const bool fFigures =
    BenchCounterRatio("pool_worst_tx_vs_100ms", "PoolWorstTransaction", "vs_100ms", 1, true) &&
    BenchCounterRatio("block_worst_hashing_vs_10s", "BlockWorstHashing", "vs_10s", 1, true) &&
    BenchCounterRatio("block_worst_long_locks_vs_10s", "BlockWorstLongLocks", "vs_10s", 1, true) &&
    BenchCounterRatio("block_worst_copied_locks_vs_10s", "BlockWorstCopiedLocks", "vs_10s", 1, true) &&
    BenchCounterRatio("block_worst_verifications_vs_10s", "BlockWorstVerifications", "vs_10s", 1, true) &&
    BenchFigure("block_worst_standard", "BlockWorstStandard", "check_s", 1, "s") &&
    BenchCounterRatio("template_full_pool_vs_50ms", "TemplateFromFullPool", "vs_50ms", 1, true);

} // namespace
