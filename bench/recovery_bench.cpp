// Restoring a wallet from its phrase on a 2,000-block test chain: the whole
// restore, how many full scans of the chain it made, and what one scan and
// one batch's derivations cost on their own.

#include <benchmark/benchmark.h>

#include <chrono>

#include "bench.h"
#include "benchchain.h"
#include "chain/chainload.h"
#include "chain/chainstate.h"
#include "wallet/hdwallet.h"
#include "wallet/ledger.h"
#include "wallet/recovery.h"
#include "wallet/wallet.h"

namespace {

// Builds a chain, restores a wallet on it through RestoreFromPhrase and takes the restore's
// duration as the benchmark's time. CountBatch counts the restore's progress calls through a
// context pointer. One scan from the genesis block and one batch of derivations are then timed
// separately, outside the benchmark loop, on the wallet as the restore left it. The results leave
// as counters, which the figures at the end pick up by name.
const int CHAIN_HEIGHT = 2000;
// A widely published BIP39 test phrase. The last word differs from the rest because it also
// carries the checksum.
const char* const ZERO_PHRASE =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

double Seconds(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

// pContext must point to an int that outlives the restore; the two numbers passed along are
// ignored.
void CountBatch(void* pContext, int, int)
{
    ++*static_cast<int*>(pContext);
}

const CBlockIndex* Genesis()
{
    std::lock_guard<CCriticalSection> lock(cs_main);
    return pindexGenesisBlock;
}

void RestoreOnLongChain(benchmark::State& state)
{
    CBenchChain chain;
    LoadBlockIndex(true);
    // A failure here returns before LoadWallet, so there is no wallet to unload on that path.
    while (nBestHeight < CHAIN_HEIGHT)
        if (!chain.Extend()) {
            state.SkipWithError("the chain could not be built");
            return;
        }
    LoadWallet();

    int nBatches = 0;
    double dRestore = 0;
    for (auto _ : state) {
        // Reset for each restore, so full_scans reports a single restore and not a sum.
        nBatches = 0;
        std::string strReason;
        int nFound = 0, nDerived = 0;
        auto tStart = std::chrono::steady_clock::now();
        if (!RestoreFromPhrase(SecureString(ZERO_PHRASE), 0, CountBatch, &nBatches, strReason, nFound, nDerived))
            state.SkipWithError("the restore failed");
        dRestore = Seconds(tStart);
        state.SetIterationTime(dRestore);
    }

    auto tStart = std::chrono::steady_clock::now();
    ScanForWalletTransactions(Genesis());
    const double dScan = Seconds(tStart);
    tStart = std::chrono::steady_clock::now();
    // The figure for this loop is named derive_100_children, so a change of RESTORE_BATCH_KEYS
    // calls for a new name there.
    for (unsigned int i = 0; i < RESTORE_BATCH_KEYS; i++) {
        CKey key;
        std::string strReason;
        DeriveHDKey(i, key, strReason);
    }
    const double dDerive = Seconds(tStart);
    UnloadWallet();

    state.counters["restore_ms"] = dRestore * 1000;
    state.counters["full_scans"] = nBatches;
    state.counters["scan_ms"] = dScan * 1000;
    state.counters["derive_batch_ms"] = dDerive * 1000;
}
// One iteration only: the loop does not reload the wallet, so a second restore would start from
// one that is already filled.
BENCHMARK(RestoreOnLongChain)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

const bool fFigures = BenchFigure("restore_2000_blocks", "RestoreOnLongChain", "restore_ms", 1, "ms") &&
                      BenchFigure("restore_full_scans", "RestoreOnLongChain", "full_scans", 1, "scans") &&
                      BenchFigure("scan_2000_blocks", "RestoreOnLongChain", "scan_ms", 1, "ms") &&
                      BenchFigure("derive_100_children", "RestoreOnLongChain", "derive_batch_ms", 1, "ms");

} // namespace
