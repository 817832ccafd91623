// Encoding and hashing a block-sized record: the baseline cost under every
// block that is checked, stored or relayed.

#include <benchmark/benchmark.h>
#include <vector>

#include "bench.h"
#include "core/hash.h"
#include "core/streams.h"

namespace {

// Three benchmarks share one patterned buffer of this size: one writes it into a CDataStream, one
// reads it back out, and one hashes it through SerializeHash. The buffer is made before each timed
// loop, so filling it is not measured. Rates count the buffer's own bytes, without what the
// encoding adds.
const size_t BLOCK_BYTES = 1000000;

std::vector<unsigned char> MakeBuffer()
{
    std::vector<unsigned char> vch(BLOCK_BYTES);
    for (size_t i = 0; i < vch.size(); i++)
        vch[i] = static_cast<unsigned char>(i * 31 + 7);
    return vch;
}

void EncodeBlockBuffer(benchmark::State& state)
{
    std::vector<unsigned char> vch = MakeBuffer();
    for (auto _ : state) {
        // A new stream each time, so the growth of its buffer is part of the measured cost.
        CDataStream ss(SERIAL_NET, VERSION);
        ss << vch;
        benchmark::DoNotOptimize(ss.data());
    }
    state.SetBytesProcessed(state.iterations() * BLOCK_BYTES);
}
BENCHMARK(EncodeBlockBuffer)->Unit(benchmark::kMicrosecond);

void DecodeBlockBuffer(benchmark::State& state)
{
    CDataStream ssEncoded(SERIAL_NET, VERSION);
    ssEncoded << MakeBuffer();
    std::string strEncoded = ssEncoded.str();
    for (auto _ : state) {
        // Reading uses up a stream, so each iteration starts a new one over the same encoded
        // bytes.
        CDataStream ss(strEncoded.data(), strEncoded.data() + strEncoded.size(), SERIAL_NET, VERSION);
        std::vector<unsigned char> vch;
        ss >> vch;
        benchmark::DoNotOptimize(vch.data());
    }
    state.SetBytesProcessed(state.iterations() * BLOCK_BYTES);
}
BENCHMARK(DecodeBlockBuffer)->Unit(benchmark::kMicrosecond);

void HashBlockBuffer(benchmark::State& state)
{
    std::vector<unsigned char> vch = MakeBuffer();
    for (auto _ : state)
        benchmark::DoNotOptimize(SerializeHash(vch));
    state.SetBytesProcessed(state.iterations() * BLOCK_BYTES);
}
BENCHMARK(HashBlockBuffer)->Unit(benchmark::kMicrosecond);

const bool fFigures = BenchFigure("encode_1mb", "EncodeBlockBuffer", "bytes_per_second", 1.0 / (1 << 20), "MiB/s") &&
                      BenchFigure("decode_1mb", "DecodeBlockBuffer", "bytes_per_second", 1.0 / (1 << 20), "MiB/s") &&
                      BenchFigure("serialize_hash_1mb", "HashBlockBuffer", "bytes_per_second", 1.0 / (1 << 20), "MiB/s");

} // namespace
