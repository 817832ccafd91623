// The wallet file: loading a wallet of 10,000 transactions and 10,000 keys,
// the balance over it, topping up a pool of 100 keys with and without a
// recovery seed (every key written through on its own handle), the recovery
// audit over 10,000 derived children, and a backup of such a wallet.

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "bench.h"
#include "common/tempdir.h"
#include "core/hash.h"
#include "core/settings.h"
#include "storage/db.h"
#include "wallet/backup.h"
#include "wallet/hdwallet.h"
#include "wallet/keypool.h"
#include "wallet/keystore.h"
#include "wallet/ledger.h"
#include "wallet/recovery.h"
#include "wallet/wallet.h"
#include "wallet/walletdb.h"

namespace {

const int WALLET_RECORDS = 10000;
const unsigned int AUDIT_CHILDREN = 10000;

// A data directory selected while the object lives.
class CBenchWallet
{
public:
    CBenchWallet() : strSaved(strSetDataDir) { strSetDataDir = dir.Path(); }
    ~CBenchWallet()
    {
        UnloadWallet();
        DBFlush(true);
        strSetDataDir = strSaved;
    }

private:
    CTempDir dir;
    std::string strSaved;
};

// Writes 10,000 keys and 10,000 transactions paying them, in one database
// transaction (how they got there is not what is measured).
void FillWallet()
{
    CWalletDB walletdb("cr");
    walletdb.BeginDbTxn();
    for (int i = 0; i < WALLET_RECORDS; i++) {
        CKey key;
        key.MakeNewKey();
        std::vector<unsigned char> vchPubKey = key.GetPubKey();
        walletdb.WriteKey(vchPubKey, key.GetPrivKey());
        CWalletTx wtx;
        wtx.vin.emplace_back(COutPoint(uint256(static_cast<uint64>(i + 1)), 0), CScript() << OP_1);
        wtx.vout.emplace_back(1000 + i, CScript() << OP_DUP << OP_HASH160 << Hash160(vchPubKey) << OP_EQUALVERIFY
                                                  << OP_CHECKSIG);
        walletdb.WriteTx(wtx.GetHash(), wtx);
    }
    walletdb.CommitDbTxn();
}

double Seconds(std::chrono::steady_clock::time_point tStart)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - tStart).count();
}

void LoadLargeWallet(benchmark::State& state)
{
    CBenchWallet wallet;
    FillWallet();
    DBFlush(false);
    double dLoad = 0, dBalance = 0;
    int64 nBalance = 0;
    for (auto _ : state) {
        UnloadWallet();
        auto tStart = std::chrono::steady_clock::now();
        if (!LoadWallet())
            state.SkipWithError("LoadWallet failed");
        dLoad = Seconds(tStart);
        tStart = std::chrono::steady_clock::now();
        nBalance = GetBalance();
        dBalance = Seconds(tStart);
        state.SetIterationTime(dLoad);
    }
    benchmark::DoNotOptimize(nBalance);
    {
        std::lock_guard<CCriticalSection> lock(cs_mapWallet);
        state.counters["transactions"] = static_cast<double>(mapWallet.size());
    }
    state.counters["load_ms"] = dLoad * 1000;
    state.counters["balance_ms"] = dBalance * 1000;
}
BENCHMARK(LoadLargeWallet)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Arg 0: random keys; arg 1: keys derived from a seed.
void TopUpHundredKeys(benchmark::State& state)
{
    CBenchWallet wallet;
    LoadWallet();
    if (state.range(0)) {
        std::string strReason;
        SetHDSeedFromMnemonic(SecureString("abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                           "abandon abandon about"),
                              strReason);
    }
    for (auto _ : state) {
        state.PauseTiming();
        {
            std::lock_guard<CCriticalSection> lock(cs_keyPool);
            CWalletDB walletdb;
            for (const auto& item : mapKeyPool)
                walletdb.ErasePool(item.first);
            mapKeyPool.clear();
        }
        state.ResumeTiming();
        TopUpKeyPool();
    }
    state.counters["keys_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * KEY_POOL_SIZE, benchmark::Counter::kIsRate);
}
BENCHMARK(TopUpHundredKeys)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// The audit of a wallet whose phrase has handed out 10,000 children: each
// is derived again to tell which coins it covers.
void AuditTenThousandChildren(benchmark::State& state)
{
    CBenchWallet wallet;
    FillWallet();
    LoadWallet();
    std::string strReason;
    SetHDSeedFromMnemonic(SecureString("abandon abandon abandon abandon abandon abandon abandon abandon abandon "
                                       "abandon abandon about"),
                          strReason);
    {
        std::lock_guard<CCriticalSection> lock(cs_keyPool);
        nHDNext = AUDIT_CHILDREN;
    }
    CWalletRecoveryAudit audit;
    double dAudit = 0;
    for (auto _ : state) {
        auto tStart = std::chrono::steady_clock::now();
        audit = GetWalletRecoveryAudit();
        dAudit = Seconds(tStart);
    }
    benchmark::DoNotOptimize(audit.nWalletOnlySpendable);
    state.counters["derived"] = audit.nDerivedKeys;
    state.counters["audit_ms"] = dAudit * 1000;
}
BENCHMARK(AuditTenThousandChildren)->Unit(benchmark::kMillisecond)->Iterations(2);

// A stand-alone copy of a wallet of 10,000 transactions and 10,000 keys.
void BackupLargeWallet(benchmark::State& state)
{
    CBenchWallet wallet;
    FillWallet();
    LoadWallet();
    CTempDir dirBackup;
    const std::string strBackup = dirBackup.File("backup.dat");
    double dBackup = 0;
    for (auto _ : state) {
        auto tStart = std::chrono::steady_clock::now();
        if (!BackupWallet(strBackup))
            state.SkipWithError("BackupWallet failed");
        dBackup = Seconds(tStart);
    }
    state.counters["backup_ms"] = dBackup * 1000;
    state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(strBackup));
}
BENCHMARK(BackupLargeWallet)->Unit(benchmark::kMillisecond)->Iterations(3);

const bool fFigures = BenchFigure("wallet_load_10000", "LoadLargeWallet", "load_ms", 1, "ms") &&
                      BenchFigure("wallet_balance_10000", "LoadLargeWallet", "balance_ms", 1, "ms") &&
                      BenchFigure("keypool_topup_random", "TopUpHundredKeys/0", "keys_per_s", 1, "per_s") &&
                      BenchFigure("keypool_topup_derived", "TopUpHundredKeys/1", "keys_per_s", 1, "per_s") &&
                      BenchFigure("audit_10000_children", "AuditTenThousandChildren", "audit_ms", 1, "ms") &&
                      BenchFigure("backup_10000_transactions", "BackupLargeWallet", "backup_ms", 1, "ms");

} // namespace
