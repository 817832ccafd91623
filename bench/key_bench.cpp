// ECDSA on secp256k1: signing and the reference verifier through the crypto
// library, verification through libsecp256k1 alone and through VerifyEcdsa,
// a hit in the signature cache, and the script check of a pay-to-key-hash
// spend, cold and cached: the cost of every input a node verifies.

#include <benchmark/benchmark.h>

#include "bench.h"
#include "chain/script.h"
#include "chain/sigcache.h"
#include "chain/transaction.h"
#include "core/ecdsa.h"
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

// A key and a signature made by the crypto library, as wallets make them
// (half of them with the high s).
struct CBenchSignature {
    CKey key;
    uint256 hash = Hash(std::string("bench"));
    std::vector<unsigned char> vchPubKey;
    std::vector<unsigned char> vchSig;

    CBenchSignature()
    {
        key.MakeNewKey();
        vchPubKey = key.GetPubKey();
        key.Sign(hash, vchSig);
    }
};

void EcdsaVerify(benchmark::State& state)
{
    CBenchSignature sig;
    for (auto _ : state)
        benchmark::DoNotOptimize(sig.key.Verify(sig.hash, sig.vchSig));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EcdsaVerify);

void SecpVerify(benchmark::State& state)
{
    if (!SecpVerifyOnce()) {
        state.SkipWithError("the fixed signature does not verify");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(SecpVerifyOnce());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SecpVerify);

// Parsing the DER signature and the key included, as CheckSig pays it.
void VerifyEcdsaBench(benchmark::State& state)
{
    CBenchSignature sig;
    if (!VerifyEcdsa(sig.hash, sig.vchPubKey, sig.vchSig)) {
        state.SkipWithError("VerifyEcdsa refused a valid signature");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(VerifyEcdsa(sig.hash, sig.vchPubKey, sig.vchSig));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(VerifyEcdsaBench)->Name("VerifyEcdsa");

void SigCacheHit(benchmark::State& state)
{
    CBenchSignature sig;
    CSignatureCache cache;
    cache.Verify(sig.hash, sig.vchPubKey, sig.vchSig);
    for (auto _ : state)
        benchmark::DoNotOptimize(cache.Verify(sig.hash, sig.vchPubKey, sig.vchSig));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SigCacheHit);

// state.range(0): 0 verifies every time (an input seen for the first time),
// 1 finds the signature in the cache (a block input seen in the pool).
void EvalPayToKeyHashSpend(benchmark::State& state)
{
    const bool fCached = state.range(0) != 0;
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
    for (auto _ : state) {
        // Emptying a cache of one entry costs next to nothing beside a
        // verification.
        if (!fCached)
            SignatureCache().Clear();
        benchmark::DoNotOptimize(VerifySignature(txFrom, txTo, 0));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(EvalPayToKeyHashSpend)->Arg(0)->Arg(1);

const bool fFigures =
    BenchFigure("ecdsa_sign", "EcdsaSign", "items_per_second", 1, "per_s") &&
    BenchFigure("ecdsa_verify", "EcdsaVerify", "items_per_second", 1, "per_s") &&
    BenchFigure("secp_verify_per_s", "SecpVerify", "items_per_second", 1, "per_s") &&
    BenchFigure("verify_ecdsa_per_s", "VerifyEcdsa", "items_per_second", 1, "per_s") &&
    BenchFigure("sigcache_hit_per_s", "SigCacheHit", "items_per_second", 1, "per_s") &&
    BenchFigure("eval_p2pkh_spend", "EvalPayToKeyHashSpend/0", "items_per_second", 1, "per_s") &&
    BenchFigure("eval_p2pkh_spend_cached", "EvalPayToKeyHashSpend/1", "items_per_second", 1, "per_s") &&
    BenchRatio("verify_ecdsa_vs_openssl", "VerifyEcdsa", "EcdsaVerify", "items_per_second", 4) &&
    BenchRatio("verify_ecdsa_vs_secp_verify", "VerifyEcdsa", "SecpVerify", "items_per_second", 0.9);

} // namespace
