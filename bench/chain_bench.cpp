// The chain state on the private test chain: blocks accepted and connected
// per second, inputs verified per second in blocks full of pay-to-key-hash
// spends, and how long loading a 10,000-block index takes at start-up.
//
// Each benchmark builds its chain once in a throw-away data directory (this
// takes a minute or two: every block is mined with RandomX).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "bench.h"
#include "benchchain.h"
#include "chain/block.h"
#include "chain/blockconnect.h"
#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/orphantx.h"
#include "chain/pow.h"
#include "chain/sigcache.h"
#include "common/tempdir.h"
#include "core/hash.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/timedata.h"
#include "storage/blockfile.h"
#include "storage/db.h"
#include "storage/txdb.h"
#include "wallet/keystore.h"
#include "wallet/sign.h"

namespace {

const int SPENDS_PER_BLOCK = 1000;

// A chain whose tip holds SPENDS_PER_BLOCK spendable outputs, and a block of
// that many one-input spends of them, stored and indexed but not connected.
struct CSpendFixture {
    std::unique_ptr<CBenchChain> pchain;
    CBlock blockSpends;
    CBlockIndex* pindexSpends = nullptr;

    CSpendFixture() : pchain(std::make_unique<CBenchChain>())
    {
        LoadBlockIndex(true);
        CTransaction txReward;
        {
            std::lock_guard<CCriticalSection> lock(cs_main);
            pchain->Extend();
            CBlock block1;
            block1.ReadFromDisk(pindexBest);
            txReward = block1.vtx[0];
        }
        while (nBestHeight < REWARD_MATURITY_DEPTH)
            pchain->Extend();

        int64 nEach = txReward.vout[0].nValue / SPENDS_PER_BLOCK;
        CTransaction txFan = pchain->Sign(txReward, 0, std::vector<int64>(SPENDS_PER_BLOCK, nEach));
        pchain->Extend({txFan});

        std::vector<CTransaction> vSpends;
        for (int i = 0; i < SPENDS_PER_BLOCK; i++)
            vSpends.push_back(pchain->Sign(txFan, i, {nEach}));
        std::lock_guard<CCriticalSection> lock(cs_main);
        blockSpends = pchain->MakeBlock(pindexBest, vSpends);
        unsigned int nFile = 0, nBlockPos = 0;
        blockSpends.WriteToDisk(true, nFile, nBlockPos);
        pindexSpends = InsertBlockIndex(blockSpends.GetHash());
        pindexSpends->pprev = pindexBest;
        pindexSpends->nHeight = nBestHeight + 1;
        pindexSpends->nFile = nFile;
        pindexSpends->nBlockPos = nBlockPos;
    }
};

void ProcessEmptyBlocks(benchmark::State& state)
{
    CBenchChain chain;
    LoadBlockIndex(true);
    for (auto _ : state) {
        state.PauseTiming();
        CBlock block;
        {
            std::lock_guard<CCriticalSection> lock(cs_main);
            block = chain.MakeBlock(pindexBest);
        }
        state.ResumeTiming();
        std::lock_guard<CCriticalSection> lock(cs_main);
        ProcessBlock(nullptr, std::make_unique<CBlock>(block));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ProcessEmptyBlocks)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(50);

// Connects the block of 1,000 spends (and rolls it back) once per
// iteration. Arg 0: cold, the signature cache emptied first, so every input
// is verified; arg 1: warm, every spend accepted into the memory pool first,
// as they would be before their block arrives. The rate is set against
// libsecp256k1's own single-core verification rate, measured in the same run.
void ConnectFullBlock(benchmark::State& state)
{
    const bool fWarm = state.range(0) != 0;
    CSpendFixture fixture;
    if (fWarm) {
        std::lock_guard<CCriticalSection> lock(cs_main);
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r");
        for (size_t i = 1; i < fixture.blockSpends.vtx.size(); i++)
            if (!fixture.blockSpends.vtx[i].AcceptTransaction(*ptxdb))
                state.SkipWithError("AcceptTransaction failed");
    }
    double dSeconds = 0;
    for (auto _ : state) {
        if (!fWarm)
            SignatureCache().Clear();
        auto tStart = std::chrono::steady_clock::now();
        std::lock_guard<CCriticalSection> lock(cs_main);
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r+");
        ptxdb->TxnBegin();
        if (!fixture.blockSpends.ConnectBlock(*ptxdb, fixture.pindexSpends))
            state.SkipWithError("ConnectBlock failed");
        double dIteration = std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
        ptxdb->TxnAbort();
        state.SetIterationTime(dIteration);
        dSeconds += dIteration;
    }
    double dInputsPerSecond = static_cast<double>(state.iterations()) * SPENDS_PER_BLOCK / dSeconds;
    double dSecpRate = MeasureSecpVerifyRate();
    state.SetItemsProcessed(state.iterations());
    state.counters["inputs_per_s"] = dInputsPerSecond;
    state.counters["secp_verify_per_s"] = dSecpRate;
    state.counters["vs_secp_verify"] = dInputsPerSecond / dSecpRate;
    state.counters["block_kb"] = static_cast<double>(GetSerializeSize(fixture.blockSpends, SERIAL_NET)) / 1000;
}
BENCHMARK(ConnectFullBlock)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

// An index of 10,000 blocks: the lower 9,712 records only (their blocks are
// never read), the newest 288 real mined blocks that the verification pass
// re-reads and re-checks.
struct CLoadFixture {
    std::unique_ptr<CBenchChain> pchain;
    uint256 hashRoot;
    uint256 hashTip;

    CLoadFixture() : pchain(std::make_unique<CBenchChain>())
    {
        const int nRecordsOnly = 10000 - 288;
        std::lock_guard<CCriticalSection> lock(cs_main);
        CTxDB txdb("cr+");
        txdb.TxnBegin();
        std::vector<uint256> vHashes(10000);
        std::vector<CDiskBlockIndex> vRecords(10000);
        for (int i = 0; i < 10000; i++) {
            CBlock block;
            block.hashPrevBlock = i ? vHashes[i - 1] : uint256(0);
            block.nTime = nGenesisTime + 120 * i;
            block.nBits = bnProofOfWorkLimit.GetCompact();
            if (i >= nRecordsOnly) {
                CBlockIndex indexPrev;
                indexPrev.pBlockHash = &vHashes[i - 1];
                indexPrev.nTime = block.nTime - 120;
                indexPrev.nHeight = i - 1;
                block = pchain->MakeBlock(&indexPrev);
                block.WriteToDisk(true, vRecords[i].nFile, vRecords[i].nBlockPos);
            } else {
                block.hashMerkleRoot = uint256(static_cast<uint64>(i));
            }
            vHashes[i] = block.GetHash();
            CDiskBlockIndex& rec = vRecords[i];
            rec.nHeight = i;
            rec.nVersion = block.nVersion;
            rec.hashPrev = block.hashPrevBlock;
            rec.hashMerkleRoot = block.hashMerkleRoot;
            rec.nTime = block.nTime;
            rec.nBits = block.nBits;
            rec.nNonce = block.nNonce;
        }
        for (int i = 0; i < 10000; i++) {
            vRecords[i].hashSuccessor = i + 1 < 10000 ? vHashes[i + 1] : uint256(0);
            txdb.WriteBlockIndex(vRecords[i]);
        }
        txdb.TxnCommit();
        hashRoot = vHashes[0];
        hashTip = vHashes[9999];
    }

    // Loads the index with the given best block; returns the seconds taken.
    double Load(const uint256& hashBest)
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        UnloadBlockIndex();
        {
            CTxDB txdb("r+");
            txdb.WriteHashBestChain(hashBest);
        }
        auto tStart = std::chrono::steady_clock::now();
        LoadBlockIndex(false);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
    }
};

// Loads the index: once with the root as the best block (the walk alone,
// nothing to verify), then with the tip, re-checking the newest 288 blocks
// on every core and on one thread.
void LoadIndex10000(benchmark::State& state)
{
    CLoadFixture fixture;
    double dWalk = 0, dCheck = 0, dCheckOneThread = 0;
    nCheckBlocksOnLoad = 288;
    for (auto _ : state) {
        dWalk = fixture.Load(fixture.hashRoot);
        dCheck = fixture.Load(fixture.hashTip);
        SetValidationThreads(1);
        dCheckOneThread = fixture.Load(fixture.hashTip);
        SetValidationThreads(0);
        state.SetIterationTime(dWalk + dCheck);
    }
    state.counters["blocks"] = static_cast<double>(mapBlockIndex.size());
    state.counters["walk_ms"] = dWalk * 1000;
    state.counters["check_288_ms"] = (dCheck - dWalk) * 1000;
    state.counters["check_288_one_thread_ms"] = (dCheckOneThread - dWalk) * 1000;
    state.counters["check_vs_one_thread"] = (dCheck - dWalk) / (dCheckOneThread - dWalk);
    state.counters["cores"] = ValidationThreads();
}
BENCHMARK(LoadIndex10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// FindAndDelete over a megabyte of script: every byte an operation that
// matches (the old erase-per-match worst case), and none that does.
void FindAndDeleteMegabyte(benchmark::State& state)
{
    CScript scriptZeros;
    scriptZeros.resize(1000000, 0x00);
    const CScript scriptPattern = state.range(0) ? CScript() << std::vector<unsigned char>(72, 0x30) : CScript(OP_0);
    for (auto _ : state) {
        CScript script = scriptZeros;
        benchmark::DoNotOptimize(script.FindAndDelete(scriptPattern));
    }
    state.counters["ms"] = benchmark::Counter(0.001, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(FindAndDeleteMegabyte)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One OP_CHECKSIG whose signed code is a megabyte of skipped pushes: the
// signature's removal from the code and the hash over it.
void CheckSigOverMegabyte(benchmark::State& state)
{
    CKey key;
    key.MakeNewKey();
    std::vector<unsigned char> vchSig(71, 0x30);
    vchSig.push_back(HASHTYPE_ALL);
    CScript script = CScript() << vchSig << key.GetPubKey() << OP_0 << OP_IF;
    script.insert(script.end(), 1000000, 0x00);
    script << OP_ENDIF << OP_CHECKSIG << OP_NOT;
    CTransaction tx;
    tx.vin.resize(1);
    tx.vout.resize(1);
    for (auto _ : state)
        if (!EvalScript(script, tx, 0, 0))
            state.SkipWithError("EvalScript failed");
    state.counters["ms"] = benchmark::Counter(0.001, benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(CheckSigOverMegabyte)->Unit(benchmark::kMillisecond);

// Evicting an orphan of 10,000 inputs when every orphan spends the same
// unknown parent: the parent's entries are walked once, not once per input.
void OrphanEvictionOneParent(benchmark::State& state)
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    auto Orphan = [](int nVariant) {
        CTransaction tx;
        for (unsigned int i = 0; i < MAX_ORPHAN_TX_INPUTS; i++)
            tx.vin.emplace_back(COutPoint(uint256(42), i), CScript() << OP_1);
        tx.vout.emplace_back(nVariant, CScript() << OP_1);
        CDataStream ss(SERIAL_NET, VERSION);
        ss << tx;
        return ss;
    };
    ClearOrphanTx();
    int nVariant = 0;
    while (OrphanTxBytes() + Orphan(0).size() <= MAX_ORPHAN_TX_BYTES_TOTAL)
        AddOrphanTx(Orphan(nVariant++));
    for (auto _ : state) {
        state.PauseTiming();
        CDataStream ss = Orphan(nVariant++);
        state.ResumeTiming();
        AddOrphanTx(ss);
    }
    ClearOrphanTx();
    state.counters["ms"] = benchmark::Counter(0.001, benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(OrphanEvictionOneParent)->Unit(benchmark::kMillisecond)->Iterations(5);

const bool fFigures =
    BenchFigure("blocks_processed_empty", "ProcessEmptyBlocks", "items_per_second", 1, "per_s") &&
    BenchFigure("inputs_connected_cold", "ConnectFullBlock/0", "inputs_per_s", 1, "per_s") &&
    BenchFigure("inputs_connected_warm", "ConnectFullBlock/1", "inputs_per_s", 1, "per_s") &&
    BenchFigure("secp_verify_single_core", "ConnectFullBlock/0", "secp_verify_per_s", 1, "per_s") &&
    BenchCounterRatio("connect_inputs_vs_secp_verify", "ConnectFullBlock/0", "vs_secp_verify", 0.5) &&
    BenchCounterRatio("connect_inputs_warm_vs_secp_verify", "ConnectFullBlock/1", "vs_secp_verify", 0.5) &&
    BenchFigure("load_index_10000_walk", "LoadIndex10000", "walk_ms", 1, "ms") &&
    BenchFigure("startup_recheck_288", "LoadIndex10000", "check_288_ms", 1, "ms") &&
    BenchFigure("startup_recheck_288_one_thread", "LoadIndex10000", "check_288_one_thread_ms", 1, "ms") &&
    BenchFigure("startup_recheck_threads", "LoadIndex10000", "cores", 1, "threads") &&
    BenchCounterRatio("startup_recheck_vs_one_thread", "LoadIndex10000", "check_vs_one_thread",
                      1.2 / std::max(1u, ValidationThreads()), true) &&
    BenchFigure("find_and_delete_1mb_all_match", "FindAndDeleteMegabyte/0", "ms", 1, "ms") &&
    BenchFigure("find_and_delete_1mb_no_match", "FindAndDeleteMegabyte/1", "ms", 1, "ms") &&
    BenchFigure("checksig_over_1mb", "CheckSigOverMegabyte", "ms", 1, "ms") &&
    BenchFigure("orphan_eviction_one_parent", "OrphanEvictionOneParent", "ms", 1, "ms");

} // namespace
