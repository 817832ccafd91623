// ECDSA on secp256k1 through the crypto library, and the script check of a
// pay-to-key-hash spend: the cost of every input a node verifies.

#include <benchmark/benchmark.h>

#include "bench.h"
#include "chain/script.h"
#include "chain/transaction.h"
#include "core/hash.h"
#include "core/key.h"
#include "wallet/keystore.h"
#include "wallet/sign.h"

namespace {

void EcdsaSign(benchmark::State& state)
{
    CKey key;
    key.MakeNewKey();
    uint256 hash = Hash(std::string("bench"));
    std::vector<unsigned char> vchSig;
    for (auto _ : state) {
        key.Sign(hash, vchSig);
        benchmark::DoNotOptimize(vchSig.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EcdsaSign);

void EcdsaVerify(benchmark::State& state)
{
    CKey key;
    key.MakeNewKey();
    uint256 hash = Hash(std::string("bench"));
    std::vector<unsigned char> vchSig;
    key.Sign(hash, vchSig);
    for (auto _ : state)
        benchmark::DoNotOptimize(key.Verify(hash, vchSig));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EcdsaVerify);

void EvalPayToKeyHashSpend(benchmark::State& state)
{
    CKey key;
    key.MakeNewKey();
    AddKeyToStore(key);
    std::vector<unsigned char> vchPubKey = key.GetPubKey();
    CTransaction txFrom;
    txFrom.vin.emplace_back(COutPoint(), CScript() << OP_0 << OP_0);
    txFrom.vout.emplace_back(50, CScript() << OP_DUP << OP_HASH160 << Hash160(vchPubKey) << OP_EQUALVERIFY << OP_CHECKSIG);
    CTransaction txTo;
    txTo.vin.emplace_back(COutPoint(txFrom.GetHash(), 0));
    txTo.vout.emplace_back(50, CScript() << OP_1);
    if (!SignSignature(txFrom, txTo, 0)) {
        state.SkipWithError("signing failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifySignature(txFrom, txTo, 0));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EvalPayToKeyHashSpend);

const bool fFigures = BenchFigure("ecdsa_sign", "EcdsaSign", "items_per_second", 1, "per_s") &&
                      BenchFigure("ecdsa_verify", "EcdsaVerify", "items_per_second", 1, "per_s") &&
                      BenchFigure("eval_p2pkh_spend", "EvalPayToKeyHashSpend", "items_per_second", 1, "per_s");

} // namespace
