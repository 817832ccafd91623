// RandomX through the node's own entry points against raw library loops on
// the same machine and mode: the wrappers must cost nothing measurable.
// Light mode first (a miner machine made before the dataset exists is light),
// then fast mode, which builds the 2 GB dataset once with 2 threads.

#include <benchmark/benchmark.h>
#include <chrono>
#include <randomx.h>

#include "bench.h"
#include "chain/pow.h"

namespace {

unsigned char pchHeader[80] = {1, 2, 3};

// Each iteration hashes a different header, as a miner does.
void NextNonce()
{
    ++*reinterpret_cast<uint32_t*>(pchHeader + 76);
}

// The library called directly on a miner machine of the current mode.
void RawLoop(benchmark::State& state, randomx_vm* pvm)
{
    unsigned char hash[RANDOMX_HASH_SIZE];
    for (auto _ : state) {
        NextNonce();
        randomx_calculate_hash(pvm, pchHeader, sizeof(pchHeader), hash);
    }
    state.SetItemsProcessed(state.iterations());
}

void LightRaw(benchmark::State& state)
{
    MinerVMPtr pvm(RandomXCreateMinerVM());
    if (!pvm || RandomXFastReady()) {
        state.SkipWithError("no light machine");
        return;
    }
    RawLoop(state, pvm.get());
}

void LightPoWHash(benchmark::State& state)
{
    RandomXInit();
    for (auto _ : state) {
        NextNonce();
        benchmark::DoNotOptimize(RandomXPoWHash(pchHeader, sizeof(pchHeader)));
    }
    state.SetItemsProcessed(state.iterations());
}

double BuildDatasetSeconds()
{
    static double dSeconds = -1;
    if (dSeconds < 0) {
        auto tStart = std::chrono::steady_clock::now();
        dSeconds = RandomXInitDataset(2) ? std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count() : 0;
    }
    return dSeconds;
}

void FastRaw(benchmark::State& state)
{
    double dBuild = BuildDatasetSeconds();
    MinerVMPtr pvm(RandomXCreateMinerVM());
    if (!RandomXFastReady() || !pvm) {
        state.SkipWithError("no dataset");
        return;
    }
    RawLoop(state, pvm.get());
    state.counters["dataset_build_s"] = dBuild;
}

void FastMinerVM(benchmark::State& state)
{
    BuildDatasetSeconds();
    MinerVMPtr pvm(RandomXCreateMinerVM());
    if (!RandomXFastReady() || !pvm) {
        state.SkipWithError("no dataset");
        return;
    }
    for (auto _ : state) {
        NextNonce();
        benchmark::DoNotOptimize(RandomXHashWithVM(pvm.get(), pchHeader, sizeof(pchHeader)));
    }
    state.SetItemsProcessed(state.iterations());
}

// Interleaved repetitions so that drift of a shared machine hits both sides.
BENCHMARK(LightRaw)->Unit(benchmark::kMillisecond)->MinTime(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(LightPoWHash)->Unit(benchmark::kMillisecond)->MinTime(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(FastRaw)->Unit(benchmark::kMillisecond)->MinTime(3)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(FastMinerVM)->Unit(benchmark::kMillisecond)->MinTime(3)->Repetitions(3)->ReportAggregatesOnly(true);

const bool fFigures =
    BenchRatio("randomx_light_pow_hash_vs_raw", "LightPoWHash", "LightRaw", "items_per_second", 0.97) &&
    BenchRatio("randomx_fast_miner_vm_vs_raw", "FastMinerVM", "FastRaw", "items_per_second", 0.97) &&
    BenchFigure("randomx_light_hashes", "LightPoWHash", "items_per_second", 1, "per_s") &&
    BenchFigure("randomx_fast_hashes", "FastMinerVM", "items_per_second", 1, "per_s") &&
    BenchFigure("randomx_dataset_build_2_threads", "FastRaw", "dataset_build_s", 1, "s");

} // namespace
