// The miner's hashing against a raw RandomX loop on the same machine and
// mode (what the attempt adds around the hash must stay within 3%), the time
// a fast miner waits for its first hash, and coin selection over a large
// wallet.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <randomx.h>
#include <thread>

#include "bench.h"
#include "chain/chainstate.h"
#include "chain/pow.h"
#include "common/tempdir.h"
#include "compat/platform.h"
#include "core/hash.h"
#include "core/settings.h"
#include "mining/miner.h"
#include "storage/db.h"
#include "wallet/keystore.h"
#include "wallet/ledger.h"
#include "wallet/send.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

const double MEASURE_SECONDS = 3.0;

double Since(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// Hashes per second of a raw library loop on vm.
double RawRate(randomx_vm* pvm)
{
    unsigned char pchHeader[80] = {7};
    unsigned char hash[RANDOMX_HASH_SIZE];
    auto tStart = std::chrono::steady_clock::now();
    uint64 n = 0;
    while (Since(tStart) < MEASURE_SECONDS) {
        ++*reinterpret_cast<uint32_t*>(pchHeader + 76);
        randomx_calculate_hash(pvm, pchHeader, sizeof(pchHeader), hash);
        n++;
    }
    return n / Since(tStart);
}

// Hashes per second of a miner's attempt on vm: a block that never meets its
// target, stopped after the measuring time by switching mining off.
double AttemptRate(randomx_vm* pvm)
{
    CBlock block;
    block.nBits = 0x03000001; // a target no hash meets
    fGenerateHaldruns = 1;
    CMinerAttempt attempt(block, nullptr, [pvm](const unsigned char* pchHeader) {
        return RandomXHashWithVM(pvm, pchHeader, BLOCK_HEADER_SIZE);
    });
    std::thread stopper([]() {
        std::this_thread::sleep_for(std::chrono::duration<double>(MEASURE_SECONDS));
        fGenerateHaldruns = 0;
    });
    auto tStart = std::chrono::steady_clock::now();
    attempt.Run();
    double dSeconds = Since(tStart);
    stopper.join();
    return attempt.HashesDone() / dSeconds;
}

// Arg 0: light mode; arg 1: fast mode (builds the dataset first, timed).
void MinerHashRate(benchmark::State& state)
{
    const bool fFast = state.range(0) != 0;
    double dFirstHash = 0;
    if (fFast) {
        auto tStart = std::chrono::steady_clock::now();
        RandomXInitDataset(std::max(1u, GetHardwareThreadCount()));
        MinerVMPtr pvm(RandomXCreateMinerVM());
        dFirstHash = Since(tStart);
        if (!RandomXFastReady() || !pvm) {
            state.SkipWithError("no dataset");
            return;
        }
    }
    MinerVMPtr pvm(fFast ? RandomXCreateMinerVM() : RandomXCreateVerifierVM());
    if (!pvm) {
        state.SkipWithError("no machine");
        return;
    }
    double dRaw = 0, dAttempt = 0;
    for (auto _ : state) {
        // Interleaved, so drift of a shared machine hits both sides.
        dRaw = RawRate(pvm.get());
        dAttempt = AttemptRate(pvm.get());
    }
    state.counters["raw_per_s"] = dRaw;
    state.counters["miner_per_s"] = dAttempt;
    state.counters["vs_raw"] = dAttempt / dRaw;
    state.counters["first_hash_s"] = dFirstHash;
}
BENCHMARK(MinerHashRate)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

// SelectCoins over 10,000 unspent coins, for about half of their total.
void SelectFromTenThousandCoins(benchmark::State& state)
{
    CTempDir dir;
    std::string strSaved = strSetDataDir;
    strSetDataDir = dir.Path();
    LoadWallet();
    CKey key;
    key.MakeNewKey();
    AddKeyToStore(key);
    CScript scriptPubKey = CScript() << OP_DUP << OP_HASH160 << Hash160(key.GetPubKey()) << OP_EQUALVERIFY
                                     << OP_CHECKSIG;
    int64 nTotal = 0;
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        for (int i = 0; i < 10000; i++) {
            CWalletTx wtx;
            wtx.vin.emplace_back(COutPoint(uint256(static_cast<uint64>(i + 1)), 0), CScript() << OP_1);
            wtx.vout.emplace_back(1000 + (i * 7919) % 100000, scriptPubKey);
            // The wallet's own change: spendable while unconfirmed.
            wtx.fCreatedHere = 1;
            nTotal += wtx.vout[0].nValue;
            mapWallet[wtx.GetHash()] = wtx;
        }
    }
    size_t nChosen = 0;
    for (auto _ : state) {
        std::lock_guard<CCriticalSection> lockMain(cs_main);
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        std::vector<const CWalletTx*> vCoins;
        SelectCoins(nTotal / 2 + 1, vCoins);
        nChosen = vCoins.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["coins_chosen"] = static_cast<double>(nChosen);
    UnloadWallet();
    DBFlush(true);
    strSetDataDir = strSaved;
}
BENCHMARK(SelectFromTenThousandCoins)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool fFigures =
    BenchFigure("miner_light_hashes_per_thread", "MinerHashRate/0", "miner_per_s", 1, "per_s") &&
    BenchFigure("miner_fast_hashes_per_thread", "MinerHashRate/1", "miner_per_s", 1, "per_s") &&
    BenchFigure("miner_time_to_first_fast_hash", "MinerHashRate/1", "first_hash_s", 1, "s") &&
    BenchCounterRatio("miner_light_vs_raw_randomx", "MinerHashRate/0", "vs_raw", 0.97) &&
    BenchCounterRatio("miner_fast_vs_raw_randomx", "MinerHashRate/1", "vs_raw", 0.97) &&
    BenchFigure("select_coins_10000", "SelectFromTenThousandCoins", "items_per_second", 1, "per_s");

} // namespace
