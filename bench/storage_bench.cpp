// The record store and the block files: what one block costs to store and to
// read back, and how fast records go in with and without a transaction each.
// Wall-clock time throughout: the cost here is waiting for the disk.

#include <benchmark/benchmark.h>
#include <string>

#include "bench.h"
#include "chain/block.h"
#include "chain/chainparams.h"
#include "common/tempdir.h"
#include "core/settings.h"
#include "storage/blockfile.h"
#include "storage/db.h"

namespace {

// A throw-away data directory for the whole run.
struct CBenchDataDir {
    CTempDir dir; // removed after the destructor has closed the databases
    CBenchDataDir()
    {
        strSetDataDir = dir.Path();
        InstallBlockFileStore();
    }
    ~CBenchDataDir() { DBFlush(true); }
};

// Built on the first call and kept until the program exits. Every benchmark here calls it before
// touching storage, because a filter may run any one of them alone and the data directory must be
// set by then.
CBenchDataDir& DataDir()
{
    static CBenchDataDir dir;
    return dir;
}

typedef std::pair<std::string, uint64> RecordKey;
const std::string RECORD_VALUE(100, 'v');
const int RECORDS_PER_BATCH = 1000;

void RecordsOneTransaction(benchmark::State& state)
{
    DataDir();
    CDB db("bench.dat", "cr+");
    uint64 n = 0;
    for (auto _ : state) {
        db.BeginDbTxn();
        // n runs on across iterations, so no key repeats within a call. The "one" prefix keeps
        // these records apart from the "each" records that the next benchmark writes to the same
        // bench.dat.
        for (int i = 0; i < RECORDS_PER_BATCH; i++)
            db.Write(RecordKey("one", n++), RECORD_VALUE);
        db.CommitDbTxn();
    }
    state.SetItemsProcessed(state.iterations() * RECORDS_PER_BATCH);
}
// The library bases its rates on CPU time by default, which would leave out the time spent waiting
// for the disk.
BENCHMARK(RecordsOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordsTransactionEach(benchmark::State& state)
{
    DataDir();
    CDB db("bench.dat", "cr+");
    uint64 n = 0;
    // One commit per record, against one per 1,000 above: the gap between the two rates is the
    // price of a transaction.
    for (auto _ : state) {
        db.BeginDbTxn();
        db.Write(RecordKey("each", n++), RECORD_VALUE);
        db.CommitDbTxn();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(RecordsTransactionEach)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A block of about 250 kB: a coinbase and 1,000 transactions.
CBlock MakeBlock()
{
    CBlock block;
    block.nBits = 0x1f0fffff;
    for (int i = 0; i < 1000; i++) {
        CTransaction tx;
        // Pass 0 gets the null outpoint that marks a coinbase; passes 1 to 999 spend distinct
        // made-up outputs. The 140 bytes stand in for a signature and key, and take 142 in the
        // script with the push opcode and length byte.
        tx.vin.emplace_back(i == 0 ? COutPoint() : COutPoint(uint256(i), 0), CScript() << std::vector<unsigned char>(140, 1));
        tx.vout.emplace_back(50, CScript() << OP_DUP << OP_HASH160 << uint160(i) << OP_EQUALVERIFY << OP_CHECKSIG);
        tx.vout.emplace_back(50, CScript() << OP_DUP << OP_HASH160 << uint160(i) << OP_EQUALVERIFY << OP_CHECKSIG);
        block.vtx.push_back(tx);
    }
    // Set only after the last transaction is in, since the root covers them all.
    block.hashMerkleRoot = block.BuildMerkleTree();
    return block;
}

void BlockAppendWithSync(benchmark::State& state)
{
    DataDir();
    CBlock block = MakeBlock();
    unsigned int nFile = 0, nPos = 0;
    // Every iteration appends the same block again, so the block files grow throughout the run,
    // and nFile and nPos end up pointing to the last copy.
    for (auto _ : state)
        block.WriteToDisk(true, nFile, nPos);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * GetSerializeSize(block, SERIAL_DISK));
}
BENCHMARK(BlockAppendWithSync)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same append without pushing the file to stable storage: the
// difference is what durability costs per block.
void BlockAppendWithoutSync(benchmark::State& state)
{
    DataDir();
    CBlock block = MakeBlock();
    unsigned int nSize = static_cast<unsigned int>(GetSerializeSize(block, SERIAL_DISK));
    for (auto _ : state) {
        unsigned int nFile = 0;
        // The file is closed at the end of each iteration, so handing buffered data to the system
        // is still part of the time.
        CAutoFile fileout(AppendBlockFile(nFile), SERIAL_DISK, VERSION);
        // The marker and the size go ahead of the block as a record header; the byte rate below
        // counts only the block itself.
        fileout.write(reinterpret_cast<const char*>(pchMessageStart), sizeof(pchMessageStart));
        fileout << nSize << block;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * nSize);
}
BENCHMARK(BlockAppendWithoutSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BlockReadByPosition(benchmark::State& state)
{
    DataDir();
    CBlock block = MakeBlock();
    unsigned int nFile = 0, nPos = 0;
    // The block read below was written just before, so the reads will usually come from the
    // system's file cache: this mostly measures reading and decoding, not the disk.
    block.WriteToDisk(true, nFile, nPos);
    for (auto _ : state) {
        // A new block each time, so allocating its transactions is measured as well.
        CBlock blockRead;
        blockRead.ReadFromDisk(nFile, nPos);
        benchmark::DoNotOptimize(blockRead.vtx.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * GetSerializeSize(block, SERIAL_DISK));
}
BENCHMARK(BlockReadByPosition)->Unit(benchmark::kMillisecond)->UseRealTime();

const bool fFigures =
    BenchFigure("db_records_in_one_transaction", "RecordsOneTransaction", "items_per_second", 1, "per_s") &&
    BenchFigure("db_records_one_transaction_each", "RecordsTransactionEach", "items_per_second", 1, "per_s") &&
    BenchFigure("block_append_with_sync_250kb", "BlockAppendWithSync", "items_per_second", 1, "per_s") &&
    BenchFigure("block_append_without_sync_250kb", "BlockAppendWithoutSync", "items_per_second", 1, "per_s") &&
    BenchFigure("block_read_by_position_250kb", "BlockReadByPosition", "items_per_second", 1, "per_s");

} // namespace
