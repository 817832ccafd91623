// The chain state on the private test chain: blocks accepted and connected
// per second, inputs verified per second in blocks full of pay-to-key-hash
// spends, and how long loading a 10,000-block index takes at start-up.
//
// Each benchmark builds its chain once in a throw-away data directory (this
// takes a minute or two: every block is mined with RandomX).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "bench.h"
#include "chain/block.h"
#include "chain/chainload.h"
#include "chain/chainparams.h"
#include "chain/chainstate.h"
#include "chain/chainstore.h"
#include "chain/consensus.h"
#include "chain/pow.h"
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

// A data directory for one chain, selected while the object lives.
class CBenchChain
{
public:
    CBenchChain()
    {
        strSetDataDir = dir.Path();
        SelectChainParams(true);
        InstallBlockFileStore();
        nCurrentBlockFile = 1;
        SetMockTime(nGenesisTime + 10000000);
        key.MakeNewKey();
        AddKeyToStore(key);
        scriptPayToKey = CScript() << OP_DUP << OP_HASH160 << Hash160(key.GetPubKey()) << OP_EQUALVERIFY << OP_CHECKSIG;
    }
    ~CBenchChain()
    {
        {
            std::lock_guard<CCriticalSection> lock(cs_main);
            UnloadBlockIndex();
        }
        DBFlush(true);
    }

    CBlock MakeBlock(const CBlockIndex* pprev, const std::vector<CTransaction>& vtx = {})
    {
        CTransaction txCoinbase;
        txCoinbase.vin.emplace_back(COutPoint(), CScript().push_int64(static_cast<int64>(GetRand(1ULL << 62))) << OP_0);
        txCoinbase.vout.emplace_back(GetBlockValue(pprev->nHeight + 1, 0), scriptPayToKey);
        CBlock block;
        block.vtx.push_back(txCoinbase);
        block.vtx.insert(block.vtx.end(), vtx.begin(), vtx.end());
        block.hashPrevBlock = pprev->GetBlockHash();
        block.nTime = pprev->nTime + 120;
        block.nBits = GetNextWorkRequired(pprev);
        block.hashMerkleRoot = block.BuildMerkleTree();
        while (!CheckProofOfWork(block.GetPoWHash(), block.nBits))
            block.nNonce++;
        return block;
    }

    bool Extend(const std::vector<CTransaction>& vtx = {})
    {
        std::lock_guard<CCriticalSection> lock(cs_main);
        return ProcessBlock(nullptr, std::make_unique<CBlock>(MakeBlock(pindexBest, vtx)));
    }

    CTransaction Sign(const CTransaction& txFrom, unsigned int n, const std::vector<int64>& vValues)
    {
        CTransaction tx;
        tx.vin.emplace_back(COutPoint(txFrom.GetHash(), n));
        for (int64 nValue : vValues)
            tx.vout.emplace_back(nValue, scriptPayToKey);
        SignSignature(txFrom, tx, 0);
        return tx;
    }

    CTempDir dir; // removed after the destructor above has closed the databases
    CKey key;
    CScript scriptPayToKey;
};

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

void ConnectFullBlock(benchmark::State& state)
{
    CSpendFixture fixture;
    for (auto _ : state) {
        std::lock_guard<CCriticalSection> lock(cs_main);
        std::unique_ptr<CTxIndexDB> ptxdb = GetBlockStore().OpenTxIndex("r+");
        ptxdb->TxnBegin();
        if (!fixture.blockSpends.ConnectBlock(*ptxdb, fixture.pindexSpends))
            state.SkipWithError("ConnectBlock failed");
        ptxdb->TxnAbort();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["inputs_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * SPENDS_PER_BLOCK, benchmark::Counter::kIsRate);
    state.counters["block_kb"] = static_cast<double>(GetSerializeSize(fixture.blockSpends, SERIAL_NET)) / 1000;
}
BENCHMARK(ConnectFullBlock)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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

void LoadIndex10000(benchmark::State& state)
{
    CLoadFixture fixture;
    double dWalk = 0, dCheck = 0;
    for (auto _ : state) {
        // With the root as the best block there is nothing to verify.
        dWalk = fixture.Load(fixture.hashRoot);
        nCheckBlocksOnLoad = 288;
        dCheck = fixture.Load(fixture.hashTip);
        state.SetIterationTime(dWalk + dCheck);
    }
    state.counters["blocks"] = static_cast<double>(mapBlockIndex.size());
    state.counters["walk_ms"] = dWalk * 1000;
    state.counters["check_288_ms"] = dCheck * 1000;
}
BENCHMARK(LoadIndex10000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

const bool fFigures =
    BenchFigure("blocks_processed_empty", "ProcessEmptyBlocks", "items_per_second", 1, "per_s") &&
    BenchFigure("blocks_connected_1000_p2pkh", "ConnectFullBlock", "items_per_second", 1, "per_s") &&
    BenchFigure("inputs_verified_in_blocks", "ConnectFullBlock", "inputs_per_second", 1, "per_s") &&
    BenchFigure("load_index_10000_walk", "LoadIndex10000", "walk_ms", 1, "ms") &&
    BenchFigure("load_index_10000_with_check_288", "LoadIndex10000", "check_288_ms", 1, "ms");

} // namespace
