// libsecp256k1's own verification speed, the yardstick for signature costs.

#include <chrono>
#include <memory>
#include <secp256k1.h>
#include <stdexcept>

#include "bench.h"
#include "core/handle.h"

namespace {

using SecpCtxPtr = std::unique_ptr<secp256k1_context, FreeWith<secp256k1_context_destroy>>;

// A key, hash and low-s signature made once, parsed and ready to verify.
struct CSecpTriple {
    SecpCtxPtr pctx{secp256k1_context_create(SECP256K1_CONTEXT_NONE)};
    secp256k1_pubkey pubkey;
    secp256k1_ecdsa_signature sig;
    unsigned char pchHash[32];

    CSecpTriple()
    {
        unsigned char pchSecret[32];
        for (int i = 0; i < 32; i++) {
            // The fixed pattern gives the same key on every run: 0x5a, then 0x5a ^ 29 = 0x47, and
            // so on. Read as a big-endian number it is neither zero nor above the curve order, so
            // it is a valid secret key.
            pchSecret[i] = static_cast<unsigned char>(0x5a ^ (i * 29));
            pchHash[i] = static_cast<unsigned char>(i * 7 + 1);
        }
        if (!pctx || !secp256k1_ec_pubkey_create(pctx.get(), &pubkey, pchSecret) ||
            !secp256k1_ecdsa_sign(pctx.get(), &sig, pchHash, pchSecret, nullptr, nullptr))
            throw std::runtime_error("CSecpTriple : libsecp256k1 could not make the signature");
    }
};

const CSecpTriple& SecpTriple()
{
    static const CSecpTriple triple;
    return triple;
}

} // namespace

bool SecpVerifyOnce()
{
    const CSecpTriple& t = SecpTriple();
    return secp256k1_ecdsa_verify(t.pctx.get(), &t.sig, t.pchHash, &t.pubkey) == 1;
}

double MeasureSecpVerifyRate()
{
    using Clock = std::chrono::steady_clock;
    // The first call also builds the key and signature, so it is made before the clock starts.
    SecpVerifyOnce();
    const auto tStart = Clock::now();
    long nCount = 0;
    double dSeconds = 0;
    // The clock is read once per 100 verifications to keep its own cost small. The loop ends at
    // 0.5 s or later, so the division cannot be by zero: 30,000 successes in 0.5 s give 60,000 per
    // second.
    do {
        for (int i = 0; i < 100; i++)
            if (SecpVerifyOnce())
                nCount++;
        dSeconds = std::chrono::duration<double>(Clock::now() - tStart).count();
    } while (dSeconds < 0.5);
    return nCount / dSeconds;
}
